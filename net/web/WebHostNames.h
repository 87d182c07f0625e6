// The names the web service answers to, against DNS rebinding: a page of
// another site whose name its owner then points at this machine's address
// reaches the service as that site, with that name in Host, and the
// browser would hand it our answers. Such a request is refused before
// anything else is looked at (the page's files too).
//
// Answered: an IP address (IPv4 a.b.c.d, IPv6 in brackets), which no site
// can take for itself; "localhost"; this machine's host name and
// NAME.local; and the names of the WebHostNames setting. Each with or
// without a port; names compare without regard to case.
//
// Threads: Answers from any thread; the object does not change after it is
// made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvane::net::web {

class TWebHostNames {
public:
    // `names`: the further names (WebHostNames). The machine's host name is
    // asked for here, once.
    explicit TWebHostNames(const std::vector<std::string>& names);

    // Whether a Host header's value (name or address, then an optional
    // ":port") names this service.
    bool Answers(std::string_view host) const;

private:
    std::vector<std::string> Names;  // lower case
};

}  // namespace talvane::net::web
