#include "relay/session_protocol.h"

#include "relay/tunables.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>

namespace sorvanel::relay {

using control::Outbox;
using control::PhoneSession;
using control::ReplyFn;
using control::StateGuard;

namespace {

const Json FREE = {{"t", "free"}};

// A flag of the cumulative form is off when it is false, null, zero or empty.
bool flag_on(const Json& flag) {
    if (flag.is_boolean())
        return flag.get<bool>();
    if (flag.is_null())
        return false;
    if (flag.is_number())
        return flag.get<double>() != 0;
    if (flag.is_string() || flag.is_array() || flag.is_object())
        return !flag.empty();
    return true;
}

double total(const Json& message, std::size_t index, const char* name) {
    const Json& value = message[index];
    if (!value.is_number())
        throw Error(ErrorKind::Type, std::string("'") + name + "' doit etre un nombre");
    const double number = value.get<double>();
    if (!std::isfinite(number))
        throw Error(ErrorKind::Value, std::string("'") + name + "' doit etre un nombre fini");
    return number;
}

bool is_cumulative(const Json& message) {
    return message.size() >= 5 && message[0] == "M";
}

// The finger time of a cumulative message, when it carries one.
std::optional<double> finger_time(const Json& message) {
    if (message.size() <= 5 || !message[5].is_number())
        return std::nullopt;
    const double ts = message[5].get<double>();
    return std::isfinite(ts) ? std::optional(ts) : std::nullopt;
}

// Takes the totals of a cumulative message as the session's latest, unless they are older than
// those: then their motion is already inside the latest ones, and they are left out. Returns the
// totals that they follow, or nothing when they are left out.
std::optional<control::Totals> advance_totals(control::PhoneSession& record, double x, double y,
                                              std::optional<double> ts) {
    const control::Totals last = record.mt.value_or(control::Totals{});
    if (ts && last.ts && *ts < *last.ts && *last.ts - *ts <= LATE_TOTALS_MS)
        return std::nullopt;
    // A message without a finger time keeps the last one known, so that a late copy stamped
    // before it is still recognised.
    record.mt = control::Totals{x, y, ts ? ts : last.ts};
    return last;
}

std::size_t characters(const std::string& utf8) {
    std::size_t count = 0;
    for (unsigned char byte : utf8)
        count += (byte & 0xC0) != 0x80;
    return count;
}

// The member as the phone's text: other values can match no token.
std::string token_text(const Json& token) {
    return token.is_string() ? token.get<std::string>() : json_text(token, JsonStyle::Spaced);
}

} // namespace

SessionProtocol::SessionProtocol(SessionServices services) : services_(std::move(services)) {}

std::string SessionProtocol::requester(const PhoneSession& record) {
    std::ostringstream text;
    text << "relay:" << std::hex << record.serial;
    return text.str();
}

ReplyFn SessionProtocol::best_route(std::shared_ptr<PhoneSession> record, ReplyFn reply) {
    return [record = std::move(record), reply = std::move(reply)](const Json& notice) {
        if (ReplyFn channel = record->dc_send()) {
            try {
                channel(notice);
                return;
            } catch (const std::exception&) {
                // The channel is closing: this one notice takes the path the phone spoke on.
            }
        }
        reply(notice);
    };
}

bool SessionProtocol::_locked(const StateGuard&, double now) {
    while (!RELAY_FAILS.empty() && now - RELAY_FAILS.front() >= RELAY_FAIL_SPAN)
        RELAY_FAILS.pop_front();
    return RELAY_FAILS.size() >= static_cast<std::size_t>(RELAY_MAX_FAILS);
}

bool SessionProtocol::relay_locked() {
    auto guard = services_.control.lock();
    return _locked(guard, services_.clock.wall());
}

void SessionProtocol::unlock_relay() {
    {
        auto guard = services_.control.lock();
        RELAY_FAILS.clear();
    }
    services_.log("appairage internet debloque depuis la fenetre");
}

void SessionProtocol::clear_fails(const StateGuard&) {
    RELAY_FAILS.clear();
}

void SessionProtocol::relay_message(const Json& message,
                                    const std::shared_ptr<PhoneSession>& record,
                                    const ReplyFn& reply) {
    // A session keeps its authentication only while its token is paired, whatever it sends:
    // the relay keeps authenticated sessions for their phones, and one that only pings must not
    // hold a place for a phone disconnected or expired. Commands are left to drive, which first
    // tells the phone "kicked".
    if (!message.is_array() || message.empty()) {
        auto guard = services_.control.lock();
        _paired(guard, *record);
    }
    if (message.is_array())
        _array(message, record, reply);
    else if (message.is_object())
        _object(message, record, reply);
}

void SessionProtocol::_array(const Json& message, const std::shared_ptr<PhoneSession>& record,
                             const ReplyFn& reply) {
    control::Control& control = services_.control;
    const bool cumulative = is_cumulative(message);
    // Read before anything changes, so a malformed total leaves the session as it was.
    double x = 0, y = 0;
    bool authed;
    {
        auto guard = control.lock();
        authed = record->authed;
    }
    if (authed && cumulative) {
        x = total(message, 1, "x");
        y = total(message, 2, "y");
    }
    Outbox notices;
    bool allowed = false;
    bool dropped = false;
    std::string token;
    {
        auto guard = control.lock();
        authed = record->authed && !message.empty();
        if (authed) {
            token = record->tok;
            // drive tells a phone whose token is gone "kicked"; from then on its session is
            // unauthenticated.
            record->authed = control.paired(guard, token);
            allowed = control.drive(guard, token, *record, reply, notices);
            // While another phone drives, the totals stay current so that nothing jumps later.
            if (!allowed && cumulative)
                advance_totals(*record, x, y, finger_time(message));
        } else if (!message.empty() && !record->tok.empty() &&
                   !control.paired(guard, record->tok)) {
            // However the session lost its authentication with its token, drive goes on
            // telling it "kicked": a phone that believes itself paired heeds that and not
            // {"auth": false}, and a notice lost on the way goes again.
            dropped = true;
            control.drive(guard, record->tok, *record, reply, notices);
        }
    }
    notices.deliver();
    if (!authed) {
        if (!dropped)
            _nack(*record, reply);
        return;
    }
    if (!allowed)
        return;
    if (cumulative)
        _cumulative(message, x, y, token, *record, reply);
    else
        services_.playback.run_input(message, token);
}

void SessionProtocol::_cumulative(const Json& message, double x, double y, const std::string& token,
                                  PhoneSession& record, const ReplyFn& reply) {
    double dx, dy;
    {
        auto guard = services_.control.lock();
        const std::optional<control::Totals> last =
            advance_totals(record, x, y, finger_time(message));
        if (!last)
            return;
        dx = x - last->x;
        dy = y - last->y;
    }
    playback::Playback& playback = services_.playback;
    if (dx != 0 || dy != 0) {
        const std::string via = record.via();
        playback.set_via("relais " + (via.empty() ? std::string("?") : via));
        Json motion = Json::array({"m", dx, dy});
        if (message.size() > 5)
            motion.push_back(message[5]);
        playback.run_input(motion, token);
        playback.report_quality(record, reply);
    }
    if (!flag_on(message[3]) && !flag_on(message[4])) {
        if (playback::Smoother* smoother = playback.smoother())
            smoother->finish();
        reply(Json{{"t", "mt"}, {"x", message[1]}, {"y", message[2]}});
    }
}

void SessionProtocol::_nack(PhoneSession& record, const ReplyFn& reply) {
    bool send = false;
    {
        auto guard = services_.control.lock();
        const double now = services_.clock.wall();
        if (now - record.nack > NACK_GAP) {
            record.nack = now;
            send = true;
        }
    }
    if (send)
        reply(Json{{"auth", false}});
}

void SessionProtocol::_object(const Json& message, const std::shared_ptr<PhoneSession>& record,
                              const ReplyFn& reply) {
    const Json kind = message.value("t", Json());
    if (kind == "hello") {
        reply(Json{{"t", "hello"}, {"name", services_.name}});
    } else if (kind == "ping") {
        reply(Json{{"t", "pong"}, {"i", message.value("i", Json())}});
    } else if (kind == "pair_start") {
        Json answer{{"t", "pair"}, {"name", services_.name}};
        // Pairing closed after too many wrong codes: a member that earlier phones ignore.
        if (!services_.pairing.pair_start(requester(*record)))
            answer["status"] = 429;
        reply(answer);
    } else if (kind == "pair_cancel") {
        services_.pairing.pair_cancel(requester(*record));
    } else if (kind == "take") {
        _take(*record, reply);
    } else if (kind == "pair_confirm") {
        _pair_confirm(message, record, reply);
    } else if (kind == "rtc") {
        _rtc(message, record, reply);
    } else if (kind == "direct") {
        _direct(*record, reply);
    } else if (message.contains("token")) {
        _token(message["token"], record, reply);
    }
}

void SessionProtocol::_take(PhoneSession& record, const ReplyFn& reply) {
    control::Control& control = services_.control;
    Outbox notices;
    bool granted = false;
    {
        auto guard = control.lock();
        if (_paired(guard, record)) {
            granted = control.claim(guard, record.tok, true, notices);
            if (granted)
                record.held = false;
        }
    }
    notices.deliver();
    if (granted)
        reply(FREE);
}

void SessionProtocol::_pair_confirm(const Json& message,
                                    const std::shared_ptr<PhoneSession>& record,
                                    const ReplyFn& reply) {
    control::Control& control = services_.control;
    control::Pairing& pairing = services_.pairing;
    const std::string who = requester(*record);
    const Json typed = message.value("code", Json(""));
    const std::optional<std::string> code = control::typed_code_text(typed);
    Outbox notices;
    Json answer;
    bool lockout_reached = false;
    {
        auto guard = control.lock();
        const double now = services_.clock.wall();
        const auto& ok = record->ok_code;
        if (_locked(guard, now)) {
            answer = {{"t", "pair_result"}, {"status", 429}};
        } else if (ok && code && ok->code == *code && now - ok->at < CODE_REPLAY &&
                   control.paired(guard, ok->token)) {
            answer = {{"t", "pair_result"},
                      {"token", ok->token},
                      {"name", services_.name},
                      {"cum", true}};
        } else if (pairing.closed(guard)) {
            answer = {{"t", "pair_result"}, {"status", 429}};
        } else {
            const control::PairRecord& shown = pairing.PAIR;
            const auto tries = shown.tries.find(who);
            const bool real =
                shown.code && now <= shown.until &&
                (tries == shown.tries.end() || tries->second < control::Pairing::PAIR_TRIES);
            const std::optional<std::string> token = pairing.pair_confirm(guard, typed, who);
            if (token) {
                record->authed = true;
                record->ok_code = control::OkCode{code.value_or(""), now, *token};
                record->tok = *token;
                control.NOTIFY[*token] = best_route(record, reply);
                control.claim(guard, *token, true, notices);
                record->mt.reset();
                answer = {{"t", "pair_result"},
                          {"token", *token},
                          {"name", services_.name},
                          {"cum", true}};
            } else {
                if (real) {
                    RELAY_FAILS.push_back(now);
                    lockout_reached =
                        RELAY_FAILS.size() == static_cast<std::size_t>(RELAY_MAX_FAILS);
                }
                answer = {{"t", "pair_result"}, {"status", 401}};
            }
        }
    }
    if (lockout_reached) {
        services_.log("10 codes faux par internet : appairage internet bloque 15 min (lien "
                      "DEBLOQUER)");
        services_.gui.put("welcome");
    }
    notices.deliver();
    reply(answer);
}

void SessionProtocol::_token(const Json& token, const std::shared_ptr<PhoneSession>& record,
                             const ReplyFn& reply) {
    control::Control& control = services_.control;
    const std::string text = token_text(token);
    Outbox notices;
    bool valid;
    bool free = false;
    {
        auto guard = control.lock();
        valid = control.token_ok(guard, text);
        record->authed = valid;
        if (valid) {
            record->mt.reset();
            record->tok = text;
            control.NOTIFY[text] = best_route(record, reply);
            free = control.claim(guard, text, false, notices);
            record->held = !free;
        }
    }
    notices.deliver();
    Json answer{{"auth", valid}, {"cum", true}, {"busy", valid && !free}};
    if (valid) {
        answer["caps"] = playback::capabilities();
        // The direct link takes finger totals on an unordered channel of their own.
        if (services_.offer)
            answer["caps"].push_back("unordered-motion");
    }
    reply(answer);
}

void SessionProtocol::_rtc(const Json& message, const std::shared_ptr<PhoneSession>& record,
                           const ReplyFn& reply) {
    bool authed;
    {
        auto guard = services_.control.lock();
        authed = _paired(guard, *record);
    }
    const Json sdp = message.value("sdp", Json());
    const bool acceptable = authed && services_.offer && sdp.is_string() &&
                            characters(sdp.get<std::string>()) <= MAX_SDP;
    if (!acceptable || !services_.offer(sdp.get<std::string>(), record, reply))
        reply(Json{{"t", "rtc"}, {"sdp", ""}});
}

bool SessionProtocol::_paired(const StateGuard& guard, PhoneSession& record) {
    if (record.authed && !services_.control.paired(guard, record.tok))
        record.authed = false;
    return record.authed;
}

void SessionProtocol::_direct(PhoneSession& record, const ReplyFn& reply) {
    std::string ticket;
    {
        auto guard = services_.control.lock();
        if (_paired(guard, record))
            ticket = services_.control.issue_ticket(guard, record.tok);
    }
    reply(ticket.empty() ? Json{{"t", "direct"}} : Json{{"t", "direct"}, {"ticket", ticket}});
}

} // namespace sorvanel::relay
