/*
 * ShellOpen calls a replaceable opener held in a function-local static; by default it hands the
 * target to the desktop's URL handler, ignoring `show` and `parent`.
 */
#include "platform/qt/Shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace talvane {

namespace {

void DesktopOpen(const QString& target, TShowWindow, QWidget*) {
    const QUrl url = QUrl::fromUserInput(target);
    // Text that fromUserInput cannot turn into a valid URL is dropped without notice.
    if (!url.isValid()) return;
    (void)QDesktopServices::openUrl(url);  // failures are not reported
}

TShellOpener& Opener() {
    static TShellOpener opener = DesktopOpen;
    return opener;
}

}  // namespace

void ShellOpen(const QString& target, TShowWindow show, QWidget* parent) { Opener()(target, show, parent); }

TShellOpener SetShellOpener(TShellOpener opener) {
    TShellOpener previous = std::move(Opener());
    // An empty opener is replaced by the desktop opener, so ShellOpen always has something to
    // call.
    Opener() = opener ? std::move(opener) : TShellOpener(DesktopOpen);
    return previous;
}

}  // namespace talvane
