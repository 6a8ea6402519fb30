#pragma once

#include "common/errors.h"
#include "input/win/ops.h"

#include <functional>

namespace sorvanel::input::win {

inline constexpr std::uint32_t WM_MOUSEMOVE_MESSAGE = 0x0200;
inline constexpr std::uint32_t WM_HOTKEY_MESSAGE = 0x0312;
inline constexpr std::uint32_t LLMHF_INJECTED_FLAG = 0x1;

// Whether a low-level mouse event is a movement that no program injected: the real mouse.
bool is_real_move(int code, std::uint32_t message, std::uint32_t flags);

// The watch of the real mouse and the disconnect hotkey, run on the calling thread: installs
// the hook and registers Ctrl+Alt+X there (both belong to the thread that waits for their
// messages), logs whether each worked, then waits for messages until the system ends the loop.
// A failure of on_hotkey ends it too, by leaving this function.
void run_watch(WinOps& ops, const std::function<void()>& on_real_move,
               const std::function<void()>& on_hotkey, const LogFn& log);

} // namespace sorvanel::input::win
