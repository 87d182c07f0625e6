/*
 * Builds the settings dialog in code and moves one channel's values at a time between its controls
 * and GlobalConfig. The constructor calls BuildWindow, which creates every page and keeps the
 * per-channel controls as members. It then creates the network and schedule helpers on widgets
 * that BuildWindow made, and calls FormCreate to fill the lists, the global values and the
 * selected channel. LoadChannel copies a TDSPConfig record into the controls and
 * ReadChannelControls copies them back; every write to GlobalConfig holds ConfigWriteLock. 应用
 * stores the global values and the shown channel, and 确定 also writes the files before closing.
 */
#include "ui/TFrmSetting.h"

#include <functional>

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "capture/TTmSdk.h"
#include "config/Config.h"
#include "platform/DriveMap.h"
#include "platform/MessageBox.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/Sound.h"
#include "ui/FileDialogFit.h"
#include "ui/SelectFolder.h"
#include "ui/TByteLimitEdit.h"
#include "ui/TPathLabel.h"
#include "ui/TNetworkPage.h"
#include "ui/TSchedulePage.h"
#include "ui/TSpinEdit.h"

namespace talvane {
namespace {

// Users.ini lives beside Config.ini.
std::string UsersBesideConfig() {
    // Keeps everything up to and including the last slash of the config path, so "a/b/Config.ini"
    // gives "a/b/Users.ini"; with no slash it gives the bare "Users.ini".
    const std::string config = ConfigPath();
    const auto slash = config.find_last_of('/');
    return (slash == std::string::npos ? std::string() : config.substr(0, slash + 1)) + "Users.ini";
}

// The dialog's client area, below the menu bar.
constexpr int kClientWidth = 366;
// Used with setFixedSize on the client widget; together with the SetFixedSize layout constraint,
// the dialog cannot be resized.
constexpr int kClientHeight = 368;
// The number of per-channel records in TConfig::Dsp; every index into GlobalConfig.Dsp is kept
// below it.
constexpr int kChannelRecords = static_cast<int>(std::tuple_size_v<decltype(TConfig::Dsp)>);
// Bytes of the channel name in GB18030 that the user may type.
constexpr int kNameLimitBytes = 10;

// A record's StreamFormat is the index into this list, so the order of the entries is part of the
// stored format.
const QStringList kImageSizes = {QStringLiteral("CIF 352x288"), QStringLiteral("QCIF 176x144"),
                                 QStringLiteral("HD 720x288"), QStringLiteral("MD 512*288")};
// Stored one-based as VideoFormat: NTSC is 1 and PAL is 2.
const QStringList kVideoFormats = {QStringLiteral("NTSC"), QStringLiteral("PAL")};

// "宋体" 12 pixels high, the face and size the layout was made for.
QFont DialogFont() {
    // Called first so the substitutions are in place before the font is built.
    InstallFontSubstitutions();
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    return font;
}

// Seven page titles fill the width of the dialog; a little less space
// around each title keeps them all in view without scroll arrows.
class TNarrowTabStyle : public QProxyStyle {
public:
    // A null base makes the proxy wrap the application style; the parent is set so the style is
    // deleted with its owner, because setStyle does not take ownership.
    explicit TNarrowTabStyle(QObject* owner) : QProxyStyle(nullptr) { setParent(owner); }

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        // Only the horizontal padding of a tab shrinks, by integer arithmetic: a base value of 12
        // gives 8, and 7 gives 4.
        return metric == PM_TabBarTabHSpace ? value * 2 / 3 : value;
    }
};

// The object name is what findChild looks for later, so names used that way must stay unchanged;
// the same pointer is returned so a creation can be wrapped inline.
template <typename TWidget>
TWidget* Named(TWidget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Created without a parent; the layout that receives it makes it a child of the page.
QLabel* Caption(const QString& text) {
    return new QLabel(text);
}

// The tooltip is set only when a hint is given, so an empty hint leaves the box without one.
QCheckBox* CheckBox(const char* name, const QString& text, const QString& hint = {}) {
    auto* box = Named(new QCheckBox(text), name);
    if (!hint.isEmpty()) box->setToolTip(hint);
    return box;
}

// Same rule as CheckBox: a spin edit with the given range, and a tooltip only when the hint is not
// empty.
TSpinEdit* SpinEdit(const char* name, int minimum, int maximum, const QString& hint = {}) {
    auto* spin = Named(new TSpinEdit(minimum, maximum), name);
    if (!hint.isEmpty()) spin->setToolTip(hint);
    return spin;
}

// A page button that never becomes the default: Enter stays with 确定.
QPushButton* PageButton(const char* name, const QString& text, const QString& hint) {
    auto* button = Named(new QPushButton(text), name);
    button->setToolTip(hint);
    button->setAutoDefault(false);
    return button;
}

// A flat tool button that shows only a glyph from the current style, with the hint as its tooltip.
QToolButton* GlyphButton(const char* name, QStyle::StandardPixmap glyph, const QString& hint) {
    auto* button = Named(new QToolButton, name);
    button->setIcon(button->style()->standardIcon(glyph));
    button->setToolTip(hint);
    button->setAutoRaise(true);
    return button;
}

// A read-only report list with the given columns and no rows.
QTreeWidget* ReportList(const char* name, const QStringList& columns) {
    auto* list = Named(new QTreeWidget, name);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every column takes the width of its contents, and the last one also stretches to fill what
    // is left of the list.
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(true);
    return list;
}

// `glyphs` and `hints` are parallel lists read at the same index, so `hints` needs at least as
// many entries as `glyphs`.
QToolBar* FlatToolBar(const char* name, const QStringList& glyphs, const QStringList& hints) {
    auto* bar = Named(new QToolBar, name);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->setMovable(false);
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        QAction* action = bar->addAction(glyphs[i]);
        action->setToolTip(hints[i]);
        // Eight buttons share the page's width: keep each tight around its text.
        QWidget* button = bar->widgetForAction(action);
        // The text's advance plus ten pixels: a caption 24 pixels wide makes a button 34 pixels
        // wide.
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(glyphs[i]) + 10);
    }
    return bar;
}

// The trailing stretch pushes the widgets to the left; with `stretch` false they share the row's
// whole width.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    for (QWidget* widget : widgets) row->addWidget(widget);
    if (stretch) row->addStretch(1);
    return row;
}

// The copy-to-all button sits at the left edge and the defaults button at the right, with the
// stretch between them.
QHBoxLayout* PageButtonRow(QPushButton* copyToAll, QPushButton* defaults) {
    auto* row = new QHBoxLayout;
    row->addWidget(copyToAll);
    row->addStretch(1);
    row->addWidget(defaults);
    return row;
}

// The drive lists hold the letters D to Z; a letter is found upper and
// lower case alike.
int DriveItem(const QComboBox* list, char letter) {
    // Only a lower-case letter is raised; 'e' becomes "E", which is index 1 in the D to Z list.
    // Anything not in the list gives -1 from findText.
    const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    return list->findText(QString(QLatin1Char(upper)), Qt::MatchExactly);
}

// Takes the first character of the chosen entry; with no entry shown (an empty list or index -1)
// the caller's value is kept.
char SelectedDrive(const QComboBox* list, char keep) {
    const QString text = list->currentText();
    return text.isEmpty() ? keep : text.at(0).toLatin1();
}

// Config strings become QStrings through fromStdString, which reads them as UTF-8; the reverse
// direction uses toStdString.
QString FromConfig(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The flags give a title bar with system menu, help and close buttons but no minimise or maximise
// button, and a fixed size. `host` is held by reference and must outlive the dialog; with no
// player given, the desktop player is used.
TFrmSetting::TFrmSetting(TSettingsHost& host, QWidget* parent, TSoundPlayer* sound)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowContextHelpButtonHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Host(host),
      Sound(sound ? *sound : DesktopSound()) {
    // The default runner shows the dialog modally and returns its first selected file, or nothing
    // when it is cancelled or returns no file.
    FileDialogRunner = [](QFileDialog& dialog) -> std::optional<QString> {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    };
    // BuildWindow has to come first: the two lookups below dereference what findChild returns, so
    // the names given in BuildAutoPage must match them. FormCreate comes last because it loads
    // both helpers.
    BuildWindow();
    NetworkPage = new TNetworkPage(*this, TotalChannels());
    SchedulePage = new TSchedulePage(*findChild<QTreeWidget*>(QStringLiteral("TV_AutoCapture")),
                                     *findChild<QToolBar*>(QStringLiteral("ToolBar_Auto")), TotalChannels(), this);
    FormCreate();
}

TFrmSetting::~TFrmSetting() = default;

// Replaces the function PickSound runs the shared file dialog with; the function returns the
// chosen file, or nothing to leave the path as it was.
void TFrmSetting::SetFileDialogRunner(TFileDialogRunner runner) {
    FileDialogRunner = std::move(runner);
}

// ---------------------------------------------------------------------------
// The window and its pages
// ---------------------------------------------------------------------------

void TFrmSetting::BuildWindow() {
    setObjectName(QStringLiteral("TFrmSetting"));
    setWindowTitle(QStringLiteral("系统设置"));
    // Set before the pages are built, so every child placed in the dialog takes this font.
    setFont(DialogFont());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The dialog's size follows its layout: the fixed client area plus the menu bar.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto* menuBar = Named(new QMenuBar, "MainMenu");
    S_Channel = Named(menuBar->addMenu(QStringLiteral("通道(&C)")), "S_Channel");
    // A menu opens in a window of its own, which does not take the dialog's font, so it is given
    // the font directly.
    S_Channel->setFont(font());
    outer->setMenuBar(menuBar);

    auto* client = Named(new QWidget, "ClientArea");
    client->setFixedSize(kClientWidth, kClientHeight);
    outer->addWidget(client);

    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    PageControl = Named(new QTabWidget, "PageControl");
    // Only the outer tab bar gets the narrow style; the style's parent is that tab bar, so both
    // are deleted together.
    PageControl->tabBar()->setStyle(new TNarrowTabStyle(PageControl->tabBar()));
    // The order of these calls fixes the page indexes; FormCreate opens index 0, the preview page.
    PageControl->addTab(BuildPreviewPage(), QStringLiteral("预览"));
    PageControl->addTab(BuildRecordPage(), QStringLiteral("录像"));
    PageControl->addTab(BuildAlarmPage(), QStringLiteral("报警"));
    PageControl->addTab(BuildAutoPage(), QStringLiteral("自动"));
    PageControl->addTab(BuildPtzPage(), QStringLiteral("云台"));
    PageControl->addTab(BuildNetworkPage(), QStringLiteral("网络"));
    PageControl->addTab(BuildGlobalPage(), QStringLiteral("全局设置"));
    layout->addWidget(PageControl, 1);

    Bt_Save = Named(new QPushButton(QStringLiteral("确定")), "Bt_Save");
    // Enter anywhere in the dialog presses 确定, which is why the page buttons turn auto-default
    // off.
    Bt_Save->setDefault(true);
    Bt_Cancel = Named(new QPushButton(QStringLiteral("取消")), "Bt_Cancel");
    Bt_Application = Named(new QPushButton(QStringLiteral("应用(&A)")), "Bt_Application");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Bt_Save);
    buttons->addWidget(Bt_Cancel);
    buttons->addWidget(Bt_Application);
    layout->addLayout(buttons);
    connect(Bt_Save, &QPushButton::clicked, this, &TFrmSetting::Bt_SaveClick);
    connect(Bt_Cancel, &QPushButton::clicked, this, &TFrmSetting::Bt_CancelClick);
    connect(Bt_Application, &QPushButton::clicked, this, &TFrmSetting::Bt_ApplicationClick);

    // One open dialog serves both alarm sounds; it accepts a single existing file and offers only
    // .wav files.
    OD = Named(new QFileDialog(this), "OD");
    OD->setAcceptMode(QFileDialog::AcceptOpen);
    OD->setFileMode(QFileDialog::ExistingFile);
    OD->setDefaultSuffix(QStringLiteral("wav"));
    OD->setNameFilter(QStringLiteral("Wav 文件 (*.wav)"));
    FitFileDialog(*OD);
}

QWidget* TFrmSetting::BuildPreviewPage() {
    auto* page = Named(new QWidget, "TS_Preview");
    auto* grid = new QGridLayout(page);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(10);

    // Each picture row is a scroll bar from 0 to `maximum` with its value label. The page step is
    // a sixteenth of the range: 256 / 16 = 16 for 255, and 128 / 16 = 8 for 127.
    const auto addPicture = [&](int row, const QString& caption, const char* barName, int maximum,
                                const char* labelName, QScrollBar*& bar, QLabel*& label) {
        bar = Named(new QScrollBar(Qt::Horizontal), barName);
        bar->setRange(0, maximum);
        bar->setPageStep(std::max(1, (maximum + 1) / 16));
        label = Named(new QLabel(QStringLiteral("N/A")), labelName);
        // Wide enough for three digits, so the label keeps its width as the value changes.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 4);
        grid->addWidget(Caption(caption), row, 0);
        grid->addWidget(bar, row, 1);
        grid->addWidget(label, row, 2);
        // valueChanged is also emitted when code sets a new value, so the picture is sent again
        // whenever LoadChannel or the defaults button moves a bar.
        connect(bar, &QScrollBar::valueChanged, this, &TFrmSetting::SB_ScrollChange);
    };
    addPicture(0, QStringLiteral("亮度："), "SB_Brightness", 255, "LAB_Brightness", SB_Brightness,
               LAB_Brightness);
    addPicture(1, QStringLiteral("色调："), "SB_Hue", 255, "LAB_Hue", SB_Hue, LAB_Hue);
    addPicture(2, QStringLiteral("对比度："), "SB_Contrast", 127, "LAB_Contrast", SB_Contrast,
               LAB_Contrast);
    addPicture(3, QStringLiteral("饱和度："), "SB_Saturation", 127, "LAB_Saturation", SB_Saturation,
               LAB_Saturation);

    // SetText shows a longer name read from the file whole, while typing is held to
    // kNameLimitBytes.
    TxtDspName = Named(new TByteLimitEdit(kNameLimitBytes), "TxtDspName");
    grid->addWidget(Caption(QStringLiteral("通道名称：")), 4, 0);
    grid->addWidget(TxtDspName, 4, 1, 1, 2);
    // The bar column takes the spare width, and row 5, left empty, takes the spare height, so the
    // buttons in row 6 sit at the bottom.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);

    auto* copyToAll = PageButton("SB_PreviewSetAll", QStringLiteral("所有通道设置与我相同(&M)"),
                                 QStringLiteral("征对预览所有通道设置与我相同"));
    auto* defaults =
        PageButton("Bt_P_Default", QStringLiteral("缺省值(&D)"), QStringLiteral("使用推荐值"));
    grid->addLayout(PageButtonRow(copyToAll, defaults), 6, 0, 1, 3);
    connect(copyToAll, &QPushButton::clicked, this, &TFrmSetting::SB_PreviewSetAllClick);
    connect(defaults, &QPushButton::clicked, this, &TFrmSetting::Bt_P_DefaultClick);
    return page;
}

QWidget* TFrmSetting::BuildRecordPage() {
    auto* page = Named(new QWidget, "TS_Record");
    auto* column = new QVBoxLayout(page);
    column->setSpacing(5);

    CB_ImageSize = Named(new QComboBox, "CB_ImageSize");
    CB_VideoFormat = Named(new QComboBox, "CB_VideoFormat");
    // Key-frame interval from 1 to 400, frame rate and quality level each from 1 to 30, and
    // maximum bit rate from 0 to 100000.
    SE_KeyFrameIntervals = SpinEdit("SE_KeyFrameIntervals", 1, 400,
                                    QStringLiteral("主要用于调节录像回放时的抖动，值越大越平滑"));
    SE_FrameRate =
        SpinEdit("SE_FrameRate", 1, 30, QStringLiteral("低于25帧则不连续，但录像文件会小一点"));
    SE_QuantLevel =
        SpinEdit("SE_QuantLevel", 1, 30, QStringLiteral("压缩参数，值越大，压缩比越高，但质量越差"));
    SE_Maxbps = SpinEdit("SE_Maxbps", 0, 100000);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(5);
    grid->addWidget(Caption(QStringLiteral("图像尺寸：")), 0, 0);
    grid->addWidget(CB_ImageSize, 0, 1);
    grid->addWidget(Caption(QStringLiteral("制式：")), 0, 2);
    grid->addWidget(CB_VideoFormat, 0, 3);
    grid->addWidget(Caption(QStringLiteral("关键帧间隔：")), 1, 0);
    grid->addWidget(SE_KeyFrameIntervals, 1, 1);
    grid->addWidget(Caption(QStringLiteral("每秒总帧数：")), 1, 2);
    grid->addWidget(SE_FrameRate, 1, 3);
    grid->addWidget(Caption(QStringLiteral("质量等级：")), 2, 0);
    grid->addWidget(SE_QuantLevel, 2, 1);
    grid->addWidget(Caption(QStringLiteral("最大比特率：")), 2, 2);
    grid->addWidget(SE_Maxbps, 2, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    column->addLayout(grid);

    CB_FileSize = CheckBox("CB_FileSize", QStringLiteral("限制文件尺寸上限"));
    // The size limit runs from 50 to 10000; the checkbox before it says whether the limit applies.
    SE_FileSize = SpinEdit("SE_FileSize", 50, 10000);
    column->addLayout(Row({CB_FileSize, SE_FileSize, Caption(QStringLiteral("(M/小时)"))}));

    CB_OSD = CheckBox("CB_OSD", QStringLiteral("在录像文件上显示名称及时间"),
                      QStringLiteral("叠加在画面的下方"));
    CB_CBR = CheckBox("CB_CBR", QStringLiteral("CBR"), QStringLiteral("是否采用恒定码率"));
    column->addLayout(Row({CB_OSD, CB_CBR}));

    CB_UseAudio = CheckBox("CB_UseAudio", QStringLiteral("同时录制声音"), QStringLiteral("开启声音采集"));
    // A small filled swatch: autoFillBackground makes the palette's Window colour paint the label.
    auto* colour = Named(new QLabel, "Lab_Color");
    colour->setFixedSize(24, 12);
    colour->setAutoFillBackground(true);
    QPalette teal = colour->palette();
    teal.setColor(QPalette::Window, QColor(0, 128, 128));
    colour->setPalette(teal);
    colour->setCursor(Qt::PointingHandCursor);
    column->addLayout(Row({CB_UseAudio, colour}));
    ColorDialog = Named(new QColorDialog(this), "ColorDialog");

    // Package minutes span PackageMinutesLow to PackageMinutesHigh; FormCreate later puts in the
    // stored value or the low bound.
    SE_Package = SpinEdit("SE_Package", PackageMinutesLow, PackageMinutesHigh,
                          QStringLiteral("设打包时间，对所有通道有效"));
    SE_Package->SetValue(PackageMinutesLow);
    // Off, files switch by size and room only, as they always did; checked,
    // also at the first key frame after the interval.
    CB_Package = CheckBox("CB_Package", QStringLiteral("按时间打包"),
                          QStringLiteral("到时间后在下一个关键帧开始新文件，对所有通道有效"));
    column->addLayout(Row({CB_Package, Caption(QStringLiteral("录像文件打包时间间隔：")), SE_Package,
                           Caption(QStringLiteral("(分钟)"))}));

    // Both drive lists stay empty until FormCreate fills them with D to Z.
    CB_BeginDrive = Named(new QComboBox, "CB_BeginDrive");
    CB_EndDrive = Named(new QComboBox, "CB_EndDrive");
    column->addLayout(Row({Caption(QStringLiteral("设置用于保存录像文件的磁盘：从")), CB_BeginDrive,
                           Caption(QStringLiteral("盘到")), CB_EndDrive,
                           Caption(QStringLiteral("盘"))}));

    auto* note = Named(new QLabel(QStringLiteral("注意：各通道之间的存盘设置禁止交叉（包含包括），\n"
                                                 "否则有可能导至清盘异常。")),
                       "Lab_DriveNote");
    QFont bold = note->font();
    bold.setBold(true);
    note->setFont(bold);
    column->addWidget(note);
    column->addStretch(1);

    auto* copyToAll = PageButton("SB_CaptureSetAll", QStringLiteral("所有通道设置与我相同(&M)"),
                                 QStringLiteral("征对录像所有通道设置与我相同"));
    auto* defaults =
        PageButton("Bt_C_default", QStringLiteral("缺省值(&D)"), QStringLiteral("使用推荐值"));
    column->addLayout(PageButtonRow(copyToAll, defaults));
    connect(copyToAll, &QPushButton::clicked, this, &TFrmSetting::SB_CaptureSetAllClick);
    connect(defaults, &QPushButton::clicked, this, &TFrmSetting::Bt_C_defaultClick);
    return page;
}

QWidget* TFrmSetting::BuildAlarmPage() {
    auto* page = Named(new QWidget, "TS_Alarm");
    auto* column = new QVBoxLayout(page);
    column->setSpacing(5);

    CB_Motion = CheckBox("CB_Motion", QStringLiteral("是否启用报警"));
    // toggled fires on setChecked too, whenever the state changes, so loading a channel whose
    // IsMotion is set shows the notice from inside LoadChannel.
    connect(CB_Motion, &QCheckBox::toggled, this, &TFrmSetting::CB_MotionClick);
    column->addLayout(Row({CB_Motion, CheckBox("RB_Alarm_SfotAlarm", QStringLiteral("软件侦测")),
                           CheckBox("RB_Alarm_HardAlarm", QStringLiteral("探头侦测"))}));

    auto* softCaption = Named(new QLabel(QStringLiteral("软件侦测")), "Lab_SoftAlarm");
    QFont bold = softCaption->font();
    bold.setBold(true);
    softCaption->setFont(bold);
    column->addWidget(softCaption);

    CB_Alarm_Sensetive =
        SpinEdit("CB_Alarm_Sensetive", 1, 100, QStringLiteral("数值越小灵敏度越高"));
    CB_Alarm_SoftAlarmContinuTime =
        SpinEdit("CB_Alarm_SoftAlarmContinuTime", AlarmSoundSecondsLow, AlarmSoundSecondsHigh);
    CB_Alarm_SoftAlarmContinuTime->SetValue(60);
    column->addLayout(Row({Caption(QStringLiteral("灵敏度")), CB_Alarm_Sensetive, CB_Alarm_SoftAlarmContinuTime,
                           Caption(QStringLiteral("（秒）报警声音持续时间"))}));

    // Builds one sound row: the switch, a path label that takes the spare width, a play button and
    // an open button. The member pointers passed by reference are set to the new switch and label,
    // and the two buttons are wired to the given handlers.
    const auto soundRow = [&](const char* switchName, const char* labelName, const char* playName,
                              const char* openName, QCheckBox*& useAudio, TPathLabel*& label,
                              void (TFrmSetting::*play)(), void (TFrmSetting::*open)()) {
        useAudio = CheckBox(switchName, QStringLiteral("开启报警声音"));
        label = Named(new TPathLabel, labelName);
        auto* playButton = GlyphButton(playName, QStyle::SP_MediaPlay, QStringLiteral("试听"));
        auto* openButton = GlyphButton(openName, QStyle::SP_DirOpenIcon, QStringLiteral("选择声音文件"));
        auto* row = new QHBoxLayout;
        row->setSpacing(2);
        row->addWidget(useAudio);
        row->addWidget(label, 1);
        row->addWidget(playButton);
        row->addWidget(openButton);
        column->addLayout(row);
        connect(playButton, &QToolButton::clicked, this, play);
        connect(openButton, &QToolButton::clicked, this, open);
    };
    soundRow("CB_Alarm_SoftUseAudio", "Lab_Alarm_SoftSound", "SB_Alarm_SoftSound",
             "SB_Alarm_SoftSoundOpen", CB_Alarm_SoftUseAudio, Lab_Alarm_SoftSound,
             &TFrmSetting::SB_Alarm_SoftSoundClick, &TFrmSetting::SB_Alarm_SoftSoundOpenClick);

    CB_Alarm_VideoLose = CheckBox("CB_Alarm_VideoLose", QStringLiteral("视频丢失侦测"),
                                  QStringLiteral("防破坏报警"));
    column->addWidget(CB_Alarm_VideoLose);
    soundRow("CB_Alarm_VideoUseAudio", "Lab_Alarm_VideoSound", "SB_Alarm_VideoSound",
             "SB_Alarm_VideoSoundOpen", CB_Alarm_VideoUseAudio, Lab_Alarm_VideoSound,
             &TFrmSetting::SB_Alarm_VideoSoundClick, &TFrmSetting::SB_Alarm_VideoSoundOpenClick);

    CB_Alarm_Capture = CheckBox("CB_Alarm_Capture", QStringLiteral("报警触发时开启报警录像"),
                                QStringLiteral("决定报警来时要不要录像"));
    column->addWidget(CB_Alarm_Capture);
    // The pre-record span runs from PreRecordSecondsLow to PreRecordSecondsHigh and starts at 10
    // until a channel is loaded.
    CB_Alarm_PreCaptureTime = SpinEdit("CB_Alarm_PreCaptureTime", PreRecordSecondsLow, PreRecordSecondsHigh);
    CB_Alarm_PreCaptureTime->SetValue(10);
    CB_Alarm_PreCapture = CheckBox("CB_Alarm_PreCapture", QStringLiteral("开启预录像"),
                                   QStringLiteral("保留报警前一段时间的情景"));
    column->addLayout(Row({CB_Alarm_PreCapture, CB_Alarm_PreCaptureTime, Caption(QStringLiteral("秒"))}));
    column->addStretch(1);

    auto* copyToAll = PageButton("SB_MotionSetAll", QStringLiteral("所有通道设置与我相同(&M)"),
                                 QStringLiteral("征对报警所有通道设置与我相同"));
    auto* defaults =
        PageButton("CB_Alarm_default", QStringLiteral("缺省值(&D)"), QStringLiteral("使用推荐值"));
    column->addLayout(PageButtonRow(copyToAll, defaults));
    connect(copyToAll, &QPushButton::clicked, this, &TFrmSetting::SB_MotionSetAllClick);
    connect(defaults, &QPushButton::clicked, this, &TFrmSetting::CB_Alarm_defaultClick);
    return page;
}

QWidget* TFrmSetting::BuildAutoPage() {
    auto* page = Named(new QWidget, "TS_Auto");
    auto* column = new QVBoxLayout(page);
    column->setSpacing(2);
    // The toolbar and tree below are not kept as members; the constructor finds them by these
    // object names and hands them to TSchedulePage.
    auto* bar = FlatToolBar(
        "ToolBar_Auto",
        {QStringLiteral("添加"), QStringLiteral("修改"), QStringLiteral("删除"),
         QStringLiteral("复制"), QStringLiteral("粘贴"), QStringLiteral("全贴"),
         QStringLiteral("收拢"), QStringLiteral("展开")},
        {QStringLiteral("添加一时间段"), QStringLiteral("修改一时间段"),
         QStringLiteral("删除一时间段"), QStringLiteral("拷贝当前通道的全部数据"),
         QStringLiteral("粘贴所拷贝的通道到目的通道"), QStringLiteral("粘贴所拷贝的通道到所有通道"),
         QStringLiteral("收拢当前通道"), QStringLiteral("展开当前通道")});
    column->addWidget(bar);

    auto* tree = Named(new QTreeWidget, "TV_AutoCapture");
    tree->setHeaderHidden(true);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting is on, so the tree orders its rows by their text whatever order they are added in.
    tree->setSortingEnabled(true);
    column->addWidget(tree, 1);
    return page;
}

QWidget* TFrmSetting::BuildPtzPage() {
    auto* page = Named(new QWidget, "TS_YunTai");
    auto* column = new QVBoxLayout(page);
    column->addWidget(ReportList("lv_YunTai", {QStringLiteral("通道"), QStringLiteral("地址"),
                                               QStringLiteral("快球地址"), QStringLiteral("云台"),
                                               QStringLiteral("串口"), QStringLiteral("波特率")}),
                      1);

    // The strip that would edit a row; nothing opens it.
    auto* panel = Named(new QFrame, "YTPanel");
    panel->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(panel);
    auto* port = Named(new QLineEdit, "Txt_YTPort");
    port->setEnabled(false);
    auto* device = Named(new QComboBox, "CB_YTDevice");
    device->setInsertPolicy(QComboBox::InsertAlphabetically);
    auto* serial = Named(new QComboBox, "CB_YTComPort");
    serial->setToolTip(QStringLiteral("任选一个，注意不要与报警盒串口冲突"));
    grid->addWidget(port, 0, 0);
    grid->addWidget(SpinEdit("SE_YTAddress", 0, 255, QStringLiteral("一般解码器使用的地址")), 0, 1);
    grid->addWidget(SpinEdit("SE_YTSmallAddress", 0, 255, QStringLiteral("某些快球使用的小地址")),
                    0, 2);
    grid->addWidget(device, 1, 0);
    grid->addWidget(serial, 1, 1);
    grid->addWidget(Named(new QLineEdit, "Txt_YTBaudRate"), 1, 2);
    grid->addWidget(Named(new QPushButton(QStringLiteral("确定")), "Bt_YTOk"), 2, 1);
    grid->addWidget(Named(new QPushButton(QStringLiteral("取消")), "Bt_YTCancel"), 2, 2);
    // Auto-default is off here too, so Enter keeps going to 确定 even when the focus is in this
    // panel.
    for (auto* button : panel->findChildren<QPushButton*>()) button->setAutoDefault(false);
    column->addWidget(panel);
    panel->hide();
    return page;
}

QWidget* TFrmSetting::BuildNetworkPage() {
    auto* page = Named(new QWidget, "TS_Net");
    auto* column = new QVBoxLayout(page);
    // No member keeps this page's widgets apart from PageControl_Net; the rest can be reached only
    // through their object names.
    PageControl_Net = Named(new QTabWidget, "PageControl_Net");
    column->addWidget(PageControl_Net);

    // 传输方式
    auto* mode = Named(new QWidget, "TS_NetMode");
    auto* modeColumn = new QVBoxLayout(mode);
    modeColumn->addWidget(ReportList("LV_NetMode", {QStringLiteral("通道"),
                                                    QStringLiteral("连接方式"),
                                                    QStringLiteral("最大连接数")}),
                          1);
    auto* netPanel = Named(new QFrame, "NetPanel");
    netPanel->setFrameShape(QFrame::StyledPanel);
    auto* netRow = new QHBoxLayout(netPanel);
    netRow->addWidget(SpinEdit("SE_ConnectMode", 0, 4));
    netRow->addWidget(SpinEdit("SE_MaxConnetion", 0, 1000));
    netRow->addWidget(Named(new QPushButton(QStringLiteral("确定")), "Bt_NetOk"));
    netRow->addWidget(Named(new QPushButton(QStringLiteral("取消")), "Bt_NetCancel"));
    // Auto-default is off for the same reason as in the PTZ panel: Enter stays with 确定.
    for (auto* button : netPanel->findChildren<QPushButton*>()) button->setAutoDefault(false);
    modeColumn->addWidget(netPanel);
    netPanel->hide();
    PageControl_Net->addTab(mode, QStringLiteral("传输方式"));

    // 客户认证
    auto* clients = Named(new QWidget, "TS_NetClient");
    auto* clientColumn = new QVBoxLayout(clients);
    clientColumn->addWidget(FlatToolBar(
        "ToolBar_Client", {QStringLiteral("添加"), QStringLiteral("删除"), QStringLiteral("修改")},
        {QStringLiteral("添加一信任用户"), QStringLiteral("删除当前指示用户"),
         QStringLiteral("修改当前用户")}));
    clientColumn->addWidget(
        CheckBox("CB_ClientStart", QStringLiteral("启用网络用户身份验证"),
                 QStringLiteral("选中表示启用网络用户身份验证，否则任意用户皆可连接主机")));
    clientColumn->addWidget(ReportList("ListView_IP", {QStringLiteral("启用"), QStringLiteral("名称"),
                                                       QStringLiteral("密码"),
                                                       QStringLiteral("可连接通道")}),
                            1);
    PageControl_Net->addTab(clients, QStringLiteral("客户认证"));

    // 其他
    auto* other = Named(new QWidget, "TS_NetOther");
    auto* otherColumn = new QVBoxLayout(other);
    auto* plain = Named(new QGroupBox(QStringLiteral("普通服务")), "GB_PlainService");
    // The starting port runs from 5000 to 65500 and the web port from 80 to 65500; each starts at
    // its lower bound.
    auto* iniPort = SpinEdit("SE_IniPort", 5000, 65500);
    iniPort->SetValue(5000);
    plain->setLayout(Row({Caption(QStringLiteral("起始端口号:")), iniPort}));
    otherColumn->addWidget(plain);
    auto* web = Named(new QGroupBox(QStringLiteral("Web服务")), "GB_WebService");
    auto* webPort = SpinEdit("SE_WebPort", 80, 65500);
    webPort->SetValue(80);
    web->setLayout(Row({CheckBox("CB_WebEnabled", QStringLiteral("启用")),
                        Caption(QStringLiteral("监听端口号:")), webPort}));
    otherColumn->addWidget(web);
    otherColumn->addWidget(CheckBox("CB_SingleConnect", QStringLiteral("只允许客户一次联接一通道")));
    otherColumn->addStretch(1);
    PageControl_Net->addTab(other, QStringLiteral("其他"));
    return page;
}

// These controls hold values for the whole program, not for one channel; Bt_ApplicationClick reads
// them and FormCreate fills them.
QWidget* TFrmSetting::BuildGlobalPage() {
    auto* page = Named(new QWidget, "TS_Global");
    auto* column = new QVBoxLayout(page);
    column->setSpacing(10);

    SE_DiskEndSize = SpinEdit("SE_DiskEndSize", 10, 3000);
    column->addLayout(Row({Caption(QStringLiteral("当最后的盘符空间小于")), SE_DiskEndSize,
                           Caption(QStringLiteral("MB 时，执行清盘工作。"))}));

    // Builds one folder row (caption, path label that stretches, open button) and sets `label` to
    // the new path label; `pick` runs on a click.
    const auto folderRow = [&](const QString& caption, const char* labelName, const char* buttonName,
                               TPathLabel*& label, void (TFrmSetting::*pick)()) {
        label = Named(new TPathLabel, labelName);
        auto* button = GlyphButton(buttonName, QStyle::SP_DirOpenIcon, QStringLiteral("选择目录"));
        auto* row = new QHBoxLayout;
        row->setSpacing(2);
        row->addWidget(Caption(caption));
        row->addWidget(label, 1);
        row->addWidget(button);
        column->addLayout(row);
        connect(button, &QToolButton::clicked, this, pick);
    };
    folderRow(QStringLiteral("抓图保存目录："), "LB_CaptureImageDir", "SB_OpenImage",
              LB_CaptureImageDir, &TFrmSetting::SB_OpenImageClick);
    folderRow(QStringLiteral("抓帧保存目录："), "LB_CaptureFrameDir", "SB_OpenFrame",
              LB_CaptureFrameDir, &TFrmSetting::SB_OpenFrameClick);

    CB_DSPStatus = CheckBox("CB_DSPStatus", QStringLiteral("是否开启通道检测是否正常工作"));
    column->addWidget(CB_DSPStatus);
    column->addStretch(1);
    return page;
}

// ---------------------------------------------------------------------------
// Filling and storing
// ---------------------------------------------------------------------------

void TFrmSetting::FormCreate() {
    // Both tab widgets open on their first page; the network helper reads the config file and the
    // users file, and the schedule helper reads GlobalConfig.
    PageControl->setCurrentIndex(0);
    PageControl_Net->setCurrentIndex(0);
    NetworkPage->Load(ConfigPath(), UsersBesideConfig());
    SchedulePage->Load(GlobalConfig);

    const int total = TotalChannels();
    // One menu entry per channel, numbered from 1: four channels give 通道 1 to 通道 4. Each entry
    // keeps its zero-based index as data and in its lambda.
    for (int channel = 0; channel < total; ++channel) {
        QAction* item = S_Channel->addAction(QStringLiteral("通道 %1").arg(channel + 1));
        item->setData(channel);
        connect(item, &QAction::triggered, this, [this, channel] { ChannelItemClick(channel); });
    }

    CB_ImageSize->addItems(kImageSizes);
    // 23 letters, D to Z; the end list is copied from the begin list so both hold the same entries
    // at the same indexes.
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        CB_BeginDrive->addItem(QString(QLatin1Char(letter)));
    for (int i = 0; i < CB_BeginDrive->count(); ++i) CB_EndDrive->addItem(CB_BeginDrive->itemText(i));
    CB_VideoFormat->addItems(kVideoFormats);

    SE_DiskEndSize->SetValue(GlobalConfig.WarningEndiskSize);
    LB_CaptureImageDir->SetPath(FromConfig(GlobalConfig.CaptureImageDir));
    LB_CaptureFrameDir->SetPath(FromConfig(GlobalConfig.CaptureFrameDir));
    CB_DSPStatus->setChecked(GlobalConfig.CheckDspStatus);
    // A PackageMinutes of 0 or less means timed packaging is off: 30 gives a checked box showing
    // 30, while 0 gives an unchecked box showing PackageMinutesLow.
    CB_Package->setChecked(GlobalConfig.PackageMinutes > 0);
    SE_Package->SetValue(GlobalConfig.PackageMinutes > 0 ? GlobalConfig.PackageMinutes : PackageMinutesLow);

    // Runs after the combo boxes are filled, because LoadChannel chooses entries in them by index.
    LoadChannel(DialogChannel());
}

// The host's selected pane when it has a record, else channel 0: a pane of -1, or one at
// kChannelRecords or beyond, gives 0.
int TFrmSetting::DialogChannel() const {
    const int pane = Host.SelectedPane();
    return pane >= 0 && pane < kChannelRecords ? pane : 0;
}

// The board count from the SDK kept within 0 to kChannelRecords, so loops up to it never index
// past GlobalConfig.Dsp; a negative count gives 0.
int TFrmSetting::TotalChannels() const {
    return std::clamp(Host.Sdk().MP4Sys_GetTotalDSPs(), 0, kChannelRecords);
}

// A channel counts as open when it is below the host's channel count and its handle is not
// negative.
bool TFrmSetting::IsOpened(int channel) const {
    return channel >= 0 && channel < Host.ChannelCount() && Host.ChannelHandle(channel) >= 0;
}

// An out-of-range channel leaves the dialog as it is. The title shows the channel one-based.
void TFrmSetting::LoadChannel(int channel) {
    if (channel < 0 || channel >= kChannelRecords) return;
    setWindowTitle(QStringLiteral("系统设置 (通道: %1)").arg(channel + 1));
    // A copy: the motion notice below runs a nested event loop.
    const TDSPConfig record = GlobalConfig.Dsp[static_cast<size_t>(channel)];

    TxtDspName->SetText(FromConfig(record.Dsp_Name));
    SB_Brightness->setValue(record.Brightness);
    SB_Contrast->setValue(record.Contrast);
    SB_Saturation->setValue(record.Saturation);
    SB_Hue->setValue(record.Hue);
    // A stored format outside the list leaves the box blank at -1, which ReadChannelControls then
    // reads back as -1.
    CB_ImageSize->setCurrentIndex(
        record.StreamFormat >= 0 && record.StreamFormat < CB_ImageSize->count() ? record.StreamFormat
                                                                                : -1);
    SE_FileSize->SetValue(record.MaxFileSize);
    CB_FileSize->setChecked(record.LimitFileSize);
    CB_OSD->setChecked(record.IsShowOSD);
    SE_KeyFrameIntervals->SetValue(record.KeyFrameIntervals);
    SE_FrameRate->SetValue(record.FrameRate);
    const int begin = DriveItem(CB_BeginDrive, record.BeginDrive);
    // A drive letter missing from the lists makes the start fall back to the first entry (D) and
    // the end to the last (Z).
    CB_BeginDrive->setCurrentIndex(begin >= 0 ? begin : 0);
    const int end = DriveItem(CB_EndDrive, record.EndDrive);
    CB_EndDrive->setCurrentIndex(end >= 0 ? end : CB_EndDrive->count() - 1);
    CB_Motion->setChecked(record.IsMotion);
    CB_Alarm_Sensetive->SetValue(record.Alarm_Sensetive);
    Lab_Alarm_VideoSound->SetPath(FromConfig(record.Alarm_VideoSound));
    Lab_Alarm_SoftSound->SetPath(FromConfig(record.Alarm_SoftSound));
    CB_Alarm_VideoUseAudio->setChecked(record.Alarm_VideoUseAudio);
    CB_Alarm_SoftUseAudio->setChecked(record.Alarm_SoftUseAudio);
    CB_Alarm_VideoLose->setChecked(record.VideoLossAlarm);
    CB_Alarm_SoftAlarmContinuTime->SetValue(record.AlarmSoundSeconds);
    CB_Alarm_Capture->setChecked(record.AlarmRecord);
    CB_Alarm_PreCapture->setChecked(record.PreRecord);
    CB_Alarm_PreCaptureTime->SetValue(record.PreRecordSeconds);
    // VideoFormat is one-based: 1 selects NTSC and 2 selects PAL; any other value leaves the box
    // blank, and reading it back stores 0.
    const int standard = record.VideoFormat - 1;
    CB_VideoFormat->setCurrentIndex(standard >= 0 && standard < CB_VideoFormat->count() ? standard
                                                                                        : -1);
    // Only StreamType 2 checks the audio box, and reading it back stores 2 or 0, so a stored 1
    // comes back as 0.
    CB_UseAudio->setChecked(record.StreamType == 2);
    SE_QuantLevel->SetValue(record.QuantLevel);
    SE_Maxbps->SetValue(record.Max_Bps);
    CB_CBR->setChecked(record.CBR);

    // The picture values just loaded go to the board, if it is open, and to the value labels.
    SendPicture(channel);
}

// Overwrites only the fields these pages show; the callers start from a copy of the stored record,
// so any other fields keep their stored values. An empty drive list keeps the record's own letter.
void TFrmSetting::ReadChannelControls(TDSPConfig& record) {
    record.Dsp_Name = TxtDspName->text().toStdString();
    record.Brightness = SB_Brightness->value();
    record.Contrast = SB_Contrast->value();
    record.Saturation = SB_Saturation->value();
    record.Hue = SB_Hue->value();
    record.StreamFormat = CB_ImageSize->currentIndex();
    record.MaxFileSize = SE_FileSize->Value();
    record.LimitFileSize = CB_FileSize->isChecked();
    record.IsShowOSD = CB_OSD->isChecked();
    record.KeyFrameIntervals = SE_KeyFrameIntervals->Value();
    record.FrameRate = SE_FrameRate->Value();
    record.BeginDrive = SelectedDrive(CB_BeginDrive, record.BeginDrive);
    record.EndDrive = SelectedDrive(CB_EndDrive, record.EndDrive);
    record.IsMotion = CB_Motion->isChecked();
    record.Alarm_Sensetive = CB_Alarm_Sensetive->Value();
    record.Alarm_VideoSound = Lab_Alarm_VideoSound->Path().toStdString();
    record.Alarm_SoftSound = Lab_Alarm_SoftSound->Path().toStdString();
    record.Alarm_VideoUseAudio = CB_Alarm_VideoUseAudio->isChecked();
    record.Alarm_SoftUseAudio = CB_Alarm_SoftUseAudio->isChecked();
    record.VideoLossAlarm = CB_Alarm_VideoLose->isChecked();
    record.AlarmSoundSeconds = CB_Alarm_SoftAlarmContinuTime->Value();
    record.AlarmRecord = CB_Alarm_Capture->isChecked();
    record.PreRecord = CB_Alarm_PreCapture->isChecked();
    record.PreRecordSeconds = CB_Alarm_PreCaptureTime->Value();
    record.VideoFormat = CB_VideoFormat->currentIndex() + 1;
    record.StreamType = CB_UseAudio->isChecked() ? 2 : 0;
    record.QuantLevel = SE_QuantLevel->Value();
    record.Max_Bps = SE_Maxbps->Value();
    record.CBR = CB_CBR->isChecked();
}

// The controls are read into a copy outside the lock, and the whole record is assigned while it is
// held, so readers taking the same lock never see a half-written record.
void TFrmSetting::StoreChannel(int channel) {
    if (channel < 0 || channel >= kChannelRecords) return;
    TDSPConfig record = GlobalConfig.Dsp[static_cast<size_t>(channel)];
    ReadChannelControls(record);
    {
        std::unique_lock guard(ConfigWriteLock());
        GlobalConfig.Dsp[static_cast<size_t>(channel)] = std::move(record);
    }
    SendPicture(channel);
}

// The values come from the bars on screen, not from the channel's record, so set-all can send the
// same picture to every channel. The labels are updated whether or not anything is sent.
void TFrmSetting::SendPicture(int channel) {
    const int brightness = SB_Brightness->value();
    const int contrast = SB_Contrast->value();
    const int saturation = SB_Saturation->value();
    const int hue = SB_Hue->value();
    // A pane beyond the opened channels (16 panes, 4 channels) has a record
    // but no board: its handle was never opened, so nothing is sent.
    if (IsOpened(channel)) {
        (void)Host.Sdk().MP4Sys_SetVideoPara(Host.ChannelHandle(channel), brightness, contrast,
                                             saturation, hue);  // result not looked at
    }
    LAB_Brightness->setText(QString::number(brightness));
    LAB_Contrast->setText(QString::number(contrast));
    LAB_Saturation->setText(QString::number(saturation));
    LAB_Hue->setText(QString::number(hue));
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

void TFrmSetting::ChannelItemClick(int channel) {
    // The host moves its selection first, and DialogChannel reads it back, so the dialog shows
    // whatever pane the host accepted. The controls are overwritten without being stored; only 应用
    // and 确定 write them.
    Host.SelectPane(channel);
    LoadChannel(DialogChannel());
}

// Every picture bar leads here, and the values go to the channel the dialog shows.
void TFrmSetting::SB_ScrollChange() {
    SendPicture(DialogChannel());
}

void TFrmSetting::Bt_ApplicationClick() {
    // The widgets are read before the lock is taken, so the lock covers only the assignments.
    // Unchecked packaging is stored as 0 minutes.
    const int diskEndSize = SE_DiskEndSize->Value();
    const std::string imageDir = LB_CaptureImageDir->Path().toStdString();
    const std::string frameDir = LB_CaptureFrameDir->Path().toStdString();
    const bool checkDsp = CB_DSPStatus->isChecked();
    const int packageMinutes = CB_Package->isChecked() ? SE_Package->Value() : 0;
    {
        std::unique_lock guard(ConfigWriteLock());
        GlobalConfig.PackageMinutes = packageMinutes;
        GlobalConfig.WarningEndiskSize = diskEndSize;
        GlobalConfig.CaptureImageDir = imageDir;
        GlobalConfig.CaptureFrameDir = frameDir;
        GlobalConfig.CheckDspStatus = checkDsp;
        SchedulePage->Store(GlobalConfig);
    }
    // Runs after the block above ends, since StoreChannel takes ConfigWriteLock itself.
    StoreChannel(DialogChannel());
}

void TFrmSetting::Bt_SaveClick() {
    // Apply runs first, so the file written below holds the values on screen.
    Bt_ApplicationClick();
    const TSaveResult saved = SaveConfig(Host.Sdk());
    if (!saved.Ok) {
        // The dialog stays open so the user can fix the cause and try again.
        std::string text = saved.Error.empty() ? "无法写入配置文件：" + ConfigPath() : saved.Error;
        // With no error text, the message names the config path; a detail, when there is one, goes
        // on a line of its own below.
        if (!saved.Detail.empty()) text += "\n" + saved.Detail;
        PlatformMessageBox({text, "错误", TMessageIcon::Error, TMessageButtons::Ok});
        return;
    }
    // The network values and users are read by the services at start-up:
    // written here, with the rest, and used from the next start.
    if (std::string error; !NetworkPage->Store(ConfigPath(), UsersBesideConfig(), &error)) {
        // Reached only after SaveConfig succeeded, so the main configuration is already written
        // when this message shows, and the dialog stays open.
        PlatformMessageBox({"无法保存网络设置：" + error, "错误", TMessageIcon::Error, TMessageButtons::Ok});
        return;
    }
    // The dialog closes only when both the config file and the network settings were written.
    accept();
}

void TFrmSetting::Bt_CancelClick() {
    // Nothing is undone: values already written to GlobalConfig by 应用 or a set-all button stay
    // there.
    reject();
}

void TFrmSetting::SB_PreviewSetAllClick() {
    const int brightness = SB_Brightness->value();
    const int contrast = SB_Contrast->value();
    const int saturation = SB_Saturation->value();
    const int hue = SB_Hue->value();
    const int total = TotalChannels();
    // Only channels below TotalChannels are changed: four boards out of sixteen records write
    // records 0 to 3. Each record has its own short lock, released before SendPicture calls the
    // SDK.
    for (int channel = 0; channel < total; ++channel) {
        {
            std::unique_lock guard(ConfigWriteLock());
            TDSPConfig& record = GlobalConfig.Dsp[static_cast<size_t>(channel)];
            record.Brightness = brightness;
            record.Contrast = contrast;
            record.Saturation = saturation;
            record.Hue = hue;
        }
        SendPicture(channel);
    }
}

// The shown values are gathered once, from the dialog channel's stored record overlaid with the
// controls; `copy` then picks fields from them into each channel's record. The lock is held for
// the whole loop, and the shown channel gets only the fields `copy` picks.
void TFrmSetting::CopyShownToAllChannels(
    const std::function<void(TDSPConfig& record, const TDSPConfig& shown)>& copy) {
    TDSPConfig shown = GlobalConfig.Dsp[static_cast<size_t>(DialogChannel())];
    ReadChannelControls(shown);
    const int total = TotalChannels();
    std::unique_lock guard(ConfigWriteLock());
    for (int channel = 0; channel < total; ++channel)
        copy(GlobalConfig.Dsp[static_cast<size_t>(channel)], shown);
}

void TFrmSetting::SB_CaptureSetAllClick() {
    // The record-page fields only; name, picture and alarm fields stay as each channel has them.
    CopyShownToAllChannels([](TDSPConfig& record, const TDSPConfig& shown) {
        record.StreamFormat = shown.StreamFormat;
        record.MaxFileSize = shown.MaxFileSize;
        record.LimitFileSize = shown.LimitFileSize;
        record.KeyFrameIntervals = shown.KeyFrameIntervals;
        record.FrameRate = shown.FrameRate;
        record.IsShowOSD = shown.IsShowOSD;
        record.BeginDrive = shown.BeginDrive;
        record.EndDrive = shown.EndDrive;
        record.VideoFormat = shown.VideoFormat;
        record.StreamType = shown.StreamType;
        record.QuantLevel = shown.QuantLevel;
        record.Max_Bps = shown.Max_Bps;
        record.CBR = shown.CBR;
    });
}

void TFrmSetting::SB_MotionSetAllClick() {
    // The alarm-page fields, the sound paths and switches among them, go to every channel; the
    // other fields are left alone.
    CopyShownToAllChannels([](TDSPConfig& record, const TDSPConfig& shown) {
        record.IsMotion = shown.IsMotion;
        record.Alarm_Sensetive = shown.Alarm_Sensetive;
        record.Alarm_VideoSound = shown.Alarm_VideoSound;
        record.Alarm_SoftSound = shown.Alarm_SoftSound;
        record.Alarm_VideoUseAudio = shown.Alarm_VideoUseAudio;
        record.Alarm_SoftUseAudio = shown.Alarm_SoftUseAudio;
        record.VideoLossAlarm = shown.VideoLossAlarm;
        record.AlarmSoundSeconds = shown.AlarmSoundSeconds;
        record.AlarmRecord = shown.AlarmRecord;
        record.PreRecord = shown.PreRecord;
        record.PreRecordSeconds = shown.PreRecordSeconds;
    });
}

void TFrmSetting::Bt_P_DefaultClick() {
    SB_Brightness->setValue(127);
    SB_Contrast->setValue(63);
    SB_Saturation->setValue(63);
    SB_Hue->setValue(127);
    // Sent explicitly because setValue emits no signal when a bar already holds its default, and
    // the labels and board still need refreshing.
    SendPicture(DialogChannel());
}

void TFrmSetting::Bt_C_defaultClick() {
    // These change only the controls; nothing reaches GlobalConfig until 应用 or 确定. Video format
    // index 1 is PAL, and the drives span the whole D to Z list.
    CB_ImageSize->setCurrentIndex(0);
    SE_FileSize->SetValue(100);
    CB_FileSize->setChecked(true);
    SE_KeyFrameIntervals->SetValue(200);
    SE_FrameRate->SetValue(25);
    CB_OSD->setChecked(true);
    CB_BeginDrive->setCurrentIndex(0);
    CB_EndDrive->setCurrentIndex(CB_EndDrive->count() - 1);
    CB_VideoFormat->setCurrentIndex(1);
    CB_UseAudio->setChecked(false);
    SE_QuantLevel->SetValue(15);
    SE_Maxbps->SetValue(10000);
    CB_CBR->setChecked(true);
}

void TFrmSetting::CB_Alarm_defaultClick() {
    // Unchecking the alarm box does not show the notice, since CB_MotionClick returns at once when
    // the box is unchecked.
    CB_Motion->setChecked(false);
    CB_Alarm_Sensetive->SetValue(12);
    Lab_Alarm_VideoSound->SetPath({});
    Lab_Alarm_SoftSound->SetPath({});
    CB_Alarm_VideoUseAudio->setChecked(false);
    CB_Alarm_SoftUseAudio->setChecked(false);
    CB_Alarm_VideoLose->setChecked(false);
    CB_Alarm_SoftAlarmContinuTime->SetValue(60);
    CB_Alarm_Capture->setChecked(true);
    CB_Alarm_PreCapture->setChecked(false);
    CB_Alarm_PreCaptureTime->SetValue(10);
}

void TFrmSetting::PickSound(TPathLabel* label) {
    // Start where the current sound lies, so a second pick is one click.
    if (const auto host = HostPath(label->Path().toStdString())) {
        const QFileInfo current(QString::fromStdString(*host));
        if (current.dir().exists()) OD->setDirectory(current.dir());
    }
    // Runs through FileDialogRunner, so a replaced runner takes the place of the modal dialog
    // here.
    const std::optional<QString> chosen = FileDialogRunner(*OD);
    if (!chosen) return;
    // Kept as a drive path when the file lies on a mapped drive, as the
    // folder picker does, so the setting survives a change of mount point.
    const std::string host = QFileInfo(*chosen).absoluteFilePath().toStdString();
    // DrivePath gives no value for a file outside the mapped drives, and then the absolute host
    // path is stored.
    label->SetPath(FromConfig(DrivePath(host).value_or(host)));
}

void TFrmSetting::SB_Alarm_VideoSoundOpenClick() {
    PickSound(Lab_Alarm_VideoSound);
}

void TFrmSetting::SB_Alarm_SoftSoundOpenClick() {
    PickSound(Lab_Alarm_SoftSound);
}

void TFrmSetting::SB_Alarm_VideoSoundClick() {
    // Plays whatever path the label holds, as it would be stored, even when its switch is off.
    Sound.PlaySoundFile(Lab_Alarm_VideoSound->Path().toStdString());
}

void TFrmSetting::SB_Alarm_SoftSoundClick() {
    Sound.PlaySoundFile(Lab_Alarm_SoftSound->Path().toStdString());
}

void TFrmSetting::PickFolder(TPathLabel* label, const char* prompt) {
    std::string folder = label->Path().toStdString();
    // SelectFolder starts from the label's folder and writes the chosen one back into `folder`;
    // the label changes only when it returns true.
    if (SelectFolder(prompt, folder, true)) label->SetPath(FromConfig(folder));
}

void TFrmSetting::SB_OpenImageClick() {
    PickFolder(LB_CaptureImageDir, "请选择抓图保存目录");
}

void TFrmSetting::SB_OpenFrameClick() {
    PickFolder(LB_CaptureFrameDir, "请选择抓帧保存目录");
}

void TFrmSetting::CB_MotionClick(bool checked) {
    // Only checking the box leads to the notice; unchecking passes silently.
    if (!checked) return;
    // The box stays checked: the notice only advises.
    PlatformMessageBox({"报警功能未完成，建议不要启用。", "提示", TMessageIcon::Information,
                        TMessageButtons::Ok});
}

}  // namespace talvane
