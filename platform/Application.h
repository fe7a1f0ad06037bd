#pragma once
// The application object of a program with windows: its message loop, the screen,
// its icon and the fonts it brings along.

#include "platform/Thread.h"
#include "platform/graphics/Graphics.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

// Call before the application exists, where an embedded web engine will draw: all
// windows then share one graphics context.
void ShareGraphicsContexts();

// The program's one application. The id is the windows' class and the name of the
// applications-menu entry, whatever the executable is called. It serves the window
// thread, message boxes and termination requests (platform/qt/QtPlatform.h) while it lives.
class TApplication {
public:
    TApplication(int& argc, char** argv, const std::string& id);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // Runs the message loop until QuitMessageLoop.
    void Run();
    // No display: nobody can see a window or answer a dialog.
    bool Headless() const;

private:
    struct Data;
    std::unique_ptr<Data> data_;
};

// Ends the message loop once the current message has been handled.
void QuitMessageLoop();
// From any thread: ends the message loop after the delay.
void QuitMessageLoopAfter(std::chrono::milliseconds delay);

// The primary screen's area for windows (without panels and docks); empty without a screen.
TRect WorkArea();

// The icon every window shows, from PNG (or another common image format) bytes;
// false when they are no image.
bool SetApplicationIcon(std::span<const uint8_t> image);

// Makes a font held in memory available to the application's windows; false when it
// cannot be installed.
bool AddFontFromMemory(std::span<const uint8_t> font);

// Waits for a thread while the window thread keeps serving its handoffs.
void WaitForThreadServingWindow(TThread& thread);

} // namespace platform
