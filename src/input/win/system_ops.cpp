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

class SystemOps final : public WinOps {
public:
    void send_input(const std::vector<InputRecord>& records) override {
        std::vector<INPUT> inputs;
        inputs.reserve(records.size());
        for (const InputRecord& record : records)
            inputs.push_back(system_record(record));
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }
    std::optional<Point> cursor_pos() override {
        POINT point;
        if (!GetCursorPos(&point))
            return std::nullopt;
        return Point{point.x, point.y};
    }
    int system_metric(int index) override { return GetSystemMetrics(index); }

    WindowId foreground_window() override { return id_of(GetForegroundWindow()); }
    std::vector<WindowId> top_level_windows() override {
        std::vector<WindowId> windows;
        EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
        return windows;
    }
    bool is_window(WindowId window) override { return IsWindow(handle(window)); }
    bool is_window_visible(WindowId window) override { return IsWindowVisible(handle(window)); }
    WindowId owner(WindowId window) override { return id_of(GetWindow(handle(window), GW_OWNER)); }
    std::uint32_t extended_style(WindowId window) override {
        return static_cast<std::uint32_t>(GetWindowLongW(handle(window), GWL_EXSTYLE));
    }
    std::uint32_t cloaked(WindowId window) override {
        DWORD value = 0;
        DwmGetWindowAttribute(handle(window), DWMWA_CLOAKED, &value, sizeof value);
        return value;
    }
    int title_length(WindowId window) override { return GetWindowTextLengthW(handle(window)); }
    std::string title(WindowId window, int length) override {
        std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
        int got = GetWindowTextW(handle(window), buffer.data(), length + 1);
        return utf8(buffer.data(), got);
    }
    std::uint32_t window_process_id(WindowId window) override {
        DWORD process = 0;
        GetWindowThreadProcessId(handle(window), &process);
        return process;
    }
    std::uint32_t window_thread_id(WindowId window) override {
        return GetWindowThreadProcessId(handle(window), nullptr);
    }
    std::string process_image_path(std::uint32_t process_id) override {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
        if (!process)
            return "";
        wchar_t path[520];
        DWORD size = 520;
        bool read = QueryFullProcessImageNameW(process, 0, path, &size);
        CloseHandle(process);
        return read ? utf8(path, static_cast<int>(size)) : "";
    }
    bool is_iconic(WindowId window) override { return IsIconic(handle(window)); }
    void show_window(WindowId window, int command) override { ShowWindow(handle(window), command); }
    std::uint32_t current_thread_id() override { return GetCurrentThreadId(); }
    bool attach_thread_input(std::uint32_t thread, std::uint32_t to, bool attach) override {
        return AttachThreadInput(thread, to, attach);
    }
    void bring_window_to_top(WindowId window) override { BringWindowToTop(handle(window)); }
    bool set_foreground_window(WindowId window) override {
        return SetForegroundWindow(handle(window));
    }
    void post_message(WindowId window, std::uint32_t message) override {
        PostMessageW(handle(window), message, 0, 0);
    }

    bool install_mouse_hook(MouseEventFn on_event) override {
        hook_handler() = std::move(on_event);
        return SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, GetModuleHandleW(nullptr), 0);
    }
    bool register_hotkey(int id, std::uint32_t modifiers, std::uint32_t vk) override {
        return RegisterHotKey(nullptr, id, modifiers, vk);
    }
    int get_message(std::uint32_t& message) override {
        MSG msg{};
        BOOL result = GetMessageW(&msg, nullptr, 0, 0);
        message = msg.message;
        return result;
    }
};

} // namespace

std::shared_ptr<WinOps> system_ops() {
    return std::make_shared<SystemOps>();
}

} // namespace sorvanel::input::win
