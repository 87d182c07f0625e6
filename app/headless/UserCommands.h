// `talvane --user ...`: the network users of a machine without the dialog.
//
//   talvane --user add NAME [--channels 1,2,5|all] [--disabled]
//   talvane --user passwd NAME
//   talvane --user del NAME
//   talvane --user list
//
// A password is read from the terminal without echo (asked twice), or as
// one line from standard input when that is not a terminal, so scripts can
// pipe it in. It is never an argument (others could read it from the
// process list) and never printed; one shorter than 8 characters is
// refused. Users go to Users.ini beside the program
// (net/TUserStore.h). Called on the main thread before anything else runs;
// returns the process exit status (0 done, 1 refused, 2 bad usage).
#pragma once

namespace talvane {

int RunUserCommand(int argc, char** argv);

}  // namespace talvane
