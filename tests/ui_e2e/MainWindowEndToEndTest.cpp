// A user's session with the real main window on the simulated boards, as the
// program runs it: start, "全部开启", a snapshot, an I-frame capture, the
// settings confirmed with OK, close with Yes. Afterwards every file is where
// it belongs and whole.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window/TFrmMain.h"
#include "app/main_window/TPictureControl.h"
#include "boards/BoardTesting.h"
#include "capture/TTmSdk.h"
#include "platform/DriveMap.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "tests/e2e/RecordingChecks.h"
#include "ui/TFrmSetting.h"

namespace talvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int ChannelCount = 4;

// Runs the event loop for a while, as the user's pauses would.
void Pump(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        Pump(20ms);
    }
    return true;
}

// A left click as the window system delivers it.
void Click(QWidget* widget) {
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Files in `folder` whose names start with `prefix` and end with `suffix`.
std::vector<std::string> FilesNamed(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    std::vector<std::string> found;
    std::error_code failed;
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(it->path().string());
    }
    return found;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
    return !needle.empty() &&
           std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class MainWindowEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/talvane-ui-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
        fs::create_directories(Root + "/prog");
        fs::create_directories(Root + "/D");
        SetProgramFolder(Root + "/prog/");
        BoardsIni = Root + "/tmSDK.ini";
        std::ofstream(BoardsIni) << "[board]\nchannels=" << ChannelCount << "\n";
        setenv("TALVANE_SIM_CONFIG", BoardsIni.c_str(), 1);
        SetMessageBoxHandler([this](const TMessage& message) {
            Messages.push_back(message);
            return message.Buttons == TMessageButtons::YesNo ? TMessageAnswer::Yes : TMessageAnswer::Ok;
        });
    }

    void TearDown() override {
        Window.reset();
        if (Sdk) Sdk->FreeSdk();
        Sdk.reset();
        SetMessageBoxHandler({});
        unsetenv("TALVANE_SIM_CONFIG");
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }

    // The window's creation brings up the boards and the previews.
    void StartWindow() {
        LoadDriveMap();
        Sdk = std::make_unique<TTmSdk>(TALVANE_SIM_LIBRARY);
        ASSERT_TRUE(Sdk->LoadSdk());
        Window = std::make_unique<TFrmMain>(*Sdk);
        Window->show();
        Pump(300ms);
    }

    bool Said(const std::string& text, const std::string& caption) const {
        for (const TMessage& message : Messages)
            if (message.Text == text && message.Caption == caption) return true;
        return false;
    }

    std::string Root;
    std::string BoardsIni;
    std::unique_ptr<TTmSdk> Sdk;
    std::unique_ptr<TFrmMain> Window;
    std::vector<TMessage> Messages;
};

TEST_F(MainWindowEndToEnd, RecordSnapshotIFrameSettingsAndCloseLeaveEveryFileWhereItBelongs) {
    const std::string configPath = Root + "/prog/Config.ini";
    {
        std::ofstream config(configPath);
        config << "[Config]\nCaptureImageDir=D:\\CaptureImage\nCaptureFrameDir=D:\\CaptureFrame\n"
               << "[Drives]\nD=" << Root << "/D\n";
        for (int channel = 0; channel < ChannelCount; ++channel)
            config << "[" << channel << "]\nKeyFrameIntervals=25\n";
    }
    const std::string configBefore = ReadText(configPath);

    StartWindow();
    ASSERT_FALSE(HasFatalFailure());
    TChannelTable& table = Window->Channels();
    ASSERT_EQ(table.ChannelCount, ChannelCount);

    // "全部开启"
    Click(Window->CmdVCapOpen);
    for (int channel = 0; channel < ChannelCount; ++channel)
        EXPECT_TRUE(table.Channel[channel].Recording) << "channel " << channel;
    Pump(2s);

    // A snapshot of the selected pane, channel index 0.
    Click(Window->CmdCapImage);
    EXPECT_TRUE(Said("截图成功！", "提示"));
    const auto snapshots = FilesNamed(Root + "/D/CaptureImage", "CapureImage_0_", ".bmp");
    ASSERT_EQ(snapshots.size(), 1u);
    const QImage snapshot(QString::fromStdString(snapshots[0]));
    EXPECT_FALSE(snapshot.isNull()) << snapshots[0];
    EXPECT_EQ(snapshot.width(), 352);
    EXPECT_EQ(snapshot.height(), 288);

    // An I-frame capture: the board answers through the stream.
    Click(Window->CmdCapFrame);
    const std::string frameFolder = Root + "/D/CaptureFrame";
    ASSERT_TRUE(PumpUntil([&] { return !FilesNamed(frameFolder, "CaptureIframe_0_", ".MPG").empty(); }, 5s))
        << "no I-frame capture file";

    // The settings, confirmed with OK. The dialog is modal: a timer finds it
    // and presses 确定 as the user would.
    bool dialogSeen = false;
    QTimer finder;
    finder.setInterval(50);
    QObject::connect(&finder, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TFrmSetting*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        auto* save = dialog->findChild<QPushButton*>(QStringLiteral("Bt_Save"));
        if (!save) return;
        dialogSeen = true;
        finder.stop();
        save->click();
    });
    finder.start();
    QTimer::singleShot(10s, [&] {
        // Never left waiting: a dialog that could not be confirmed is closed.
        if (auto* dialog = qobject_cast<TFrmSetting*>(QApplication::activeModalWidget())) dialog->reject();
    });
    Click(Window->CmdSet);
    finder.stop();
    EXPECT_TRUE(dialogSeen) << "the settings dialog did not open";
    // Recording channels are worth a warning before the dialog opens.
    EXPECT_TRUE(std::any_of(Messages.begin(), Messages.end(),
                            [](const TMessage& m) { return m.Caption == "警告"; }));
    const std::string configAfter = ReadText(configPath);
    EXPECT_NE(configAfter, configBefore) << "OK did not write Config.ini";
    EXPECT_NE(configAfter.find("QuantLevel="), std::string::npos) << configAfter;
    EXPECT_NE(configAfter.find("[Drives]\nD=" + Root + "/D\n"), std::string::npos)
        << "the drive map was not kept\n" << configAfter;
    Pump(1s);

    // Close with Yes: every channel stops, every file is finished.
    // The boards' own count of what they delivered (a test entry point of
    // the simulated boards, found in the library the window uses).
    std::unique_ptr<void, int (*)(void*)> board(dlopen(TALVANE_SIM_LIBRARY, RTLD_NOW | RTLD_NOLOAD), dlclose);
    ASSERT_NE(board, nullptr);
    auto counters = reinterpret_cast<SimBoard_GetCounters_Fn>(dlsym(board.get(), "SimBoard_GetCounters"));
    ASSERT_NE(counters, nullptr);
    Window->close();
    EXPECT_TRUE(Said("您要关闭系统吗？", "提示"));
    EXPECT_FALSE(Window->isVisible());
    std::vector<uint64_t> delivered(ChannelCount);
    for (int channel = 0; channel < ChannelCount; ++channel) {
        uint64_t packets = 0;
        ASSERT_EQ(counters(channel, &packets, &delivered[channel]), 0);
    }
    Window.reset();
    for (const TMessage& message : Messages) EXPECT_NE(message.Caption, "错误") << message.Text;

    // The recordings: one finished file per channel, every delivered byte
    // in it (the I-frame packet too), decodable from the first byte.
    const auto files = ListRecordings('D', Root + "/D");
    std::vector<TReadBack> first;
    for (int channel = 0; channel < ChannelCount; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const auto recorded = ReadBackAll(OfChannel(files, channel));
        ASSERT_EQ(recorded.size(), 1u);
        const TReadBack& file = recorded[0];
        EXPECT_EQ(file.File.Problem, "") << file.File.Relative;
        EXPECT_EQ(file.File.Mode, "CC");
        EXPECT_TRUE(IsWholeRecording(file, /*finished=*/true));
        EXPECT_TRUE(StartsWithHeaderThenKeyFrame(file));
        EXPECT_TRUE(DecodesCleanly(file));
        EXPECT_EQ(file.Bytes.size() - sizeof EndMark, delivered[channel]);
        first.push_back(file);
    }

    // The I-frame capture: the channel's header, then the one key frame it
    // asked for, no end mark; the same frame is also in the recording.
    const auto captures = FilesNamed(frameFolder, "CaptureIframe_0_", ".MPG");
    ASSERT_EQ(captures.size(), 1u);
    TRecordingFile captureFile;
    captureFile.HostPath = captures[0];
    captureFile.Relative = fs::path(captures[0]).filename().string();
    const TReadBack capture = ReadBack(captureFile);
    EXPECT_TRUE(IsWholeRecording(capture, /*finished=*/false));
    EXPECT_TRUE(StartsWithHeaderThenKeyFrame(capture));
    EXPECT_EQ(capture.Layout.Packs.size(), 2u);
    EXPECT_EQ(capture.Layout.Frames.size(), 1u);
    EXPECT_TRUE(DecodesCleanly(capture));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(HeaderOf(capture), HeaderOf(first[0]));
    const std::vector<uint8_t> frame(capture.Bytes.begin() + static_cast<std::ptrdiff_t>(capture.Layout.HeaderBytes()),
                                     capture.Bytes.end());
    EXPECT_TRUE(Contains(first[0].Bytes, frame)) << "the I-frame packet is missing from the recording";
}

// A channel that copies a camera's H.264 (here a clip made by ffmpeg, played
// as a camera) says so where the user looks: its number button's hint names
// the recorded size and codec while it records, and only then.
TEST_F(MainWindowEndToEnd, ACopiedCameraNamesItsSizeAndCodecInTheChannelHint) {
    const std::string clip = Root + "/cam.mp4";
    const std::string make = "/usr/bin/ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=640x360:rate=25 "
                             "-t 2 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -g 25 '" + clip + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ofstream(BoardsIni) << "[board]\nchannels=" << ChannelCount << "\n[channel 0]\nsource=" << clip << "\n";
    std::ofstream(Root + "/prog/Config.ini") << "[Drives]\nD=" << Root << "/D\n";
    StartWindow();
    ASSERT_FALSE(HasFatalFailure());
    auto* first = Window->findChild<TPictureControl*>(QStringLiteral("NumBtn_0"));
    auto* second = Window->findChild<TPictureControl*>(QStringLiteral("NumBtn_1"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    Click(Window->CmdVCapOpen);
    const QString copied = QStringLiteral("通道 1：640x360 H.264 复制");
    EXPECT_TRUE(PumpUntil([&] { return first->toolTip() == copied; }, 10s)) << first->toolTip().toStdString();
    // A channel the board encodes has nothing to add.
    EXPECT_FALSE(second->toolTip().contains(QStringLiteral("复制"))) << second->toolTip().toStdString();

    Click(Window->CmdVCapClose);
    EXPECT_TRUE(PumpUntil([&] { return !first->toolTip().contains(QStringLiteral("复制")); }, 10s))
        << first->toolTip().toStdString();
    Window->CloseWithoutAsking();
}

}  // namespace
}  // namespace talvane::e2e
