// The artwork compiled into the program: every name the main window loads
// exists at its exact size, and the background decodes.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QString>
#include <vector>

#include "ui/JpegImage.h"
#include "ui/Resources.h"

namespace talvane {
namespace {

struct TNamedBitmap {
    QString Name;
    QSize Size;
};

// Builds 65 names in all: 12 "B_" buttons at 31 by 15, 32 number buttons at 18 by 18, 16 "YT_"
// buttons whose sizes differ per number, the two "YT_9" states, and three indicator pictures.
std::vector<TNamedBitmap> AllBitmaps() {
    // Registers the compiled-in resources, so the ":/" paths below resolve.
    InitResources();
    std::vector<TNamedBitmap> all;
    for (int tag = 1; tag <= 6; ++tag)
        for (const char* state : {"UP", "DOWN"}) all.push_back({QStringLiteral("B_%1_%2").arg(tag).arg(state), {31, 15}});
    for (int number = 1; number <= 16; ++number)
        for (const char* state : {"UP", "DOWN"})
            all.push_back({QStringLiteral("%1_%2").arg(number).arg(state), {18, 18}});
    // Index 0 is an empty size that is never used, so ptz[n] lines up with the 1-based n of the
    // loop.
    const QSize ptz[9] = {{}, {18, 18}, {17, 22}, {19, 19}, {20, 18}, {22, 16}, {18, 17}, {18, 21}, {17, 19}};
    for (int n = 1; n <= 8; ++n)
        for (const char* state : {"UP", "DOWN"}) all.push_back({QStringLiteral("YT_%1_%2").arg(n).arg(state), ptz[n]});
    all.push_back({QStringLiteral("YT_9_0"), {31, 29}});
    all.push_back({QStringLiteral("YT_9_1"), {31, 29}});
    for (const char* name : {"ALARM_COMM", "ALARM_IN", "ALARM_ALARMING"})
        all.push_back({QString::fromLatin1(name), {17, 14}});
    return all;
}

TEST(Artwork, EveryNamedBitmapExistsAtItsSize) {
    const auto all = AllBitmaps();
    // Each group counted out: 6 tags × 2 states, 16 numbers × 2, 8 × 2, plus 2 and 3.
    EXPECT_EQ(all.size(), 12u + 32u + 16u + 2u + 3u);
    for (const TNamedBitmap& bitmap : all) {
        const QImage image(QStringLiteral(":/") + bitmap.Name);
        ASSERT_FALSE(image.isNull()) << bitmap.Name.toStdString();
        EXPECT_EQ(image.size(), bitmap.Size) << bitmap.Name.toStdString();
        // The pictures must be fully opaque; only the application icon below has an alpha channel.
        EXPECT_FALSE(image.hasAlphaChannel()) << bitmap.Name.toStdString();
    }
}

// Each "_UP" name gets its pressed partner by swapping the last two characters, so "B_1_UP"
// becomes "B_1_DOWN". The two "YT_9" pictures do not follow the UP/DOWN naming and are compared
// separately.
TEST(Artwork, PressedPicturesDifferFromReleasedOnes) {
    for (const TNamedBitmap& bitmap : AllBitmaps()) {
        if (!bitmap.Name.endsWith(QStringLiteral("_UP"))) continue;
        QString pressed = bitmap.Name;
        pressed.replace(pressed.size() - 2, 2, QStringLiteral("DOWN"));
        EXPECT_NE(QImage(QStringLiteral(":/") + bitmap.Name), QImage(QStringLiteral(":/") + pressed))
            << bitmap.Name.toStdString();
    }
    EXPECT_NE(QImage(QStringLiteral(":/YT_9_0")), QImage(QStringLiteral(":/YT_9_1")));
}

// The application icon: every size drawn, with a transparent surround so
// it sits on any caption bar, and a body that is not empty.
TEST(Artwork, ApplicationIconComesInEverySizeWithATransparentSurround) {
    // For each icon size, the corner pixel must be fully transparent and the centre pixel fully
    // opaque.
    InitResources();
    for (int size : {16, 32, 48, 64}) {
        SCOPED_TRACE(size);
        const QImage image(QStringLiteral(":/APP_ICON_%1").arg(size));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(size, size));
        ASSERT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255);
    }
}

TEST(Artwork, BackgroundIsA1024By768Jpeg) {
    InitResources();
    QFile file(QStringLiteral(":/background.jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // Two bytes must exist before indexing them. FF D8 is the JPEG start-of-image marker, checked
    // before the full decode to 1024 by 768.
    ASSERT_GE(data.size(), 2);
    EXPECT_EQ(static_cast<unsigned char>(data[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(data[1]), 0xD8);
    const auto image = DecodeJpeg(data);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(1024, 768));
}

}  // namespace
}  // namespace talvane
