#pragma once

#include "common/errors.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace sorvanel::input::wayland {

// The disconnect hotkey as a binding of sway, added through its IPC socket, and a thread that
// hears the binding's events on a second connection. Wayland gives no client a global key
// grab, so only a compositor that takes bindings from outside can offer the hotkey.
class SwayHotkey {
public:
    // The binding's command: a no-op that names the program, so its events can be told apart.
    static constexpr const char* COMMAND = "nop sorvanel-hotkey";

    // Fails with the reason the binding could not be added or heard.
    SwayHotkey(const std::string& socket_path, std::function<void()> on_hotkey, LogFn log);
    ~SwayHotkey();
    SwayHotkey(const SwayHotkey&) = delete;
    SwayHotkey& operator=(const SwayHotkey&) = delete;

private:
    void run();

    std::function<void()> on_hotkey_;
    LogFn log_;
    std::unique_ptr<class SwayIpc> events_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

// One request and its answer on sway's IPC socket (message types of sway-ipc(7)).
class SwayIpc {
public:
    static constexpr std::uint32_t RUN_COMMAND = 0, SUBSCRIBE = 2;
    static constexpr std::uint32_t BINDING_EVENT = 0x80000005;

    explicit SwayIpc(const std::string& socket_path);
    ~SwayIpc();
    SwayIpc(const SwayIpc&) = delete;
    SwayIpc& operator=(const SwayIpc&) = delete;

    void send(std::uint32_t type, const std::string& payload);
    // The next message; its type in type. Fails when the socket closes.
    std::string receive(std::uint32_t& type);
    // Ends a receive() waiting on another thread.
    void shut_down();

private:
    int fd_;
};

} // namespace sorvanel::input::wayland
