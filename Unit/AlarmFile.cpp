#include "Unit/AlarmFile.h"

#include <new>

namespace talvane {

std::unique_ptr<uint8_t[]> TAlarmFile::DefaultAllocator(size_t bytes) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}
TAlarmFile::TAlarmFile(TAllocator allocator) : Storage(allocator(RingBytes)) {}
TAlarmFile::~TAlarmFile() = default;
int32_t TAlarmFile::Reset() { return 0; }
int32_t TAlarmFile::SetLimits(int32_t preLimit, int32_t postSpan) {
    PreLimit = preLimit;
    PostSpan = postSpan;
    return 0;
}
int32_t TAlarmFile::AddPacket(int, const uint8_t*, int32_t, int32_t, int32_t) { return 0; }
int32_t TAlarmFile::Flush(int) { return 0; }

}  // namespace talvane
