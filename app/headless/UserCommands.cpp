/*
 * Carries out one `--user` command. The arguments are parsed into a command, a name and options,
 * the user store is loaded and its problems reported, and the command then lists, adds, changes or
 * deletes a user. Checks that need no input run first, so a bad request never asks for a password.
 * Only then is the new password read, either from the terminal without echo or as one line of
 * standard input. Every change is written back to the users file before success is printed.
 */
#include "app/headless/UserCommands.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/headless/OptionName.h"
#include "config/NetworkSettings.h"
#include "config/Config.h"
#include "net/TUserStore.h"
#include "platform/PrintableText.h"

namespace talvane {
namespace {

// Ok turns false on an unknown option or a wrong number of words; the caller then prints the usage
// and returns 2.
struct TUserArguments {
    std::string Command;
    std::string Name;
    std::string Channels;
    bool Disabled = false;
    bool Ok = true;
};

TUserArguments ParseArguments(int argc, char** argv) {
    TUserArguments arguments;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The mode switch itself is skipped wherever it stands, so it is never taken as a command
        // word.
        if (arg == "--user") continue;
        // A trailing "--channels" with no value after it fails this test and falls to the
        // unknown-option branch below.
        if (arg == "--channels" && i + 1 < argc) {
            arguments.Channels = argv[++i];
        } else if (arg.rfind("--channels=", 0) == 0) {
            arguments.Channels = arg.substr(std::strlen("--channels="));
        } else if (arg == "--disabled") {
            arguments.Disabled = true;
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "talvane: unknown option %s\n", OptionName(arg).c_str());
            arguments.Ok = false;
        } else {
            words.push_back(arg);
        }
    }
    // One word is needed for list and two for the other commands; more than two, or none, is bad
    // usage at once.
    if (words.empty() || words.size() > 2) {
        arguments.Ok = false;
        return arguments;
    }
    arguments.Command = words[0];
    if (words.size() == 2) arguments.Name = words[1];
    // A name given to list, or a name missing for add, passwd or del, makes the call bad usage:
    // "--user add" alone is refused here.
    const bool needsName = arguments.Command != "list";
    if (needsName != (words.size() == 2)) arguments.Ok = false;
    return arguments;
}

void PrintUserUsage() {
    std::fprintf(stderr,
                 "Usage: talvane --user add NAME [--channels 1,2,5|all] [--disabled]\n"
                 "       talvane --user passwd NAME\n"
                 "       talvane --user del NAME\n"
                 "       talvane --user list\n"
                 "The password is read from the terminal, or as one line from standard input.\n");
}

// Echo off while the user types; restored on every way out.
class TNoEcho {
public:
    TNoEcho() {
        // When standard input is no terminal this fails, Active stays false and the destructor
        // restores nothing.
        if (::tcgetattr(STDIN_FILENO, &Saved) != 0) return;
        termios quiet = Saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed before the prompt appeared.
        Active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~TNoEcho() {
        if (Active) (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &Saved);
    }
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

private:
    termios Saved{};
    bool Active = false;
};

std::optional<std::string> ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    // A line ending in CR LF loses its CR, so the CR never becomes part of the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> PromptHidden(const char* prompt) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    std::optional<std::string> line;
    {
        // Scoped so that echo is back on before the newline below is printed.
        const TNoEcho quiet;
        line = ReadLine();
    }
    // The Enter the user typed was not echoed, so the line is ended here.
    std::fprintf(stderr, "\n");
    return line;
}

// Short passwords fall to guessing through the services' log-ins even with
// their waits, and to a stolen Users.ini in minutes.
constexpr size_t MinPasswordCharacters = 8;

// Characters, not bytes: a Chinese password of 8 characters counts as 8.
size_t Characters(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "密码" is 6 bytes and 2
    // characters, so 8 ASCII letters pass while 7 Chinese characters do not.
    size_t count = 0;
    for (unsigned char byte : text)
        if ((byte & 0xc0) != 0x80) ++count;
    return count;
}

// The new password, or nothing (told why) when none was given or it is
// too short.
std::optional<std::string> ReadNewPassword(const std::string& name) {
    std::optional<std::string> password;
    if (::isatty(STDIN_FILENO)) {
        password = PromptHidden(("Password for " + name + ": ").c_str());
        // Both prompts run even when the first read hit end of input. A missing answer skips the
        // comparison and is refused below as no password.
        const auto again = PromptHidden("Again: ");
        if (password && again && *password != *again) {
            std::fprintf(stderr, "talvane: the two passwords differ; nothing changed\n");
            return std::nullopt;
        }
    } else {
        // Not a terminal: the first line is the password, with no second entry to compare.
        password = ReadLine();
    }
    if (!password || password->empty()) {
        std::fprintf(stderr, "talvane: no password given; nothing changed\n");
        return std::nullopt;
    }
    if (Characters(*password) < MinPasswordCharacters) {
        std::fprintf(stderr, "talvane: a password has at least %zu characters; nothing changed\n",
                     MinPasswordCharacters);
        return std::nullopt;
    }
    return password;
}

bool Save(const net::TUserStore& store) {
    std::string error;
    // Writes the whole store to the users path. On failure, the path and the store's error text go
    // to standard error.
    if (store.Save(net::UsersPath(), &error)) return true;
    std::fprintf(stderr, "talvane: cannot write %s: %s\n", net::UsersPath().c_str(), error.c_str());
    return false;
}

int List(const net::TUserStore& store) {
    const TNetworkSettings settings = LoadNetworkSettings(ConfigPath());
    // A warning comes first when the network settings do not ask clients to log in; the password
    // column below is always masked.
    if (!settings.ClientAuth)
        std::printf("ClientAuth=0 in %s: anyone may connect, these users are not asked for\n", ConfigPath().c_str());
    std::printf("%-4s %-32s %-8s %s\n", "启用", "名称", "密码", "可连接通道");
    for (const net::TNetUser& user : store.Users())
        std::printf("%-4s %-32s %-8s %s\n", user.Enabled ? "1" : "0", PrintableText(user.Name).c_str(), "******",
                    net::FormatChannelList(user.Channels).c_str());
    return 0;
}

}  // namespace

// Returns 2 for bad usage: arguments, name, channel list or an unknown command. Returns 1 for a
// refusal: an existing or missing user, no or a short password, or a hashing or save failure.
// Returns 0 when done.
int RunUserCommand(int argc, char** argv) {
    const TUserArguments arguments = ParseArguments(argc, argv);
    if (!arguments.Ok) {
        PrintUserUsage();
        return 2;
    }
    net::TUserStore store = net::TUserStore::Load(net::UsersPath());
    // Problems in the users file are reported but do not stop the command.
    for (const std::string& problem : store.Problems())
        std::fprintf(stderr, "talvane: %s: %s\n", net::UsersPath().c_str(), problem.c_str());

    if (arguments.Command == "list") return List(store);
    if (arguments.Command == "add") {
        if (!net::IsValidUserName(arguments.Name)) {
            std::fprintf(stderr, "talvane: a user name is 1 to 32 letters, digits, '.', '_' or '-'\n");
            return 2;
        }
        // An existing name is refused here, so add never replaces a password; passwd is the way to
        // change one.
        if (store.Find(arguments.Name)) {
            std::fprintf(stderr, "talvane: user %s exists; use --user passwd to change the password\n",
                         PrintableText(arguments.Name).c_str());
            return 1;
        }
        const auto channels = net::ParseChannelList(arguments.Channels);
        if (!channels) {
            std::fprintf(stderr, "talvane: --channels takes channel numbers 1 to 16 (\"1,2,5\") or all\n");
            return 2;
        }
        // The password is asked for last, after the name and channels have passed.
        const auto password = ReadNewPassword(arguments.Name);
        if (!password) return 1;
        if (!store.Add(arguments.Name, *password, *channels, !arguments.Disabled)) {
            std::fprintf(stderr, "talvane: the password could not be hashed; nothing changed\n");
            return 1;
        }
        if (!Save(store)) return 1;
        std::printf("user %s added, channels %s\n", PrintableText(arguments.Name).c_str(),
                    channels->empty() ? "(none)" : net::FormatChannelList(*channels).c_str());
        return 0;
    }
    if (arguments.Command == "passwd" || arguments.Command == "del") {
        if (!store.Find(arguments.Name)) {
            std::fprintf(stderr, "talvane: no user %s\n", PrintableText(arguments.Name).c_str());
            return 1;
        }
        if (arguments.Command == "del") {
            (void)store.Remove(arguments.Name);
        } else {
            const auto password = ReadNewPassword(arguments.Name);
            // A refused password or a failed SetPassword returns 1 without saving.
            if (!password || !store.SetPassword(arguments.Name, *password)) return 1;
        }
        // The store is written only after del or passwd has succeeded in memory.
        if (!Save(store)) return 1;
        std::printf("user %s %s\n", PrintableText(arguments.Name).c_str(),
                    arguments.Command == "del" ? "deleted" : "changed");
        return 0;
    }
    // Reached for a command word other than list, add, passwd or del.
    PrintUserUsage();
    return 2;
}

}  // namespace talvane
