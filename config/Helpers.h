// Date, path, disk-space and folder-delete helpers shared by the recorder,
// the cleanup worker, the main window and the settings dialog.
//
// They keep no state of their own and may be called from any thread (the
// stream callback, cleanup workers, the UI thread). Paths are Windows-form
// or host paths, mapped by platform/DriveMap.h. None of them shows a message
// or throws. The folder picker lives in ui/SelectFolder.h (it needs Qt).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace talvane {

// The local date and time now, formatted by code:
//   0 "yyyymmdd"             (day folders)
//   1 "yyyymmddhhnnss"       (time stamps in file names)
//   2 "yyyy-mm-dd hh:nn:ss"  (the main window's clock)
//   3 "yyyy-mm-dd"
// Any other code gives an empty text.
std::string DateText(int32_t code);
// The same for a given broken-down local time (tm_year from 1900, tm_mon 0..11).
std::string DateTextAt(int32_t code, const std::tm& when);

// Trims every leading and trailing byte of code 32 or less; an empty result
// stays empty; otherwise a '\' is appended unless the text already ends in
// one. Texts are UTF-8, where no multi-byte character contains 0x5C, so the
// last byte being 0x5C always means a real backslash.
std::string PathWithSlash(const std::string& text);

// Space of a drive (letter A..Z either case; 0 = the current folder's file
// system). False when the letter is not mapped or the query fails; the out
// values are meaningful only on true.
bool GetDriveSpace(char letter, uint64_t& totalBytes, uint64_t& freeBytes);

// Free megabytes (1,048,576 bytes, truncated) of a drive, or -1 when the
// query fails. Values beyond INT32_MAX are clamped to INT32_MAX.
int32_t DriveFreeMB(char letter);

// Deletes the contents of a folder, and the folder itself when
// removeFolder is set; with keepFiles set no file is deleted and only
// sub-folders that end up empty go. Sub-folders are always removed (when
// they can be), whatever removeFolder says. Hidden entries (names starting
// with '.') are included; every entry first gets its owner write bit
// ("attributes to normal"), failures ignored.
//
// The result reports only the last step taken: true at the start; each
// sub-folder's own DeleteTree result and each file deletion's success
// replace it in turn; with removeFolder set, the removal of the folder
// itself decides. A path that is not an existing folder gives true.
//
// Safety: symbolic links are removed as links, never followed, so a link
// inside the tree cannot lead the delete outside it. A regular file that
// another handle holds locked (an open recording file, see NativeFile.h) is
// left in place and counts as a failed deletion, as an open file cannot be
// deleted on Windows either.
bool DeleteTree(const std::string& path, bool removeFolder, bool keepFiles);

}  // namespace talvane
