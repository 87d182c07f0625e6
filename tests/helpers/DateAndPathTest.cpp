#include <iconv.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config/Helpers.h"

namespace talvane {
namespace {

std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

struct TDateCase {
    const char* Name;
    int32_t Code;
    std::tm When;
    const char* Expected;
};

// Test output names the row, not its bytes.
void PrintTo(const TDateCase& c, std::ostream* os) { *os << c.Name; }

class DateTextTable : public testing::TestWithParam<TDateCase> {};

TEST_P(DateTextTable, FormatsByCode) {
    EXPECT_EQ(DateTextAt(GetParam().Code, GetParam().When), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, DateTextTable,
    testing::Values(
        TDateCase{"DayFolder", 0, At(2004, 5, 6, 7, 8, 9), "20040506"},
        TDateCase{"FileStamp", 1, At(2004, 5, 6, 7, 8, 9), "20040506070809"},
        TDateCase{"Clock", 2, At(2004, 5, 6, 7, 8, 9), "2004-05-06 07:08:09"},
        TDateCase{"DateOnly", 3, At(2004, 5, 6, 7, 8, 9), "2004-05-06"},
        TDateCase{"LastSecondOfYear", 1, At(2004, 12, 31, 23, 59, 58), "20041231235958"},
        TDateCase{"MidnightClock", 2, At(2030, 1, 1, 0, 0, 0), "2030-01-01 00:00:00"},
        TDateCase{"CodeFourIsEmpty", 4, At(2004, 5, 6, 7, 8, 9), ""},
        TDateCase{"NegativeCodeIsEmpty", -1, At(2004, 5, 6, 7, 8, 9), ""},
        TDateCase{"HugeCodeIsEmpty", 2147483647, At(2004, 5, 6, 7, 8, 9), ""}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DateText, ReadsTheLocalClockNow) {
    // Taken twice around the call so that a second ticking over cannot
    // make the check flaky.
    for (int code = 0; code <= 3; ++code) {
        const auto local = [] {
            std::time_t now = std::time(nullptr);
            std::tm tm{};
            localtime_r(&now, &tm);
            return tm;
        };
        const std::string before = DateTextAt(code, local());
        const std::string text = DateText(code);
        const std::string after = DateTextAt(code, local());
        EXPECT_TRUE(text == before || text == after) << "code " << code << ": " << text;
    }
    EXPECT_TRUE(std::regex_match(DateText(2), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_EQ(DateText(4), "");
}

struct TSlashCase {
    const char* Name;
    std::string Text;
    std::string Expected;
};

// Test output names the row, not its bytes.
void PrintTo(const TSlashCase& c, std::ostream* os) { *os << c.Name; }

class PathWithSlashTable : public testing::TestWithParam<TSlashCase> {};

TEST_P(PathWithSlashTable, EndsInOneBackslash) {
    EXPECT_EQ(PathWithSlash(GetParam().Text), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, PathWithSlashTable,
    testing::Values(
        TSlashCase{"Plain", "D:\\CaptureImage", "D:\\CaptureImage\\"},
        TSlashCase{"BlanksAround", "  D:\\CaptureImage  ", "D:\\CaptureImage\\"},
        TSlashCase{"ControlCharacters", "\t\r\nD:\\Capture\x01\x1f", "D:\\Capture\\"},
        TSlashCase{"InnerBlanksStay", " D:\\My Pictures ", "D:\\My Pictures\\"},
        TSlashCase{"AlreadyEndsInBackslash", "D:\\CaptureImage\\", "D:\\CaptureImage\\"},
        TSlashCase{"BackslashThenBlanks", "D:\\x\\ \t", "D:\\x\\"},
        TSlashCase{"DriveRoot", "D:\\", "D:\\"},
        TSlashCase{"Empty", "", ""},
        TSlashCase{"BlanksOnly", " \t \r\n", ""},
        TSlashCase{"SlashIsNotBackslash", "/tmp/x/", "/tmp/x/\\"},
        TSlashCase{"ChineseLastCharacter", "D:\\录像", "D:\\录像\\"},
        // Its GBK form ends in byte 0x5C; in UTF-8 it holds no 0x5C at all.
        TSlashCase{"ChineseWithGbkTrailByte5C", "D:\\图像乗", "D:\\图像乗\\"},
        TSlashCase{"ByteAbove127IsNotBlank", "D:\\x\xc2\xa0", "D:\\x\xc2\xa0\\"},
        TSlashCase{"Space32Trimmed127Kept", " \x7f ", "\x7f\\"}),
    [](const auto& info) { return std::string(info.param.Name); });

std::string Convert(const std::string& text, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in = text;
    std::string out(text.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return {};
    out.resize(out.size() - outLeft);
    return out;
}

// The double-byte rule of the code page needs no code in UTF-8: a byte
// 0x5C never occurs inside a multi-byte character, because every byte of
// one is 0x80 or above. Shown here over the whole CJK block, and for the
// characters whose GBK form does end in 0x5C.
TEST(PathWithSlash, Utf8MultiByteCharactersNeverHoldTheBackslashByte) {
    int gbkTrail5C = 0;
    for (char32_t cp = 0x4E00; cp <= 0x9FFF; ++cp) {
        std::string utf8;
        utf8 += static_cast<char>(0xE0 | (cp >> 12));
        utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
        ASSERT_EQ(utf8.find('\\'), std::string::npos);
        const std::string gbk = Convert(utf8, "GB18030", "UTF-8");
        if (gbk.size() == 2 && gbk[1] == '\\') {
            ++gbkTrail5C;
            EXPECT_EQ(PathWithSlash("D:\\" + utf8), "D:\\" + utf8 + "\\");
        }
    }
    EXPECT_GT(gbkTrail5C, 100);  // the case is real, and handled
}

}  // namespace
}  // namespace talvane
