// The HTTP text the web service reads: query fields, cookies, Basic
// credentials, channel numbers, days and times.
#include <gtest/gtest.h>

#include "net/web/WebText.h"
#include "player/library/RecordingName.h"

namespace talvane::net::web {
namespace {

// Per the cases, UrlDecode turns '+' into a blank and each %XX into its byte, so multibyte UTF-8
// comes back whole. A '%' with fewer than two following characters, or with non-hex ones, gives
// nothing rather than a partial string.
TEST(WebText, UrlDecode) {
    struct TCase {
        const char* Name;
        const char* Text;
        std::optional<std::string> Expected;
    };
    const TCase cases[] = {
        {"plain", "abc", "abc"},
        {"plus is a blank", "a+b", "a b"},
        {"escapes", "%41%2b%2F", "A+/"},
        {"utf-8", "%E9%80%9A%E9%81%93", "通道"},
        {"escape at the end", "a%4", std::nullopt},
        {"lone percent", "%", std::nullopt},
        {"not hex", "%zz", std::nullopt},
    };
    for (const TCase& c : cases) EXPECT_EQ(UrlDecode(c.Text), c.Expected) << c.Name;
}

TEST(WebText, FieldsCookiesAndCredentials) {
    const auto fields = TargetFields("/api/x?channel=1&from=2026-12-13T10%3A00%3A00&bad=%zz&&empty=");
    EXPECT_EQ(TargetPath("/api/x?channel=1"), "/api/x");
    EXPECT_EQ(fields.at("channel"), "1");
    EXPECT_EQ(fields.at("from"), "2026-12-13T10:00:00");
    EXPECT_EQ(fields.at("empty"), "");
    // The "bad" field holds an invalid escape, so it is left out entirely rather than kept raw.
    // The empty pair between "&&" adds no field, while "empty=" keeps an empty value.
    EXPECT_EQ(fields.count("bad"), 0u);
    EXPECT_TRUE(TargetFields("/api/x").empty());

    EXPECT_EQ(CookieValue("a=1; talvane_session=abc; b=2", "talvane_session"), "abc");
    // Only a whole cookie name matches: a name that merely ends with the asked one gives the empty
    // string, as does an empty header.
    EXPECT_EQ(CookieValue("xtalvane_session=abc", "talvane_session"), "");
    EXPECT_EQ(CookieValue("", "talvane_session"), "");

    struct TCase {
        const char* Name;
        const char* Header;
        std::optional<std::pair<std::string, std::string>> Expected;
    };
    // Only the Basic scheme is read. The password is everything after the first colon, so it may
    // hold colons or be empty. A decoded text without a colon, an undecodable payload or an empty
    // one gives nothing.
    const TCase cases[] = {
        {"user and password", "Basic YWxpY2U6cyNjcjN0", std::make_pair(std::string("alice"), std::string("s#cr3t"))},
        {"colon in password", "Basic YTpiOmM=", std::make_pair(std::string("a"), std::string("b:c"))},
        {"empty password", "Basic YTo=", std::make_pair(std::string("a"), std::string(""))},
        {"no colon", "Basic YWxpY2U=", std::nullopt},
        {"not base64", "Basic !!!!", std::nullopt},
        {"other scheme", "Digest abc", std::nullopt},
        {"nothing", "Basic ", std::nullopt},
    };
    for (const TCase& c : cases) EXPECT_EQ(BasicCredentials(c.Header), c.Expected) << c.Name;
}

TEST(WebText, ChannelsDaysAndTimes) {
    struct TChannel {
        const char* Text;
        std::optional<int> Expected;
    };
    // Accepted channels run from 1 to 16, and a leading zero is allowed ("01" is 1). A sign,
    // letters, empty text, 0, 17 and 100 are refused.
    const TChannel channels[] = {{"1", 1}, {"16", 16}, {"0", std::nullopt}, {"17", std::nullopt},
                                 {"01", 1},  {"x", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
                                 {"100", std::nullopt}};
    for (const TChannel& c : channels) EXPECT_EQ(ParseChannelNumber(c.Text), c.Expected) << c.Text;

    EXPECT_EQ(ParseDay("20261213"), 20261213);
    // ParseDay wants exactly eight digits forming a real calendar day. Seven digits, dashes,
    // letters, a month past 12 or a day past the month's end all fail.
    for (const char* bad : {"20261340", "2026121", "2026-12-13", "abcdefgh", "20260230"})
        EXPECT_FALSE(ParseDay(bad)) << bad;

    const auto time = ParseWebTime("2026-12-13T10:20:30");
    ASSERT_TRUE(time);
    // The web form gives the same value as the library's local-time parser, and a blank is
    // accepted where 'T' would stand.
    EXPECT_EQ(time, player::ParseLocalTime("2026-12-13 10:20:30"));
    EXPECT_EQ(ParseWebTime("2026-12-13 10:20:30"), time);
    // Adding 45 and formatting shows ".045" after the seconds, so the value counts milliseconds
    // and the formatter writes them as three fraction digits.
    EXPECT_EQ(FormatWebTime(*time + 45), "2026-12-13T10:20:30.045");
    // A bare day, missing seconds, an hour of 25, a word and a trailing zone letter are all
    // refused.
    for (const char* bad : {"2026-12-13", "2026-12-13T10:20", "2026-12-13T25:00:00", "yesterday", "2026-12-13T10:20:30Z"})
        EXPECT_FALSE(ParseWebTime(bad)) << bad;
}

}  // namespace
}  // namespace talvane::net::web
