// Internal consistency checks that must never fail in normal operation.
//
// A failed check throws TAssertionFailure. Nothing may throw across the
// board library's C ABI, so whoever calls checked code from a board thread
// (the stream callback) catches it there; the text names the unit and line.
#pragma once

#include <stdexcept>
#include <string>

namespace talvane {

class TAssertionFailure : public std::logic_error {
public:
    // what() reads "Assertion failure (<unit>, line <line>): <condition>".
    TAssertionFailure(const char* unit, int line, const char* condition)
        : std::logic_error(std::string("Assertion failure (") + unit + ", line " +
                           std::to_string(line) + "): " + condition) {}
};

}  // namespace talvane

// TALVANE_CHECK(unit, condition): throws TAssertionFailure naming `unit`
// (e.g. "Unit/AlarmFile") when condition is false. Always on, also in
// release builds: the checks guard memory, not just debugging.
#define TALVANE_CHECK(unit, condition)                                        \
    do {                                                                      \
        if (!(condition)) throw ::talvane::TAssertionFailure(unit, __LINE__, #condition); \
    } while (false)
