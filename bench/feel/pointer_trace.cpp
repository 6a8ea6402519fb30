// Records where the X pointer is, a thousand times a second, for the benchmark of feel: each time
// it has moved since the last look, one line "TIME X Y" on stdout, TIME being the wall clock in
// milliseconds with microseconds, the clock the browser's Date.now() reads, so finger and pointer
// share one time line. Polling, not events: the server's event times are whole milliseconds on a
// clock of its own. Says "ready" on stderr once it holds the display; ends on SIGTERM or SIGINT.
//
//   pointer_trace        (DISPLAY names the X server)
#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

volatile std::sig_atomic_t stopping = 0;

void stop(int) {
    stopping = 1;
}

double wall_ms() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

} // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "pointer_trace: no X display\n");
        return 1;
    }
    std::signal(SIGTERM, stop);
    std::signal(SIGINT, stop);
    const Window root = DefaultRootWindow(display);
    std::fprintf(stderr, "ready\n");
    int last_x = -1;
    int last_y = -1;
    const timespec period{0, 1000000};
    while (!stopping) {
        Window root_back = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        int wx = 0;
        int wy = 0;
        unsigned int mask = 0;
        if (XQueryPointer(display, root, &root_back, &child, &x, &y, &wx, &wy, &mask) &&
            (x != last_x || y != last_y)) {
            std::printf("%.3f %d %d\n", wall_ms(), x, y);
            std::fflush(stdout);
            last_x = x;
            last_y = y;
        }
        nanosleep(&period, nullptr);
    }
    XCloseDisplay(display);
    return 0;
}
