// A settings dialog on a fake board, with a main window stand-in, scripted
// message boxes, a scripted folder picker and a silent sound player.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/TFakeBoard.h"
#include "capture/TTmSdk.h"
#include "config/Config.h"
#include "platform/DriveMap.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/Sound.h"
#include "ui/SelectFolder.h"
#include "ui/TByteLimitEdit.h"
#include "ui/TFrmSetting.h"
#include "ui/TPathLabel.h"
#include "ui/TSpinEdit.h"

namespace talvane::test {

// The main window as the dialog sees it.
class TFakeSettingsHost : public TSettingsHost {
public:
    // Only a reference to the SDK wrapper is kept, so the wrapper must outlive the host; in the
    // fixture, Sdk is declared before Host, so it is built first and destroyed after it.
    explicit TFakeSettingsHost(const TTmSdk& sdk) : Board(sdk) {}

    const TTmSdk& Sdk() const override { return Board; }
    int ChannelCount() const override { return Count; }
    // Logs every channel asked about, then answers -1 for FailedChannel and the fake board's
    // handle for any other channel. A test can set FailedChannel to act out a failed open and can
    // read HandleQueries to see which channels the dialog looked up.
    TMChannelHandle ChannelHandle(int channel) const override {
        HandleQueries.push_back(channel);
        return channel == FailedChannel ? -1 : TFakeBoard::HandleOf(channel);
    }
    int SelectedPane() const override { return Pane; }
    // Each selection is logged in order before Pane changes, so a repeated selection of the same
    // pane still shows up in Selections.
    void SelectPane(int pane) override {
        Selections.push_back(pane);
        Pane = pane;
    }

    int Count = 4;
    int Pane = 0;
    int FailedChannel = -1;  // a channel whose open failed (handle -1)
    std::vector<int> Selections;
    // Mutable because the const ChannelHandle appends to it.
    mutable std::vector<int> HandleQueries;

private:
    const TTmSdk& Board;
};

class TSettingsTest : public ::testing::Test {
public:
    // The shared global config is reset under the write lock and any config on disk is deleted, so
    // every test starts from defaults and no saved settings carry over from an earlier test.
    void SetUp() override {
        Board.TotalDSPs = 4;
        {
            std::unique_lock guard(ConfigWriteLock());
            GlobalConfig = TConfig{};
        }
        std::error_code ignored;
        std::filesystem::remove_all(ConfigPath(), ignored);
        // Drive letter D is mapped to a folder under the program folder, and that folder is
        // created first so code that checks paths on D finds a real directory.
        DriveFolder = ProgramFolder() + "drives/D";
        std::filesystem::create_directories(DriveFolder);
        TDriveMap map;
        map.Set('D', DriveFolder);
        SetDriveMap(map);

        // Every message box is recorded and answered Ok; the handler it replaces is kept so
        // TearDown can put it back.
        OldHandler = SetMessageBoxHandler([this](const TMessage& message) {
            Messages.push_back(message);
            return TMessageAnswer::Ok;
        });
        // Each folder request records its title, start folder and style and returns whatever
        // FolderAnswer holds at the moment of the call.
        OldFolderHook = SetFolderDialogHook(
            [this](const std::string& title, const std::string& start, bool newStyle) {
                FolderRequests.push_back({title, start, newStyle});
                return FolderAnswer;
            });
    }

    void TearDown() override {
        // The dialog is destroyed before the hooks are restored, because the installed lambdas
        // capture this and anything the dialog shows while closing must still reach them.
        Dialog.reset();
        SetMessageBoxHandler(std::move(OldHandler));
        SetFolderDialogHook(std::move(OldFolderHook));
        std::error_code ignored;
        std::filesystem::remove_all(ConfigPath(), ignored);
    }

    // Opens the dialog with `pane` selected in the main window.
    TFrmSetting& Open(int pane) {
        Host.Pane = pane;
        // Host.Pane is set before construction so it is already in place if the dialog reads it
        // while being built; each call replaces any dialog opened earlier.
        Dialog = std::make_unique<TFrmSetting>(Host, nullptr, &Sound);
        return *Dialog;
    }

    // Looks up a child of the open dialog by object name, so Open must come first because Dialog
    // is dereferenced. A missing widget is a non-fatal failure that names it, and null is
    // returned.
    template <typename TWidget>
    TWidget* Find(const char* name) const {
        auto* widget = Dialog->findChild<TWidget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QScrollBar* Bar(const char* name) const { return Find<QScrollBar>(name); }
    TSpinEdit* Spin(const char* name) const { return Find<TSpinEdit>(name); }
    QCheckBox* Check(const char* name) const { return Find<QCheckBox>(name); }
    QComboBox* Combo(const char* name) const { return Find<QComboBox>(name); }
    TPathLabel* PathLabel(const char* name) const { return Find<TPathLabel>(name); }
    void Click(const char* name) const { Find<QPushButton>(name)->click(); }

    std::vector<QAction*> ChannelItems() const {
        std::vector<QAction*> items;
        for (QAction* action : Find<QMenu>("S_Channel")->actions()) items.push_back(action);
        return items;
    }
    // at() throws std::out_of_range for an index past the last item of the channel menu.
    void ChooseChannelItem(int index) const { ChannelItems().at(static_cast<size_t>(index))->trigger(); }

    // The picture values sent to a board handle, in order.
    std::vector<std::vector<int64_t>> PicturesSentTo(int32_t handle) const {
        std::vector<std::vector<int64_t>> pictures;
        for (const TFakeCall& call : Board.CallsNamed("SetVideoPara"))
            if (call.Args.at(0) == handle) pictures.push_back({call.Args.begin() + 1, call.Args.end()});
        return pictures;
    }

    // Direct access to one channel's record in the global config; the index is not range-checked.
    static TDSPConfig& Record(int channel) { return GlobalConfig.Dsp[static_cast<size_t>(channel)]; }

    // Counts recorded messages whose text matches exactly.
    int CountMessages(const std::string& text) const {
        int count = 0;
        for (const TMessage& message : Messages) count += message.Text == text ? 1 : 0;
        return count;
    }

    struct TFolderRequest {
        std::string Title;
        std::string Start;
        bool NewStyle;
    };

    // Declaration order matters: Board first, then Sdk built from its function table, then Host
    // holding a reference to Sdk.
    TFakeBoard Board;
    TTmSdk Sdk{Board.Functions()};
    TFakeSettingsHost Host{Sdk};
    TSilentSound Sound;
    std::unique_ptr<TFrmSetting> Dialog;
    std::vector<TMessage> Messages;
    std::vector<TFolderRequest> FolderRequests;
    // Tests set this before triggering a picker; the hook returns it for every request.
    std::optional<std::string> FolderAnswer;
    std::string DriveFolder;

private:
    TMessageBoxHandler OldHandler;
    TFolderDialogHook OldFolderHook;
};

// Message text that tests look for through CountMessages.
inline const std::string kMotionNotice = "报警功能未完成，建议不要启用。";

}  // namespace talvane::test
