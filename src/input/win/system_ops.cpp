#include "input/win/system_ops.h"

#include <windows.h>

#include <dwmapi.h>

namespace sorvanel::input::win {

namespace {

static_assert(sizeof(INPUT) == (sizeof(void*) == 8 ? 40 : 28), "INPUT as SendInput expects it");

HWND handle(WindowId window) {
    return reinterpret_cast<HWND>(static_cast<std::intptr_t>(window));
}

WindowId id_of(HWND window) {
    return static_cast<WindowId>(reinterpret_cast<std::intptr_t>(window));
}

std::string utf8(const wchar_t* text, int length) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    return result;
}

INPUT system_record(const InputRecord& record) {
    INPUT input{};
    input.type = record.type;
    if (record.type == MOUSE_RECORD) {
        input.mi.dx = record.dx;
        input.mi.dy = record.dy;
        input.mi.mouseData = record.mouse_data;
        input.mi.dwFlags = record.flags;
    } else {
        input.ki.wVk = record.vk;
        input.ki.wScan = record.scan;
        input.ki.dwFlags = record.flags;
    }
    return input;
}

// The hook procedure has no room for context: the one hook of the process finds it here.
MouseEventFn& hook_handler() {
    static MouseEventFn handler;
    return handler;
}

LRESULT CALLBACK mouse_hook(int code, WPARAM message, LPARAM event) {
    const auto* record = reinterpret_cast<const MSLLHOOKSTRUCT*>(event);
    hook_handler()(code, static_cast<std::uint32_t>(message), record ? record->flags : 0);
    return CallNextHookEx(nullptr, code, message, event);
}

BOOL CALLBACK collect_window(HWND window, LPARAM windows) {
    reinterpret_cast<std::vector<WindowId>*>(windows)->push_back(id_of(window));
    return TRUE;
}

} // namespace

void SystemOps::send_input(const std::vector<InputRecord>& records) {
    std::vector<INPUT> inputs;
    inputs.reserve(records.size());
    for (const InputRecord& record : records)
        inputs.push_back(system_record(record));
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::optional<Point> SystemOps::cursor_pos() {
    POINT point;
    if (!GetCursorPos(&point))
        return std::nullopt;
    return Point{point.x, point.y};
}

int SystemOps::system_metric(int index) {
    return GetSystemMetrics(index);
}

WindowId SystemOps::foreground_window() {
    return id_of(GetForegroundWindow());
}

std::vector<WindowId> SystemOps::top_level_windows() {
    std::vector<WindowId> windows;
    EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool SystemOps::is_window(WindowId window) {
    return IsWindow(handle(window));
}

bool SystemOps::is_window_visible(WindowId window) {
    return IsWindowVisible(handle(window));
}

WindowId SystemOps::owner(WindowId window) {
    return id_of(GetWindow(handle(window), GW_OWNER));
}

std::uint32_t SystemOps::extended_style(WindowId window) {
    return static_cast<std::uint32_t>(GetWindowLongW(handle(window), GWL_EXSTYLE));
}

std::uint32_t SystemOps::cloaked(WindowId window) {
    DWORD value = 0;
    DwmGetWindowAttribute(handle(window), DWMWA_CLOAKED, &value, sizeof value);
    return value;
}

int SystemOps::title_length(WindowId window) {
    return GetWindowTextLengthW(handle(window));
}

std::string SystemOps::title(WindowId window, int length) {
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(handle(window), buffer.data(), length + 1);
    return utf8(buffer.data(), got);
}

std::uint32_t SystemOps::window_process_id(WindowId window) {
    DWORD process = 0;
    GetWindowThreadProcessId(handle(window), &process);
    return process;
}

std::uint32_t SystemOps::window_thread_id(WindowId window) {
    return GetWindowThreadProcessId(handle(window), nullptr);
}

std::string SystemOps::process_image_path(std::uint32_t process_id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process)
        return "";
    wchar_t path[520];
    DWORD size = 520;
    bool read = QueryFullProcessImageNameW(process, 0, path, &size);
    CloseHandle(process);
    return read ? utf8(path, static_cast<int>(size)) : "";
}

bool SystemOps::is_iconic(WindowId window) {
    return IsIconic(handle(window));
}

void SystemOps::show_window(WindowId window, int command) {
    ShowWindow(handle(window), command);
}

std::uint32_t SystemOps::current_thread_id() {
    return GetCurrentThreadId();
}

bool SystemOps::attach_thread_input(std::uint32_t thread, std::uint32_t to, bool attach) {
    return AttachThreadInput(thread, to, attach);
}

void SystemOps::bring_window_to_top(WindowId window) {
    BringWindowToTop(handle(window));
}

bool SystemOps::set_foreground_window(WindowId window) {
    return SetForegroundWindow(handle(window));
}

void SystemOps::post_message(WindowId window, std::uint32_t message) {
    PostMessageW(handle(window), message, 0, 0);
}

bool SystemOps::install_mouse_hook(MouseEventFn on_event) {
    hook_handler() = std::move(on_event);
    return SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, GetModuleHandleW(nullptr), 0);
}

bool SystemOps::register_hotkey(int id, std::uint32_t modifiers, std::uint32_t vk) {
    return RegisterHotKey(nullptr, id, modifiers, vk);
}

int SystemOps::get_message(std::uint32_t& message) {
    MSG msg{};
    BOOL result = GetMessageW(&msg, nullptr, 0, 0);
    message = msg.message;
    return result;
}

} // namespace sorvanel::input::win
