// The picture: raw image sizes, picture values and on-screen text changing
// it at once, and snapshots saved as BMP files other programs read.
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "BoardFixture.h"

namespace talvane::boardtest {
namespace {

using namespace std::chrono_literals;

// Fixture whose Grab helper reads one raw picture from a channel; the other picture tests build on
// it.
class PictureTest : public TBoardTest {
protected:
    // Offers the largest room, TM_MAX_IMAGE_BYTES; the call writes back the picture's byte count
    // in room, and the vector is trimmed to it. When size is given it receives that count
    // unchanged.
    std::vector<uint8_t> Grab(TMChannelHandle h, int32_t* size = nullptr) {
        std::vector<uint8_t> image(TM_MAX_IMAGE_BYTES);
        int32_t room = TM_MAX_IMAGE_BYTES;
        EXPECT_EQ(Sdk->MP4Sys_GetOriginalImage(h, image.data(), &room), 0);
        // Clamping at 0 keeps a negative count from wrapping to a huge size_t when it is cast for
        // resize.
        image.resize(static_cast<size_t>(std::max(room, 0)));
        if (size) *size = room;
        return image;
    }
};

// In every case Bytes is twice Width times Height; for example, Cif gives 352 * 288 * 2 = 202752.
struct TImageSizeCase {
    const char* Name;
    int Format;
    int32_t Bytes;
    int Width;
    int Height;
};

class ImageSizeTest : public PictureTest, public ::testing::WithParamInterface<TImageSizeCase> {};

// The raw picture has the encoder's size, one the program's size table knows.
TEST_P(ImageSizeTest, OriginalImageHasTheEncoderSize) {
    const TImageSizeCase& c = GetParam();
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    ASSERT_EQ(Sdk->MP4Sys_SetEncoderPictureFormat(h, c.Format), 0);
    int32_t size = 0;
    // Only the byte count matters here, so the picture itself is thrown away.
    Grab(h, &size);
    EXPECT_EQ(size, c.Bytes);
    int width = 0, height = 0;
    // GetImageSize maps the byte count back to a width and height, so this checks the round trip
    // from format to size and back.
    ASSERT_TRUE(TTmSdk::GetImageSize(size, width, height));
    EXPECT_EQ(width, c.Width);
    EXPECT_EQ(height, c.Height);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageSizeTest,
                         ::testing::Values(TImageSizeCase{"Cif", 0, 202752, 352, 288},
                                           TImageSizeCase{"Qcif", 1, 50688, 176, 144},
                                           TImageSizeCase{"Hd", 2, 405504, 704, 288},
                                           TImageSizeCase{"Md", 3, 294912, 512, 288}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PictureTest, OriginalImageRefusesTooSmallARoom) {
    StartBoard("[board]\nchannels=1\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    // 202751 is one byte less than the 352x288 picture of 202752 bytes: the call must refuse it
    // and report a size of 0.
    std::vector<uint8_t> image(202751);
    int32_t size = 202751;
    EXPECT_EQ(Sdk->MP4Sys_GetOriginalImage(h, image.data(), &size), -1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(Sdk->MP4Sys_GetOriginalImage(h, nullptr, &size), -1);
}

// Each picture value moves the picture the way its name says, at once and
// without a capture running.
struct TValuesCase {
    const char* Name;
    int Brightness, Contrast, Saturation, Hue;
    // Check gets the statistics measured before and after SetVideoPara, so each case can compare
    // them or test only the new picture.
    std::function<void(const TImageStats& neutral, const TImageStats& changed)> Check;
};

class PictureValuesTest : public PictureTest, public ::testing::WithParamInterface<TValuesCase> {};

// The bars scene with noise=0 and motion=never keeps both grabs identical apart from the picture
// values. Each case moves one value away from 127, 63, 63, 127 and keeps the others there.
TEST_P(PictureValuesTest, ValuesChangeThePictureAtOnce) {
    const TValuesCase& c = GetParam();
    StartBoard("[board]\nchannels=1\n[channel 0]\nscene=bars\nnoise=0\nmotion=never\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    const TImageStats neutral = MeasureImage(Grab(h), 352, 288);
    ASSERT_EQ(Sdk->MP4Sys_SetVideoPara(h, c.Brightness, c.Contrast, c.Saturation, c.Hue), 0);
    const TImageStats changed = MeasureImage(Grab(h), 352, 288);
    c.Check(neutral, changed);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PictureValuesTest,
    ::testing::Values(
        TValuesCase{"Brighter", 177, 63, 63, 127,
                    [](const TImageStats& a, const TImageStats& b) { EXPECT_GT(b.MeanLuma, a.MeanLuma + 30); }},
        TValuesCase{"Darker", 60, 63, 63, 127,
                    [](const TImageStats& a, const TImageStats& b) { EXPECT_LT(b.MeanLuma, a.MeanLuma - 30); }},
        TValuesCase{"NoContrastIsFlatGrey", 127, 0, 63, 127,
                    [](const TImageStats&, const TImageStats& b) { EXPECT_NEAR(b.MeanLuma, 128, 1); }},
        TValuesCase{"NoSaturationIsGrey", 127, 63, 0, 127,
                    [](const TImageStats& a, const TImageStats& b) {
                        // The bars must be coloured to begin with; otherwise a spread under 1
                        // afterwards would prove nothing.
                        EXPECT_GT(a.ChromaSpread, 20);
                        EXPECT_LT(b.ChromaSpread, 1);
                    }},
        TValuesCase{"MoreSaturation", 127, 63, 120, 127,
                    [](const TImageStats& a, const TImageStats& b) {
                        EXPECT_GT(b.ChromaSpread, a.ChromaSpread * 1.5);
                    }},
        TValuesCase{"HalfTurnOfHueInvertsColours", 127, 63, 63, 255,
                    [](const TImageStats& a, const TImageStats& b) {
                        // A hue of 255 against 127 is the half turn: U and V change sign while
                        // luma stays within 0.5.
                        EXPECT_NEAR(b.MeanU, -a.MeanU, 2);
                        EXPECT_NEAR(b.MeanV, -a.MeanV, 2);
                        EXPECT_NEAR(b.MeanLuma, a.MeanLuma, 0.5);
                    }}),
    [](const auto& info) { return std::string(info.param.Name); });

// The on-screen text shows only while the OSD is on, only where its lines
// are placed, and the clock line changes as time runs.
TEST_F(PictureTest, OsdLinesAreDrawnWhereTheyArePlaced) {
    StartBoard("[board]\nchannels=3\n[board]\nscene=flat\nnoise=0\nmotion=never\n", 3);
    const TMChannelHandle h = OpenChannel(2);
    const auto plain = Grab(h);
    const auto line1 = ChannelNumberLine(2);
    const auto line2 = DateTimeLine();
    // 255 is the brightness word; the text's luma is clipped to 235, which the max_element check
    // below relies on.
    ASSERT_EQ(Sdk->MP4Sys_SetOsdDisplayMode(h, 255, 0, 0, line1.data(), line2.data()), 0);
    // Setting the lines only stores them, so the picture stays byte-for-byte plain until SetOsd
    // turns the display on.
    EXPECT_EQ(Grab(h), plain) << "lines set, OSD still off";
    ASSERT_EQ(Sdk->MP4Sys_SetOsd(h, -1), 0);
    const auto shown = Grab(h);

    // Rows that changed: the clock line near the top (row 5 of 12 lines,
    // y 60) and the channel number near the bottom (row 22, y 264).
    auto changedRows = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        // Compares only the first 352 * 288 bytes, one byte per pixel, row y covering bytes y*352
        // up to (y+1)*352; the rest of the picture is not looked at.
        std::vector<int> rows;
        for (int y = 0; y < 288; ++y)
            if (!std::equal(a.begin() + y * 352, a.begin() + (y + 1) * 352, b.begin() + y * 352)) rows.push_back(y);
        return rows;
    };
    const auto rows = changedRows(plain, shown);
    ASSERT_FALSE(rows.empty());
    for (int y : rows) EXPECT_TRUE((y >= 60 && y < 76) || (y >= 264 && y < 280)) << "row " << y;
    EXPECT_TRUE(std::count_if(rows.begin(), rows.end(), [](int y) { return y < 100; }) > 0);
    EXPECT_TRUE(std::count_if(rows.begin(), rows.end(), [](int y) { return y > 200; }) > 0);
    // Text luma follows the brightness word (limited to the studio range).
    EXPECT_EQ(*std::max_element(shown.begin(), shown.begin() + 352 * 288), 235);

    // More than a second passes, so the clock's seconds must have changed, and only the clock band
    // may differ from shown.
    std::this_thread::sleep_for(1100ms);
    const auto later = Grab(h);
    const auto clockRows = changedRows(shown, later);
    ASSERT_FALSE(clockRows.empty()) << "the seconds moved on";
    for (int y : clockRows) EXPECT_TRUE(y >= 60 && y < 76) << "row " << y;

    // Turning the OSD off must restore the exact plain picture, which the noise-free flat scene
    // makes comparable byte for byte.
    ASSERT_EQ(Sdk->MP4Sys_SetOsd(h, 0), 0);
    EXPECT_EQ(Grab(h), plain);
}

// Each channel's camera sees its own scene, so channels are told apart.
TEST_F(PictureTest, ChannelsShowDifferentScenes) {
    // With noise and motion off, the two grabs differ only through their scenes.
    StartBoard("[board]\nchannels=2\nnoise=0\nmotion=never\n", 2);
    const auto a = Grab(OpenChannel(0));
    const auto b = Grab(OpenChannel(1));
    ASSERT_EQ(a.size(), b.size());
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
    // For 202752 bytes, more than 50688 must differ.
    EXPECT_GT(differing, a.size() / 4);
}

// A snapshot round trip: raw picture to a 24-bit BMP whose header and colours
// are right; the bars scene's first bar is 75% white, the sixth red.
TEST_F(PictureTest, SnapshotIsAReadable24BitBmp) {
    StartBoard("[board]\nchannels=1\n[channel 0]\nscene=bars\nnoise=0\nmotion=never\n", 1);
    const TMChannelHandle h = OpenChannel(0);
    int32_t size = 0;
    const auto image = Grab(h, &size);
    int width = 0, height = 0;
    ASSERT_TRUE(TTmSdk::GetImageSize(size, width, height));
    const std::string path = Folder + "CapureImage_0_20240105093000.bmp";
    ASSERT_EQ(Sdk->MP4Sys_SaveYUVToBmpFile(path.c_str(), image.data(), width, height), 0);

    const TBitmap bitmap = ReadBitmap(path);
    ASSERT_TRUE(bitmap.Valid);
    EXPECT_EQ(bitmap.Width, 352);
    EXPECT_EQ(bitmap.Height, 288);
    EXPECT_EQ(bitmap.BitsPerPixel, 24);
    // 352 pixels * 3 bytes = 1056 per row, a multiple of 4, so there is no padding: 54 + 1056 *
    // 288 = 304182 bytes.
    EXPECT_EQ(bitmap.FileSize, 54u + 352u * 3 * 288);
    EXPECT_EQ(bitmap.DeclaredSize, bitmap.FileSize);
    // Indexes Rgb as rows of 352 pixels of 3 bytes each; the red bar check below shows the red
    // byte comes first.
    auto pixel = [&](int x, int y) { return &bitmap.Rgb[(static_cast<size_t>(y) * 352 + x) * 3]; };
    const uint8_t* white = pixel(20, 100);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(white[k], 191, 4);
    // Eight bars of 352 / 8 = 44 pixels: the sixth starts at x 220, so x 240 is well inside it, as
    // x 20 is inside the first. 191 is 75% of 255.
    const uint8_t* red = pixel(5 * 44 + 20, 100);
    EXPECT_NEAR(red[0], 191, 4);
    EXPECT_NEAR(red[1], 0, 4);
    EXPECT_NEAR(red[2], 0, 4);

    // An ordinary file: the process's umask decides its mode, so the
    // recorder's 027 keeps snapshots from other accounts.
    struct TModeCase {
        const char* Name;
        mode_t Mask;
        mode_t Mode;
    };
    // The mask is set only around the save and restored at once. A new file asks for 0666, so 0666
    // & ~022 = 0644 and 0666 & ~027 = 0640.
    for (const TModeCase& c : {TModeCase{"umask 022", 022, 0644}, TModeCase{"the recorder's umask 027", 027, 0640}}) {
        const std::string copy = Folder + "Mode.bmp";
        const mode_t before = ::umask(c.Mask);
        const int32_t saved = Sdk->MP4Sys_SaveYUVToBmpFile(copy.c_str(), image.data(), width, height);
        ::umask(before);
        ASSERT_EQ(saved, 0) << c.Name;
        struct stat info {};
        ASSERT_EQ(stat(copy.c_str(), &info), 0) << c.Name;
        EXPECT_EQ(info.st_mode & 0777, c.Mode) << c.Name;
        ::unlink(copy.c_str());
    }
}

TEST_F(PictureTest, SnapshotFailuresAreReported) {
    StartBoard("[board]\nchannels=1\n", 1);
    const auto image = Grab(OpenChannel(0));
    struct TCase {
        const char* Name;
        std::string Path;
        const uint8_t* Image;
        int Width, Height;
    };
    // Every case must fail: a missing folder, no image, an odd width, zero height, a size larger
    // than the grabbed 352x288 picture, or an empty name.
    const TCase cases[] = {
        {"MissingFolder", Folder + "no/such/folder/a.bmp", image.data(), 352, 288},
        {"NoImage", Folder + "a.bmp", nullptr, 352, 288},
        {"OddWidth", Folder + "a.bmp", image.data(), 351, 288},
        {"ZeroHeight", Folder + "a.bmp", image.data(), 352, 0},
        {"LargerThanAnyBoardPicture", Folder + "a.bmp", image.data(), 1920, 1080},
        {"EmptyName", "", image.data(), 352, 288},
    };
    for (const TCase& c : cases) {
        EXPECT_NE(Sdk->MP4Sys_SaveYUVToBmpFile(c.Path.c_str(), c.Image, c.Width, c.Height), 0) << c.Name;
        struct stat info {};
        // Every case checks a.bmp, the name most cases write to, so a failed save must never leave
        // that file behind.
        EXPECT_NE(stat((Folder + "a.bmp").c_str(), &info), 0) << c.Name << ": nothing half-written left";
    }
}

}  // namespace
}  // namespace talvane::boardtest
