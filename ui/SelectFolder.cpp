#include "ui/SelectFolder.h"

namespace talvane {

bool SelectFolder(const std::string&, std::string&, bool) { return false; }
TFolderDialogHook SetFolderDialogHook(TFolderDialogHook hook) { return hook; }

}  // namespace talvane
