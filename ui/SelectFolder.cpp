#include "ui/SelectFolder.h"

#include <QApplication>
#include <QFileDialog>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/DriveMap.h"
#include "ui/FileDialogFit.h"

namespace talvane {
namespace {

TFolderDialogHook& Hook() {
    static TFolderDialogHook hook;
    return hook;
}

std::optional<std::string> AskWithQt(const std::string& title, const std::string& startHostFolder,
                                     bool /*newStyle*/) {
    // Made here rather than by QFileDialog::getExistingDirectory, so its
    // places list can be fitted to its entries.
    QFileDialog dialog(QApplication::activeWindow(), QString::fromStdString(title),
                       QString::fromStdString(startHostFolder));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    FitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

// The host folder the dialog opens in: the current text's folder, or its
// nearest existing parent when it does not exist (yet); empty when the
// text names no reachable place, leaving the choice to the dialog.
std::string StartFolder(const std::string& folderText) {
    const auto host = HostPath(folderText);
    if (!host) return {};
    std::error_code error;
    for (std::filesystem::path at(*host); !at.empty(); at = at.parent_path()) {
        if (std::filesystem::is_directory(at, error)) return at.string();
        if (at == at.parent_path()) break;
    }
    return {};
}

}  // namespace

bool SelectFolder(const std::string& title, std::string& folder, bool newStyle) {
    const TFolderDialogHook& hook = Hook();
    const std::string start = StartFolder(folder);
    const auto chosen = hook ? hook(title, start, newStyle) : AskWithQt(title, start, newStyle);
    if (!chosen || chosen->empty()) return false;

    std::string host = *chosen;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    const auto drivePath = DrivePath(host);
    folder = drivePath ? *drivePath : host;
    return true;
}

TFolderDialogHook SetFolderDialogHook(TFolderDialogHook hook) {
    return std::exchange(Hook(), std::move(hook));
}

}  // namespace talvane
