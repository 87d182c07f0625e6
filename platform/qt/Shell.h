// Opening a document, web address or "mailto:" address with the desktop's
// program for it, as a user's double click would.
//
// UI thread. The result is not reported: a desktop without a browser or mail
// program simply shows nothing. Only texts of the program itself are opened
// here, never text from outside.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace talvane {

// How the opened program's window should appear; a wish the desktop may
// ignore.
enum class TShowWindow { Normal, Maximized };

using TShellOpener = std::function<void(const QString& target, TShowWindow show, QWidget* parent)>;

// Opens `target`: a web address ("www.example.org" gets http), a URL with
// its scheme ("mailto:someone@example.org"), or a file path.
void ShellOpen(const QString& target, TShowWindow show, QWidget* parent = nullptr);

// Replaces what ShellOpen does (tests record the calls); an empty opener
// restores the desktop's. Returns the previous opener.
TShellOpener SetShellOpener(TShellOpener opener);

}  // namespace talvane
