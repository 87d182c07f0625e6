// The player's reading of a recording file's head and tail (the index's
// ReadStreamTimes): any bytes, tiled up to 1 MB. Nothing may crash or read
// out of bounds, and the time must stay linear in the bytes: run with
// -timeout (scripts/test.sh does), so a quadratic input is a failure.
#include <cstdint>
#include <cstdlib>

#include "fuzz/PlayerInput.h"
#include "player/library/StreamTimes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = talvane::fuzzing::TiledInput(data, size);
    const talvane::fuzzing::TMemoryFile file(bytes);
    const talvane::player::TStreamTimes times = talvane::player::ReadStreamTimes(file.Path());
    if (times.Bytes != bytes.size() && !bytes.empty()) std::abort();
    if (times.Stopped) std::abort();  // nobody asked it to stop
    return 0;
}
