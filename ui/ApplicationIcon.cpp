#include "ui/ApplicationIcon.h"

#include <QFile>

#include "ui/Resources.h"

namespace talvane {

QIcon ApplicationIcon() {
    InitResources();
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        const QString name = QStringLiteral(":/APP_ICON_%1").arg(size);
        if (QFile::exists(name)) icon.addFile(name, QSize(size, size));
    }
    return icon;
}

}  // namespace talvane
