#include "ui/FileDialogFit.h"

#include <QEvent>
#include <QStyle>
#include <QFileDialog>
#include <QListView>
#include <QObject>

namespace talvane {
namespace {

// Qt fills the places list when the dialog is first shown, so the width is
// set on every show, after that.
class TSidebarFit : public QObject {
public:
    explicit TSidebarFit(QFileDialog& dialog) : QObject(&dialog) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* sidebar = watched->findChild<QListView*>(QStringLiteral("sidebar"));
        if (!sidebar) return false;
        // The entries' own width, the frame, and room for the scroll bar
        // that a long list of places brings.
        const int entries = sidebar->sizeHintForColumn(0);
        if (entries <= 0) return false;
        const int scrollBar = sidebar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, sidebar);
        sidebar->setMinimumWidth(entries + 2 * sidebar->frameWidth() + scrollBar);
        return false;
    }
};

}  // namespace

void FitFileDialog(QFileDialog& dialog) { dialog.installEventFilter(new TSidebarFit(dialog)); }

}  // namespace talvane
