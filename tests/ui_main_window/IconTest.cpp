// The main window's icon, which the about box shows too.
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include "MainWindowFixture.h"

namespace talvane::test {
namespace {

TEST_F(MainWindowTest, WindowAndAboutBoxCarryTheApplicationIcon) {
    Start(1);
    EXPECT_FALSE(Window->windowIcon().isNull());
    EXPECT_FALSE(Window->windowIcon().pixmap(32, 32).isNull());

    QSize shownIcon;
    QRect iconPlace;
    QTimer::singleShot(0, [&] {
        if (auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            if (auto* image = about->findChild<QLabel*>(QStringLiteral("ImgApp"))) {
                if (!image->pixmap().isNull()) shownIcon = image->pixmap().size();
                iconPlace = image->geometry();
            }
            about->reject();
        }
    });
    Window->Menu_About->trigger();
    EXPECT_EQ(shownIcon, QSize(32, 32));
    EXPECT_EQ(iconPlace, QRect(16, 16, 32, 32));
}

}  // namespace
}  // namespace talvane::test
