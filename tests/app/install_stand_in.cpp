// Stands in for the program where the installation tests start one: the installed copy, or
// PowerShell. Appends what it was given to the UTF-8 file named by SORVANEL_STAND_IN_REPORT, one
// fact a line ("pid=", "exe=", one "arg=" per argument, "VLNK=" and "VEXE=" when set), then sleeps
// for SORVANEL_STAND_IN_SLEEP milliseconds when that is set and writes "woke". Windows only.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768];
    DWORD size = GetEnvironmentVariableW(name, value, 32768);
    return size == 0 || size >= 32768 ? std::wstring() : std::wstring(value, size);
}

void report(const std::string& line) {
    FILE* out = _wfopen(variable(L"SORVANEL_STAND_IN_REPORT").c_str(), L"ab");
    if (!out)
        return;
    std::fputs((line + "\n").c_str(), out);
    std::fclose(out);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    report("pid=" + std::to_string(GetCurrentProcessId()));
    wchar_t path[MAX_PATH];
    report("exe=" + utf8(std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH))));
    for (int i = 1; i < argc; ++i)
        report("arg=" + utf8(argv[i]));
    for (const wchar_t* name : {L"VLNK", L"VEXE"})
        if (std::wstring value = variable(name); !value.empty())
            report(utf8(name) + "=" + utf8(value));
    if (std::wstring sleep = variable(L"SORVANEL_STAND_IN_SLEEP"); !sleep.empty()) {
        Sleep(static_cast<DWORD>(std::stoul(sleep)));
        report("woke");
    }
    return 0;
}
