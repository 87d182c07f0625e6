#include "Background.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdint>

#include "Layout.h"
#include "Palette.h"

namespace artwork {

namespace {

// Fine horizontal grain, the same on every run (fixed seed).
void Brush(QImage& image, const QRect& area, int strength) {
    // Paints the console picture on a window-sized RGB32 image: a vertical gradient base, a fixed
    // grain, then the sunken video area, the right-hand console with title, power button, channel
    // rows, command rules and pan-tilt ring, the bottom strip with pane plates and clock recess,
    // and finally the menu plate. Places come from the Layout.h rectangles and colours from
    // Palette.h; the helpers draw only decoration and labels, leaving flat areas where controls
    // are painted over them. Antialiasing is on for most drawing and switched off only where
    // one-pixel lines must stay sharp. The seed is reset on each call, so every run gives the same
    // grain.
    uint32_t seed = 20240517u;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        seed = seed * 1664525u + 1013904223u;
        // Each row gets an offset in -strength to strength from the top 8 bits of a linear
        // congruential step, and each pixel adds -1, 0 or 1 from the top 4 bits; with strength 2 a
        // channel moves by at most 3, clamped to 0 to 255.
        const int line = static_cast<int>((seed >> 24) % (2 * strength + 1)) - strength;
        // Pixels are written as QRgb words, so the image must be a 32-bit format such as the RGB32
        // one DrawBackground makes.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = line + static_cast<int>((seed >> 28) % 3) - 1;
            const QRgb p = row[x];
            row[x] = qRgb(std::clamp(qRed(p) + grain, 0, 255), std::clamp(qGreen(p) + grain, 0, 255),
                          std::clamp(qBlue(p) + grain, 0, 255));
        }
    }
}

// A sunken (or raised) frame one pixel outside `r`.
void Bevel(QPainter& p, const QRect& r, bool sunken) {
    // Sunken puts the shadow on the top and left edges and the highlight on the bottom and right;
    // raised swaps them.
    const QColor dark = sunken ? Shadow : Highlight;
    const QColor light = sunken ? Highlight : Shadow;
    p.setPen(dark);
    p.drawLine(r.left() - 1, r.top() - 1, r.right() + 1, r.top() - 1);
    p.drawLine(r.left() - 1, r.top() - 1, r.left() - 1, r.bottom() + 1);
    p.setPen(light);
    p.drawLine(r.left() - 1, r.bottom() + 1, r.right() + 1, r.bottom() + 1);
    p.drawLine(r.right() + 1, r.top() - 1, r.right() + 1, r.bottom() + 1);
}

void Panel(QPainter& p, const QRectF& r, qreal radius) {
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, PanelTop);
    fill.setColorAt(1, PanelBottom);
    p.setPen(QPen(QColor(62, 70, 80), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    p.setBrush(Qt::NoBrush);
    // One pixel in with a radius one smaller, this faint line follows the outer outline as an
    // inner highlight.
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
}

void Text(QPainter& p, const QRect& r, const QString& text, const QFont& font, const QColor& colour,
          int flags = Qt::AlignCenter) {
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, flags, text);
}

// A caption with a short rule either side, centred on `r`.
void Caption(QPainter& p, const QRect& r, const QString& text) {
    const QFont font = UiFont(11);
    const int width = QFontMetrics(font).horizontalAdvance(text);
    const int mid = r.center().y();
    p.setPen(QColor(70, 80, 92));
    // Each rule stops 5 pixels short of the text, measured in the same font that draws it.
    p.drawLine(r.left(), mid, r.center().x() - width / 2 - 5, mid);
    p.drawLine(r.center().x() + width / 2 + 5, mid, r.right(), mid);
    Text(p, r, text, font, DimInk);
}

// The pane-count plate: a small grid picture and its label.
void PanePlate(QPainter& p, const QRect& r, int n, const QString& label) {
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(58, 65, 75));
    fill.setColorAt(1, QColor(36, 40, 47));
    p.setPen(QPen(QColor(16, 18, 21), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    p.setPen(QColor(255, 255, 255, 28));
    p.drawLine(r.left() + 3, r.top() + 1, r.right() - 3, r.top() + 1);

    // Grid glyph, 13 x 10 pixels, top centre, crisp lines.
    const int left = r.center().x() - 6;
    const int top = r.top() + 2;
    const int w = 12;
    const int h = 9;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // With antialiasing off, a w by h rect drawn with a one-pixel pen covers w + 1 by h + 1
    // pixels, hence the 13 x 10 fill.
    p.fillRect(QRect(left, top, w + 1, h + 1), QColor(12, 40, 44));
    p.setPen(QPen(Accent, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(left, top, w, h));
    // n is the cell count per side, so n = 1 draws no dividers. Adding n / 2 rounds: for n = 3
    // columns fall 4 and 8 pixels in, rows 3 and 6.
    for (int i = 1; i < n; ++i) {
        const int x = left + (w * i + n / 2) / n;
        const int y = top + (h * i + n / 2) / n;
        p.drawLine(x, top, x, top + h);
        p.drawLine(left, y, left + w, y);
    }
    p.restore();
    Text(p, QRect(r.left(), r.top() + 12, r.width(), 13), label, UiFont(10), Ink);
}

// The menu button's plate under the ">>" the program draws on it. It sits
// where the side panel's edge meets the bottom, so a ring of the base colour
// first cuts the panel outlines back from it: no line runs through the
// button.
void MenuPlate(QPainter& p, const QRect& r) {
    const QRectF body = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 22, 26));
    // The base-colour shape, 2 pixels larger all round, is painted first to blank the panel
    // outlines beneath the button.
    p.drawRoundedRect(body.adjusted(-2, -2, 2, 2), 4, 4);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(70, 78, 90));
    fill.setColorAt(1, QColor(40, 45, 53));
    p.setPen(QPen(AccentDark, 1));
    p.setBrush(fill);
    p.drawRoundedRect(body, 3, 3);
    p.setPen(QColor(255, 255, 255, 40));
    p.drawLine(QPointF(r.left() + 3, r.top() + 1.5), QPointF(r.right() - 2, r.top() + 1.5));
}

void PowerButton(QPainter& p, const QRect& r) {
    const QPointF c = QRectF(r).center();
    // Half a pixel under half the width keeps the one-pixel outline inside r.
    const qreal radius = r.width() / 2.0 - 0.5;
    QRadialGradient face(c - QPointF(4, 5), radius * 1.4);
    face.setColorAt(0, QColor(170, 52, 48));
    face.setColorAt(1, QColor(86, 18, 18));
    p.setPen(QPen(QColor(20, 8, 8), 1));
    p.setBrush(face);
    p.drawEllipse(c, radius, radius);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, radius - 1.5, radius - 1.5);
    // Power sign: an open ring and a bar.
    QPen sign(QColor(246, 226, 222), 2.2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(sign);
    const QRectF ring(c.x() - 7, c.y() - 6, 14, 14);
    p.drawArc(ring, 120 * 16, -240 * 16);
    p.drawLine(QPointF(c.x(), c.y() - 9), QPointF(c.x(), c.y() - 1));
}

// The pan-tilt ring around CmdYTControl and its direction buttons.
void PtzRing(QPainter& p) {
    const QPointF c = QRectF(CmdYTControl).center();
    QRadialGradient ring(c, 52);
    ring.setColorAt(0.0, QColor(24, 27, 31));
    ring.setColorAt(0.55, QColor(30, 34, 39));
    ring.setColorAt(0.85, QColor(50, 56, 64));
    ring.setColorAt(1.0, QColor(34, 38, 44));
    p.setPen(QPen(QColor(14, 16, 19), 1.5));
    p.setBrush(ring);
    p.drawEllipse(c, 50, 50);
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 48, 48);
    // Recess for the centre button.
    p.setPen(QPen(QColor(10, 11, 13), 1));
    p.setBrush(QColor(18, 20, 24));
    p.drawEllipse(c, 21, 20);
    p.setPen(QPen(QColor(255, 255, 255, 20), 1));
    p.drawEllipse(c, 22.5, 21.5);
    // Tick marks between the eight directions.
    p.setPen(QPen(QColor(74, 84, 96), 1));
    for (int i = 0; i < 8; ++i) {
        // 22.5 + 45 i falls halfway between the 45-degree steps of the eight directions; each tick
        // runs from radius 40 to 46.
        const double a = (22.5 + 45.0 * i) * M_PI / 180.0;
        p.drawLine(c + QPointF(std::cos(a) * 40, std::sin(a) * 40), c + QPointF(std::cos(a) * 46, std::sin(a) * 46));
    }
}

}  // namespace

QImage DrawBackground() {
    QImage image(WindowSize, QImage::Format_RGB32);
    {
        // This painter ends with its scope, before Brush edits the scan lines directly.
        QPainter p(&image);
        QLinearGradient base(0, 0, 0, WindowSize.height());
        base.setColorAt(0, QColor(32, 36, 42));
        base.setColorAt(1, QColor(17, 19, 23));
        p.fillRect(image.rect(), base);
    }
    Brush(image, image.rect(), 2);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The video area: black glass in a sunken frame.
    p.fillRect(VideoWin, QColor(6, 7, 8));
    // Antialiasing is off for the bevel so its lines land on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, false);
    Bevel(p, VideoWin, true);
    p.setRenderHint(QPainter::Antialiasing);

    // Right-hand console.
    const QRectF side(891.5, 3.5, 128, 760);
    // Half-pixel coordinates centre one-pixel outlines on pixel rows and columns, as with the
    // rules drawn at .5 below.
    Panel(p, side, 6);
    Text(p, QRect(892, 12, 126, 24), QStringLiteral("Talvane"), DigitFont(19), Accent);
    Text(p, QRect(892, 36, 126, 16), QStringLiteral("数字硬盘录像系统"), UiFont(11), DimInk);
    p.setPen(QPen(AccentDark, 1));
    p.drawLine(QPointF(900, 57.5), QPointF(1010, 57.5));

    PowerButton(p, CmdExit);
    Text(p, QRect(CmdExit.right() + 7, CmdExit.top(), 60, CmdExit.height()), QStringLiteral("退出系统"),
         UiFont(12), Ink, Qt::AlignLeft | Qt::AlignVCenter);
    p.setPen(QPen(QColor(62, 70, 80), 1));
    p.drawLine(QPointF(900, 105.5), QPointF(1010, 105.5));

    // Channel column: header and one plate per channel, all of one flat
    // colour, so the record indicators (cut at channel 0) fit every row.
    Caption(p, QRect(898, 116, 114, 14), QStringLiteral("通道"));
    Text(p, QRect(955, 136, 36, 16), QStringLiteral("画面"), UiFont(10), DimInk);
    Text(p, QRect(985, 136, 26, 16), QStringLiteral("录像"), UiFont(10), DimInk);
    for (int ch = 0; ch < 16; ++ch) {
        const QRect button = NumberButton(ch);
        // Each row plate starts 2.5 pixels above its number button and is 22 high, so the button
        // sits inside it.
        const QRectF row(898.5, button.top() - 2.5, 114, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(31, 35, 41));
        p.drawRoundedRect(row, 3, 3);
        // Width 2 with fill '0' pads the number: channel index 0 prints CH01.
        Text(p, QRect(902, button.top(), 56, button.height()), QStringLiteral("CH%1").arg(ch + 1, 2, 10, QChar('0')),
             DigitFont(10, false), QColor(96, 108, 120), Qt::AlignLeft | Qt::AlignVCenter);
    }

    // Command buttons.
    // (The last channel row ends at 540: a rule instead of a caption.)
    p.setPen(QPen(QColor(62, 70, 80), 1));
    p.drawLine(QPointF(900, 543.5), QPointF(1010, 543.5));
    Text(p, QRect(944, 548, 31, 15), QStringLiteral("录像"), UiFont(10), DimInk);
    p.setPen(QPen(QColor(74, 84, 96), 1));
    p.drawLine(QPointF(939.5, 550), QPointF(939.5, 612));
    p.drawLine(QPointF(980.5, 550), QPointF(980.5, 612));

    // Pan-tilt.
    Caption(p, QRect(898, 620, 114, 14), QStringLiteral("云台"));
    PtzRing(p);

    // Bottom strip: pane counts and the clock.
    const QRectF strip(3.5, 727.5, 880, 36);
    Panel(p, strip, 5);
    const QString counts[4] = {QStringLiteral("1 画面"), QStringLiteral("4 画面"), QStringLiteral("9 画面"),
                               QStringLiteral("16 画面")};
    // i + 1 is the glyph's cells per side, so the four plates show 1, 4, 9 and 16 cells, matching
    // their labels.
    for (int i = 0; i < 4; ++i) PanePlate(p, LbPane[i], i + 1, counts[i]);

    // The clock recess reaches 14 pixels beyond LbTime on each side and 6 above and below.
    const QRectF clock(LbTime.adjusted(-14, -6, 14, 6));
    p.setPen(QPen(QColor(44, 100, 106), 1));
    p.setBrush(QColor(7, 12, 14));
    p.drawRoundedRect(clock, 4, 4);
    Text(p, QRect(640, 733, 230, 24), QStringLiteral("双击画面放大 · 右键全屏"), UiFont(11), QColor(96, 108, 120),
         Qt::AlignRight | Qt::AlignVCenter);

    // Drawn last, so its base-colour ring covers the strip and console outlines it meets.
    MenuPlate(p, CmdMenu);
    return image;
}

}  // namespace artwork
