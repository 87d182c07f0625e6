// Small pieces of HTTP text the web service reads and writes: the query of
// a request target, form fields, cookies, Basic credentials, times.
//
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace talvane::net::web {

// "%41+b" -> "A b"; nothing for a broken escape.
std::optional<std::string> UrlDecode(std::string_view text);
// "a=1&b=x%20y" -> {a:1, b:"x y"}; a field that does not decode is left out.
std::map<std::string, std::string> ParseFields(std::string_view text);
// The path and the fields of a request target "/api/x?a=1".
std::string_view TargetPath(std::string_view target);
std::map<std::string, std::string> TargetFields(std::string_view target);

// The value of cookie `name` in a Cookie header; "" when absent.
std::string CookieValue(std::string_view header, std::string_view name);
// "Basic dXNlcjpwYXNz" -> {"user", "pass"}.
std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view header);

// A channel number 1..16 as text; nothing for anything else.
std::optional<int> ParseChannelNumber(std::string_view text);
// "yyyymmdd" -> that number, for a real date.
std::optional<int> ParseDay(std::string_view text);
// "yyyy-mm-ddThh:mm:ss" (local time; also with ' ' for 'T') -> ms.
std::optional<int64_t> ParseWebTime(std::string_view text);
// ms -> "yyyy-mm-ddThh:mm:ss.mmm" local time.
std::string FormatWebTime(int64_t ms);

// {"error":"<message>"}
std::string JsonError(std::string_view message);

}  // namespace talvane::net::web
