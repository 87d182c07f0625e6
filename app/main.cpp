// Program entry.
//
// With a display: the Qt application, the main window (whose creation runs
// the whole start-up), the event loop, then the window is destroyed before
// the board binding is released, so the board library is still loaded while
// the window shuts the boards down.
//
// Every mode (window, headless, --user) runs with a umask of at least 027
// (platform/FileCreationMask.h): what the recorder writes is not readable
// by other accounts.
//
// Either holds the program folder's instance lock (platform/InstanceLock.h)
// for its whole run; a second recorder on the same folder ends at once.
//
// With --headless: the headless runner records without a window. Without a
// display and without --headless the program says so and ends: recording
// (and the cleanup that may delete old days) starts only when asked for.
//
// Our own options start with "--" and use names Qt does not know, because
// QApplication takes its own (-platform, -style, -display ...) from the same
// command line.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/channel_table/RecorderEvents.h"
#include "app/headless/Headless.h"
#include "app/headless/NetworkService.h"
#include "app/headless/UserCommands.h"
#include "app/main_window/TAlarmSounds.h"
#include "app/main_window/TFrmMain.h"
#include "app/main_window/TRecordHints.h"
#include "app/mqtt/MqttReporting.h"
#include "capture/TTmSdk.h"
#include "config/Config.h"
#include "platform/DriveMap.h"
#include "platform/FileCreationMask.h"
#include "platform/InstanceLock.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/Fonts.h"
#include "platform/MessageBox.h"
#include "platform/qt/QtMessageBox.h"
#include "platform/qt/Sound.h"
#include "ui/ApplicationSetup.h"


namespace {

bool HasOption(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// No way to show a window: no X or Wayland display, and no Qt platform
// asked for explicitly (QT_QPA_PLATFORM=offscreen runs the window without
// one).
bool NoDisplay() {
    return !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM");
}

// The start-up notice about a Config.ini that could not be read whole.
void ShowConfigProblemBox(const std::string& problem) {
    talvane::TMessage message;
    message.Text = problem;
    message.Caption = "警告";
    message.Icon = talvane::TMessageIcon::Warning;
    (void)talvane::PlatformMessageBox(message);
}

void PrintUsage() {
    std::printf(
        "Usage: talvane [Qt options]          the recorder's window\n"
        "       talvane --headless [options]  recording without a window\n"
        "Headless options:\n"
        "  --status-seconds=N  seconds between status lines (default 5)\n"
        "  --run-seconds=N     stop after N seconds (default: until Ctrl-C or SIGTERM)\n"
        "  --no-record         start the boards without recording\n"
        "  --help              show this text\n"
        "Network users (see --user help):\n"
        "  talvane --user add NAME [--channels 1,2,5|all] | passwd NAME | del NAME | list\n");
}

// A recorder already runs on this folder: said on standard error (done by
// the caller) and in a box the user closes. Nothing else is touched. Where
// nobody can see or close a box (offscreen, minimal) standard error is all.
int ShowAlreadyRunning(int argc, char** argv, const talvane::TInstanceLock& lock) {
    QApplication app(argc, argv);
    talvane::SetUpApplication(app);
    talvane::InstallFontSubstitutions();
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"),
                        QString::fromStdString(talvane::AlreadyRunningText(lock.Folder())), QMessageBox::Ok);
        (void)box.exec();
    }
    return 1;
}

int RunWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    talvane::SetUpApplication(app);
    talvane::InstallFontSubstitutions();
    talvane::InstallQtMessageBox();
    talvane::LoadDriveMap();

    talvane::TTmSdk sdk;
    // A library that cannot be loaded is reported by the boards' start-up.
    (void)sdk.LoadSdk();
    int result = 0;
    {
        // Declared before the window: the boards stop with the window, and
        // only then may the service that taps their packets go.
        talvane::TNetworkService network;
        talvane::TFrmMain window(sdk);
        network = talvane::StartNetworkService(window.Channels());
        talvane::ServeNetworkChannels(network, window.Channels());
        talvane::TRecordHints hints(window);
        talvane::TAlarmSounds alarmSounds(talvane::DesktopSound());
        const talvane::TMqttReporting mqtt = talvane::StartMqttReporting(window.Channels());
        talvane::EmitChannelEvent(talvane::TEventKind::ProgramStarted, -1);
        talvane::EmitNetworkEvents(network);
        window.show();
        std::string problem = talvane::ConfigReadProblem();
        if (!mqtt.Problems.empty()) {
            // Also on standard error, where the client's own messages go.
            talvane::PrintMqttProblems(mqtt);
            problem += (problem.empty() ? "" : "\n\n") + mqtt.Problems;
        }
        if (!network.Problems.empty()) problem += (problem.empty() ? "" : "\n\n") + network.Problems;
        if (!problem.empty()) ShowConfigProblemBox(problem);
        result = app.exec();
        // The window and its channel table go first: the web service stops reading it.
        talvane::DetachNetworkChannels(network);
        talvane::EmitChannelEvent(talvane::TEventKind::ProgramStopped, -1);
    }
    sdk.FreeSdk();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread or file: recordings, snapshots, folders and the
    // settings are the recorder's account's and its group's only.
    talvane::KeepNewFilesFromOthers();
    if (HasOption(argc, argv, "--help")) {
        PrintUsage();
        return 0;
    }
    if (HasOption(argc, argv, "--user")) return talvane::RunUserCommand(argc, argv);
    if (HasOption(argc, argv, "--headless")) return talvane::RunHeadless(argc, argv);
    if (NoDisplay()) {
        std::fprintf(stderr,
                     "talvane: 没有显示器（未设置 DISPLAY 或 WAYLAND_DISPLAY），无法打开窗口。\n"
                     "不用窗口录像请运行：talvane --headless（Ctrl-C 停止）。\n");
        return 2;
    }
    // Held for the whole run, past the boards' release in RunWindow.
    const talvane::TInstanceLock lock(talvane::ProgramFolder());
    if (!talvane::ReportInstanceLock(lock)) return ShowAlreadyRunning(argc, argv, lock);
    return RunWindow(argc, argv);
}
