// The "网络" page: its values and users are read when the dialog opens and
// written when it saves; a password is never stored or shown; turning the
// users' check off asks first.
#include <QToolBar>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SettingsFixture.h"
#include "config/NetworkSettings.h"
#include "net/TUserStore.h"
#include "ui/TNetworkPage.h"

namespace talvane::test {
namespace {

// Fixture on TSettingsTest that deletes Users.ini before and after each test, so every test starts
// with no stored users and none carry over.
class NetworkPageTest : public TSettingsTest {
protected:
    void SetUp() override {
        TSettingsTest::SetUp();
        std::filesystem::remove(UsersFile());
    }
    void TearDown() override {
        TSettingsTest::TearDown();
        std::filesystem::remove(UsersFile());
    }
    // ProgramFolder() is joined to the file name without a separator, so it has to end with one
    // already.
    static std::string UsersFile() { return ProgramFolder() + "Users.ini"; }
    static std::string ReadText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Works only after Open has built Dialog.
    TNetworkPage& Page() { return *Dialog->findChild<TNetworkPage*>(); }
    QTreeWidget* List(const char* name) { return Find<QTreeWidget>(name); }
};

TEST_F(NetworkPageTest, ValuesAndUsersAreStoredAndReadBackWithoutAPassword) {
    // An unrelated section with a trailing comment is written first; the save has to leave it byte
    // for byte, which is checked further down.
    std::ofstream(ConfigPath()) << "[Other]\nKeep=me ; as it was\n";
    Open(0);
    EXPECT_EQ(Spin("SE_IniPort")->Value(), 5000);
    EXPECT_TRUE(Check("CB_ClientStart")->isChecked()) << "users are checked by default";
    ASSERT_EQ(List("LV_NetMode")->topLevelItemCount(), 4);
    EXPECT_EQ(List("LV_NetMode")->topLevelItem(0)->text(1), QStringLiteral("2 TCP 或 UDP"));

    Spin("SE_IniPort")->SetValue(5544);
    Check("CB_WebEnabled")->setChecked(true);
    Spin("SE_WebPort")->SetValue(8080);
    Check("CB_SingleConnect")->setChecked(true);
    // Channel 3: TCP only, two clients.
    QTreeWidget* modes = List("LV_NetMode");
    modes->setCurrentItem(modes->topLevelItem(2));
    // Row 2 is channel 3. The emitted itemClicked is what the page answers by showing NetPanel for
    // that row.
    emit modes->itemClicked(modes->topLevelItem(2), 0);
    EXPECT_FALSE(Find<QWidget>("NetPanel")->isHidden());
    Spin("SE_ConnectMode")->SetValue(1);
    Spin("SE_MaxConnetion")->SetValue(2);
    // Bt_NetOk writes the panel back into the row, whose column 1 then shows mode 1 as "1 仅 TCP".
    Click("Bt_NetOk");
    EXPECT_EQ(modes->topLevelItem(2)->text(1), QStringLiteral("1 仅 TCP"));

    // The asker stands in for the user dialog: it fills entry and returns true to accept. The
    // changing flag is false when a user is being added.
    Page().SetUserAsker([](TUserEntry& entry, bool changing) {
        EXPECT_FALSE(changing);
        entry = {"alice", "S3cret pass", "1,3", true};
        return true;
    });
    // Tool bar actions by index: 0 adds, 1 deletes and 2 changes the current user.
    Find<QToolBar>("ToolBar_Client")->actions()[0]->trigger();  // 添加
    ASSERT_EQ(List("ListView_IP")->topLevelItemCount(), 1);
    EXPECT_EQ(List("ListView_IP")->topLevelItem(0)->text(1), QStringLiteral("alice"));
    // Column 2 masks the password whatever its length.
    EXPECT_EQ(List("ListView_IP")->topLevelItem(0)->text(2), QStringLiteral("******"));
    EXPECT_EQ(List("ListView_IP")->topLevelItem(0)->text(3), QStringLiteral("1,3"));
    Click("Bt_Save");
    // Any message box raised by the save lands in Messages; the front text is read only when the
    // assertion fails.
    ASSERT_TRUE(Messages.empty()) << Messages.front().Text;

    const TNetworkSettings stored = LoadNetworkSettings(ConfigPath());
    EXPECT_EQ(stored.ServicePort, 5544);
    EXPECT_TRUE(stored.WebEnabled);
    EXPECT_EQ(stored.WebPort, 8080);
    EXPECT_TRUE(stored.SingleConnect);
    EXPECT_EQ(stored.Channel[2].ConnectMode, TConnectMode::TcpOnly);
    EXPECT_EQ(stored.Channel[2].MaxConnection, 2);
    EXPECT_NE(ReadText(ConfigPath()).find("[Other]\nKeep=me ; as it was\n"), std::string::npos);
    // Both files are searched for part of the password, and neither may hold it in plain text.
    for (const std::string& file : {ConfigPath(), UsersFile()})
        EXPECT_EQ(ReadText(file).find("S3cret"), std::string::npos) << file << " holds the password";
    const auto users = net::TUserStore::Load(UsersFile());
    ASSERT_NE(users.Find("alice"), nullptr);
    // The channel text "1,3" is stored as the list {1, 3}.
    EXPECT_EQ(users.Find("alice")->Channels, (std::vector<int32_t>{1, 3}));

    // Destroying the dialog makes the next Open read everything from the files again.
    Dialog.reset();
    Open(0);  // read back
    EXPECT_EQ(Spin("SE_IniPort")->Value(), 5544);
    EXPECT_EQ(List("LV_NetMode")->topLevelItem(2)->text(2), QStringLiteral("2"));
    EXPECT_EQ(List("ListView_IP")->topLevelItem(0)->text(1), QStringLiteral("alice"));

    // Changed: channels only, the password kept; then deleted.
    List("ListView_IP")->setCurrentItem(List("ListView_IP")->topLevelItem(0));
    // When changing, the asker gets the existing entry already filled in. Only Channels is altered
    // here, so the stored password has to survive.
    Page().SetUserAsker([](TUserEntry& entry, bool changing) {
        EXPECT_TRUE(changing);
        EXPECT_EQ(entry.Name, "alice");
        entry.Channels = "2";
        return true;
    });
    Find<QToolBar>("ToolBar_Client")->actions()[2]->trigger();  // 修改
    EXPECT_EQ(List("ListView_IP")->topLevelItem(0)->text(3), QStringLiteral("2"));
    // Deleting asks for confirmation, which is answered Yes here.
    SetMessageBoxHandler([](const TMessage&) { return TMessageAnswer::Yes; });
    Find<QToolBar>("ToolBar_Client")->actions()[1]->trigger();  // 删除
    EXPECT_EQ(List("ListView_IP")->topLevelItemCount(), 0);
}

TEST_F(NetworkPageTest, TurningTheUsersCheckOffAsksFirst) {
    Open(0);
    std::vector<std::string> asked;
    // The handler captures answer by reference, so changing it between the clicks changes the next
    // reply.
    TMessageAnswer answer = TMessageAnswer::No;
    SetMessageBoxHandler([&](const TMessage& message) {
        asked.push_back(message.Text);
        return answer;
    });
    QCheckBox* check = Check("CB_ClientStart");
    check->click();
    EXPECT_TRUE(check->isChecked()) << "kept on when the answer is no";
    answer = TMessageAnswer::Yes;
    check->click();
    EXPECT_FALSE(check->isChecked());
    // Both clicks asked first, including the one answered No, and the first text mentions 任何人.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[0].find("任何人"), std::string::npos) << asked[0];
}

TEST_F(NetworkPageTest, AUserThatCannotBeRightIsRefusedWithAReason) {
    Open(0);
    const struct {
        TUserEntry Entry;
        const char* Said;
    } rows[] = {
        {{"bad name", "pw", "1", true}, "用户名"},
        {{"bob", "", "1", true}, "密码不能为空"},
        {{"bob", "pw", "17", true}, "可连接通道"},
    };
    for (const auto& row : rows) {
        // Cleared for each row so that the single expected message belongs to that row.
        Messages.clear();
        Page().SetUserAsker([&](TUserEntry& entry, bool) {
            entry = row.Entry;
            return true;
        });
        Find<QToolBar>("ToolBar_Client")->actions()[0]->trigger();
        EXPECT_EQ(List("ListView_IP")->topLevelItemCount(), 0) << row.Said;
        // Each refused entry adds nothing to the list and raises exactly one message naming the
        // problem: a name with a space, an empty password, or channel 17.
        ASSERT_EQ(Messages.size(), 1u) << row.Said;
        EXPECT_NE(Messages[0].Text.find(row.Said), std::string::npos) << Messages[0].Text;
    }
}

}  // namespace
}  // namespace talvane::test
