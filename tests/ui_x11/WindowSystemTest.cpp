// The windows as the X server gets them: exact captions (nothing appended
// to them), the application icon on each, and the main window exactly on
// the 1024 x 768 screen.
#include <QAbstractButton>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

#include "ModalProbe.h"
#include "QtPrinters.h"
#include "X11Window.h"
#include "platform/qt/QtMessageBox.h"
#include "ui_main_window/MainWindowFixture.h"
#include "ui_settings/SettingsFixture.h"

namespace talvane::test {
namespace {

// Every button of a message box, by its text with the mnemonic marks.
QStringList ButtonTexts(QDialog* box) {
    QStringList texts;
    for (QAbstractButton* button : static_cast<QMessageBox*>(box)->buttons()) texts << button->text();
    texts.sort();
    return texts;
}

struct TBoxCase {
    const char* Name;
    const char* Text;
    const char* Caption;
    TMessageButtons Buttons;
    TMessageIcon Icon;
    QStringList Expected;  // the buttons' texts, sorted
};

const std::string kSettingsWarning =
    "系统有些通道处于录像或报警侦测状态，\r\n此时进行系统置，特别是切换了报警类型，\r\n"
    "有可能会导致不确定的异常发生，\r\n您最好先停止它们。";

// The program's message boxes as the window manager and the user see them:
// the caption exactly as given, Chinese buttons, every text whole.
TEST(WindowSystem, MessageBoxesHaveExactCaptionsChineseButtonsAndAnIcon) {
    InstallQtMessageBox();
    const TBoxCase cases[] = {
        {"Snapshot", "截图成功！", "提示", TMessageButtons::Ok, TMessageIcon::Information, {"确定"}},
        {"CloseQuestion", "您要关闭系统吗？", "提示", TMessageButtons::YesNo, TMessageIcon::Question,
         {"否(&N)", "是(&Y)"}},
        {"SettingsWarning", kSettingsWarning.c_str(), "警告", TMessageButtons::Ok, TMessageIcon::Warning,
         {"确定"}},
    };
    for (const TBoxCase& row : cases) {
        SCOPED_TRACE(row.Name);
        QString caption;
        QStringList buttons;
        bool icon = false;
        QStringList clipped;
        ProbeNextModal([&](QDialog* box) {
            caption = WindowManagerCaption(box);
            buttons = ButtonTexts(box);
            icon = HasWindowManagerIcon(box);
            for (QWidget* part : box->findChildren<QWidget*>())
                if (part->isVisible() && part->width() < part->sizeHint().width() &&
                    (qobject_cast<QAbstractButton*>(part) || qobject_cast<QLabel*>(part)))
                    clipped << part->objectName() + QStringLiteral(":") + part->metaObject()->className();
        });
        TMessage message;
        message.Text = row.Text;
        message.Caption = row.Caption;
        message.Buttons = row.Buttons;
        message.Icon = row.Icon;
        (void)PlatformMessageBox(message);
        EXPECT_EQ(caption, QString::fromUtf8(row.Caption));
        EXPECT_EQ(buttons, row.Expected);
        EXPECT_TRUE(icon);
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join(QStringLiteral(", ")).toStdString();
    }
}

TEST_F(MainWindowTest, MainWindowSitsExactlyOnTheScreenWithItsExactCaption) {
    Start(1);
    QApplication::processEvents();
    EXPECT_EQ(WindowManagerCaption(Window.get()), QStringLiteral("Talvane"));
    EXPECT_TRUE(HasWindowManagerIcon(Window.get()));
    EXPECT_EQ(Window->pos(), QPoint(0, 0));
    EXPECT_EQ(RootPosition(Window.get()), QPoint(0, 0));
    EXPECT_EQ(Window->mapToGlobal(QPoint(0, 0)), QPoint(0, 0));

    // Full screen covers the screen exactly, not one pixel off it.
    Click(Window->VideoWin, QPoint(20, 20), Qt::RightButton);
    QApplication::processEvents();
    EXPECT_EQ(QRect(Window->VideoWin->mapToGlobal(QPoint(0, 0)), Window->VideoWin->size()),
              QRect(0, 0, 1024, 768));
}

// The menu opens at the button's bottom-right corner on the screen, which
// is the window's own corner since the window sits at the origin.
TEST_F(MainWindowTest, MenuOpensAtTheMenuButtonsCorner) {
    Start(1);
    auto* button = Window->findChild<QToolButton*>(QStringLiteral("CmdMenu"));
    ASSERT_NE(button, nullptr);
    button->click();
    auto* menu = Window->findChild<QMenu*>(QStringLiteral("PopupMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    // The screen's bottom edge may push the menu up; its left edge stays.
    EXPECT_EQ(RootPosition(menu).x(), 886 + 17);
    menu->close();
}

TEST_F(MainWindowTest, AboutBoxCaptionIsExactAndShowsTheIcon) {
    Start(1);
    QString caption;
    bool iconShown = false;
    ProbeNextModal([&](QDialog* about) {
        caption = WindowManagerCaption(about);
        if (auto* image = about->findChild<QLabel*>(QStringLiteral("ImgApp")))
            iconShown = !image->pixmap().isNull();
    });
    Window->Menu_About->trigger();
    EXPECT_EQ(caption, QStringLiteral("关于 Talvane"));
    EXPECT_TRUE(iconShown);
}

TEST_F(TSettingsTest, SettingsDialogCaptionIsExact) {
    TFrmSetting& dialog = Open(0);
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(WindowManagerCaption(&dialog), QStringLiteral("系统设置 (通道: 1)"));
    EXPECT_TRUE(HasWindowManagerIcon(&dialog));
    dialog.hide();
}

}  // namespace
}  // namespace talvane::test
