// The folder picker of the settings dialog.
//
// Shows a folder dialog titled `title`, starting in `folder` (a Windows-form
// path such as "D:\CaptureImage", mapped to its host folder; a folder that
// does not exist starts the dialog at its nearest existing parent). When the
// user confirms, `folder` becomes the chosen folder: as a drive path
// ("E:\Bilder") when it lies inside a mapped drive folder, else as the host
// path; no trailing separator except on a drive's own folder ("E:\").
// Cancelled: `folder` is unchanged and the result is false.
//
// UI thread only. `newStyle` asks for the dialog that can create folders;
// both kinds here offer it, so it only reaches the dialog hook.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace talvane {

bool SelectFolder(const std::string& title, std::string& folder, bool newStyle);

// What actually asks the user: given the title, the host folder to start in
// and the new-style flag, returns the chosen host folder or nothing on
// cancel. The default is QFileDialog::getExistingDirectory owned by the
// active window. Tests install a scripted one; an empty function restores
// the default. Returns the previous hook.
using TFolderDialogHook =
    std::function<std::optional<std::string>(const std::string& title,
                                             const std::string& startHostFolder, bool newStyle)>;
TFolderDialogHook SetFolderDialogHook(TFolderDialogHook hook);

}  // namespace talvane
