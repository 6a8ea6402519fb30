#include "input/mac/tap_watch.h"

#include "input/mac/tables.h"

#include <array>
#include <thread>

namespace sorvanel::input::mac {

namespace {

// Mouse moved, left, right and other mouse dragged.
constexpr std::array<EventType, 4> MOTION_TYPES = {MOUSE_MOVED, 6, 7, 27};

// Where and how the taps listen: the user's login session, ahead of other taps, listen-only.
constexpr std::uint32_t SESSION_TAP = 1;
constexpr std::uint32_t HEAD_INSERT = 0;
constexpr std::uint32_t LISTEN_ONLY = 1;

bool is_motion(EventType type) {
    for (EventType motion : MOTION_TYPES)
        if (type == motion)
            return true;
    return false;
}

} // namespace

TapWatch::TapWatch(std::shared_ptr<MacOps> ops, std::function<void()> on_real_move,
                   std::function<void()> on_hotkey, LogFn log)
    : ops_(std::move(ops)), on_real_move_(std::move(on_real_move)),
      on_hotkey_(std::move(on_hotkey)), log_(std::move(log)) {}

std::shared_ptr<TapWatch> TapWatch::start(std::shared_ptr<MacOps> ops,
                                          std::function<void()> on_real_move,
                                          std::function<void()> on_hotkey, LogFn log) {
    auto watch = std::make_shared<TapWatch>(std::move(ops), std::move(on_real_move),
                                            std::move(on_hotkey), std::move(log));
    std::thread([watch] {
        try {
            watch->run();
        } catch (const std::exception& error) {
            watch->log_("surveillance arretee : " + describe(error));
        }
    }).detach();
    return watch;
}

void TapWatch::run() {
    struct Wanted {
        const char* name;
        EventMask mask;
    };
    std::vector<Wanted> wanted = {{"souris", mask_of(MOTION_TYPES)}};
    // Listening to keys needs the Input Monitoring permission; asking for a tap without it
    // would only be refused.
    if (ops_->preflight_listen_access().value_or(false))
        wanted.push_back({"clavier", mask_of(std::array<EventType, 1>{KEY_DOWN})});

    for (const Wanted& tap : wanted) {
        TapRef created = ops_->create_tap(SESSION_TAP, HEAD_INSERT, LISTEN_ONLY, tap.mask,
                                          &TapWatch::on_event, this);
        if (!created)
            continue;
        taps_.emplace_back(tap.name, created);
        ops_->add_to_current_run_loop(created);
        ops_->enable_tap(created, true);
    }

    auto has = [this](const std::string& name) {
        for (const auto& tap : taps_)
            if (tap.first == name)
                return true;
        return false;
    };
    log_(std::string("vraie souris prioritaire : ") + (has("souris") ? "oui" : "NON") +
         " ; raccourci Ctrl+Option+X : " +
         (has("clavier") ? "oui" : "NON (Surveillance de l entree non autorisee)"));

    if (!taps_.empty())
        ops_->run_current_run_loop();
}

EventRef TapWatch::on_event(void*, EventType type, EventRef event, void* user_info) {
    try {
        static_cast<TapWatch*>(user_info)->handle(type, event);
    } catch (...) {
        // A failure here must not cost the tap: the system would disable a slow or broken one.
    }
    return event;
}

void TapWatch::handle(EventType type, EventRef event) {
    if (is_motion(type)) {
        if (ops_->integer_field(event, FIELD_USER_DATA) != MARK)
            on_real_move_();
    } else if (type == KEY_DOWN) {
        EventFlags hotkey = FLAG_CONTROL | FLAG_OPTION;
        if (ops_->integer_field(event, FIELD_KEY_CODE) == KEY_CODE_X &&
            (ops_->flags(event) & hotkey) == hotkey) {
            log_("raccourci Ctrl+Option+X");
            on_hotkey_();
        }
    } else if (type == TAP_DISABLED_BY_TIMEOUT || type == TAP_DISABLED_BY_USER_INPUT) {
        for (const auto& tap : taps_)
            ops_->enable_tap(tap.second, true);
    }
}

} // namespace sorvanel::input::mac
