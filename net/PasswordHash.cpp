/*
 * HashPassword draws a random salt, runs PBKDF2-HMAC-SHA256 on it through Derive, and joins
 * scheme, iteration count, salt and key with '$', the last two in hex. UnmatchableHash builds the
 * same shape from random bytes alone. CheckPassword splits a stored text back into those four
 * fields and refuses any field that does not parse. It then derives a key of the stored key's
 * length from the stored salt and count, and compares the two in constant time. DigestHa1 hashes
 * "user:realm:password" with MD5. A failed random source or digest gives an empty string.
 */
#include "net/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdint>
#include <vector>

namespace talvane::net {
namespace {

constexpr const char* Scheme = "pbkdf2-sha256";
// About 0.1 s on the recorders' CPUs: cheap for one log-in, dear for a
// guessing run against a stolen file.
constexpr int Iterations = 200000;
// 16 salt bytes become 32 hex digits and 32 key bytes become 64, so a fresh hash reads
// "pbkdf2-sha256$200000$" followed by the two hex fields.
constexpr size_t SaltBytes = 16;
constexpr size_t HashBytes = 32;

// Two lower-case digits per byte, high nibble first: 0xA5 becomes "a5".
std::string Hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

// Odd lengths fail, and each pair must parse whole as base 16: "a5" gives 0xA5, while "ag" stops
// after one digit and fails the end check.
bool FromHex(const std::string& text, std::vector<unsigned char>& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (error != std::errc() || end != text.data() + i + 2) return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

bool Derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out, size_t size) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(size),
                             out) == 1;
}

// Keeps empty fields: "a$$b" gives "a", "", "b", and text without the separator, even empty text,
// gives one part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::string HashPassword(const std::string& password) {
    std::vector<unsigned char> salt(SaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
    unsigned char hash[HashBytes];
    if (!Derive(password, salt, Iterations, hash, sizeof hash)) return {};
    return std::string(Scheme) + "$" + std::to_string(Iterations) + "$" + Hex(salt.data(), salt.size()) + "$" +
           Hex(hash, sizeof hash);
}

// It uses the same scheme and count as HashPassword, so CheckPassword runs the full derivation
// against it before failing the comparison.
std::string UnmatchableHash() {
    unsigned char salt[SaltBytes];
    unsigned char hash[HashBytes];
    if (RAND_bytes(salt, sizeof salt) != 1 || RAND_bytes(hash, sizeof hash) != 1) return {};
    return std::string(Scheme) + "$" + std::to_string(Iterations) + "$" + Hex(salt, sizeof salt) + "$" +
           Hex(hash, sizeof hash);
}

bool CheckPassword(const std::string& password, const std::string& hash) {
    const auto parts = Split(hash, '$');
    // Exactly four fields are required: a text with an extra '$' is refused, not cut.
    if (parts.size() != 4 || parts[0] != Scheme) return false;
    int iterations = 0;
    const auto [end, error] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    // The upper bound caps the work a stored count can ask for. A leading minus parses into a
    // negative count, which the lower bound turns away.
    if (error != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 ||
        iterations > 10000000)
        return false;
    std::vector<unsigned char> salt, expected;
    // An empty key is refused because comparing zero bytes would match every password; an empty
    // salt is let through.
    if (!FromHex(parts[2], salt) || !FromHex(parts[3], expected) || expected.empty()) return false;
    // The key is derived at the stored key's length, so the comparison covers every stored byte.
    std::vector<unsigned char> actual(expected.size());
    if (!Derive(password, salt, iterations, actual.data(), actual.size())) return false;
    return CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

std::string DigestHa1(const std::string& user, const std::string& realm, const std::string& password) {
    const std::string text = user + ":" + realm + ":" + password;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // EVP_Digest fails only without memory; an empty HA1 then matches no
    // client's answer.
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
    return Hex(digest, size);
}

}  // namespace talvane::net
