// The second program of the Windows tests, started by them:
//   sorvanel_win_probe windows   top-level windows of every kind the window list must tell
//                                apart; prints "KIND HANDLE" for each, then runs until its
//                                main window is closed
//   sorvanel_win_probe watch     starts the input watch and prints its first log line

#include "input/win/system_ops.h"
#include "input/win/win_backend.h"
#include "support/win_probe.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace sorvanel;

LRESULT CALLBACK quit_on_destroy(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, w, l);
}

HWND make_window(const wchar_t* title, DWORD style, DWORD extended, HWND owner, int x) {
    return CreateWindowExW(extended, L"SorvanelProbeMain", title, style, x, 400, 200, 150, owner,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

void say(const char* kind, HWND window) {
    std::printf("%s %lld\n", kind, static_cast<long long>(reinterpret_cast<INT_PTR>(window)));
    std::fflush(stdout);
}

int windows() {
    WNDCLASSW description{};
    description.lpfnWndProc = quit_on_destroy;
    description.hInstance = GetModuleHandleW(nullptr);
    description.lpszClassName = L"SorvanelProbeMain";
    RegisterClassW(&description);
    DWORD shown = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    HWND main = make_window(testing::PROBE_TITLE, shown, 0, nullptr, 20);
    say("main", main);
    say("hidden", make_window(L"Cach\u00e9e", WS_OVERLAPPEDWINDOW, 0, nullptr, 240));
    say("tool", make_window(L"Palette", shown, WS_EX_TOOLWINDOW, nullptr, 460));
    say("owned", make_window(L"Enregistrer sous", shown, 0, main, 680));
    say("untitled", make_window(L"", shown, 0, nullptr, 900));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

int watch() {
    input::win::WinBackend backend(std::make_shared<input::win::SystemOps>());
    HANDLE logged = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    backend.watch([] {}, [] {},
                  [logged](const std::string& line) {
                      std::printf("%s\n", line.c_str());
                      std::fflush(stdout);
                      SetEvent(logged);
                  });
    return WaitForSingleObject(logged, 10000) == WAIT_OBJECT_0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "windows") == 0)
        return windows();
    if (argc == 2 && std::strcmp(argv[1], "watch") == 0)
        return watch();
    std::fprintf(stderr, "usage: sorvanel_win_probe windows|watch\n");
    return 2;
}
