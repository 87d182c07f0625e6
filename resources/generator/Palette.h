// Colours and type of the console.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

namespace artwork {

inline const QColor Ink(214, 222, 230);          // light text
inline const QColor DimInk(138, 150, 162);       // captions
inline const QColor Accent(64, 200, 214);        // teal of the selection
inline const QColor AccentDark(38, 110, 118);
inline const QColor PanelTop(44, 49, 57);
inline const QColor PanelBottom(27, 30, 35);
inline const QColor Shadow(8, 9, 11);
inline const QColor Highlight(84, 93, 105);

// Sans-serif CJK face, legible down to 10 pixels.
inline QFont UiFont(int pixels, bool bold = false) {
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

inline QFont DigitFont(int pixels, bool bold = true) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

}  // namespace artwork
