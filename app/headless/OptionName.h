// An option of the command line as an error line may show it: its name
// only, up to any '=', never the value (`--password=…` typed by mistake
// must not reach a terminal or a log), made printable.
#pragma once

#include <string>
#include <string_view>

namespace talvane {

std::string OptionName(std::string_view argument);

}  // namespace talvane
