// Text from outside (a user name typed at a log-in, a digest name, a path
// asked for) made safe to print in a log line or an event: control
// characters, the C1 controls a terminal also obeys, DEL and bytes that are
// not UTF-8 are written as \xNN, and a backslash as \\, so one line stays
// one line, nothing reaches the terminal as a command, and the escape
// cannot be forged. Printable UTF-8 (Chinese names too) passes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace talvane {

std::string PrintableText(std::string_view text);

// The same, but a backslash stays as it is: for a line's last guard over
// text whose outside parts were made printable where they came in, so an
// escape made there is not escaped twice. The line still cannot be split or
// reach a terminal as a command.
std::string PrintableLine(std::string_view text);

}  // namespace talvane
