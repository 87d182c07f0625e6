#include "player/app/RunWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

#include "config/Config.h"
#include "platform/DriveMap.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/Translations.h"
#include "player/app/SingleInstance.h"
#include "player/window/TPlayerWindow.h"

namespace talvane::player {

int RunWindow(int argc, char** argv, const TCommandLine& line) {
    QApplication app(argc, argv);
    // Qt's own buttons and pickers in Chinese, as in the recorder.
    (void)LoadQtTranslations(app);
    InstallFontSubstitutions();
    QApplication::setFont(SongFont(9));
    // Damaged frames are the index's business, not the terminal's.
    av_log_set_level(AV_LOG_QUIET);
    // A player already running comes to the front instead of a second one.
    QByteArray request;
    if (line.Channel) request += "channel=" + QByteArray::number(*line.Channel) + ";";
    if (line.AtMs) request += "at=" + QByteArray::number(qlonglong(*line.AtMs)) + ";";
    TSingleInstance instance;
    if (instance.HandOverOrServe(request)) {
        std::fprintf(stderr, "播放窗口已经打开，已把它调到前面。\n");
        return 0;
    }
    LoadDriveMap();
    LoadConfig();
    TPlayerWindow window(line.Channel, line.AtMs);
    QObject::connect(&instance, &TSingleInstance::Requested, &window, [&window](const QByteArray& text) {
        std::optional<int> channel;
        std::optional<int64_t> at;
        for (const QByteArray& item : text.split(';')) {
            if (item.startsWith("channel=")) channel = item.mid(8).toInt();
            if (item.startsWith("at=")) at = item.mid(3).toLongLong();
        }
        window.BringForward(channel, at);
    });
    window.show();
    return app.exec();
}

}  // namespace talvane::player
