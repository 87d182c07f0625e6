#include "app/main_window/BitmapResources.h"

#include <QHash>

#include "ui/Resources.h"

namespace talvane {

QPixmap NamedBitmap(const QString& name) {
    InitResources();
    // Buttons swap pictures on every press and release; decoding the file
    // each time would be wasted work.
    static QHash<QString, QPixmap> cache;
    auto found = cache.constFind(name);
    if (found != cache.constEnd()) return *found;
    QPixmap picture(QStringLiteral(":/") + name);
    cache.insert(name, picture);
    return picture;
}

}  // namespace talvane
