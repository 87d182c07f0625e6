// The player's pack layer: ParsePack on any bytes (with and without the
// memory of failed walks, which must not change a result), and a walk of a
// file of those bytes pack by pack with resync after damage, as the export
// and the decoder's key frame search do. Tiled up to 1 MB; run with -timeout
// so a walk that is not linear in the bytes is a failure.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/PlayerInput.h"
#include "player/library/PackParse.h"
#include "player/library/TPackFile.h"

using namespace talvane::player;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool atEnd = size > 0 && (data[size - 1] & 1);
    TPackInfo plain;
    const TPackResult result = ParsePack(data, size, atEnd, plain);
    if (result == TPackResult::Whole && (plain.Length < 14 || plain.Length > size)) std::abort();
    if (result == TPackResult::Whole) {
        // The export's time shift writes only inside the pack and keeps
        // its shape: the same length, the video time moved by the shift.
        std::vector<uint8_t> moved(data, data + plain.Length);
        const int64_t shift = int64_t(size) * 4321 - 1000000;
        ShiftPackTimes(moved.data(), moved.size(), shift);
        TPackInfo after;
        if (ParsePack(moved.data(), moved.size(), true, after) != TPackResult::Whole || after.Length != plain.Length ||
            after.HasVideo != plain.HasVideo ||
            (plain.HasVideo && after.VideoPts != ((plain.VideoPts + uint64_t(shift)) & (TimestampModulo - 1))))
            std::abort();
    }
    TFailedUnits failed(data);
    for (size_t at = 0; at < size; ++at) {
        TPackInfo remembered, fresh;
        const TPackResult a = ParsePack(data + at, size - at, atEnd, remembered, &failed);
        const TPackResult b = ParsePack(data + at, size - at, atEnd, fresh);
        if (a != b || remembered.Length != fresh.Length || remembered.VideoPts != fresh.VideoPts) std::abort();
    }

    const auto bytes = talvane::fuzzing::TiledInput(data, size);
    const talvane::fuzzing::TMemoryFile file(bytes);
    TPackFile packs(file.Path());
    uint64_t last = 0;
    for (;;) {
        const TPackFile::TStep step = packs.Next();
        if (step.Kind == TPackFile::TStepKind::Pack) {
            if (step.Offset < last || step.Offset + step.Pack.Length > bytes.size()) std::abort();
            last = step.Offset + step.Pack.Length;
            continue;
        }
        if (step.Kind == TPackFile::TStepKind::Broken && packs.Resync()) continue;
        break;
    }
    return 0;
}
