#include "playback/playback.h"

#include "app/config.h"
#include "input/tunables.h"
#include "playback/tunables.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace sorvanel::playback {

namespace {

const Json& element(const Json& msg, std::size_t index, const std::string& name) {
    if (msg.size() <= index)
        throw key_error(name);
    return msg[index];
}

// A finite number: anything else would poison the pointer's position for good.
double number(const Json& msg, std::size_t index, const std::string& name) {
    const Json& value = element(msg, index, name);
    if (!value.is_number())
        throw Error(ErrorKind::Type, "'" + name + "' doit etre un nombre");
    const double number = value.get<double>();
    if (!std::isfinite(number))
        throw Error(ErrorKind::Value, "'" + name + "' doit etre un nombre fini");
    return number;
}

// A motion that a screen can use: a longer one is no finger's, and the finger's position would
// keep it for good.
double motion_px(const Json& msg, std::size_t index, const std::string& name) {
    const double px = number(msg, index, name);
    if (std::abs(px) > input::MAX_MOVE_PX)
        throw Error(ErrorKind::Value, "'" + name + "' depasse ce qu'un ecran peut utiliser");
    return px;
}

// The phone's timestamp when it is a number that a phone's clock can give.
std::optional<double> phone_time(const Json& msg) {
    if (msg.size() <= 3 || !msg[3].is_number())
        return std::nullopt;
    const double ts = msg[3].get<double>();
    if (!(std::abs(ts) <= MAX_PHONE_TIME_MS))
        return std::nullopt;
    return ts;
}

struct Motion {
    double dx, dy;
    std::optional<double> ts;
};

// [tag, dx, dy, ts?]: the finger's motion, for the pointer and for the laser alike.
Motion finger_motion(const Json& msg) {
    const double dx = motion_px(msg, 1, "dx");
    return {dx, motion_px(msg, 2, "dy"), phone_time(msg)};
}

bool is_hex_color(const std::string& text) {
    return text.size() == 7 && text[0] == '#' &&
           std::all_of(text.begin() + 1, text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// ["Ls", size, "#rrggbb"]: a spot that a room can see and that leaves the slide readable.
SpotStyle spot_style(const Json& msg) {
    const double size = number(msg, 1, "size");
    if (size < MIN_SPOT_PX || size > MAX_SPOT_PX)
        throw Error(ErrorKind::Value, "'size' doit etre entre " + std::to_string(MIN_SPOT_PX) +
                                          " et " + std::to_string(MAX_SPOT_PX) + " pixels");
    const Json& color = element(msg, 2, "color");
    if (!color.is_string() || !is_hex_color(color.get<std::string>()))
        throw Error(ErrorKind::Value, "'color' doit etre une couleur #rrggbb");
    return {static_cast<int>(std::lround(size)), color.get<std::string>()};
}

} // namespace

Playback::Playback(input::InputBackend& inp, control::Control& control, const Clock& clock,
                   LogFn log, const Json& cfg)
    : inp_(inp), control_(control), clock_(clock), log_(std::move(log)),
      lissage_(app::switch_on(cfg, "lissage")), laser_(clock, log_, lissage_),
      watchdog_(inp, clock) {
    watchdog_.start();
}

void Playback::run_input(const Json& msg, const std::string& token) {
    watchdog_.command_seen();
    if (!msg.is_array() || msg.empty())
        throw Error(ErrorKind::Type, "une commande est une liste non vide");
    const Json& tag = msg[0];
    if (tag == "m") {
        motion(msg);
        return;
    }
    if (laser(msg))
        return;
    Smoother* smooth = smoother();
    if (tag == "e") {
        if (smooth)
            smooth->finish();
        return;
    }
    // The wheel or the click must land where the finger stopped, not where playback is.
    if (smooth)
        smooth->flush();
    if (tag == "s") {
        const double dy = number(msg, 1, "dy");
        const double dx = msg.size() > 2 ? number(msg, 2, "dx") : 0.0;
        inp_.mouse_scroll(dy, dx);
        return;
    }
    const Json& action = element(msg, 1, "action");
    if (!action.is_string())
        throw Error(ErrorKind::Type, "'action' doit etre un texte");
    inp_.do_action(action.get<std::string>(), msg.size() > 2 ? msg[2] : Json::object(),
                   owner(token));
}

Json Playback::run_action(const std::string& action, const Json& body, const std::string& token) {
    // A button held through a request is a drag like any other: the watchdog sees it alive.
    watchdog_.command_seen();
    // The click must land where the finger stopped, not where playback is.
    if (Smoother* smooth = smoother())
        smooth->flush();
    return inp_.do_action(action, body, owner(token));
}

void Playback::session_ended(const std::string& token) {
    if (token.empty())
        return;
    try {
        inp_.release_owned_by(token);
    } catch (const std::exception& failure) {
        log_("boutons non relaches : " + describe(failure));
    }
}

input::ButtonOwner Playback::owner(const std::string& token) {
    return {token, [this, token] { return control_.may_press(token); },
            [this, token] { return control_.drives(token); }};
}

void Playback::motion(const Json& msg) {
    // The person at the computer wins over the phone.
    if (control_.REAL.holds(clock_.wall())) {
        if (Smoother* smooth = smoother())
            smooth->clear();
        return;
    }
    const Motion moved = finger_motion(msg);
    if (!lissage_) {
        const auto [x, y] = unsmoothed_.take(moved.dx, moved.dy);
        if (x != 0 || y != 0)
            inp_.mouse_move(x, y);
        return;
    }
    smooth().add(moved.dx, moved.dy, moved.ts);
}

bool Playback::laser(const Json& msg) {
    const Json& tag = msg[0];
    if (tag == "L") {
        const Motion moved = finger_motion(msg);
        laser_.move(moved.dx, moved.dy, moved.ts);
    } else if (tag == "Le") {
        laser_.lift();
    } else if (tag == "Ls") {
        laser_.style(spot_style(msg));
    } else {
        return false;
    }
    return true;
}

void Playback::report_quality(control::PhoneSession& sess, const control::ReplyFn& reply) {
    const double now = clock_.wall();
    Smoother* smooth = smoother();
    if (!smooth)
        return;
    {
        control::StateGuard guard = control_.lock();
        if (now - sess.q_at < QUALITY_GAP)
            return;
        sess.q_at = now;
    }
    const Json report = smooth->report();
    try {
        reply(report);
    } catch (const std::exception&) {
        // A phone that cannot be reached gets the next report, or none.
    }
}

void Playback::set_via(const std::string& via) {
    if (Smoother* smooth = smoother())
        smooth->set_via(via);
}

void Playback::clear() {
    if (Smoother* smooth = smoother())
        smooth->clear();
}

Smoother& Playback::smooth() {
    if (Smoother* existing = smoother())
        return *existing;
    std::lock_guard held(creating_);
    if (!owned_) {
        owned_ = std::make_unique<Smoother>(inp_, clock_, log_,
                                            [this] { return control_.REAL.holds(clock_.wall()); });
        owned_->start();
        SMOOTH.store(owned_.get(), std::memory_order_release);
    }
    return *owned_;
}

} // namespace sorvanel::playback
