// Draws the main window's artwork and writes it, with the resource list,
// into the given folder (the repository's resources/ folder):
//   background.jpg      1024 x 768 baseline JPEG
//   <NAME>.bmp          24-bit bitmaps, loaded by <NAME>
//   APP_ICON_<n>.png    the application icon, n = 16, 32, 48, 64
//   resources.qrc       the list the program is built with
// With --preview <file.png> it also writes the console as the program shows
// it (every bitmap at its place, channel 1 selected, channel 2 recording), to
// look at the artwork without running the program.
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QTextStream>
#include <cstdio>

#include "Background.h"
#include "Bitmaps.h"
#include "Icon.h"
#include "JpegWriter.h"
#include "Layout.h"
#include "Palette.h"

namespace {

QImage Preview(const QImage& background, const std::vector<artwork::TBitmap>& bitmaps) {
    QHash<QString, QImage> named;
    for (const auto& bitmap : bitmaps) named.insert(bitmap.Name, bitmap.Image);
    QImage console = background.copy();
    QPainter p(&console);
    for (int tag = 1; tag <= 6; ++tag)
        p.drawImage(artwork::SkinnedButton[tag].topLeft(), named[QStringLiteral("B_%1_UP").arg(tag)]);
    for (int ch = 0; ch < 16; ++ch) {
        p.drawImage(artwork::NumberButton(ch).topLeft(),
                    named[QStringLiteral("%1_%2").arg(ch + 1).arg(ch == 0 ? "DOWN" : "UP")]);
        const char* indicator = ch == 1 ? "ALARM_IN" : ch == 3 ? "ALARM_ALARMING" : "ALARM_COMM";
        p.drawImage(artwork::RecordIndicator(ch).topLeft(), named[QString::fromLatin1(indicator)]);
    }
    for (int n = 1; n <= 8; ++n)
        p.drawImage(artwork::PtzButton[n].topLeft(), named[QStringLiteral("YT_%1_%2").arg(n).arg(n == 2 ? "DOWN" : "UP")]);
    p.drawImage(artwork::CmdYTControl.topLeft(), named[QStringLiteral("YT_9_1")]);
    // The menu button's caption, as the program draws it on its plate.
    p.setFont(artwork::DigitFont(10));
    p.setPen(artwork::Ink);
    p.drawText(artwork::CmdMenu, Qt::AlignCenter, QStringLiteral(">>"));
    return console;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool preview = argc == 4 && QByteArray(argv[2]) == "--preview";
    if (argc != 2 && !preview) {
        std::fprintf(stderr, "usage: talvane_artwork <resources folder> [--preview <file.png>]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/");

    const QImage background = artwork::DrawBackground();
    if (!artwork::WriteJpeg(background, folder + QStringLiteral("background.jpg"), 90)) {
        std::fprintf(stderr, "cannot write background.jpg\n");
        return 1;
    }

    QFile qrc(folder + QStringLiteral("resources.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write resources.qrc\n");
        return 1;
    }
    QTextStream list(&qrc);
    list << "<!-- Written by resources/generator (talvane_artwork); do not edit by hand.\n"
         << "     Compiled into the static library talvane_ui: call talvane::InitResources()\n"
         << "     (ui/Resources.h) before loading these. -->\n"
         << "<RCC>\n    <qresource prefix=\"/\">\n"
         << "        <file>background.jpg</file>\n";

    const std::vector<artwork::TBitmap> bitmaps = artwork::DrawBitmaps(background);
    for (const artwork::TBitmap& bitmap : bitmaps) {
        const QString file = bitmap.Name + QStringLiteral(".bmp");
        // RGB888 makes Qt write a 24-bit bitmap.
        if (!bitmap.Image.convertToFormat(QImage::Format_RGB888).save(folder + file, "BMP")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        list << "        <file alias=\"" << bitmap.Name << "\">" << file << "</file>\n";
        std::printf("%-16s %2d x %2d\n", qPrintable(bitmap.Name), bitmap.Image.width(), bitmap.Image.height());
    }
    // The application icon keeps its transparent surround, so it is a PNG.
    for (int size : {16, 32, 48, 64}) {
        const QString name = QStringLiteral("APP_ICON_%1").arg(size);
        if (!artwork::DrawApplicationIcon(size).save(folder + name + QStringLiteral(".png"), "PNG")) {
            std::fprintf(stderr, "cannot write %s.png\n", qPrintable(name));
            return 1;
        }
        list << "        <file alias=\"" << name << "\">" << name << ".png</file>\n";
    }
    list << "    </qresource>\n</RCC>\n";

    if (preview && !Preview(background, bitmaps).save(QString::fromLocal8Bit(argv[3]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
