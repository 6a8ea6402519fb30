#pragma once

#include "common/clock.h"
#include "common/errors.h"
#include "common/json_text.h"
#include "control/control.h"
#include "control/phone_session.h"
#include "control/reply.h"
#include "input/backend.h"
#include "playback/button_watchdog.h"
#include "playback/laser.h"
#include "playback/pixel_carry.h"
#include "playback/smoother.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace sorvanel::playback {

// A phone receives at most one quality report in this many seconds.
inline constexpr double QUALITY_GAP = 0.5;

// What this program offers beyond the commands every version takes, announced to a phone when
// it is let in: "present", the slide show keys and the laser spot.
inline Json capabilities() {
    return Json::array({"present"});
}

// Dispatches the phone's input commands to the gesture smoother or to the input backend, and
// owns the process's one smoother, SMOOTH, from the first motion that needs it. Called at the
// same time from every thread that carries a phone's messages; the caller has already let the
// phone drive.
class Playback {
public:
    // cfg is the configuration: its switch "lissage" turns smoothing off only when exactly false.
    Playback(input::InputBackend& inp, control::Control& control, const Clock& clock, LogFn log,
             const Json& cfg);

    // One input command of the phone holding token: ["m", dx, dy, ts?], ["e"], ["s", dy, dx?],
    // the laser's ["L", dx, dy, ts?], ["Le"] and ["Ls", size, "#rrggbb"], or [action tag,
    // action, body?]. Laser motion is bounded and refused as pointer motion is. A malformed
    // command, motion beyond MAX_MOVE_PX on an axis, or a backend failure is thrown to the caller.
    // A button that the phone presses is its own until it lets go, its session ends or it stops
    // driving.
    void run_input(const Json& msg, const std::string& token);

    // One action of the phone holding token that comes outside the command stream (an HTTP
    // request), as run_input runs it; the backend's answer.
    Json run_action(const std::string& action, const Json& body, const std::string& token);

    // The session of the phone holding token has ended: the buttons it pressed go up.
    void session_ended(const std::string& token);

    // Sends through reply the smoother's quality report, at most every QUALITY_GAP per phone.
    void report_quality(control::PhoneSession& sess, const control::ReplyFn& reply);

    // SMOOTH, or null while no motion has needed it.
    Smoother* smoother() const { return SMOOTH.load(std::memory_order_acquire); }
    // The path label of the gesture log line, once the smoother exists.
    void set_via(const std::string& via);
    // Abandons the rest of the gesture, once the smoother exists.
    void clear();

    // What the spot window is told of the laser.
    SpotFeed& spot_feed() { return laser_.feed(); }

    // On whose behalf the commands of the phone holding token press buttons and type, asking
    // at each step whether it still may.
    input::ButtonOwner owner(const std::string& token);

private:
    void motion(const Json& msg);
    // Runs a laser command; false when msg is none.
    bool laser(const Json& msg);
    Smoother& smooth();

    input::InputBackend& inp_;
    control::Control& control_;
    const Clock& clock_;
    LogFn log_;
    const bool lissage_;

    std::mutex creating_;
    std::unique_ptr<Smoother> owned_;
    // Published only once fully built, so a reader sees no smoother or a complete one.
    std::atomic<Smoother*> SMOOTH{nullptr};
    Laser laser_;
    ButtonWatchdog watchdog_;
    // Motion without smoothing keeps its fractions of a pixel here.
    PixelCarry unsmoothed_;
};

} // namespace sorvanel::playback
