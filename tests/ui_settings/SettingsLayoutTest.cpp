// Every text of every page is fully visible in the 366 x 368 client area
// with the CJK font. With TALVANE_SCREENSHOT_DIR set, each page is also
// saved there as settings-<page>.png for a look by eye.
#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <cstdlib>

#include "SettingsFixture.h"

namespace talvane::test {
namespace {

// Widgets whose text or digits must never be squeezed.
bool MustShowWholeText(const QWidget* widget) {
    // This check comes first, so a path label never reaches the label, button, spin box and combo
    // box tests below. It is still checked for lying inside the client area.
    if (qobject_cast<const TPathLabel*>(widget)) return false;  // elides on purpose
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QComboBox*>(widget);
}

// Each visible descendant must lie inside the client once its rectangle is mapped into client
// coordinates. Text-bearing widgets must also be at least as wide as their size hint and as tall
// as their minimum size hint. After that, no toolbar action may be hidden and the last tab of each
// visible tab bar must end within the bar.
void ExpectEverythingFits(QWidget* client, const QString& where) {
    for (QWidget* widget : client->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        // Failures name the page path followed by the object name, or by the class name when the
        // widget has none.
        const QString name = where + " / " + (widget->objectName().isEmpty()
                                                  ? QString::fromLatin1(widget->metaObject()->className())
                                                  : widget->objectName());
        const QRect area(widget->mapTo(client, QPoint(0, 0)), widget->size());
        EXPECT_TRUE(client->rect().contains(area)) << name.toStdString();
        if (!MustShowWholeText(widget)) continue;
        if (auto* tool = qobject_cast<QToolButton*>(widget)) {
            // Tool buttons are kept tight on purpose; their text or glyph
            // must still fit.
            const int content = tool->text().isEmpty() || tool->toolButtonStyle() == Qt::ToolButtonIconOnly
                                    ? tool->iconSize().width()
                                    : tool->fontMetrics().horizontalAdvance(tool->text());
            EXPECT_GE(tool->width(), content + 4) << name.toStdString();
            continue;
        }
        EXPECT_GE(widget->width(), widget->sizeHint().width()) << name.toStdString();
        EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << name.toStdString();
    }
    for (QToolBar* bar : client->findChildren<QToolBar*>()) {
        if (!bar->isVisible()) continue;
        // An action whose widget is not visible has not fit on the visible part of the toolbar.
        for (QAction* action : bar->actions())
            EXPECT_TRUE(bar->widgetForAction(action)->isVisible())
                << (where + " / " + action->toolTip()).toStdString();
    }
    for (QTabBar* tabs : client->findChildren<QTabBar*>()) {
        if (!tabs->isVisible()) continue;
        // Only the right edge of the last tab is compared with the bar's width.
        EXPECT_LE(tabs->tabRect(tabs->count() - 1).right(), tabs->width())
            << (where + " / " + tabs->tabText(tabs->count() - 1)).toStdString();
    }
}

// A five-character name and a six-digit bit rate are stored before the dialog is built, so those
// fields are measured with long content.
TEST_F(TSettingsTest, EveryPageFitsTheClientAreaWithTheCjkFont) {
    Record(0).Dsp_Name = "一二三四五";
    Record(0).Max_Bps = 100000;
    TFrmSetting& dialog = Open(0);
    dialog.show();
    QWidget* client = Find<QWidget>("ClientArea");
    EXPECT_EQ(client->size(), QSize(366, 368));
    // Pinning the font family and pixel size makes the measured widths those of the CJK font and
    // not of some fallback.
    EXPECT_EQ(QFontInfo(dialog.font()).family(), QStringLiteral("AR PL SungtiL GB"));
    EXPECT_EQ(QFontInfo(dialog.font()).pixelSize(), 12);

    const char* shots = std::getenv("TALVANE_SCREENSHOT_DIR");
    auto* pages = Find<QTabWidget>("PageControl");
    auto* net = Find<QTabWidget>("PageControl_Net");
    ASSERT_EQ(pages->count(), 7);
    const QStringList titles = {"预览", "录像", "报警", "自动", "云台", "网络", "全局设置"};
    for (int page = 0; page < pages->count(); ++page) {
        EXPECT_EQ(pages->tabText(page), titles[page]);
        pages->setCurrentIndex(page);
        // The page that contains the inner network tab widget is walked through each of its
        // sub-tabs; every other page counts as one view.
        const int inner = pages->widget(page)->isAncestorOf(net) ? net->count() : 1;
        for (int sub = 0; sub < inner; ++sub) {
            if (inner > 1) net->setCurrentIndex(sub);
            // Flushes pending layout requests so that geometry reflects the newly shown tab before
            // anything is measured.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QString where = pages->tabText(page) + (inner > 1 ? "/" + net->tabText(sub) : "");
            ExpectEverythingFits(client, where);
            if (shots) {
                // Page 5, sub-tab 1 gives settings-5-1.png, and page 3, which has no sub-tabs,
                // gives settings-3.png.
                const QString file = QStringLiteral("%1/settings-%2%3.png")
                                         .arg(QString::fromLocal8Bit(shots))
                                         .arg(page)
                                         .arg(inner > 1 ? QStringLiteral("-%1").arg(sub) : QString());
                EXPECT_TRUE(dialog.grab().save(file)) << file.toStdString();
            }
        }
    }
}

// Checks captions, default flags and starting values as they are right after construction, before
// any user input.
TEST_F(TSettingsTest, ButtonsAndFirstPagesAtCreation) {
    TFrmSetting& dialog = Open(0);
    auto* save = Find<QPushButton>("Bt_Save");
    EXPECT_EQ(save->text(), QStringLiteral("确定"));
    EXPECT_TRUE(save->isDefault());
    EXPECT_EQ(Find<QPushButton>("Bt_Cancel")->text(), QStringLiteral("取消"));
    EXPECT_EQ(Find<QPushButton>("Bt_Application")->text(), QStringLiteral("应用(&A)"));
    EXPECT_EQ(Find<QMenu>("S_Channel")->title(), QStringLiteral("通道(&C)"));
    EXPECT_EQ(Find<QTabWidget>("PageControl")->currentIndex(), 0);
    EXPECT_EQ(Find<QTabWidget>("PageControl_Net")->currentIndex(), 0);
    // The size limit can be turned off; files by time are off until checked.
    EXPECT_TRUE(Check("CB_FileSize")->isEnabled());
    EXPECT_TRUE(Check("CB_FileSize")->isChecked());
    EXPECT_FALSE(Check("CB_Package")->isChecked());
    EXPECT_EQ(Spin("SE_Package")->value(), 2);
    EXPECT_EQ(Spin("SE_IniPort")->value(), 5000);
    EXPECT_EQ(Spin("SE_WebPort")->value(), 80);

    for (const char* name : {"SB_PreviewSetAll", "SB_CaptureSetAll", "SB_MotionSetAll"})
        EXPECT_EQ(Find<QPushButton>(name)->text(), QStringLiteral("所有通道设置与我相同(&M)"));
    EXPECT_EQ(Find<QPushButton>("SB_CaptureSetAll")->toolTip(),
              QStringLiteral("征对录像所有通道设置与我相同"));
    for (const char* name : {"Bt_P_Default", "Bt_C_default", "CB_Alarm_default"}) {
        EXPECT_EQ(Find<QPushButton>(name)->text(), QStringLiteral("缺省值(&D)"));
        EXPECT_EQ(Find<QPushButton>(name)->toolTip(), QStringLiteral("使用推荐值"));
    }

    // Esc is Cancel: it only closes.
    dialog.show();
    // The contrast bar is changed before Esc. The record's Contrast keeping its initial value
    // shows that cancelling discards edits instead of storing them.
    Bar("SB_Contrast")->setValue(5);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&dialog, &escape);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(Record(0).Contrast, 63);
}

}  // namespace
}  // namespace talvane::test
