// Qt's own texts in the program's language.
//
// The windows are Chinese; the standard buttons and dialogs Qt draws
// itself (OK, Yes/No, the file and folder pickers) read Chinese only with
// Qt's Simplified Chinese catalogue, which Debian ships apart from the
// library (package qt6-translations-l10n).
#pragma once

class QCoreApplication;

namespace talvane {

// Installs Qt's Simplified Chinese catalogue into `app` and makes Chinese
// (China) the default locale. Call once on the UI thread after `app` is
// made and before the first window. The translator is owned by `app`.
// Returns false when the catalogue is not installed; Qt's texts then stay
// English and nothing else changes.
bool LoadQtTranslations(QCoreApplication& app);

}  // namespace talvane
