/*
 * Tests for the helpers that detect, convert and measure text. Detection chooses UTF-8 or GB18030
 * from a string's content. Conversion goes both ways and replaces bad input instead of failing.
 * The length and prefix helpers count GB18030 bytes and UTF-8 characters. Each table-driven case
 * is one named row, and both PrintTo and the name lambda report a failure by that name.
 */
#include <gtest/gtest.h>

#include <random>
#include <ostream>
#include <string>

#include "platform/TextEncoding.h"

namespace talvane {
namespace {

// One detection row: the raw bytes as read from a file and the encoding DetectTextEncoding must
// return for them.
struct TDetectCase {
    const char* Name;
    std::string Bytes;
    TTextEncoding Expected;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const TDetectCase& row, std::ostream* out) { *out << row.Name; }

class DetectTextEncodingTest : public testing::TestWithParam<TDetectCase> {};

TEST_P(DetectTextEncodingTest, DecidesByContent) {
    EXPECT_EQ(DetectTextEncoding(GetParam().Bytes), GetParam().Expected);
}

// The rows show that valid UTF-8 alone does not decide the result. Empty and pure ASCII input
// count as UTF-8, and so does Chinese text in UTF-8. Latin text that is valid UTF-8 with no
// Chinese in it comes out GB18030 unless a byte order mark opens it. Truncated, surrogate and
// overlong sequences also fall to GB18030.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectTextEncodingTest,
    testing::Values(
        TDetectCase{"Empty", "", TTextEncoding::Utf8},
        TDetectCase{"Ascii", "[Config]\r\nWarningEndiskSize=1000\r\n", TTextEncoding::Utf8},
        TDetectCase{"Utf8Chinese", "Dsp_Name=大门\nDir=D:\\抓图\n", TTextEncoding::Utf8},
        TDetectCase{"Utf8ChinesePunctuation", "Dsp_Name=“通道”，一号。（ＡＢ）\n", TTextEncoding::Utf8},
        // Valid UTF-8 by accident (U+05E5 U+037C): the reason validity is not enough.
        TDetectCase{"Gb18030ThatIsValidUtf8", "Dir=D:\\\xD7\xA5\xCD\xBC\n", TTextEncoding::Gb18030},
        // 路 in GB18030 is C2 B7, which is U+00B7 in UTF-8.
        TDetectCase{"Gb18030MiddleDotAccident", "Dsp_Name=\xC2\xB7\n", TTextEncoding::Gb18030},
        TDetectCase{"Gb18030Invalid", "Dsp_Name=\xB4\xF3\xC3\xC5\n", TTextEncoding::Gb18030},
        TDetectCase{"Utf8LatinIsNotChinese", "Dsp_Name=Café\n", TTextEncoding::Gb18030},
        TDetectCase{"ByteOrderMarkMakesUtf8", "\xEF\xBB\xBF" "Dsp_Name=Café\n", TTextEncoding::Utf8},
        TDetectCase{"TruncatedUtf8", "Dsp_Name=\xE5\xA4", TTextEncoding::Gb18030},
        TDetectCase{"Surrogate", "\xED\xA0\x80", TTextEncoding::Gb18030},
        TDetectCase{"Overlong", "\xC0\xAF", TTextEncoding::Gb18030},
        TDetectCase{"NulBytesAreAscii", std::string("a\0b", 3), TTextEncoding::Utf8}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(TextConversionTest, Gb18030AndUtf8RoundTrip) {
    const std::string utf8 = "D:\\抓图 大门 “通道” é € 😀 end";
    const std::string gb = Utf8ToGb18030(utf8);
    // The first seven GB18030 bytes are the three ASCII bytes plus two bytes for each of the two
    // Chinese characters, the same bytes as the Gb18030ThatIsValidUtf8 row.
    EXPECT_EQ(gb.substr(0, 7), "D:\\\xD7\xA5\xCD\xBC");
    // Converting back must give the original exactly, including the emoji, which takes four
    // GB18030 bytes per the length table.
    EXPECT_EQ(Gb18030ToUtf8(gb), utf8);
}

TEST(TextConversionTest, InvalidGb18030BytesBecomeReplacementAndTheRestSurvives) {
    // 0x80 and 0xFF start no GB18030 sequence; B4 at the end is cut short.
    const std::string utf8 = Gb18030ToUtf8("a\x80" "b\xFF" "\xB4\xF3" "c\xB4");
    // Each bad or cut-short byte becomes one EF BF BD replacement, while the valid pair between
    // them still decodes.
    EXPECT_EQ(utf8, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "大c\xEF\xBF\xBD");
    EXPECT_TRUE(IsValidUtf8(utf8));
}

TEST(TextConversionTest, MalformedUtf8BecomesQuestionMarkInGb18030) {
    EXPECT_EQ(Utf8ToGb18030("a\xFF" "b\xE5\xA4"), "a?b??");
}

TEST(TextConversionTest, EncodeTextAlwaysGivesWellFormedUtf8) {
    // The two bytes of the overlong pair each become a replacement, and the valid character after
    // them survives.
    EXPECT_EQ(EncodeText("a\xC0\xAF" "大", TTextEncoding::Utf8), "a\xEF\xBF\xBD\xEF\xBF\xBD大");
}

// A fixed seed makes every run test the same inputs. Only well-formed UTF-8 output and the absence
// of crashes are checked; the other two calls just have to return.
TEST(TextConversionTest, RandomBytesNeverBreakConversion) {
    std::mt19937 random(20040506);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 511, so empty input is covered too.
        std::string bytes(static_cast<size_t>(random() % 512), '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        const std::string utf8 = Gb18030ToUtf8(bytes);
        ASSERT_TRUE(IsValidUtf8(utf8)) << "round " << round;
        ASSERT_TRUE(IsValidUtf8(SanitizeUtf8(bytes))) << "round " << round;
        (void)Utf8ToGb18030(bytes);
        (void)DetectTextEncoding(bytes);
    }
}

// One length row: the UTF-8 input, its GB18030 size in bytes, and its character count.
struct TLengthCase {
    const char* Name;
    std::string Utf8;
    size_t Gb18030Bytes;
    size_t Characters;
};

// Failures name the row instead of dumping its bytes.
void PrintTo(const TLengthCase& row, std::ostream* out) { *out << row.Name; }

class TextLengthTest : public testing::TestWithParam<TLengthCase> {};

TEST_P(TextLengthTest, CountsBytesAndCharacters) {
    EXPECT_EQ(Gb18030ByteLength(GetParam().Utf8), GetParam().Gb18030Bytes);
    EXPECT_EQ(Utf8Length(GetParam().Utf8), GetParam().Characters);
}

// ASCII takes one GB18030 byte, Chinese and full-width forms take two, and the emoji takes four. A
// malformed byte counts as one in both measures, so "a\xFF" gives 2 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLengthTest,
    testing::Values(TLengthCase{"Empty", "", 0, 0},
                    TLengthCase{"Ascii", "Camera 1", 8, 8},
                    TLengthCase{"ChineseCountsTwo", "大门", 4, 2},
                    TLengthCase{"Mixed", "1号门", 5, 3},
                    TLengthCase{"FullWidthCountsTwo", "（Ａ）", 6, 3},
                    TLengthCase{"OutsideGbkCountsFour", "😀", 4, 1},
                    TLengthCase{"MalformedByteCountsOne", "a\xFF", 2, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// Utf8Prefix counts characters, not bytes: a four-byte emoji is one character, and a stray invalid
// byte is also one.
TEST(Utf8PrefixTest, NeverCutsASequence) {
    EXPECT_EQ(Utf8Prefix("大门口", 2), "大门");
    EXPECT_EQ(Utf8Prefix("ab", 5), "ab");
    EXPECT_EQ(Utf8Prefix("a😀b", 2), "a😀");
    EXPECT_EQ(Utf8Prefix("\xFF\xFE" "x", 1), "\xFF");
}

}  // namespace
}  // namespace talvane
