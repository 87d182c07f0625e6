/*
 * Decides whether a Host header value names this service. The constructor gathers the accepted
 * names in lower case once. Answers strips an optional port, accepts any valid bracketed IPv6 or
 * plain IPv4 address, and otherwise looks the name up without regard to case.
 */
#include "net/web/WebHostNames.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace talvane::net::web {
namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

// A port must be one to five digits, so "host:" with nothing after the colon is refused.
bool AllDigits(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool IsAddress(int family, std::string_view text) {
    // Sixteen bytes holds an IPv6 address; inet_pton returns 1 only for a valid address of that
    // family.
    unsigned char bytes[16];
    return inet_pton(family, std::string(text).c_str(), bytes) == 1;
}

}  // namespace

TWebHostNames::TWebHostNames(const std::vector<std::string>& names) {
    Names.push_back("localhost");
    char host[256] = {};
    // Passing one less than the buffer size keeps the final zero even if the name is cut short.
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) {
        const std::string own = Lower(host);
        Names.push_back(own);
        // A short name also answers as its multicast DNS name.
        if (own.find('.') == std::string::npos) Names.push_back(own + ".local");
    }
    for (const std::string& name : names)
        if (!name.empty()) Names.push_back(Lower(name));
}

bool TWebHostNames::Answers(std::string_view host) const {
    // "[::1]:8080" leaves ":8080", which passes, and then "::1" is checked; "[::1]x" and a missing
    // ']' are refused.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !AllDigits(rest.substr(1)))) return false;
        return IsAddress(AF_INET6, host.substr(1, close - 1));
    }
    // The last colon is taken as the port's. An unbracketed "::1" leaves ":", which is neither an
    // address nor a name, so it is refused.
    const size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        if (!AllDigits(host.substr(colon + 1))) return false;
        host = host.substr(0, colon);
    }
    if (host.empty()) return false;
    if (IsAddress(AF_INET, host)) return true;
    return std::find(Names.begin(), Names.end(), Lower(host)) != Names.end();
}

}  // namespace talvane::net::web
