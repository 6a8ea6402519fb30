#include "ui/dark_titlebar_win.h"

#include <windows.h>

namespace sorvanel::ui {

namespace {

// Reached by name so that the program still starts where dwmapi lacks the function.
using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

constexpr DWORD IMMERSIVE_DARK_MODE = 20;

} // namespace

void set_dark_titlebar(std::uintptr_t native_handle) {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    if (!dwm)
        return;
    // Through the function type that stands for any, as the looked-up address has no type.
    auto set_attribute = reinterpret_cast<SetWindowAttribute>(
        reinterpret_cast<void (*)()>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
    if (set_attribute) {
        // Qt's top-level native handle is the outer frame itself: no wrapping parent to climb.
        const BOOL on = TRUE;
        set_attribute(reinterpret_cast<HWND>(native_handle), IMMERSIVE_DARK_MODE, &on, sizeof on);
    }
    FreeLibrary(dwm);
}

} // namespace sorvanel::ui
