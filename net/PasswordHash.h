// What a user's password becomes before it is kept: never the password.
//
//  - a salted slow hash for checking a password the program is given (the
//    web service's log-in, `--user passwd`): PBKDF2-HMAC-SHA256, written as
//    "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>";
//  - the htdigest HA1, MD5("user:realm:password") in hex, which is all RTSP
//    Digest authentication needs to check a client's answer.
//
// Pure functions, any thread.
#pragma once

#include <string>

namespace talvane::net {

// The realm clients show when they ask for a password; part of every HA1,
// so changing it invalidates every stored HA1.
inline constexpr const char* AuthRealm = "Talvane";

// A new hash with a fresh random salt. Empty when no random salt could be
// had (the caller must then not store the user).
std::string HashPassword(const std::string& password);

// A hash in HashPassword's form and of its cost that no password matches
// (random bytes where the derived key would be): checking a password
// against it takes as long as against a real one, so a log-in for a
// name that has no usable hash is answered no sooner than a wrong
// password of a real user. Empty when no random bytes could be had.
std::string UnmatchableHash();

// Whether `password` matches a hash made by HashPassword. False for any
// text that is not such a hash. Compares in constant time.
bool CheckPassword(const std::string& password, const std::string& hash);

// MD5(user ":" realm ":" password) as 32 lower-case hex digits.
std::string DigestHa1(const std::string& user, const std::string& realm, const std::string& password);

}  // namespace talvane::net
