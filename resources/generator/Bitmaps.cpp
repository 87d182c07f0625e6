/*
 * Makes each named control bitmap, in an up and a down state, by copying the control's place out
 * of the background and painting the control over that copy, so each bitmap's corners match the
 * console behind it. DrawBitmaps needs the image from DrawBackground, since both use the same
 * Layout.h rectangles. Its list has a fixed order: 6 command button pairs, 16 channel number
 * pairs, 8 pan-tilt arrow pairs, the two centre switch states and three record indicators, 65
 * images in all.
 */
#include "Bitmaps.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "Layout.h"
#include "Palette.h"

namespace artwork {

namespace {

QImage Cut(const QImage& background, const QRect& place) {
    // copy yields a separate image, so painting on it leaves the background as it was; the
    // conversion makes every bitmap RGB32.
    return background.copy(place).convertToFormat(QImage::Format_RGB32);
}

void Antialiased(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

// ---- skinned buttons, 31 x 15 ----------------------------------------------

enum class TMark { None, RecordDot, StopSquare };

QImage DrawSkinnedButton(const QImage& background, const QRect& place, const QString& text, TMark mark, bool down) {
    QImage image = Cut(background, place);
    QPainter p(&image);
    Antialiased(p);
    const QRectF body(0.5, 0.5, place.width() - 1, place.height() - 1);
    QLinearGradient fill(0, 0, 0, place.height());
    if (down) {
        fill.setColorAt(0, QColor(22, 62, 68));
        fill.setColorAt(1, QColor(34, 96, 104));
    } else {
        fill.setColorAt(0, QColor(86, 95, 108));
        fill.setColorAt(1, QColor(46, 51, 59));
    }
    p.setPen(QPen(down ? Accent : QColor(14, 16, 19), 1));
    p.setBrush(fill);
    p.drawRoundedRect(body, 3, 3);
    if (!down) {
        p.setPen(QColor(255, 255, 255, 50));
        p.drawLine(QPointF(3, 1.5), QPointF(place.width() - 3, 1.5));
    }

    // Down shifts mark and text one pixel right and down for a pressed look.
    const int shift = down ? 1 : 0;
    const QFont font = UiFont(11, false);
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    const int markWidth = mark == TMark::None ? 0 : 6;
    // Mark and text are centred as one block, the mark taking 6 pixels. Example: width 31 and text
    // 20 wide with a mark give x = (31 - 20 - 6) / 2 = 2, so the text starts at 8.
    int x = (place.width() - textWidth - markWidth) / 2 + shift;
    if (mark != TMark::None) {
        const QRectF dot(x, 5 + shift, 5, 5);
        p.setPen(Qt::NoPen);
        p.setBrush(mark == TMark::RecordDot ? QColor(236, 58, 52) : QColor(200, 206, 212));
        if (mark == TMark::RecordDot)
            p.drawEllipse(dot);
        else
            p.drawRect(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        x += markWidth;
    }
    p.setFont(font);
    p.setPen(down ? QColor(170, 244, 252) : Ink);
    p.drawText(QRect(x, shift, textWidth + 2, place.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

// ---- channel number buttons, 18 x 18 ----------------------------------------

QImage DrawNumberButton(const QImage& background, const QRect& place, int number, bool down) {
    QImage image = Cut(background, place);
    QPainter p(&image);
    Antialiased(p);
    const QRectF body(0.5, 0.5, 17, 17);
    QLinearGradient fill(0, 0, 0, 18);
    if (down) {
        fill.setColorAt(0, QColor(40, 210, 226));
        fill.setColorAt(1, QColor(0, 128, 146));
    } else {
        fill.setColorAt(0, QColor(74, 82, 94));
        fill.setColorAt(1, QColor(42, 47, 55));
    }
    p.setPen(QPen(down ? QColor(170, 250, 255) : QColor(14, 16, 19), 1));
    p.setBrush(fill);
    p.drawRoundedRect(body, 3, 3);
    const QString text = QString::number(number);
    // Two-digit numbers drop to a 9-point font to fit the 18-pixel face.
    p.setFont(DigitFont(number >= 10 ? 9 : 11, true));
    p.setPen(down ? QColor(8, 20, 24) : Ink);
    p.drawText(QRect(0, 0, 18, 18), Qt::AlignCenter, text);
    return image;
}

// ---- record indicators, 17 x 14 --------------------------------------------

QImage Indicator(const QImage& background, const QRect& place, QColor lamp, bool lit) {
    QImage image = Cut(background, place);
    QPainter p(&image);
    Antialiased(p);
    const QPointF c(8.5, 7);
    // Only a lit lamp gets the translucent halo, which fades to transparent at its edge.
    if (lit) {
        QRadialGradient glow(c, 7.5);
        QColor halo = lamp;
        halo.setAlpha(110);
        glow.setColorAt(0, halo);
        glow.setColorAt(1, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, 8, 7);
    }
    // Moving the gradient centre up and left puts the face's bright spot there.
    QRadialGradient face(c - QPointF(1.2, 1.4), 5);
    face.setColorAt(0, lit ? lamp.lighter(160) : QColor(92, 98, 106));
    face.setColorAt(1, lit ? lamp : QColor(40, 44, 50));
    p.setPen(QPen(QColor(10, 11, 13), 1));
    p.setBrush(face);
    p.drawEllipse(c, 4.2, 4.2);
    return image;
}

// ---- pan-tilt buttons --------------------------------------------------------

// Direction of button n (1 ... 8, clockwise from the top left), in degrees
// on screen (0 = right, 90 = down).
double Direction(int n) {
    // Index 0 is never read, so n indexes directly. With y pointing down, n = 2 gives 270 (up), 4
    // gives 180 (left), 5 gives 0 (right) and 7 gives 90 (down).
    static const double degrees[9] = {0, 225, 270, 315, 180, 0, 135, 90, 45};
    return degrees[n];
}

QImage DrawPtzButton(const QImage& background, int n, bool down) {
    const QRect place = artwork::PtzButton[n];
    QImage image = Cut(background, place);
    QPainter p(&image);
    Antialiased(p);
    const QPointF c(place.width() / 2.0, place.height() / 2.0);
    const double a = Direction(n) * M_PI / 180.0;
    const QPointF along(std::cos(a), std::sin(a));
    // across is along turned by 90 degrees, the arrow's sideways axis.
    const QPointF across(-along.y(), along.x());
    // Half the shorter side less 1.5 keeps the tip and barbs inside the image.
    const double size = std::min(place.width(), place.height()) / 2.0 - 1.5;
    QPainterPath arrow;
    // Tip at size along the direction, barbs 0.55 size back and 0.95 size out each side, and a
    // notch 0.15 size behind the centre.
    arrow.moveTo(c + along * size);
    arrow.lineTo(c - along * (size * 0.55) + across * (size * 0.95));
    arrow.lineTo(c - along * (size * 0.15));
    arrow.lineTo(c - along * (size * 0.55) - across * (size * 0.95));
    arrow.closeSubpath();
    if (down) {
        QRadialGradient glow(c, size + 2);
        glow.setColorAt(0, QColor(64, 200, 214, 120));
        glow.setColorAt(1, QColor(64, 200, 214, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, size + 2, size + 2);
    }
    p.setPen(QPen(down ? QColor(200, 252, 255) : QColor(12, 14, 17), 1));
    p.setBrush(down ? Accent : QColor(150, 160, 172));
    // Down moves the arrow half a pixel, as the other pressed states shift.
    p.drawPath(arrow.translated(down ? QPointF(0.5, 0.5) : QPointF(0, 0)));
    return image;
}

// The panel switch in the middle of the ring: off (0) or on (1).
QImage PtzSwitch(const QImage& background, bool on) {
    QImage image = Cut(background, CmdYTControl);
    QPainter p(&image);
    Antialiased(p);
    const QPointF c(15.5, 14.5);
    QRadialGradient face(c - QPointF(3, 4), 17);
    face.setColorAt(0, on ? QColor(70, 214, 226) : QColor(88, 96, 108));
    face.setColorAt(1, on ? QColor(0, 104, 118) : QColor(36, 40, 47));
    p.setPen(QPen(on ? QColor(170, 250, 255) : QColor(12, 14, 17), 1));
    p.setBrush(face);
    p.drawEllipse(c, 14, 13.5);
    p.setFont(UiFont(11, true));
    p.setPen(on ? QColor(6, 22, 26) : QColor(190, 198, 206));
    p.drawText(QRectF(0, 0, 31, 29), Qt::AlignCenter, QStringLiteral("云台"));
    return image;
}

}  // namespace

std::vector<TBitmap> DrawBitmaps(const QImage& background) {
    std::vector<TBitmap> bitmaps;
    // Entry 0 is never read; the loop below takes tags 1 to 6, the same index SkinnedButton is
    // read with.
    const struct {
        const char* Text;
        TMark Mark;
    } skinned[7] = {{"", TMark::None},
                    {"抓图", TMark::None},
                    {"设置", TMark::None},
                    {"回放", TMark::None},
                    {"全开", TMark::RecordDot},
                    {"全关", TMark::StopSquare},
                    {"抓帧", TMark::None}};
    for (int tag = 1; tag <= 6; ++tag) {
        const QString text = QString::fromUtf8(skinned[tag].Text);
        // false comes first, so each pair lists UP before DOWN, as in B_4_UP then B_4_DOWN.
        for (bool down : {false, true})
            bitmaps.push_back({QStringLiteral("B_%1_%2").arg(tag).arg(down ? "DOWN" : "UP"),
                               DrawSkinnedButton(background, SkinnedButton[tag], text, skinned[tag].Mark, down)});
    }
    // NumberButton places count from 0 while names and printed numbers start at 1.
    for (int number = 1; number <= 16; ++number)
        for (bool down : {false, true})
            bitmaps.push_back({QStringLiteral("%1_%2").arg(number).arg(down ? "DOWN" : "UP"),
                               DrawNumberButton(background, artwork::NumberButton(number - 1), number, down)});
    for (int n = 1; n <= 8; ++n)
        for (bool down : {false, true})
            bitmaps.push_back({QStringLiteral("YT_%1_%2").arg(n).arg(down ? "DOWN" : "UP"), DrawPtzButton(background, n, down)});
    bitmaps.push_back({QStringLiteral("YT_9_0"), PtzSwitch(background, false)});
    bitmaps.push_back({QStringLiteral("YT_9_1"), PtzSwitch(background, true)});
    // Indicators are cut at channel 0's place; the column's rows look alike.
    const QRect indicator = RecordIndicator(0);
    // Only this first indicator is unlit; the other two light in red and amber.
    bitmaps.push_back({QStringLiteral("ALARM_COMM"), Indicator(background, indicator, QColor(70, 76, 84), false)});
    bitmaps.push_back({QStringLiteral("ALARM_IN"), Indicator(background, indicator, QColor(232, 40, 36), true)});
    bitmaps.push_back({QStringLiteral("ALARM_ALARMING"), Indicator(background, indicator, QColor(255, 168, 0), true)});
    return bitmaps;
}

}  // namespace artwork
