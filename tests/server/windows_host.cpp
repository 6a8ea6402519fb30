// The local server as the program wires it, built for Windows and run under Wine, so that a
// client on the Linux side of the loopback meets it over Winsock (windows_loopback_test.py).
// One line on the standard output for what the window thread and the input backend would get:
// the client reads the pairing code as the overlay would show it.

#include "common/files.h"
#include "server_world.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main() {
    using namespace sorvanel;
    auto& world = testing::ServerWorld::start();
    testing::write_file(world.home / "web" / "index.html",
                        "<!doctype html><title>Sorvanel</title>");
    testing::write_file(world.home / "web" / utf8_path("é") / "page.html", "accent");
    say("port " + std::to_string(world.port()));
    for (;;) {
        for (const UiCommand& command : world.gui.take_all())
            say("gui " + command.command + " " + command.argument.dump());
        for (const std::string& call : world.input.take_calls())
            say("input " + call);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
