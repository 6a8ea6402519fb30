#pragma once

#include "app/system_ops.h"
#include "common/errors.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace sorvanel::app {

// Every system table at once, in memory: files and registry values that later calls see, one
// line of text per call, and failures set up by the test.
class RecordingSystem final : public Files, public Registry, public Processes {
public:
    SystemOps ops() { return SystemOps{*this, this, this}; }

    std::vector<std::string> calls;
    std::map<std::string, std::string> files;           // path to content
    std::map<std::string, std::string> registry_values; // "key\name" to value
    std::set<std::string> registry_keys;
    bool copy_running = false;    // answers /api/quit
    std::set<std::string> locked; // paths whose copy or write fails
    bool shortcut_hangs = false;  // the shortcut command passes its deadline

    void make_folders(const std::string& path) override { calls.push_back("mkdir " + path); }
    void write(const std::string& path, const std::string& bytes) override {
        calls.push_back("write " + path);
        refuse_if_locked(path);
        files[path] = bytes;
    }
    void copy(const std::string& from, const std::string& to) override {
        calls.push_back("copy " + from + " > " + to);
        refuse_if_locked(to);
        files[to] = files[from];
    }
    void remove(const std::string& path) override {
        calls.push_back("remove " + path);
        files.erase(path);
    }
    void remove_tree(const std::string& path) override {
        calls.push_back("remove tree " + path);
        std::erase_if(files, [&](const auto& file) { return file.first.starts_with(path); });
    }

    std::optional<std::string> text(const std::string& key, const std::string& name) override {
        auto it = registry_values.find(key + "\\" + name);
        if (it == registry_values.end())
            return std::nullopt;
        return it->second;
    }
    void set_text(const std::string& key, const std::string& name,
                  const std::string& value) override {
        calls.push_back("reg " + key + "\\" + name + " = " + value);
        registry_keys.insert(key);
        registry_values[key + "\\" + name] = value;
    }
    void set_number(const std::string& key, const std::string& name, std::uint32_t value) override {
        calls.push_back("reg " + key + "\\" + name + " = dword " + std::to_string(value));
        registry_keys.insert(key);
        registry_values[key + "\\" + name] = std::to_string(value);
    }
    void remove_value(const std::string& key, const std::string& name) override {
        calls.push_back("reg delete " + key + "\\" + name);
        registry_values.erase(key + "\\" + name);
    }
    void remove_key(const std::string& key) override {
        calls.push_back("reg delete key " + key);
        if (!registry_keys.erase(key))
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                    key);
        std::erase_if(registry_values,
                      [&](const auto& value) { return value.first.starts_with(key + "\\"); });
    }

    bool ask_to_quit(int port) override {
        calls.push_back("quit " + std::to_string(port));
        return copy_running;
    }
    void pause(double seconds) override { calls.push_back("pause " + std::to_string(seconds)); }
    void start(const std::string& command_line, const Environment& extra) override {
        calls.push_back("start " + command_line + described(extra));
    }
    void run(const std::string& command_line, const Environment& extra,
             double timeout_seconds) override {
        calls.push_back("run " + command_line + described(extra) + " within " +
                        std::to_string(static_cast<int>(timeout_seconds)));
        if (shortcut_hangs)
            throw Error(ErrorKind::Timeout, "powershell n'a pas fini en 20 s");
    }

private:
    void refuse_if_locked(const std::string& path) {
        if (locked.count(path))
            throw std::filesystem::filesystem_error(
                "cannot copy file", path, std::make_error_code(std::errc::text_file_busy));
    }
    static std::string described(const Environment& extra) {
        std::string text;
        for (const auto& [name, value] : extra)
            text += " [" + name + "=" + value + "]";
        return text;
    }
};

} // namespace sorvanel::app
