#include "platform/TaskbarEntry.h"

#include "platform/qt/Native.h"
#include "platform/qt/X11.h"

namespace platform {

void KeepOffTaskbar(TForm& form)
{
    QWidget& window = qt::WidgetOf(form);
    xcb_connection_t* connection = qt::XConnection();
    if (!connection)
        return;
    // Before the first map the window's state is ours to set; the toolkit adds its own
    // states to these rather than replacing them.
    const xcb_atom_t states[] = {qt::Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 qt::Atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, static_cast<xcb_window_t>(window.winId()),
                        qt::Atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 2, states);
    xcb_flush(connection);
}

} // namespace platform
