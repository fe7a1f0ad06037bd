#include "platform/TaskbarEntry.h"

#include "platform/graphics/Forms.h"

namespace platform {

UnicodeString TitleWithNote(const UnicodeString& title, const UnicodeString& note)
{
    return note.empty() ? title : title + u" \u2014 " + note;
}

TaskbarEntryTitle::TaskbarEntryTitle(TForm& window) : window_(window), title_(window.Caption()) {}

void TaskbarEntryTitle::SetNote(const UnicodeString& note)
{
    // The window manager is told only of a change: a taskbar redraws its entry on each.
    if (note == note_)
        return;
    note_ = note;
    window_.SetCaption(TitleWithNote(title_, note_));
}

} // namespace platform
