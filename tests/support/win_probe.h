#pragma once

// Windows test helpers: a probe window that records what reaches it, a child program whose
// output is read line by line, and, under Wine, the host's own programs (xdotool) for what
// only the X display can tell or do. Windows only.

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sorvanel::testing {

using namespace std::chrono_literals;

// The title of the probe program's main window: accents, Greek and an emoji beyond the BMP.
inline const wchar_t* const PROBE_TITLE = L"Sonde \u00e9t\u00e9 \u0393 \U0001F600";
inline const char* const PROBE_TITLE_UTF8 = "Sonde été Γ 😀";

std::string utf8_of(const std::wstring& text);
std::wstring wide_of(const std::string& text);

// Whether this process runs under Wine rather than on Windows itself.
bool under_wine();

// Waits until done() holds, polling; whether it did before the deadline.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = 5s);

// A top-level window on a thread of its own, with a multi-line EDIT control filling its lower
// half, recording the mouse messages it receives as short texts in client coordinates:
//   "down left 150,100"  "up left 150,100"  "dblclk left 150,100"  "hover 200,120"
//   "drag 200,120" (a move with the left button held)
//   "wheel -120"  "hwheel 240"
class ProbeWindow {
public:
    ProbeWindow(const std::wstring& title, RECT place);
    ~ProbeWindow();
    ProbeWindow(const ProbeWindow&) = delete;
    ProbeWindow& operator=(const ProbeWindow&) = delete;

    HWND window() const { return window_; }
    HWND edit() const { return edit_; }
    std::vector<std::string> events() const;
    void clear_events();
    // Waits until the recorded events number at least count.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds deadline = 5s) const;
    std::wstring edit_text() const;
    // Brings the window to the front with the keyboard focus on it, or on its EDIT control.
    bool focus(bool on_edit);

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    void record(std::string event);
    void run(std::wstring title, RECT place);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
    bool ready_ = false;
    std::thread thread_;
};

// A program started with its standard output on a pipe; killed if still running at the end.
class ChildProgram {
public:
    explicit ChildProgram(const std::wstring& command_line);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // The next line of its output without the line end, or nothing after the deadline.
    std::optional<std::string> read_line(std::chrono::milliseconds deadline = 10s);
    // Its exit status once it has ended within the deadline.
    std::optional<DWORD> wait_exit(std::chrono::milliseconds deadline = 10s);
    DWORD process_id() const { return process_.dwProcessId; }

private:
    PROCESS_INFORMATION process_{};
    HANDLE output_ = nullptr;
    std::string buffer_;
};

// Runs a shell command of the host system under Wine and returns its output once it has ended.
// Wine starts a Unix program given its Z: path, but neither hands it a pipe nor lets anyone wait
// for it: the output goes through a file whose arrival marks the end.
std::string run_host_command(const std::string& command);

// The pointer's position on the X display, read with xdotool.
POINT x_pointer();

} // namespace sorvanel::testing
