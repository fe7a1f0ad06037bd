/*
 * Turns errors into message boxes, and failed checks into an exception or the end of the process.
 * An Exception keeps its text twice: as given for the box, in UTF-8 for what().
 */
#include "platform/Exception.h"

#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace platform {

// utf8_ is built from message_, not from the emptied parameter, so message_ must stay declared
// before it.
Exception::Exception(UnicodeString message) : message_(std::move(message)), utf8_(ToUtf8(message_)) {}

void ShowException(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        MessageBox(own->Message(), kApplicationTitle, MB_ICONERROR);
    else
        MessageBox(FromSystemCodePage(error.what()), kApplicationTitle, MB_ICONERROR);
}

void ShowCurrentException()
{
    try {
        // Outside a catch block this would call std::terminate.
        throw;
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(Exception(u""));
    }
}

namespace {
UnicodeString AssertionText(const char* check, const char* unit, int line)
{
    return FromUtf8(check) + u" (" + FromUtf8(unit) + u", line " + ToUnicode(line) + u")";
}
}

void Assert(bool condition, const char* check, const char* unit, int line)
{
    if (!condition)
        throw EAssertionFailed(AssertionText(check, unit, line));
}

void AssertionFatal(const char* check, const char* unit, int line)
{
    MessageBox(AssertionText(check, unit, line), u"Assertion failure", MB_ICONERROR);
    ExitProcess(3);
}

} // namespace platform
