// Who may read what the recorder writes: its account and that account's
// group, nobody else. Recordings, snapshots, I-frame captures, their
// folders, Config.ini and the rest are made with the ordinary modes
// (0666/0777 for open and mkdir) and the process's umask decides; the
// program tightens that umask at start so the "other" bits are always off.
// Users.ini is the owner's alone (0600) whatever the umask.
#pragma once

#include <sys/types.h>

namespace talvane {

// Adds 027 to the umask (a stricter one set by the user stays). Called at
// the start of main, before any thread exists: umask is process-wide.
void KeepNewFilesFromOthers();

// The mode open(..., 0666) would give a new file now: 0666 less the umask,
// for a file made another way (mkstemp's 0600, then fchmod). Read from
// /proc/self/status, since asking umask() changes it for every thread for a
// moment; 0600 when that cannot be read. Any thread.
mode_t PlainFileMode();

}  // namespace talvane
