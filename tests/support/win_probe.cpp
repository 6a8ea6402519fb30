/*
 * Gives the Windows tests UTF-8/UTF-16 conversion, a polling wait, a probe window, a child process
 * with piped output, and shell commands run on the Wine host. A ProbeWindow's own thread creates
 * the window and pumps its messages, while the window procedure appends mouse events to a
 * mutex-guarded list. The constructor blocks until that thread has published its handles. Tests
 * then read or wait on the events, or send a private message so the window thread takes focus.
 * ChildProgram keeps raw pipe bytes in a buffer and cuts whole lines from it on demand.
 */
#include "support/win_probe.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sorvanel::testing {

namespace {

// Focus belongs to the window's own thread: the test asks that thread to take it.
constexpr UINT TAKE_FOCUS = WM_APP + 1;
constexpr int EDIT_ID = 7;

// The low word of the LPARAM holds x and the high word holds y. Casting each to short keeps
// positions left of or above the client area negative, so a low word of 0xFFF6 prints -10 rather
// than 65526.
std::string point_text(LPARAM l) {
    return std::to_string(static_cast<short>(LOWORD(l))) + "," +
           std::to_string(static_cast<short>(HIWORD(l)));
}

} // namespace

std::string utf8_of(const std::wstring& text) {
    // The first call, with no buffer, returns the needed byte count. The explicit length means no
    // terminator is counted, so the result holds exactly the text. An empty input gives size 0 and
    // an empty string.
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

std::wstring wide_of(const std::string& text) {
    // This uses the same two-pass sizing as utf8_of, counted in UTF-16 units. A character beyond
    // the BMP, such as the emoji in PROBE_TITLE, takes two units.
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
    return result;
}

bool under_wine() {
    // Only Wine's ntdll exports wine_get_version, so a found symbol means Wine.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    // done is tested before the clock, so a condition that already holds returns true even with a
    // zero deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

ProbeWindow::ProbeWindow(const std::wstring& title, RECT place) {
    // The thread captures this, so the object must outlive it. The destructor ensures that by
    // joining.
    thread_ = std::thread([this, title, place] { run(title, place); });
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups. window_ is read only after run has published
    // it, and it stays null if CreateWindowExW failed.
    changed_.wait(lock, [this] { return ready_; });
    if (!window_)
        throw std::runtime_error("probe window not created");
}

ProbeWindow::~ProbeWindow() {
    // WM_CLOSE leads through DefWindowProcW to WM_DESTROY, which posts the quit that ends run's
    // loop. Without it, join would wait forever.
    if (window_)
        PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
}

void ProbeWindow::run(std::wstring title, RECT place) {
    // The function-local static registers the class once per process, however many probes are
    // made, and its initialisation is thread-safe.
    static const ATOM window_class = [] {
        WNDCLASSW description{};
        description.style = CS_DBLCLKS;
        description.lpfnWndProc = procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        description.lpszClassName = L"SorvanelProbe";
        return RegisterClassW(&description);
    }();
    (void)window_class;
    HWND window =
        CreateWindowExW(0, L"SorvanelProbe", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                        place.left, place.top, place.right - place.left, place.bottom - place.top,
                        nullptr, nullptr, GetModuleHandleW(nullptr), this);
    RECT client{};
    GetClientRect(window, &client);
    // The edit fills the lower half: with a client area 400 tall it starts at y 200 and is 200
    // high. Mouse messages over the edit go to the edit itself, so only the upper half records
    // events.
    HWND edit =
        CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN, 0,
                        client.bottom / 2, client.right, client.bottom / 2, window,
                        reinterpret_cast<HMENU>(EDIT_ID), GetModuleHandleW(nullptr), nullptr);
    {
        // The handles and ready_ are set under the mutex before notifying, so the waiting
        // constructor sees all three together.
        std::lock_guard lock(mutex_);
        window_ = window;
        edit_ = edit;
        ready_ = true;
        changed_.notify_all();
    }
    MSG message;
    // GetMessageW returns -1 on error and 0 on quit, so > 0 stops on either.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK ProbeWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // The pointer stays null for messages before WM_NCCREATE. Those messages fall to the default
    // branch, which does not use it.
    auto* probe = reinterpret_cast<ProbeWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_LBUTTONDOWN:
        probe->record("down left " + point_text(l));
        return 0;
    case WM_LBUTTONUP:
        probe->record("up left " + point_text(l));
        return 0;
    case WM_LBUTTONDBLCLK:
        probe->record("dblclk left " + point_text(l));
        return 0;
    case WM_RBUTTONDOWN:
        probe->record("down right " + point_text(l));
        return 0;
    case WM_RBUTTONUP:
        probe->record("up right " + point_text(l));
        return 0;
    case WM_MBUTTONDOWN:
        probe->record("down middle " + point_text(l));
        return 0;
    case WM_MBUTTONUP:
        probe->record("up middle " + point_text(l));
        return 0;
    case WM_MOUSEMOVE:
        // MK_LBUTTON in wParam tells a drag from a plain move.
        probe->record((w & MK_LBUTTON ? "drag " : "hover ") + point_text(l));
        return 0;
    case WM_MOUSEWHEEL:
        // The delta is the signed high word of wParam, 120 per notch; toward the user it is
        // negative, as in "wheel -120".
        probe->record("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(w)));
        return 0;
    case WM_MOUSEHWHEEL:
        probe->record("hwheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(w)));
        return 0;
    case TAKE_FOCUS: {
        // A nonzero wParam picks the edit control. This runs on the window's thread because
        // SendMessageW from the test thread is delivered there, and SetFocus acts only on its
        // caller's thread.
        HWND target = w ? probe->edit_ : window;
        SetForegroundWindow(window);
        SetFocus(target);
        // The return is 1 only if both the foreground and the focus took.
        return GetForegroundWindow() == window && GetFocus() == target;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, w, l);
    }
}

void ProbeWindow::record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    // Each notify wakes wait_for_events so it can recount.
    changed_.notify_all();
}

std::vector<std::string> ProbeWindow::events() const {
    std::lock_guard lock(mutex_);
    // This returns a copy, so callers read it without holding the lock.
    return events_;
}

void ProbeWindow::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

bool ProbeWindow::wait_for_events(std::size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    // Events recorded before the call count too. At the deadline the predicate's last value is
    // returned.
    return changed_.wait_for(lock, deadline, [&] { return events_.size() >= count; });
}

std::wstring ProbeWindow::edit_text() const {
    int length = GetWindowTextLengthW(edit_);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    // The buffer has room for the terminator, then it is cut to the count GetWindowTextW actually
    // copied, which can be fewer if the text shrank between the two calls.
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit_, text.data(), length + 1)));
    return text;
}

bool ProbeWindow::focus(bool on_edit) {
    // SendMessageW blocks until the window thread's procedure has returned its answer.
    return SendMessageW(window_, TAKE_FOCUS, on_edit, 0) != 0;
}

ChildProgram::ChildProgram(const std::wstring& command_line) {
    // The pipe is inheritable so the child can receive the write end.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&output_, &write_end, &inherit, 0))
        throw std::runtime_error("pipe");
    // The read end is made non-inheritable, so the child gets only the write end.
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // CreateProcessW may write into its command-line buffer, so it is given a mutable copy.
    std::wstring line = command_line;
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &process_);
    // After the parent's write end is closed, the child holds the only writer. When the child
    // exits, the pipe breaks and read_line sees the end.
    CloseHandle(write_end);
    if (!started)
        throw std::runtime_error("cannot start " + utf8_of(command_line));
}

ChildProgram::~ChildProgram() {
    // A zero-timeout wait tells whether the child still runs; if so, it is killed with exit code
    // 1.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
    CloseHandle(output_);
}

std::optional<std::string> ChildProgram::read_line(std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
        // Whole lines already buffered are returned before the pipe is touched again.
        auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            // A CRLF end is cut to the bare line. For example, a buffer of "ready\r\nx" returns
            // "ready" and keeps "x".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        DWORD available = 0;
        // Peeking first keeps ReadFile from blocking past the deadline.
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr))
            return std::nullopt; // the program ended and its output is all read
        if (available == 0) {
            if (std::chrono::steady_clock::now() > until)
                return std::nullopt;
            Sleep(5);
            continue;
        }
        char chunk[512];
        DWORD got = 0;
        if (!ReadFile(output_, chunk, sizeof chunk, &got, nullptr) || got == 0)
            return std::nullopt;
        // A partial line stays in buffer_ until its newline arrives.
        buffer_.append(chunk, got);
    }
}

std::optional<DWORD> ChildProgram::wait_exit(std::chrono::milliseconds deadline) {
    // The deadline in milliseconds becomes the wait time. A timeout or a failed wait both give
    // nothing.
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(deadline.count())) !=
        WAIT_OBJECT_0)
        return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    return status;
}

std::string run_host_command(const std::string& command) {
    static std::atomic<int> runs = 0;
    // The process id and an atomic counter give each call its own file, even across concurrent
    // calls and test processes.
    std::string name = "/tmp/sorvanel-host-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(++runs);
    std::string line =
        "Z:\\bin\\sh -c \"" + command + " > " + name + ".part; mv " + name + ".part " + name + "\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring wide = wide_of(line);
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        throw std::runtime_error("cannot start " + line);
    // This is the same file, seen through the Z: drive that the shell path also goes through.
    std::wstring result_path = L"Z:" + wide_of(name);
    std::string output;
    // The check uses eventually's default deadline of 5 seconds.
    bool ended = eventually([&] {
        std::ifstream result(std::filesystem::path(result_path), std::ios::binary);
        if (!result)
            return false;
        output.assign(std::istreambuf_iterator<char>(result), {});
        return true;
    });
    // The file is removed whether or not it arrived in time.
    DeleteFileW(result_path.c_str());
    if (!ended)
        throw std::runtime_error("no end of " + command);
    return output;
}

POINT x_pointer() {
    std::string location = run_host_command("xdotool getmouselocation");
    // The point stays at -1,-1 when the text does not parse.
    POINT point{-1, -1};
    // xdotool prints fields like "x:640 y:480 screen:0 …", and only the first two are read.
    std::sscanf(location.c_str(), "x:%ld y:%ld", &point.x, &point.y);
    return point;
}

} // namespace sorvanel::testing
