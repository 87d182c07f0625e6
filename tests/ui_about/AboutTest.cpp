/*
 * Tests the about box's fixed layout, its six text lines, the hover colouring and click handling
 * of its two link lines, Esc, the modal ShowAboutBox path and the default maker texts. The fixture
 * swaps the shell opener for a recorder, so clicks on links become entries in Opened instead of
 * launching anything. Mouse and key events go through QApplication::sendEvent, so each is handled
 * before the call returns and the checks can follow right away.
 */
#include "ui/TAbout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <memory>
#include <vector>

#include "platform/qt/Shell.h"

namespace talvane {
namespace {

// One recorded shell request; the defaulted == lets whole vectors be compared with EXPECT_EQ.
struct TOpened {
    QString Target;
    TShowWindow Show;
    bool operator==(const TOpened&) const = default;
};

// Lets gtest print a mismatched TOpened as its target and window mode.
void PrintTo(const TOpened& o, std::ostream* os) {
    *os << o.Target.toStdString() << (o.Show == TShowWindow::Maximized ? " maximised" : " normal");
}

void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint pos) {
    // The button state lists the button only for a press, so a release or move reports no buttons
    // held, matching the state after the event.
    QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button,
                      type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons(),
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}
// (2,2) lies just inside the widget's top-left corner.
void MoveOver(QWidget* widget, QPoint pos = {2, 2}) { SendMouse(widget, QEvent::MouseMove, Qt::NoButton, pos); }
void Click(QWidget* widget, QPoint pos = {2, 2}) {
    SendMouse(widget, QEvent::MouseButtonPress, Qt::LeftButton, pos);
    SendMouse(widget, QEvent::MouseButtonRelease, Qt::LeftButton, pos);
}
// Only a key press is sent; no release follows.
void PressEsc(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

class AboutTest : public testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this, so TearDown destroys the box before putting the previous
        // opener back.
        Previous = SetShellOpener(
            [this](const QString& target, TShowWindow show, QWidget*) { Opened.push_back({target, show}); });
        About = std::make_unique<TAbout>(nullptr, QIcon(), QStringLiteral("Talvane"), QStringLiteral("1.00"),
                                         QStringLiteral("某作者"), QStringLiteral("https://talvane.example.org/"),
                                         QStringLiteral("support@talvane.example.org"),
                                         QStringLiteral("版权所有"), QStringLiteral("数字硬盘录像系统"));
    }
    void TearDown() override {
        About.reset();
        SetShellOpener(Previous);
    }

    // InfoLabel is indexed by line number from 1; slot 0 is not read here.
    QColor TextColour(int line) const { return About->InfoLabel[line]->palette().color(QPalette::WindowText); }
    bool Underlined(int line) const { return About->InfoLabel[line]->font().underline(); }

    std::unique_ptr<TAbout> About;
    std::vector<TOpened> Opened;
    TShellOpener Previous;
};

TEST_F(AboutTest, WindowHasTheCaptionSizeAndFont) {
    EXPECT_EQ(About->windowTitle(), QStringLiteral("关于 Talvane"));
    EXPECT_EQ(About->size(), QSize(311, 157));
    EXPECT_EQ(About->minimumSize(), About->maximumSize()) << "fixed size";
    EXPECT_TRUE(About->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(About->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(About->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(About->font().family(), QStringLiteral("宋体"));
    EXPECT_EQ(About->font().pointSize(), 9);
    // 宋体 resolves to an installed Chinese face, not a Latin one.
    const QString actual = QFontInfo(About->font()).family();
    EXPECT_TRUE(actual == QStringLiteral("AR PL SungtiL GB") || actual == QStringLiteral("WenQuanYi Micro Hei"))
        << actual.toStdString();
}

TEST_F(AboutTest, ControlsSitAtTheirPlaces) {
    EXPECT_EQ(About->ImgApp->geometry(), QRect(16, 16, 32, 32));
    EXPECT_EQ(About->BeLine->geometry(), QRect(3, 113, 305, 9));
    EXPECT_EQ(About->CmdClose->geometry(), QRect(232, 128, 72, 22));
    EXPECT_EQ(About->CmdClose->text(), QStringLiteral("关闭(&C)"));
}

TEST_F(AboutTest, SixLinesWithTheirTextsTagsAndPlaces) {
    // Element 0 is a placeholder so that each index equals its line number.
    const QString expected[7] = {{},
                                 QStringLiteral("数字硬盘录像系统"),
                                 QStringLiteral("Talvane 版本:1.00"),
                                 QStringLiteral("作者:某作者"),
                                 QStringLiteral("版权所有"),
                                 QStringLiteral("https://talvane.example.org/"),
                                 QStringLiteral("support@talvane.example.org")};
    for (int line = 1; line <= 6; ++line) {
        QLabel* label = About->InfoLabel[line];
        ASSERT_NE(label, nullptr) << line;
        EXPECT_EQ(label->text(), expected[line]) << line;
        EXPECT_EQ(label->property("Tag").toInt(), line);
        EXPECT_EQ(label->pos(), QPoint(62, 16 * line)) << line;
        // Each label must be at least as wide as its text in its own font metrics.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(expected[line])) << "sized to its text";
    }
}

TEST_F(AboutTest, LinksAreBlueWithAHandAndOtherLinesAreNot) {
    for (int line : {WebLine, MailLine}) {
        EXPECT_EQ(TextColour(line), QColor(0, 0, 255)) << line;
        EXPECT_EQ(About->InfoLabel[line]->cursor().shape(), Qt::PointingHandCursor) << line;
    }
    for (int line = 1; line <= 4; ++line) {
        EXPECT_NE(TextColour(line), QColor(0, 0, 255)) << line;
        EXPECT_NE(About->InfoLabel[line]->cursor().shape(), Qt::PointingHandCursor) << line;
    }
}

// Hovering a link turns it red and underlined, and moving to the other link leaves the first one
// red. Only a move over the dialog's own surface turns both back.
TEST_F(AboutTest, PointingTurnsALinkRedAndTheSurfaceTurnsBothBack) {
    MoveOver(About->InfoLabel[WebLine]);
    EXPECT_EQ(TextColour(WebLine), QColor(255, 0, 0));
    EXPECT_TRUE(Underlined(WebLine));
    EXPECT_EQ(TextColour(MailLine), QColor(0, 0, 255));

    MoveOver(About->InfoLabel[MailLine]);
    EXPECT_EQ(TextColour(MailLine), QColor(255, 0, 0));
    EXPECT_EQ(TextColour(WebLine), QColor(255, 0, 0)) << "only the surface resets";

    // Straight onto another control: the links stay as they are.
    MoveOver(About->CmdClose);
    MoveOver(About->InfoLabel[1]);
    EXPECT_EQ(TextColour(WebLine), QColor(255, 0, 0));

    // (150,5) lies above the first label (y=16), so the move lands on the dialog itself.
    MoveOver(About.get(), QPoint(150, 5));
    for (int line : {WebLine, MailLine}) {
        EXPECT_EQ(TextColour(line), QColor(0, 0, 255)) << line;
        EXPECT_FALSE(Underlined(line)) << line;
    }
}

TEST_F(AboutTest, ClickingTheLinksOpensTheWebAddressMaximisedAndANewMail) {
    Click(About->InfoLabel[WebLine]);
    Click(About->InfoLabel[MailLine]);
    // The web address opens maximised. The mail address gains a mailto: prefix and opens in a
    // normal window.
    EXPECT_EQ(Opened, (std::vector<TOpened>{{QStringLiteral("https://talvane.example.org/"), TShowWindow::Maximized},
                                            {QStringLiteral("mailto:support@talvane.example.org"),
                                             TShowWindow::Normal}}));
}

TEST_F(AboutTest, OtherLinesDoNothingWhenClicked) {
    for (int line = 1; line <= 4; ++line) {
        Click(About->InfoLabel[line]);
        // Calling LbClick directly as well covers the handler apart from the mouse events.
        About->LbClick(About->InfoLabel[line]);
    }
    EXPECT_TRUE(Opened.empty());
}

TEST_F(AboutTest, APressThatLeavesTheLinkIsNoClick) {
    QLabel* web = About->InfoLabel[WebLine];
    SendMouse(web, QEvent::MouseButtonPress, Qt::LeftButton, {2, 2});
    // The release lands 20 px past the label's right edge, so the press-release pair does not
    // count as a click.
    SendMouse(web, QEvent::MouseButtonRelease, Qt::LeftButton, {web->width() + 20, 2});
    EXPECT_TRUE(Opened.empty());
}

TEST_F(AboutTest, EscPressesTheCloseButton) {
    int pressed = 0;
    // Counting clicked shows that Esc goes through the close button, not a separate close path.
    QObject::connect(About->CmdClose, &QPushButton::clicked, [&] { ++pressed; });
    About->show();
    PressEsc(About.get());
    EXPECT_EQ(pressed, 1);
    EXPECT_FALSE(About->isVisible());
    EXPECT_EQ(About->result(), QDialog::Rejected);
}

TEST(ShowAboutBox, RunsModallyUntilClosedAndThenDestroysTheBox) {
    QWidget owner;
    owner.show();
    QString caption;
    bool hadModal = false;
    // A zero-delay shot runs inside ShowAboutBox's modal loop, once the box is active.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        hadModal = modal != nullptr;
        if (!modal) return;
        caption = modal->windowTitle();
        PressEsc(modal);
    });
    // A second, later shot in case the box was not up yet keeps the test
    // from hanging.
    QTimer::singleShot(2000, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) PressEsc(modal);
    });
    // Blocks until the box is closed, so the checks below run afterwards.
    ShowAboutBox(&owner, QIcon(), QStringLiteral("T"), QStringLiteral("1.00"), DefaultMakerInfo());
    EXPECT_TRUE(hadModal);
    EXPECT_EQ(caption, QStringLiteral("关于 T"));
    // No TAbout is left under the owner, so the box was deleted rather than only hidden.
    EXPECT_EQ(owner.findChild<TAbout*>(), nullptr) << "destroyed on return";
}

TEST(MakerInfo, TextsAreFilledIn) {
    const TMakerInfo maker = DefaultMakerInfo();
    for (const QString& text : {maker.Author, maker.WebAddress, maker.EMail, maker.RightsNotice, maker.ProductLine})
        EXPECT_FALSE(text.isEmpty());
    // The box itself adds the mailto: prefix, as the click test shows.
    EXPECT_FALSE(maker.EMail.startsWith(QStringLiteral("mailto:"))) << "the box adds the scheme itself";
}

}  // namespace
}  // namespace talvane
