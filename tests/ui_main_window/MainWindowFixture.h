// A main window on the in-process fake board, in a temporary program
// folder with drive D mapped to a temporary folder, every message box
// answered by script.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TFakeBoard.h"
#include "app/main_window/TFrmMain.h"
#include "app/main_window/TPictureControl.h"
#include "config/Config.h"
#include "platform/DriveMap.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "ui/TVideoWindow.h"

namespace talvane::test {

// ---- mouse input sent straight to a widget, as the window system would ----

inline void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint pos,
                      Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}
inline void Press(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseButtonPress, button, pos, button);
}
inline void Release(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseButtonRelease, button, pos, Qt::NoButton);
}
inline void Click(QWidget* w, QPoint pos = QPoint(2, 2), Qt::MouseButton button = Qt::LeftButton) {
    Press(w, pos, button);
    Release(w, pos, button);
}
inline void DoubleClick(QWidget* w, QPoint pos) {
    Press(w, pos);
    Release(w, pos);
    SendMouse(w, QEvent::MouseButtonDblClick, Qt::LeftButton, pos, Qt::LeftButton);
    Release(w, pos);
}

inline std::tm MakeTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = -1;
    std::mktime(&when);  // fills in the weekday
    return when;
}

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/talvane_main_XXXXXX";
        Folder = mkdtemp(pattern);
        SetProgramFolder(Folder + "/");
        std::filesystem::create_directories(Folder + "/D");
        TDriveMap map;
        map.Set('D', Folder + "/D");
        SetDriveMap(map);
        SetDriveFreeMBOverride('D', 100000);
        SetMessageBoxHandler([this](const TMessage& message) {
            Messages.push_back(message);
            if (OnMessage) OnMessage(message);
            return message.Buttons == TMessageButtons::YesNo ? Answer : TMessageAnswer::Ok;
        });
    }

    void TearDown() override {
        Window.reset();
        Sdk.reset();
        SetMessageBoxHandler({});
        ClearDriveSpaceOverrides();
        GlobalConfig = TConfig{};
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    // Config.ini in the program folder, read by the window's start-up.
    void WriteConfig(const std::string& text) {
        std::ofstream(Folder + "/Config.ini") << text;
    }

    // Creates the window on `channels` fake channels; start-up runs in it.
    void Start(int channels) {
        Fake.TotalDSPs = channels;
        Sdk = std::make_unique<TTmSdk>(Fake.Functions());
        Sdk->LoadSdk();
        Window = std::make_unique<TFrmMain>(*Sdk);
        Window->SetClock([this] { return Now; });
        // The shutdown's two settling pauses only slow the tests down.
        Window->Channels().Sleep = [](std::chrono::milliseconds) {};
        Window->show();
        QApplication::processEvents();
    }

    TPictureControl* NumBtn(int channel) const {
        return Window->findChild<TPictureControl*>(QStringLiteral("NumBtn_%1").arg(channel));
    }
    QPoint PaneCentre(int slot) const {
        const TRect r = Window->VideoWin->PaneTable().Slot(slot);
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    // The rectangles of the previews started since the log was cleared, by
    // channel (handle order as started).
    std::vector<TFakeCall> StartedPreviews() const { return Fake.CallsNamed("StartVideoPreview"); }

    std::string Folder;
    TFakeBoard Fake;
    std::unique_ptr<TTmSdk> Sdk;
    std::unique_ptr<TFrmMain> Window;
    std::vector<TMessage> Messages;
    std::function<void(const TMessage&)> OnMessage;
    TMessageAnswer Answer = TMessageAnswer::Yes;
    std::tm Now = MakeTime(2024, 1, 5, 9, 30, 0);
};

}  // namespace talvane::test
