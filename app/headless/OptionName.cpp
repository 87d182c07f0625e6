/*
 * Cuts an argument at its first '=' ("--password=x" gives "--password") and makes that part
 * printable.
 */
#include "app/headless/OptionName.h"

#include "platform/PrintableText.h"

namespace talvane {

std::string OptionName(std::string_view argument) {
    return PrintableText(argument.substr(0, argument.find('=')));
}

}  // namespace talvane
