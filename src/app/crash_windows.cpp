#include "app/crash_frames.h"
#include "app/wide_text.h"

#include <cstdio>

namespace sorvanel::app {

namespace {

void (*fault_report)(const std::string&) = nullptr;

const char* fault_name(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_STACK_OVERFLOW:
        return "EXCEPTION_STACK_OVERFLOW";
    default:
        return "exception";
    }
}

LONG WINAPI on_unhandled(EXCEPTION_POINTERS* fault) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX",
                  static_cast<unsigned long>(fault->ExceptionRecord->ExceptionCode));
    fault_report(std::string("exception ") + fault_name(fault->ExceptionRecord->ExceptionCode) +
                 " : " + code);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

int capture_stack(void** frames, int max) {
    return CaptureStackBackTrace(0, static_cast<DWORD>(max), frames, nullptr);
}

void report_fatal_faults(void (*report)(const std::string& failure)) {
    fault_report = report;
    SetUnhandledExceptionFilter(on_unhandled);
}

// The program carries no symbol table the system reads: a frame is its module and the offset
// into it, which the build's own debug information turns back into a line
// (addr2line -e Sorvanel.exe).
std::string symbol_frame_name(void* return_address) {
    const char* inside = static_cast<const char*>(return_address) - 1;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(inside), &module))
        return "?";
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%llx",
                  static_cast<unsigned long long>(inside - reinterpret_cast<const char*>(module)));
    return offset + std::string(" (") + narrow(path) + ")";
}

std::vector<std::string> describe_frames(void* const* return_addresses, int count) {
    std::vector<std::string> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(symbol_frame_name(return_addresses[i]));
    return frames;
}

} // namespace sorvanel::app
