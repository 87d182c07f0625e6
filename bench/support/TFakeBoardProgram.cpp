#include "bench/support/TFakeBoardProgram.h"

#include <cstdio>
#include <random>

#include "app/channel_table/ChannelStartup.h"
#include "app/channel_table/Recording.h"
#include "platform/DriveIdentity.h"
#include "platform/DriveMap.h"

namespace talvane::bench {

void TQuietPort::ShowError(const std::string& text) {
    std::fprintf(stderr, "error: %s\n", text.c_str());
}

std::vector<test::TFakePacket> MakeStream(uint32_t seed, int count, size_t minBytes,
                                          size_t maxBytes) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> size(minBytes, maxBytes);
    std::vector<test::TFakePacket> packets;
    packets.push_back(test::MakePacket(TM_PACKET_HEADER, TM_READ_START_POINT, 64, seed));
    for (int i = 0; i < count; ++i) {
        const bool key = i % 25 == 0;
        packets.push_back(test::MakePacket(key ? TM_PACKET_KEY_FRAME : TM_PACKET_P_FRAME,
                                           key ? TM_READ_START_POINT : TM_READ_CONTINUING,
                                           size(random), seed * 100000 + i));
    }
    return packets;
}

std::string FreshDrive(const std::filesystem::path& folder, const std::string& name) {
    const auto drive = folder / name;
    std::filesystem::remove_all(drive);
    std::filesystem::create_directories(drive);
    // The drive folders a run remembered are forgotten with their files, so
    // the new folder is adopted as a disk (not taken for the empty mount
    // point of one), and nothing is remembered beside the benchmark.
    const auto memory = folder / "DriveIdentity.txt";
    std::filesystem::remove(memory);
    SetDriveIdentityMemory(memory.string());
    TDriveMap map;
    map.Set('D', drive.string());
    SetDriveMap(map);
    return drive.string();
}

void RemoveDrive(const std::filesystem::path& folder, const std::string& name) {
    SetDriveIdentityMemory("");
    std::filesystem::remove(folder / "DriveIdentity.txt");
    std::filesystem::remove_all(folder / name);
}

TFakeBoardProgram::TFakeBoardProgram(int channels) : Sdk(Board.Functions()), Table(Sdk, Port) {
    Board.TotalDSPs = channels;
    // The shutdown's two 100 ms pauses are for a real board; the fake
    // needs none and a benchmark round should not wait for them.
    Table.Sleep = [](std::chrono::milliseconds) {};
    StartBoards(Table);
}

TFakeBoardProgram::~TFakeBoardProgram() {
    CmdVCapCloseClick(Table);
    ShutdownBoards(Table);
}

}  // namespace talvane::bench
