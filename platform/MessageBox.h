#pragma once
// Message boxes without owner window. From any thread a box blocks only the
// calling thread; the window thread keeps running. The shown handler is
// pluggable: a real dialog in the program, the console in tools, a recorder in tests.

#include "platform/Types.h"

#include <functional>
#include <mutex>
#include <vector>

namespace platform {

enum MessageBoxFlags : unsigned {
    MB_OK = 0x00,
    MB_ICONERROR = 0x10,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};
constexpr int IDOK = 1;

using MessageBoxHandler = std::function<int(const UnicodeString& text, const UnicodeString& caption, unsigned flags)>;

int MessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags);

// Installs a handler; returns the previous one. An empty handler restores the default
// (the console form below).
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Prints "caption: text" to standard error and answers OK without waiting.
int ConsoleMessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags);

struct RecordedBox {
    UnicodeString text;
    UnicodeString caption;
    unsigned flags;
};

// Records every box shown while it lives (from any thread) and answers OK.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    std::vector<RecordedBox> Boxes() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedBox> boxes_;
    MessageBoxHandler previous_;
};

} // namespace platform
