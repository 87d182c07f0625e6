#include "player/app/RunWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

extern "C" {
#include <libavutil/log.h>
}

#include "config/Config.h"
#include "platform/DriveMap.h"
#include "platform/qt/Fonts.h"
#include "player/window/TPlayerWindow.h"

namespace talvane::player {

int RunWindow(int argc, char** argv, const TCommandLine& line) {
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QTranslator translator;
    if (translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
    InstallFontSubstitutions();
    QApplication::setFont(SongFont(9));
    // Damaged frames are the index's business, not the terminal's.
    av_log_set_level(AV_LOG_QUIET);
    LoadDriveMap();
    LoadConfig();
    TPlayerWindow window(line.Channel, line.AtMs);
    window.show();
    return app.exec();
}

}  // namespace talvane::player
