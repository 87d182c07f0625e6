/*
 * Checks SelectFolder, which shows a folder dialog with a title, a start folder and a style flag.
 * On a non-empty answer it rewrites the caller's drive-letter text and returns true; otherwise it
 * leaves the text alone and returns false. During SetUp the fixture installs a dialog hook that
 * counts calls, records what the dialog was asked and answers with Answer. TearDown puts the
 * previous hook back, so no later test sees this one. TTempDrives maps drive letters to host
 * folders under a temporary root, which lets the parametrised cases state both the host path the
 * dialog sees and the drive text the caller gets back; the last case runs with no hook and closes
 * Qt's own dialog from a timer.
 */
#include "ui/SelectFolder.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TTempDrives.h"

namespace talvane {
namespace {

using test::TTempDrives;

// Scripts the dialog: records what it was asked and answers `Answer`.
class SelectFolderTest : public testing::Test {
protected:
    void SetUp() override {
        // SetFolderDialogHook hands back the hook it replaces, and keeping it in Previous is what
        // lets TearDown restore it.
        Previous = SetFolderDialogHook([this](const std::string& title, const std::string& start,
                                              bool newStyle) {
            ++Calls;
            Title = title;
            Start = start;
            NewStyle = newStyle;
            // Answer stays an empty optional unless a test sets it, so by default every dialog
            // acts as a cancel.
            return Answer;
        });
        // Only D:\CaptureImage exists on disk, which is why the start-folder cases for deeper
        // paths fall back to it.
        Drives.MakeFolder("D:\\CaptureImage");
    }
    void TearDown() override { SetFolderDialogHook(Previous); }

    TTempDrives Drives{"DE"};
    TFolderDialogHook Previous;
    std::optional<std::string> Answer;
    int Calls = 0;
    std::string Title;
    std::string Start;
    bool NewStyle = false;
};

TEST_F(SelectFolderTest, CancelLeavesTheTextAndReturnsFalse) {
    std::string folder = "D:\\CaptureImage";
    EXPECT_FALSE(SelectFolder("请选择抓图保存目录", folder, true));
    EXPECT_EQ(folder, "D:\\CaptureImage");
    EXPECT_EQ(Calls, 1);
    EXPECT_EQ(Title, "请选择抓图保存目录");
    EXPECT_TRUE(NewStyle);
    // The drive text is turned into its host folder before the dialog opens, e.g. D:\CaptureImage
    // becomes Drives.Folder('D') + "/CaptureImage".
    EXPECT_EQ(Start, Drives.Folder('D') + "/CaptureImage");  // pre-selected
}

TEST_F(SelectFolderTest, EmptyAnswerCountsAsCancel) {
    // An answer of "" is handled exactly like no answer: false is returned and the text is kept.
    Answer = "";
    std::string folder = "D:\\CaptureImage";
    EXPECT_FALSE(SelectFolder("t", folder, false));
    EXPECT_EQ(folder, "D:\\CaptureImage");
}

struct TChoiceCase {
    const char* Name;
    std::string ChosenBelowRoot;  // host path below the temporary root
    // An Expected of "" marks a choice outside every mapped drive, where the text becomes the host
    // path unchanged, e.g. Root() + "/elsewhere".
    std::string Expected;         // "" : the host path itself
};

// Test output names the row, not its bytes.
void PrintTo(const TChoiceCase& c, std::ostream* os) { *os << c.Name; }

class SelectFolderChoice : public SelectFolderTest,
                           public testing::WithParamInterface<TChoiceCase> {};

TEST_P(SelectFolderChoice, ChosenFolderBecomesTheText) {
    Answer = Drives.Root() + GetParam().ChosenBelowRoot;
    std::string folder = "D:\\CaptureImage";
    EXPECT_TRUE(SelectFolder("请选择抓帧保存目录", folder, true));
    const std::string expected = GetParam().Expected.empty() ? Drives.Root() + GetParam().ChosenBelowRoot
                                                             : GetParam().Expected;
    EXPECT_EQ(folder, expected);
}

INSTANTIATE_TEST_SUITE_P(
    SelectFolder, SelectFolderChoice,
    testing::Values(TChoiceCase{"InsideDriveD", "/D/Bilder/2004", "D:\\Bilder\\2004"},
                    TChoiceCase{"OnDriveE", "/E/CaptureFrame", "E:\\CaptureFrame"},
                    TChoiceCase{"TrailingSlashDropped", "/E/CaptureFrame/", "E:\\CaptureFrame"},
                    TChoiceCase{"DriveFolderItself", "/D", "D:\\"},
                    TChoiceCase{"OutsideEveryDrive", "/elsewhere", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TStartCase {
    const char* Name;
    std::string Folder;
    // "-" stands for no start folder, which the hook receives as an empty string.
    std::string ExpectedBelowRoot;  // "-" : no start folder
};

// Test output names the row, not its bytes.
void PrintTo(const TStartCase& c, std::ostream* os) { *os << c.Name; }

class SelectFolderStart : public SelectFolderTest,
                          public testing::WithParamInterface<TStartCase> {};

TEST_P(SelectFolderStart, DialogStartsAtTheNearestExistingFolder) {
    std::string folder = GetParam().Folder;
    SelectFolder("t", folder, true);
    if (GetParam().ExpectedBelowRoot == "-") {
        EXPECT_EQ(Start, "");
    } else {
        EXPECT_EQ(Start, Drives.Root() + GetParam().ExpectedBelowRoot);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SelectFolder, SelectFolderStart,
    testing::Values(TStartCase{"Existing", "D:\\CaptureImage", "/D/CaptureImage"},
                    TStartCase{"NotYetMade", "D:\\CaptureImage\\new\\deeper", "/D/CaptureImage"},
                    TStartCase{"TextWithBackslash", "E:\\", "/E"},
                    TStartCase{"UnmappedDrive", "Q:\\CaptureImage", "-"},
                    TStartCase{"EmptyText", "", "-"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Without a hook the real dialog opens; closing it is a cancel.
TEST(SelectFolderDialog, ClosingTheRealDialogIsACancel) {
    TTempDrives drives("D");
    // Offscreen there is no desktop dialog: Qt's own opens, modal. A timer
    // running inside its event loop closes it as the user would.
    QTimer closer;
    // The timer repeats every 50 ms but can only fire once the modal dialog's event loop is
    // running; each time it fires, it rejects whatever file dialog is visible.
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                dialog->reject();
        }
    });
    closer.start();
    std::string folder = "D:\\";
    EXPECT_FALSE(SelectFolder("请选择抓图保存目录", folder, true));
    EXPECT_EQ(folder, "D:\\");
}

}  // namespace
}  // namespace talvane
