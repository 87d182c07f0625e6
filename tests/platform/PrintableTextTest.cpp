/*
 * Checks two escapers for text shown on one line: PrintableText turns control bytes, C1 codes,
 * invalid UTF-8 and backslashes into visible escapes while valid printable UTF-8 stays, and
 * PrintableLine leaves text already escaped that way unchanged.
 */
#include "platform/PrintableText.h"

#include <gtest/gtest.h>

namespace talvane {
namespace {

struct TCase {
    const char* Name;
    std::string In;
    std::string Out;
};

TEST(PrintableText, OneLineNoTerminalCommandsNoForgedEscape) {
    const TCase cases[] = {
        {"plain", "admin", "admin"},
        {"chinese name", "值班员", "值班员"},
        {"newline forging a second line", "x\naccepted", "x\\x0aaccepted"},
        {"carriage return", "a\rb", "a\\x0db"},
        {"terminal clear", "\x1b[2J", "\\x1b[2J"},
        {"DEL", "a\x7f", "a\\x7f"},
        {"nul inside", std::string("a\0b", 3), "a\\x00b"},
        {"C1 CSI as UTF-8", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        {"non-breaking space stays", "\xc2\xa0", "\xc2\xa0"},
        {"lone continuation byte", "\x80", "\\x80"},
        {"cut sequence at the end", "\xe5\x80", "\\xe5\\x80"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate half", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"four-byte emoji", "\xf0\x9f\x93\xb7", "\xf0\x9f\x93\xb7"},
        {"backslash cannot forge an escape", "\\x0a", "\\\\x0a"},
    };
    // Invalid sequences are escaped byte by byte, and a backslash is doubled so input that already
    // reads like an escape cannot pass for one.
    for (const TCase& c : cases) EXPECT_EQ(PrintableText(c.In), c.Out) << c.Name;
}

// On already escaped text PrintableLine changes nothing; on raw input it escapes the control bytes
// but keeps the lone trailing backslash as it is.
TEST(PrintableText, ALineGuardOverEscapedTextDoesNotEscapeItTwice) {
    const std::string name = "x\n\x1b[2J\\";
    const std::string escaped = PrintableText(name);
    EXPECT_EQ(PrintableLine("user " + escaped), "user " + escaped);
    EXPECT_EQ(PrintableLine("user " + name), R"(user x\x0a\x1b[2J\)");
}

}  // namespace
}  // namespace talvane
