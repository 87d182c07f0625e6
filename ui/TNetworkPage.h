// The behaviour of the settings dialog's "网络" page: the per-channel
// service values (连接方式, 最大连接数), the trusted users (客户认证) and the
// service values of "其他", read from Config.ini's [Network] keys and
// Users.ini when the dialog opens and written back when the dialog saves.
//
// The page's widgets are made by TFrmSetting; this finds them by their
// names under `page` and owns only the values. Users are changed in memory
// with the toolbar and reach Users.ini on Store, hashed: a password is
// never kept, shown ("******") or written in the clear. UI thread only.
#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "config/NetworkSettings.h"
#include "net/TUserStore.h"

class QTreeWidget;
class QCheckBox;
class QWidget;

namespace talvane {

class TSpinEdit;

// What the user types in the add/change dialog; nothing when cancelled.
struct TUserEntry {
    std::string Name;
    std::string Password;  // empty when changing: keep the password
    std::string Channels;  // "1,2,5" or "all"
    bool Enabled = true;
};

class TNetworkPage : public QObject {
    Q_OBJECT

public:
    // `page` holds the widgets; `channelCount` rows are listed.
    TNetworkPage(QWidget& page, int channelCount);

    void Load(const std::string& configPath, const std::string& usersPath);
    // Writes [Network], the channel keys and Users.ini. False with `error`
    // when a file cannot be written.
    bool Store(const std::string& configPath, const std::string& usersPath, std::string* error);

    // The add/change dialog; tests replace it. `changing`: the user's name
    // is fixed and an empty password keeps the old one.
    using TUserAsker = std::function<bool(TUserEntry& entry, bool changing)>;
    void SetUserAsker(TUserAsker asker) { AskUser = std::move(asker); }

    // The toolbar's three actions (also called by tests).
    void AddUser();
    void DeleteUser();
    void ChangeUser();

private:
    void ShowChannelRows();
    void ShowUsers();
    void ModeRowClicked();
    void NetOkClick();
    void ClientAuthToggled(bool on);
    static bool AskUserWithDialog(QWidget* parent, TUserEntry& entry, bool changing);

    QWidget& Page;
    const int ChannelCount;
    TNetworkSettings Settings;
    net::TUserStore Users;
    TUserAsker AskUser;
    int EditedChannel = -1;

    QTreeWidget* LV_NetMode = nullptr;
    QTreeWidget* ListView_IP = nullptr;
    QWidget* NetPanel = nullptr;
    TSpinEdit* SE_ConnectMode = nullptr;
    TSpinEdit* SE_MaxConnetion = nullptr;
    QCheckBox* CB_ClientStart = nullptr;
    TSpinEdit* SE_IniPort = nullptr;
    QCheckBox* CB_WebEnabled = nullptr;
    TSpinEdit* SE_WebPort = nullptr;
    QCheckBox* CB_SingleConnect = nullptr;
};

// "TCP 或 UDP" ... for a 连接方式 value.
QString ConnectModeText(TConnectMode mode);

}  // namespace talvane
