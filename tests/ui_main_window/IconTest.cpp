// The main window's icon, which its about box shows in ImgApp. (The menu's
// way to the about box, run modally, is checked in the window-system tests,
// tests/ui_x11.)
#include <QLabel>

#include "MainWindowFixture.h"
#include "ui/TAbout.h"

namespace talvane::test {
namespace {

TEST_F(MainWindowTest, WindowAndAboutBoxCarryTheApplicationIcon) {
    Start(1);
    ASSERT_FALSE(Window->windowIcon().isNull());
    EXPECT_EQ(Window->windowIcon().pixmap(32, 32).size(), QSize(32, 32));

    const TAbout about(Window.get(), Window->windowIcon(), QStringLiteral("Talvane"), QStringLiteral("1.00"),
                       {}, {}, {}, {}, {});
    auto* image = about.findChild<QLabel*>(QStringLiteral("ImgApp"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(image->geometry(), QRect(16, 16, 32, 32));
}

}  // namespace
}  // namespace talvane::test
