#pragma once
// The framework's general exception class and the application's standard error report.

#include "platform/Types.h"

#include <exception>
#include <string>

namespace platform {

class Exception : public std::exception {
public:
    explicit Exception(UnicodeString message);
    const UnicodeString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    UnicodeString message_;
    std::string utf8_;
};

// Raised by Assert: the message names the check, the source unit and the line.
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// The title of the standard error report's box.
inline constexpr char16_t kApplicationTitle[] = u"Orvane";

// The standard error report: a box with the error's message, the application's
// title as caption and the error icon. Other exceptions show with their what().
void ShowException(const std::exception& error);
// Shows whatever is being handled now; call only inside a catch block.
void ShowCurrentException();

// Raises EAssertionFailed unless the condition holds.
void Assert(bool condition, const char* check, const char* unit, int line);

// For checks that ordinary input cannot reach: shows the assertion message and
// ends the process.
[[noreturn]] void AssertionFatal(const char* check, const char* unit, int line);

} // namespace platform
