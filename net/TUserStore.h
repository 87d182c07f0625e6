// The trusted users of the network services and the channels each may see.
//
// Kept in Users.ini beside Config.ini, one section per user:
//
//   [User alice]
//   Enabled=1
//   Channels=1,2,5          channel numbers 1..16 this user may watch
//   Hash=pbkdf2-sha256$...  for checking a password (PasswordHash.h)
//   Ha1=<32 hex digits>     for RTSP Digest, realm "Talvane"
//
// No password is ever kept, in the file or in this object. The file is
// written whole (temporary file, fsync, rename) and readable by its owner
// alone (0600), so a user list is never half-written and never world-read.
//
// User names are 1..32 characters of letters, digits, '.', '_' and '-';
// they compare case-insensitively (one user "Alice" or "alice", not both),
// as the INI layer does with section names.
//
// Threads: a value type; one thread at a time per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvane::net {

struct TNetUser {
    std::string Name;
    bool Enabled = true;
    std::vector<int32_t> Channels;  // 1..16, ascending, no repeats
    std::string PasswordHash;
    std::string Ha1;

    // Enabled and `channel` (1..16) is listed.
    bool MayWatch(int32_t channel) const;
    bool operator==(const TNetUser&) const = default;
};

// ProgramFolder() + "Users.ini".
std::string UsersPath();

bool IsValidUserName(const std::string& name);

// "1,2,5" (blanks allowed, "" = none) as sorted channel numbers 1..16;
// nothing for any other text. "all" lists all 16.
std::optional<std::vector<int32_t>> ParseChannelList(const std::string& text);
// The list as "1,2,5"; "" for none.
std::string FormatChannelList(const std::vector<int32_t>& channels);

class TUserStore {
public:
    // Reads the file at `path`; missing: no users. Sections that are not a
    // well-formed user are skipped (listed by Problems()).
    static TUserStore Load(const std::string& path);

    // Writes every user to `path` whole, mode 0600. False with `error` when
    // it cannot; the file on disk is then unchanged.
    bool Save(const std::string& path, std::string* error = nullptr) const;

    const std::vector<TNetUser>& Users() const { return List; }
    const TNetUser* Find(const std::string& name) const;

    // A new user with its hashes made from `password`. False (nothing
    // changed) for an invalid or taken name, or when no hash could be made.
    bool Add(const std::string& name, const std::string& password, const std::vector<int32_t>& channels,
             bool enabled = true);
    // New hashes for `password`; false for an unknown user.
    bool SetPassword(const std::string& name, const std::string& password);
    // Channels and Enabled; false for an unknown user.
    bool SetRights(const std::string& name, const std::vector<int32_t>& channels, bool enabled);
    bool Remove(const std::string& name);
    // Puts `user` as it is (hashes included) in place of the user of that
    // name, or adds it; false for an invalid name.
    bool Put(const TNetUser& user);

    // One line per section of the file that was skipped.
    const std::vector<std::string>& Problems() const { return Skipped; }

private:
    TNetUser* FindMutable(const std::string& name);

    std::vector<TNetUser> List;
    std::vector<std::string> Skipped;
};

}  // namespace talvane::net
