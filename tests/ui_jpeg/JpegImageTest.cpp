/*
 * Builds small JPEG pictures in memory with libjpeg and checks that DecodeJpeg returns RGB32
 * QImages with the expected colours, and an empty optional for empty, foreign, cut-off or
 * oversized input. EncodeTestJpeg is the one source of valid data: the colour and grey tests
 * decode it directly, and the broken cases are made from it by cutting it short or patching its
 * frame header. Near compares pixels with a tolerance because JPEG is lossy.
 */
#include "ui/JpegImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace talvane {
namespace {

// A baseline JPEG of the given size: left half red, right half blue (or
// grey levels when `components` is 1).
QByteArray EncodeTestJpeg(int width, int height, int components = 3) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest makes libjpeg allocate buffer and set size as it writes; both hold the
    // finished picture only after jpeg_finish_compress, and the buffer is released with std::free
    // below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // jpeg_set_defaults reads in_color_space, so the colour space has to be set before this call.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    // Every scanline is identical, so one row is filled once and written height times.
    std::vector<unsigned char> row(static_cast<size_t>(width) * components);
    for (int x = 0; x < width; ++x) {
        // For width 64, columns 0..31 are the left half and 32..63 the right; the tests sample x=5
        // and x=60, well away from the seam where compression blends the two colours.
        const bool left = x < width / 2;
        if (components == 3) {
            row[x * 3 + 0] = left ? 220 : 0;
            row[x * 3 + 1] = 0;
            row[x * 3 + 2] = left ? 0 : 220;
        } else {
            row[x] = left ? 40 : 200;
        }
    }
    // next_scanline rises by one with each jpeg_write_scanlines call, so the loop writes exactly
    // image_height rows.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied into the QByteArray before the libjpeg buffer is freed.
    QByteArray result(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return result;
}

// True when every channel differs by less than 12: a decoded red of 214 against 220 passes (6 <
// 12), one of 232 fails (12 is not < 12).
bool Near(QRgb actual, int r, int g, int b) {
    return std::abs(qRed(actual) - r) < 12 && std::abs(qGreen(actual) - g) < 12 && std::abs(qBlue(actual) - b) < 12;
}

TEST(DecodeJpeg, DecodesAColourPictureToRgb32) {
    const auto image = DecodeJpeg(EncodeTestJpeg(64, 48));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(64, 48));
    EXPECT_EQ(image->format(), QImage::Format_RGB32);
    EXPECT_TRUE(Near(image->pixel(5, 5), 220, 0, 0));
    EXPECT_TRUE(Near(image->pixel(60, 40), 0, 0, 220));
}

TEST(DecodeJpeg, DecodesAGreyPicture) {
    const auto image = DecodeJpeg(EncodeTestJpeg(32, 16, 1));
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(Near(image->pixel(2, 2), 40, 40, 40));
    EXPECT_TRUE(Near(image->pixel(30, 2), 200, 200, 200));
}

struct TBrokenCase {
    const char* Name;
    QByteArray Data;
};

// Half of a 256 x 256 picture, so decoding runs out of data partway through.
QByteArray Truncated() {
    const QByteArray whole = EncodeTestJpeg(256, 256);
    return whole.left(whole.size() / 2);
}

QByteArray HugeHeader() {
    // The frame header (SOF0: FF C0, length, precision, height, width) made
    // to claim 65000 x 65000 pixels.
    QByteArray data = EncodeTestJpeg(16, 16);
    const qsizetype sof = data.indexOf(QByteArray("\xFF\xC0", 2));
    // Without a baseline SOF0 marker the result is empty data, which the broken-input test still
    // expects to be rejected.
    if (sof < 0) return {};
    // Offsets from the marker: 0-1 marker, 2-3 length, 4 precision, 5-6 height, 7-8 width; each
    // 16-bit field is overwritten with FD E8.
    for (int i : {5, 7}) {
        data[sof + i] = static_cast<char>(0xFD);
        data[sof + i + 1] = static_cast<char>(0xE8);
    }
    return data;
}

class BrokenJpeg : public testing::TestWithParam<TBrokenCase> {};

// Each of these would have ended the program with libjpeg's own handler.
TEST_P(BrokenJpeg, IsAnErrorNotAnExit) { EXPECT_FALSE(DecodeJpeg(GetParam().Data).has_value()); }

// The lambda turns each row's Name into the test name, e.g.
// .../BrokenJpeg.IsAnErrorNotAnExit/Empty.
INSTANTIATE_TEST_SUITE_P(
    DecodeJpeg, BrokenJpeg,
    testing::Values(TBrokenCase{"Empty", QByteArray()},
                    TBrokenCase{"NotAJpeg", QByteArray("BM this is a bitmap, not a JPEG picture")},
                    TBrokenCase{"OnlyTheStartMarker", QByteArray("\xFF\xD8", 2)},
                    TBrokenCase{"HeaderOnly", EncodeTestJpeg(64, 64).left(300)},
                    TBrokenCase{"TruncatedHalfway", Truncated()},
                    TBrokenCase{"ClaimsAHugePicture", HugeHeader()}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace talvane
