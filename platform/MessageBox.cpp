/*
 * Passes a message box to the installed handler, or to standard error when none is set. One mutex
 * guards the handler; a recorder swaps itself in and later puts back the one it displaced.
 */
#include "platform/MessageBox.h"

#include "platform/Text.h"

#include <cstdio>

namespace platform {

namespace {
std::mutex gHandlerMutex;
MessageBoxHandler gHandler;
}

int ConsoleMessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned)
{
    const std::string line = ToUtf8(caption) + ": " + ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return IDOK;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard lock(gHandlerMutex);
    // After the swap the parameter holds the old handler.
    std::swap(gHandler, handler);
    return handler;
}

int MessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags)
{
    MessageBoxHandler handler;
    {
        // Copied so that the lock is free during the call: a handler may wait long or install
        // another without deadlock.
        std::lock_guard lock(gHandlerMutex);
        handler = gHandler;
    }
    return handler ? handler(text, caption, flags) : ConsoleMessageBox(text, caption, flags);
}

MessageBoxRecorder::MessageBoxRecorder()
{
    previous_ = SetMessageBoxHandler([this](const UnicodeString& text, const UnicodeString& caption, unsigned flags) {
        std::lock_guard lock(mutex_);
        boxes_.push_back({text, caption, flags});
        return IDOK;
    });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    // Nested recorders must end in reverse order of creation, or a dead one's handler is
    // reinstalled.
    SetMessageBoxHandler(previous_);
}

std::vector<RecordedBox> MessageBoxRecorder::Boxes() const
{
    std::lock_guard lock(mutex_);
    return boxes_;
}

size_t MessageBoxRecorder::Count() const
{
    std::lock_guard lock(mutex_);
    return boxes_.size();
}

void MessageBoxRecorder::Clear()
{
    std::lock_guard lock(mutex_);
    boxes_.clear();
}

} // namespace platform
