// The window host as the program runs it, with a real pairing record and the system clock,
// for tests that look at the screen. Usage: ui_overlay_host <folder> code|toast|hidden
//   code:   a phone asks for a code at start;
//   toast:  a phone asks for a code, then every phone is disconnected from the computer;
//   hidden: nothing happens (a start with --hidden).
// The log goes to <folder>/sorvanel.log.

#include "app/log.h"
#include "app/prefs.h"
#include "common/clock.h"
#include "control/control.h"
#include "control/pairing.h"
#include "ui/gui.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    using namespace sorvanel;
    if (argc != 3) {
        std::fputs("usage: ui_overlay_host <folder> code|toast|hidden\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string mode = argv[2];

    app::Log log(folder / "sorvanel.log", "\n");
    LogFn log_fn = [&log](const std::string& line) { log(line); };
    app::Prefs prefs(folder / "prefs.json");
    SystemClock clock;
    UiQueue gui;
    control::Control control(prefs, gui, clock, log_fn);
    control::Pairing pairing(control, gui, clock, log_fn);

    if (mode == "code" || mode == "toast")
        pairing.pair_start("ip:127.0.0.1");
    if (mode == "toast")
        control.disconnect_all();

    ui::gui({.gui = gui, .pairing = pairing, .log = log_fn}, 8765, false);
}
