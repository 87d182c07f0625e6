/*
 * Reads the network settings and the user store into memory, shows them on a page whose widgets
 * already exist and are found by object name, and writes them back. Call Load before any edit and
 * Store to save. Settings and Users are the working copies that every handler changes. A channel
 * row click opens NetPanel for that row's connect mode and connection limit. The user toolbar
 * adds, deletes and changes users through a modal dialog, checking the input before Users is
 * touched.
 */
#include "ui/TNetworkPage.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>


#include "platform/MessageBox.h"
#include "ui/TSpinEdit.h"

namespace talvane {
namespace {

// Returns null when the page has no child of that type and name.
template <typename T>
T* Find(QWidget& page, const char* name) {
    return page.findChild<T*>(QString::fromLatin1(name));
}

// Only a Yes answer counts as consent.
bool Confirm(const std::string& text) {
    return PlatformMessageBox({text, "提示", TMessageIcon::Question, TMessageButtons::YesNo}) ==
           TMessageAnswer::Yes;
}

// The box has one OK button, so its answer is dropped.
void Tell(const std::string& text) {
    (void)PlatformMessageBox({text, "错误", TMessageIcon::Error, TMessageButtons::Ok});
}

}  // namespace

// This is the label shown in the channel list. A value outside the five cases, for example one
// cast from SE_ConnectMode, falls through to an empty string.
QString ConnectModeText(TConnectMode mode) {
    switch (mode) {
        case TConnectMode::NotServed: return QStringLiteral("不提供");
        case TConnectMode::TcpOnly: return QStringLiteral("仅 TCP");
        case TConnectMode::TcpOrUdp: return QStringLiteral("TCP 或 UDP");
        case TConnectMode::UdpOnly: return QStringLiteral("仅 UDP");
        case TConnectMode::TlsOnly: return QStringLiteral("仅加密 (TLS)");
    }
    return {};
}

// The object is a child of the page, so it is freed with it. AskUser defaults to the modal dialog
// below, with the page as its parent.
TNetworkPage::TNetworkPage(QWidget& page, int channelCount)
    : QObject(&page), Page(page), ChannelCount(channelCount) {
    LV_NetMode = Find<QTreeWidget>(page, "LV_NetMode");
    ListView_IP = Find<QTreeWidget>(page, "ListView_IP");
    NetPanel = Find<QWidget>(page, "NetPanel");
    SE_ConnectMode = Find<TSpinEdit>(page, "SE_ConnectMode");
    SE_MaxConnetion = Find<TSpinEdit>(page, "SE_MaxConnetion");
    CB_ClientStart = Find<QCheckBox>(page, "CB_ClientStart");
    SE_IniPort = Find<TSpinEdit>(page, "SE_IniPort");
    CB_WebEnabled = Find<QCheckBox>(page, "CB_WebEnabled");
    SE_WebPort = Find<TSpinEdit>(page, "SE_WebPort");
    CB_SingleConnect = Find<QCheckBox>(page, "CB_SingleConnect");
    AskUser = [this](TUserEntry& entry, bool changing) { return AskUserWithDialog(&Page, entry, changing); };

    connect(LV_NetMode, &QTreeWidget::itemClicked, this, [this] { ModeRowClicked(); });
    connect(Find<QPushButton>(page, "Bt_NetOk"), &QPushButton::clicked, this, [this] { NetOkClick(); });
    connect(Find<QPushButton>(page, "Bt_NetCancel"), &QPushButton::clicked, this, [this] { NetPanel->hide(); });
    // clicked, not toggled: only the user's own click asks, never Load.
    connect(CB_ClientStart, &QCheckBox::clicked, this, [this](bool on) { ClientAuthToggled(on); });
    // Toolbar actions are wired by position: first add, second delete, third change. A bar with
    // fewer than three actions gets none connected.
    if (auto* bar = Find<QToolBar>(page, "ToolBar_Client"); bar && bar->actions().size() >= 3) {
        connect(bar->actions()[0], &QAction::triggered, this, [this] { AddUser(); });
        connect(bar->actions()[1], &QAction::triggered, this, [this] { DeleteUser(); });
        connect(bar->actions()[2], &QAction::triggered, this, [this] { ChangeUser(); });
    }
}

// Both working copies are replaced whole, so edits made since the last Store are lost. The panel
// is hidden because EditedChannel may point into the old data.
void TNetworkPage::Load(const std::string& configPath, const std::string& usersPath) {
    Settings = LoadNetworkSettings(configPath);
    Users = net::TUserStore::Load(usersPath);
    SE_IniPort->SetValue(Settings.ServicePort);
    CB_WebEnabled->setChecked(Settings.WebEnabled);
    SE_WebPort->SetValue(Settings.WebPort);
    CB_ClientStart->setChecked(Settings.ClientAuth);
    CB_SingleConnect->setChecked(Settings.SingleConnect);
    NetPanel->hide();
    ShowChannelRows();
    ShowUsers();
}

// Control values go into Settings, and each list row's check box goes to the user named in column
// 1. A name no longer in the store is skipped. The users file is written only after the settings
// file saves. The result is true only when both saves succeed, and `error` is filled by whichever
// one fails.
bool TNetworkPage::Store(const std::string& configPath, const std::string& usersPath, std::string* error) {
    Settings.ServicePort = SE_IniPort->Value();
    Settings.WebEnabled = CB_WebEnabled->isChecked();
    Settings.WebPort = SE_WebPort->Value();
    Settings.ClientAuth = CB_ClientStart->isChecked();
    Settings.SingleConnect = CB_SingleConnect->isChecked();
    // The 启用 check boxes of the list are the users' own switches.
    for (int row = 0; row < ListView_IP->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = ListView_IP->topLevelItem(row);
        const std::string name = item->text(1).toStdString();
        if (const net::TNetUser* user = Users.Find(name))
            (void)Users.SetRights(name, user->Channels, item->checkState(0) == Qt::Checked);
    }
    if (!SaveNetworkSettings(configPath, Settings, ChannelCount, error)) return false;
    return Users.Save(usersPath, error);
}

// Rows stop at the smaller of ChannelCount and the stored records. Rows go in channel order, so a
// row index is its channel index. For example, ChannelCount 4 with 16 records gives rows 通道 1 … 通道
// 4.
void TNetworkPage::ShowChannelRows() {
    LV_NetMode->clear();
    for (int channel = 0; channel < ChannelCount && channel < static_cast<int>(Settings.Channel.size());
         ++channel) {
        const TChannelNetwork& values = Settings.Channel[static_cast<size_t>(channel)];
        auto* item = new QTreeWidgetItem(LV_NetMode);
        item->setText(0, QStringLiteral("通道 %1").arg(channel + 1));
        // The column shows the mode's numeric value followed by its label, the same number
        // SE_ConnectMode edits.
        item->setText(1, QStringLiteral("%1 %2")
                             .arg(static_cast<int>(values.ConnectMode))
                             .arg(ConnectModeText(values.ConnectMode)));
        item->setText(2, QString::number(values.MaxConnection));
    }
}

void TNetworkPage::ShowUsers() {
    // The user picked before stays picked.
    const QString current = ListView_IP->currentItem() ? ListView_IP->currentItem()->text(1) : QString();
    ListView_IP->clear();
    for (const net::TNetUser& user : Users.Users()) {
        auto* item = new QTreeWidgetItem(ListView_IP);
        item->setCheckState(0, user.Enabled ? Qt::Checked : Qt::Unchecked);
        item->setText(1, QString::fromStdString(user.Name));
        item->setText(2, QStringLiteral("******"));
        item->setText(3, QString::fromStdString(net::FormatChannelList(user.Channels)));
        if (item->text(1) == current) ListView_IP->setCurrentItem(item);
    }
}

void TNetworkPage::ModeRowClicked() {
    // The result is -1 when no row is current, and the panel then stays as it was.
    EditedChannel = LV_NetMode->indexOfTopLevelItem(LV_NetMode->currentItem());
    if (EditedChannel < 0) return;
    const TChannelNetwork& values = Settings.Channel[static_cast<size_t>(EditedChannel)];
    SE_ConnectMode->SetValue(static_cast<int>(values.ConnectMode));
    SE_MaxConnetion->SetValue(values.MaxConnection);
    NetPanel->show();
}

void TNetworkPage::NetOkClick() {
    // The bounds check keeps the write inside the rows ShowChannelRows built. Bt_NetCancel only
    // hides the panel, so unconfirmed spin values are simply dropped.
    if (EditedChannel >= 0 && EditedChannel < ChannelCount) {
        TChannelNetwork& values = Settings.Channel[static_cast<size_t>(EditedChannel)];
        values.ConnectMode = static_cast<TConnectMode>(SE_ConnectMode->Value());
        values.MaxConnection = SE_MaxConnetion->Value();
        ShowChannelRows();
    }
    NetPanel->hide();
}

void TNetworkPage::ClientAuthToggled(bool on) {
    // Turning authentication on needs no question. Refusing to turn it off puts the tick back, and
    // setChecked does not emit clicked, so this slot does not run again.
    if (on) return;
    if (!Confirm("关闭网络用户身份验证后，任何人都可以不输入密码连接本机的所有通道。确定关闭吗？"))
        CB_ClientStart->setChecked(true);
}

void TNetworkPage::AddUser() {
    TUserEntry entry;
    if (!AskUser(entry, false)) return;
    // The channels are parsed up front but reported only after the name, duplicate and password
    // checks. Only the first failing check is shown. The list is refreshed after any accepted
    // dialog, even on failure.
    const auto channels = net::ParseChannelList(entry.Channels);
    if (!net::IsValidUserName(entry.Name)) {
        Tell("用户名只能由 1 到 32 个字母、数字、'.'、'_' 或 '-' 组成：" + entry.Name);
    } else if (Users.Find(entry.Name)) {
        Tell("用户已存在：" + entry.Name);
    } else if (entry.Password.empty()) {
        Tell("密码不能为空。");
    } else if (!channels) {
        Tell("可连接通道应为 1 到 16 的通道号，以逗号分隔（或 all）：" + entry.Channels);
    } else if (!Users.Add(entry.Name, entry.Password, *channels, entry.Enabled)) {
        Tell("无法添加用户：" + entry.Name);
    }
    ShowUsers();
}

void TNetworkPage::DeleteUser() {
    const QTreeWidgetItem* item = ListView_IP->currentItem();
    if (!item) return;
    const std::string name = item->text(1).toStdString();
    // The name comes from the list row and is removed only after a Yes. A Remove failure is
    // ignored and the refresh shows the store as it is.
    if (!Confirm("删除用户 " + name + "？")) return;
    (void)Users.Remove(name);
    ShowUsers();
}

void TNetworkPage::ChangeUser() {
    const QTreeWidgetItem* item = ListView_IP->currentItem();
    if (!item) return;
    const net::TNetUser* user = Users.Find(item->text(1).toStdString());
    if (!user) return;
    TUserEntry entry;
    entry.Name = user->Name;
    entry.Channels = net::FormatChannelList(user->Channels);
    entry.Enabled = user->Enabled;
    // The stored name is kept as the key for SetRights and SetPassword. The name field is disabled
    // when changing, so the entry's name is not used.
    const std::string name = user->Name;
    if (!AskUser(entry, true)) return;
    const auto channels = net::ParseChannelList(entry.Channels);
    if (!channels) {
        Tell("可连接通道应为 1 到 16 的通道号，以逗号分隔（或 all）：" + entry.Channels);
        return;
    }
    (void)Users.SetRights(name, *channels, entry.Enabled);
    // An empty password field leaves the stored password unchanged.
    if (!entry.Password.empty()) (void)Users.SetPassword(name, entry.Password);
    ShowUsers();
}

bool TNetworkPage::AskUserWithDialog(QWidget* parent, TUserEntry& entry, bool changing) {
    QDialog dialog(parent);
    dialog.setWindowTitle(changing ? QStringLiteral("修改当前用户") : QStringLiteral("添加一信任用户"));
    auto* form = new QFormLayout(&dialog);
    auto* name = new QLineEdit(QString::fromStdString(entry.Name));
    name->setEnabled(!changing);
    auto* password = new QLineEdit;
    auto* again = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    again->setEchoMode(QLineEdit::Password);
    if (changing) password->setPlaceholderText(QStringLiteral("不修改密码请留空"));
    auto* channels = new QLineEdit(QString::fromStdString(entry.Channels));
    channels->setPlaceholderText(QStringLiteral("1,2,5 或 all"));
    auto* enabled = new QCheckBox(QStringLiteral("启用"));
    enabled->setChecked(entry.Enabled);
    form->addRow(QStringLiteral("名称:"), name);
    form->addRow(QStringLiteral("密码:"), password);
    form->addRow(QStringLiteral("确认密码:"), again);
    form->addRow(QStringLiteral("可连接通道:"), channels);
    form->addRow(enabled);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    form->addRow(buttons);
    // A mismatch keeps the dialog open so the user can retype. The reference captures are valid
    // because exec() returns before this function leaves.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        if (password->text() != again->text()) {
            Tell("两次输入的密码不一致。");
            return;
        }
        dialog.accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Name and channels are trimmed, but the password is taken exactly as typed.
    entry.Name = name->text().trimmed().toStdString();
    entry.Password = password->text().toStdString();
    entry.Channels = channels->text().trimmed().toStdString();
    entry.Enabled = enabled->isChecked();
    return true;
}

}  // namespace talvane
