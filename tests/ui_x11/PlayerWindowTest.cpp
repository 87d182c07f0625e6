// The player's window on the 1024 x 768 console screen: the window and
// every control inside the screen, no control hidden, cut off or clipped,
// and pictures in their own proportions when the window is resized.
#include <QAbstractButton>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>

#include "player/window/TEventList.h"
#include "player/window/TPlayerWindow.h"
#include "player/window/TTimeline.h"
#include "player/window/TVideoGrid.h"

namespace talvane::test {
namespace {

void Settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

TEST(PlayerWindowFit, TheWindowAndEveryControlFitTheConsoleScreen) {
    player::TPlayerWindow window(std::nullopt, std::nullopt);
    window.show();
    Settle(500);
    for (int panes : {4, 9, 16}) {
    SCOPED_TRACE(panes);
    window.SetLayout(panes);
    Settle(200);
    // Each channel's row of the timeline holds a line of text.
    EXPECT_GE((window.Timeline().height() - 18) / std::min(panes, 16), window.Timeline().fontMetrics().height());
    const QRect screen = window.screen()->availableGeometry();
    ASSERT_LE(screen.width(), 1024);
    EXPECT_TRUE(screen.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    const QRect inside = window.rect();
    QStringList hidden, clipped;
    for (QWidget* control : window.findChildren<QWidget*>()) {
        const bool isButton = qobject_cast<QAbstractButton*>(control) && control->parent() &&
                              !qobject_cast<QAbstractButton*>(control->parentWidget()) &&
                              control->objectName().isEmpty();
        const bool isBox = qobject_cast<QComboBox*>(control) != nullptr;
        if (!isButton && !isBox) continue;
        // The calendar's own parts follow its own rules.
        bool inCalendar = false;
        for (QWidget* up = control->parentWidget(); up; up = up->parentWidget())
            inCalendar = inCalendar || qobject_cast<QCalendarWidget*>(up);
        if (inCalendar) continue;
        QString name = isButton ? static_cast<QAbstractButton*>(control)->text()
                                : static_cast<QComboBox*>(control)->currentText();
        if (name.isEmpty()) name = QString::fromLatin1(control->metaObject()->className());
        const QRect placed(control->mapTo(&window, QPoint(0, 0)), control->size());
        if (!control->isVisible() || !inside.contains(placed)) hidden << name;
        if (control->width() < control->minimumSizeHint().width() ||
            (isButton && control->width() < control->fontMetrics().horizontalAdvance(name) + 6))
            clipped << name;
    }
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(", ").toStdString();
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join(", ").toStdString();
    // The events list shows a few rows of thumbnails.
    QListWidget& events = window.Events().Rows();
    EXPECT_TRUE(events.isVisible());
    EXPECT_TRUE(inside.contains(QRect(events.mapTo(&window, QPoint(0, 0)), events.size())));
    EXPECT_GE(events.viewport()->height(), 3 * events.iconSize().height());
    }
}

TEST(PlayerWindowFit, PicturesKeepTheirProportionsInAResizedPane) {
    player::TVideoGrid grid;
    grid.resize(900, 320);
    grid.SetChannels({1});
    QImage picture(352, 288, QImage::Format_RGB32);
    picture.fill(Qt::white);
    grid.SetPicture(0, picture, 0);
    const QImage shown = grid.grab().toImage();
    // The white columns of the middle row: the picture's width at the
    // pane's height.
    int white = 0;
    for (int x = 0; x < shown.width(); ++x)
        if (qRed(shown.pixel(x, shown.height() / 2)) > 200 && qBlue(shown.pixel(x, shown.height() / 2)) > 200)
            ++white;
    const double expected = (grid.PaneRect(0).height() - 2) * 352.0 / 288.0;
    EXPECT_NEAR(white, expected, 4.0);
}

}  // namespace
}  // namespace talvane::test
