// The names the web service answers to (against DNS rebinding).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "net/web/WebHostNames.h"

namespace talvane::net::web {
namespace {

// The cases set the rule. Answered are IP literals of any address (IPv6 only in brackets),
// localhost, the machine's own name and the constructor's names. These match without regard to
// case, with an optional numeric port. Refused are a known name used as part of a longer name, a
// named or doubled port, bare or broken IPv6, and an empty host.
TEST(WebHostNames, AddressesLocalhostTheMachineAndTheSettingsNamesOnly) {
    const TWebHostNames names({"dvr7.example", "Cam-Room.LAN"});
    char host[256] = {};
    // One byte less than the buffer keeps the zeroed last byte as a terminator even if gethostname
    // fills the rest.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string machine = host;
    struct TCase {
        std::string Host;
        bool Answered;
    };
    const TCase cases[] = {
        {"127.0.0.1:8080", true},
        {"192.168.1.20", true},
        {"[::1]:8080", true},
        {"[fe80::1]", true},
        {"localhost", true},
        {"LOCALHOST:80", true},
        {machine, true},
        {machine + ":8080", true},
        {"dvr7.example:8080", true},
        {"DVR7.example", true},
        {"cam-room.lan", true},
        {"evil.example", false},
        {"evil.example:8080", false},
        {"dvr7.example.evil.example", false},
        {"localhost.evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"127.0.0.1:80:80", false},
        {"localhost:http", false},
        {"::1", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[evil.example]", false},
        {"", false},
        {":8080", false},
    };
    for (const TCase& c : cases) EXPECT_EQ(names.Answers(c.Host), c.Answered) << '"' << c.Host << '"';
    // A short host name also answers as NAME.local.
    if (machine.find('.') == std::string::npos) {
        EXPECT_TRUE(names.Answers(machine + ".local"));
    }
    // Without the setting, its names are foreign.
    EXPECT_FALSE(TWebHostNames({}).Answers("dvr7.example"));
}

}  // namespace
}  // namespace talvane::net::web
