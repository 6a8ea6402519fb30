#include "ui/gui.h"

#include <QApplication>

#include <cstdlib>

namespace sorvanel::ui {

void gui(const GuiParts& parts, int port, bool show_welcome) {
    // The toolkit keeps references to these for the life of the application object.
    static int argc = 1;
    static char program[] = "sorvanel";
    static char* argv[] = {program, nullptr};
    QApplication application(argc, argv);
    // The program lives in the background: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    WindowHost host(parts.gui, parts.pairing, parts.log, port, parts.end_process);
    if (parts.add_windows)
        parts.add_windows(host);
    host.start(show_welcome);
    const int status = QApplication::exec();
    // Only the toolkit losing its display ends the loop; the program cannot go on without it.
    std::_Exit(status);
}

} // namespace sorvanel::ui
