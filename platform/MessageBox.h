// Modal message boxes, the program's only way to tell the user something.
//
// The core calls PlatformMessageBox; what shows the box is installed by the
// program: the Qt window installs a QMessageBox handler, headless mode and
// tests keep the default (standard error) or install a scripted answer.
#pragma once

#include <functional>
#include <string>

namespace talvane {

enum class TMessageIcon { Error, Information, Warning, Question };
enum class TMessageButtons { Ok, YesNo };
enum class TMessageAnswer { Ok, Yes, No };

struct TMessage {
    std::string Text;     // UTF-8, exactly as the user is to read it
    std::string Caption;  // "错误", "提示", "警告"
    TMessageIcon Icon = TMessageIcon::Information;
    TMessageButtons Buttons = TMessageButtons::Ok;
};

using TMessageBoxHandler = std::function<TMessageAnswer(const TMessage&)>;

// Shows the message and returns the user's answer. Thread-safe: the handler
// is called on the calling thread; a Qt handler hops to the UI thread itself.
TMessageAnswer PlatformMessageBox(const TMessage& message);

// Replaces the handler; an empty handler restores the default, which writes
// "caption: text" to standard error and answers Ok / Yes. Returns the old one.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

}  // namespace talvane
