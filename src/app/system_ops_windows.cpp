// The registry and processes of Windows, kept thin: every decision about them is the installer's.

#include "app/disk_files.h"
#include "app/loopback.h"
#include "app/system_ops.h"
#include "app/wide_text.h"
#include "common/errors.h"

#include <windows.h>

#include <cwctype>
#include <vector>

namespace sorvanel::app {

namespace {

Error failure(const std::string& what, DWORD code) {
    return Error(ErrorKind::OS, what + " (code " + std::to_string(code) + ")");
}

// A key of the current user's hive, opened or created for setting values, closed on scope exit.
class WritableKey {
public:
    explicit WritableKey(const std::string& key) {
        LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, nullptr, 0,
                                         KEY_SET_VALUE, nullptr, &handle_, nullptr);
        if (status != ERROR_SUCCESS)
            throw failure("cle " + key + " inaccessible", static_cast<DWORD>(status));
    }
    ~WritableKey() { RegCloseKey(handle_); }
    WritableKey(const WritableKey&) = delete;
    WritableKey& operator=(const WritableKey&) = delete;

    void set(const std::string& name, DWORD type, const void* data, DWORD size) {
        LSTATUS status = RegSetValueExW(handle_, wide(name).c_str(), 0, type,
                                        static_cast<const BYTE*>(data), size);
        if (status != ERROR_SUCCESS)
            throw failure("valeur " + name + " refusee", static_cast<DWORD>(status));
    }
    HKEY handle() const { return handle_; }

private:
    HKEY handle_ = nullptr;
};

class WindowsRegistry final : public Registry {
public:
    std::optional<std::string> text(const std::string& key, const std::string& name) override {
        const std::wstring wkey = wide(key), wname = wide(name);
        DWORD bytes = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), RRF_RT_REG_SZ, nullptr,
                         nullptr, &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        if (RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), wname.c_str(), RRF_RT_REG_SZ, nullptr,
                         value.data(), &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        value.resize(wcslen(value.c_str()));
        return narrow(value);
    }

    void set_text(const std::string& key, const std::string& name,
                  const std::string& value) override {
        const std::wstring data = wide(value);
        WritableKey(key).set(name, REG_SZ, data.c_str(),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }

    void set_number(const std::string& key, const std::string& name, std::uint32_t value) override {
        DWORD data = value;
        WritableKey(key).set(name, REG_DWORD, &data, sizeof data);
    }

    void remove_value(const std::string& key, const std::string& name) override {
        WritableKey open(key);
        LSTATUS status = RegDeleteValueW(open.handle(), wide(name).c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            throw failure("valeur " + name + " non supprimee", static_cast<DWORD>(status));
    }

    void remove_key(const std::string& key) override {
        LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, wide(key).c_str());
        if (status != ERROR_SUCCESS)
            throw failure("cle " + key + " non supprimee", static_cast<DWORD>(status));
    }
};

// This process's environment with `extra` replacing or adding variables, as the block that
// CreateProcessW takes.
std::wstring environment_block(const Environment& extra) {
    auto same_name = [](const std::wstring& entry, const std::wstring& name) {
        if (entry.size() <= name.size() || entry[name.size()] != L'=')
            return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (std::towupper(entry[i]) != std::towupper(name[i]))
                return false;
        return true;
    };
    std::wstring block;
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) {
            bool replaced = false;
            for (const auto& [name, value] : extra)
                replaced |= same_name(entry, wide(name));
            if (!replaced)
                block.append(entry).push_back(L'\0');
        }
        FreeEnvironmentStringsW(strings);
    }
    for (const auto& [name, value] : extra)
        block.append(wide(name + "=" + value)).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// A working folder is held open for as long as the process lives. Children work in the
// system's folder, never in ours: the delayed deletion's shell, started by a copy that works in
// the install folder (as its Start menu shortcut has it), could not remove that folder otherwise.
std::wstring neutral_folder() {
    wchar_t folder[MAX_PATH];
    UINT size = GetSystemDirectoryW(folder, MAX_PATH);
    return size == 0 || size >= MAX_PATH ? std::wstring() : std::wstring(folder, size);
}

PROCESS_INFORMATION create(const std::string& command_line, const Environment& extra) {
    std::wstring line = wide(command_line);
    std::wstring block = environment_block(extra);
    const std::wstring folder = neutral_folder();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        throw failure("lancement impossible : " + command_line, GetLastError());
    return process;
}

class WindowsProcesses final : public Processes {
public:
    bool ask_to_quit(int port) override { return loopback_request(port, "/api/quit"); }

    void pause(double seconds) override { Sleep(static_cast<DWORD>(seconds * 1000)); }

    void start(const std::string& command_line, const Environment& extra) override {
        PROCESS_INFORMATION process = create(command_line, extra);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }

    void run(const std::string& command_line, const Environment& extra,
             double timeout_seconds) override {
        PROCESS_INFORMATION process = create(command_line, extra);
        CloseHandle(process.hThread);
        DWORD waited =
            WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout_seconds * 1000));
        if (waited == WAIT_TIMEOUT)
            TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        if (waited == WAIT_TIMEOUT)
            throw Error(ErrorKind::Timeout,
                        command_line.substr(0, command_line.find(' ')) + " n'a pas fini en " +
                            std::to_string(static_cast<int>(timeout_seconds)) + " s");
    }
};

} // namespace

SystemOps this_system_ops() {
    static DiskFiles files;
    static WindowsRegistry registry;
    static WindowsProcesses processes;
    return SystemOps{files, &registry, &processes};
}

Environment install_environment() {
    Environment env;
    for (const char* name : {"HOME", "APPDATA", "LOCALAPPDATA"})
        if (auto value = environment_variable(name))
            env[name] = *value;
    return env;
}

// The C runtime's call also sets the system's own copy, which GLib and Qt read in UTF-16.
void set_environment(const Environment& variables) {
    for (const auto& [name, value] : variables)
        ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
}

} // namespace sorvanel::app
