/*
 * Maps the "宋体" family to two installed faces, once per process, and builds fonts of that family
 * at a given point size.
 */
#include "platform/qt/Fonts.h"

#include <QString>
#include <QStringList>
#include <mutex>

namespace talvane {

void InstallFontSubstitutions() {
    static std::once_flag once;
    // call_once runs the registration a single time, even when several threads call at once.
    std::call_once(once, [] {
        QFont::insertSubstitutions(QStringLiteral("宋体"),
                                   {QStringLiteral("AR PL SungtiL GB"), QStringLiteral("WenQuanYi Micro Hei")});
    });
}

QFont SongFont(int pointSize) {
    InstallFontSubstitutions();
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(pointSize);
    return font;
}

}  // namespace talvane
