/*
 * Makes Chinese (China) the default locale and installs Qt's qtbase catalogue for it, parented to
 * the application.
 */
#include "platform/qt/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace talvane {

bool LoadQtTranslations(QCoreApplication& app) {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // Dates and numbers in Qt's dialogs follow the texts' language.
    QLocale::setDefault(chinese);
    // The locale was set first, so it stays Chinese even when loading fails.
    auto* translator = new QTranslator(&app);
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Deleted at once so a failed translator does not linger as a child of `app`.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace talvane
