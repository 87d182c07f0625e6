// Sources that block in the kernel: a FIFO nobody writes to, one whose
// writer goes silent, and a host name whose lookup never gets an answer
// (a resolver pointed at a local UDP socket that never replies). The board
// runs in board_stop_probe, as the program runs it headless; it must stop,
// close and de-init instead of hanging (the probe is killed if it does not).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <ostream>
#include <random>
#include <sstream>

#include "CameraFixture.h"

namespace talvane::boardtest {
namespace {

// How long the probe captures before it stops.
constexpr double CaptureSeconds = 3;
// Far beyond any stop that works; a hung board never gets there.
constexpr double HangSeconds = 25;

enum class TBlocker { FifoWithoutWriter, FifoWriterSilent, LookupWithoutAnswer };

struct TStopCase {
    const char* Name;
    TBlocker Blocker;
};
void PrintTo(const TStopCase& c, std::ostream* out) { *out << c.Name; }

// A file descriptor closed when the test ends.
struct TFd {
    int Value = -1;
    ~TFd() {
        if (Value >= 0) close(Value);
    }
};

class BlockingSourceTest : public TCameraTest, public ::testing::WithParamInterface<TStopCase> {};

TEST_P(BlockingSourceTest, StopsInsteadOfHanging) {
    const TStopCase& c = GetParam();
    std::string source;
    std::string resolvConf;
    TFd writer, silentServer;
    if (c.Blocker == TBlocker::LookupWithoutAnswer) {
        // A loopback address of its own (all of 127/8 is loopback), so no
        // other test's port 53 is in the way.
        std::mt19937 random(std::random_device{}());
        const std::string address = "127.77." + std::to_string(random() % 250 + 1) + "." + std::to_string(random() % 250 + 1);
        silentServer.Value = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(53);
        ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &bound.sin_addr), 1);
        ASSERT_EQ(bind(silentServer.Value, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0) << address;
        resolvConf = Folder + "resolv.conf";
        std::ofstream(resolvConf) << "nameserver " << address << "\noptions timeout:30 attempts:5\n";
        source = "rtsp://admin:pw@camera.talvane-test/cam";
    } else {
        source = Folder + "camera.fifo";
        ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
        if (c.Blocker == TBlocker::FifoWriterSilent) {
            // A writer that sends the start of a stream and then nothing,
            // keeping the FIFO open (O_RDWR never waits for a reader).
            const std::string clip = MakeClip(TPattern::Bars, 2, "clip.ts");
            std::ifstream file(clip, std::ios::binary);
            std::string start(48 * 1024, '\0');
            file.read(start.data(), static_cast<std::streamsize>(start.size()));
            writer.Value = open(source.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(writer.Value, 0);
            ASSERT_EQ(write(writer.Value, start.data(), static_cast<size_t>(file.gcount())), file.gcount());
        }
    }
    const std::string ini = Folder + "probe.ini";
    std::ofstream(ini) << "[board]\nrecord=encode\nchannels=1\n[channel 0]\nsource=" << source << "\ntimeout_seconds=5\n";

    std::vector<std::string> arguments{TALVANE_STOP_PROBE, ini, std::to_string(CaptureSeconds)};
    if (!resolvConf.empty()) arguments.push_back(resolvConf);
    TServerProcess probe(arguments, Folder + "probe.log");
    ASSERT_TRUE(probe.Started());
    const int status = probe.Wait(CaptureSeconds + HangSeconds);
    const std::string log = probe.Log();
    ASSERT_EQ(status, 0) << "the board did not stop (killed after " << CaptureSeconds + HangSeconds << " s):\n" << log;
    const size_t at = log.find("stop_ms=");
    ASSERT_NE(at, std::string::npos) << log;
    // For the record, not judged here: the stop's latency.
    std::cout << c.Name << ": " << log.substr(at, log.find('\n', at) - at) << "\n";
    RecordProperty("stop_ms", log.substr(at + 8, log.find('\n', at) - at - 8));
    EXPECT_EQ(log.find("admin:pw"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Blockers, BlockingSourceTest,
                         ::testing::Values(TStopCase{"FifoWithoutWriter", TBlocker::FifoWithoutWriter},
                                           TStopCase{"FifoWriterSilent", TBlocker::FifoWriterSilent},
                                           TStopCase{"LookupWithoutAnswer", TBlocker::LookupWithoutAnswer}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane::boardtest
