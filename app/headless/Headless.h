// Recording without a window.
//
// `talvane --headless` (or talvane on a machine with no display) runs the
// same start-up, channel table, recording, watchdog and disk cleanup as the
// window, starts every opened channel as "全部开启" does (a channel with a
// schedule follows its periods instead), prints one status
// line per channel every few seconds, and on Ctrl-C or SIGTERM finishes
// every file with its end mark and exits 0. Messages the window would show
// in boxes go to standard error with their exact text.
#pragma once

namespace talvane {

// Options (our own, never Qt's):
//   --headless             (accepted and ignored here)
//   --status-seconds=N     seconds between status reports (default 5)
//   --run-seconds=N        stop by itself after N seconds (default: run
//                          until a signal)
//   --no-record            start the boards but do not start recording
// Returns the process exit code.
int RunHeadless(int argc, char** argv);

}  // namespace talvane
