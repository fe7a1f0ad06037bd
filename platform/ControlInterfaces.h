#pragma once
// The controls as the update run sees them. The window's real controls implement
// these; tests and the console stand-in have their own. Every call except the Tag
// accessors is made on the window thread.

#include "platform/Types.h"

#include <atomic>
#include <cstdint>

namespace platform {

class ILabel {
public:
    virtual ~ILabel() = default;
    virtual void SetCaption(const UnicodeString& caption) = 0;
    virtual UnicodeString Caption() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool Visible() const = 0;
    // The Tag is written by the run's thread with one atomic store and may be read
    // by the window thread at any time.
    void SetTag(int32_t tag) { tag_.store(tag); }
    int32_t Tag() const { return tag_.load(); }

private:
    std::atomic<int32_t> tag_{0};
};

class IProgressBar {
public:
    virtual ~IProgressBar() = default;
    virtual void SetPosition(int64_t position) = 0;
    virtual int64_t Position() const = 0;
    virtual void SetMax(int64_t max) = 0;
    virtual int64_t Max() const = 0;
};

class IButton {
public:
    virtual ~IButton() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
};

enum TBPFLAG { TBPF_NOPROGRESS = 0, TBPF_INDETERMINATE = 1, TBPF_NORMAL = 2, TBPF_ERROR = 4, TBPF_PAUSED = 8 };

// Taskbar progress of the application's button (always for the main window).
class ITaskbarList3 {
public:
    virtual ~ITaskbarList3() = default;
    virtual void SetProgressValue(uint64_t completed, uint64_t total) = 0;
    virtual void SetProgressState(TBPFLAG state) = 0;
};

} // namespace platform
