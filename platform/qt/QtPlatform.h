#pragma once
// The platform layer over a running QApplication: Qt's event loop as the window
// thread, message boxes as dialogs that block only the calling thread, and the
// application's request to end its main loop.

#include "platform/Application.h"
#include "platform/Thread.h"
#include "platform/Types.h"

#include <QString>

namespace platform {

class QtWindowThread : public WindowThread {
public:
    bool IsCurrent() const override;
    void RunBlocking(const std::function<void()>& routine) override;
    void Post(std::function<void()> routine) override;
};

// A dialog without owner window; from another thread it is shown on the window thread
// while the caller waits.
int QtMessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags);

// Installs the three above; call once after the QApplication exists.
void InstallQtPlatform();

QString ToQString(const UnicodeString& text);
UnicodeString FromQString(const QString& text);

} // namespace platform
