#pragma once
// One taskbar entry for a window and the windows it owns, and the title it shows.

#include "platform/Types.h"

namespace platform {

class TForm;

// Asks the window manager to leave an owned window off the taskbar and the pager, so
// that its owner's entry stands for both. Call after the window's native handle exists
// and before it is first shown; does nothing where the display is not X11.
void KeepOffTaskbar(TForm& window);

// The title of the taskbar entry as the update run sees it: a short note shown after
// the window's own title. Window thread only.
class ITaskbarTitle {
public:
    virtual ~ITaskbarTitle() = default;
    // An empty note shows the window's own title alone.
    virtual void SetNote(const UnicodeString& note) = 0;
};

// "Orvane — 3 min left": the title with its note after a dash.
UnicodeString TitleWithNote(const UnicodeString& title, const UnicodeString& note);

// The entry's title is its window's title: the taskbars of X11 desktops list the
// window by its name, and Windows' button carries the owner window's caption.
class TaskbarEntryTitle : public ITaskbarTitle {
public:
    // The window's title as it is now is the one restored by an empty note.
    explicit TaskbarEntryTitle(TForm& window);
    void SetNote(const UnicodeString& note) override;

private:
    TForm& window_;
    UnicodeString title_;
    UnicodeString note_;
};

} // namespace platform
