// Qt's own file and folder pickers, opened the way the settings dialog
// opens them, read Chinese and show every label and button whole.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QTreeView>

#include "ModalProbe.h"
#include "QtPrinters.h"
#include "ui/SelectFolder.h"
#include "ui_settings/SettingsFixture.h"

namespace talvane::test {
namespace {

// What a picker shows, read while it is open.
struct TPickerView {
    // Set only when the probe handed over a QFileDialog; false means no picker was read at all.
    bool Opened = false;
    QString LookIn, FileName, FileType;
    QStringList Buttons;     // the button box's buttons, sorted
    QStringList Columns;     // the detail view's column titles
    QStringList Clipped;     // labels and buttons narrower than their text
    QStringList English;     // visible texts still in English
};

// Drops mnemonic ampersands and colons, then matches the whole trimmed text, so "&Open" and "File
// name:" count but "Open file" does not.
bool LooksEnglish(const QString& text) {
    static const QStringList words = {"Look in", "File name", "Files of type", "Open", "Cancel", "Choose",
                                      "Name", "Size", "Type", "Date Modified", "Directory"};
    QString plain = text;
    plain.remove(QLatin1Char('&'));
    plain.remove(QLatin1Char(':'));
    return words.contains(plain.trimmed());
}

// Finds parts by the object names of Qt's widget-based file dialog; a part that is not found
// leaves its field empty, which fails the caller's exact comparison.
TPickerView Read(QDialog* dialog) {
    TPickerView view;
    view.Opened = qobject_cast<QFileDialog*>(dialog) != nullptr;
    auto text = [dialog](const char* name) {
        auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    };
    view.LookIn = text("lookInLabel");
    view.FileName = text("fileNameLabel");
    view.FileType = text("fileTypeLabel");
    if (auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        for (QAbstractButton* button : box->buttons())
            if (button->isVisible()) view.Buttons << button->text();
        // Sorting makes the comparison independent of the platform's button order.
        view.Buttons.sort();
    }
    // Titles come from the model's header data, so a hidden column still counts.
    if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
        for (int column = 0; column < tree->model()->columnCount(tree->rootIndex()); ++column)
            view.Columns << tree->model()->headerData(column, Qt::Horizontal).toString();
    // The places on the left ("计算机", the home folder): their list elides
    // what does not fit.
    if (auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
        // sizeHintForColumn(0) is the widest entry's wanted width; a narrower viewport elides at
        // least one place.
        if (sidebar->sizeHintForColumn(0) > sidebar->viewport()->width())
            view.Clipped << QStringLiteral("sidebar %1 < %2")
                                .arg(sidebar->viewport()->width())
                                .arg(sidebar->sizeHintForColumn(0));
    }
    // Each visible label or button with text is clipped when narrower than its size hint, and its
    // text is also checked against the English captions.
    for (QWidget* part : dialog->findChildren<QWidget*>()) {
        if (!part->isVisible()) continue;
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(part)) shown = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(part)) shown = button->text();
        else continue;
        if (shown.isEmpty()) continue;
        if (part->width() < part->sizeHint().width())
            view.Clipped << QStringLiteral("%1 \"%2\" %3 < %4")
                                .arg(part->objectName(), shown)
                                .arg(part->width())
                                .arg(part->sizeHint().width());
        if (LooksEnglish(shown)) view.English << shown;
    }
    return view;
}

// The click runs the picker's event loop inside it; the probe reads the picker there and rejects
// it, so the click returns.
TEST_F(TSettingsTest, SoundPickerReadsChineseAndShowsEveryLabelWhole) {
    TFrmSetting& dialog = Open(0);
    dialog.show();
    TPickerView view;
    // Armed first, because the click does not return until the picker closes.
    ProbeNextModal([&](QDialog* picker) { view = Read(picker); });
    Find<QToolButton>("SB_Alarm_VideoSoundOpen")->click();
    dialog.hide();

    // Stops here when nothing was read, since every other field would then be empty.
    ASSERT_TRUE(view.Opened);
    EXPECT_EQ(view.LookIn, QStringLiteral("查找范围："));
    EXPECT_EQ(view.FileName, QStringLiteral("文件名称(&N)："));
    EXPECT_EQ(view.FileType, QStringLiteral("文件类型："));
    EXPECT_EQ(view.Buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("打开(&O)")}));
    EXPECT_EQ(view.Columns,
              (QStringList{QStringLiteral("名称"), QStringLiteral("体积"), QStringLiteral("类型"),
                           QStringLiteral("修改日期")}));
    EXPECT_TRUE(view.English.isEmpty()) << view.English.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(view.Clipped.isEmpty()) << view.Clipped.join(QStringLiteral("; ")).toStdString();
}

TEST_F(TSettingsTest, FolderPickerReadsChineseAndShowsEveryLabelWhole) {
    // The Qt dialog itself, not the fixture's scripted one.
    const TFolderDialogHook scripted = SetFolderDialogHook({});
    TPickerView view;
    ProbeNextModal([&](QDialog* picker) { view = Read(picker); });
    std::string folder = DriveFolder;
    // The probe rejects the picker, so no folder is chosen and SelectFolder returns false.
    EXPECT_FALSE(SelectFolder("请选择抓图保存目录", folder, true));
    // Puts the scripted hook back for the fixture's later tests.
    SetFolderDialogHook(scripted);

    ASSERT_TRUE(view.Opened);
    EXPECT_EQ(view.LookIn, QStringLiteral("查找范围："));
    EXPECT_EQ(view.Buttons, (QStringList{QStringLiteral("取消"), QStringLiteral("选择(&C)")}));
    EXPECT_TRUE(view.English.isEmpty()) << view.English.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(view.Clipped.isEmpty()) << view.Clipped.join(QStringLiteral("; ")).toStdString();
}

}  // namespace
}  // namespace talvane::test
