#include "ui/ApplicationSetup.h"

#include <QApplication>

#include "platform/qt/Translations.h"
#include "ui/ApplicationIcon.h"

namespace talvane {

void SetUpApplication(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Talvane"));
    QApplication::setWindowIcon(ApplicationIcon());
    // Without the catalogue Qt's buttons stay English; the program still runs.
    (void)LoadQtTranslations(app);
}

}  // namespace talvane
