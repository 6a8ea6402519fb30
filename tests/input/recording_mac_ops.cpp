/*
 * Implements the recording macOS system for tests: each event the backend creates is an Event
 * record in a deque, handed out by its address as the EventRef, and posting renders it as a short
 * text in posted_, while other calls append texts to calls_. One mutex guards all state, and
 * record notifies the condition variable so wait_for_call wakes as calls arrive. Tests set the
 * refusal and permission flags before the backend runs, then read back calls, posted texts, posted
 * mouse fields and the taps, whose stored callbacks they invoke directly to play the system's
 * part.
 */
#include "input/recording_mac_ops.h"

#include "input/fake/fake_backend.h"
#include "input/mac/tables.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace sorvanel::input::mac {

namespace {

// "0x" plus at most 16 hex digits and the terminator is 19 bytes, so 24 always suffice; 0x400
// prints as "0x400".
std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string point_text(Point at) {
    return number_text(at.x) + "," + number_text(at.y);
}

// The handle is the mask cast to a pointer, so enable and run-loop calls can print which tap they
// got: mask 0x400 becomes handle value 0x400, and mask_of_tap turns it back.
TapRef tap_of(EventMask mask) {
    return reinterpret_cast<TapRef>(static_cast<std::uintptr_t>(mask));
}

EventMask mask_of_tap(TapRef tap) {
    return static_cast<EventMask>(reinterpret_cast<std::uintptr_t>(tap));
}

} // namespace

// Every caller already holds mutex_.
void RecordingMacOps::record(std::string call) {
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

// Finds the record by address; any ref this object did not make, null included, throws
// logic_error. The caller holds the lock.
RecordingMacOps::Event& RecordingMacOps::event_of(EventRef ref) {
    for (Event& event : events_)
        if (&event == ref)
            return event;
    throw std::logic_error("not an event of this system");
}

// While events are refused nothing is stored and null comes back. Pushing at the back of a deque
// leaves earlier elements where they are, so refs handed out before stay valid.
EventRef RecordingMacOps::make(Event event) {
    if (refuse_events_)
        return nullptr;
    events_.push_back(std::move(event));
    return &events_.back();
}

void RecordingMacOps::set_pointer(std::optional<Point> at) {
    std::lock_guard lock(mutex_);
    pointer_ = at;
}

void RecordingMacOps::refuse_events(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_events_ = refuse;
}

void RecordingMacOps::set_appkit(bool present) {
    std::lock_guard lock(mutex_);
    appkit_ = present;
}

void RecordingMacOps::set_trusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
}

void RecordingMacOps::set_listen_access(std::optional<bool> access) {
    std::lock_guard lock(mutex_);
    listen_access_ = access;
}

void RecordingMacOps::refuse_tap(EventMask mask) {
    std::lock_guard lock(mutex_);
    refused_taps_.insert(mask);
}

std::vector<std::string> RecordingMacOps::take_posted() {
    std::lock_guard lock(mutex_);
    return std::exchange(posted_, {});
}

std::vector<std::string> RecordingMacOps::take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
}

std::vector<std::pair<EventType, std::map<std::uint32_t, std::int64_t>>>
RecordingMacOps::posted_mouse() const {
    std::lock_guard lock(mutex_);
    return posted_mouse_;
}

// Each event adds 0 or 1, and 1 only when it is neither released nor owned by an NSEvent.
std::size_t RecordingMacOps::unreleased() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Event& event : events_)
        count += !event.released && !event.owned_by_ns_event;
    return count;
}

int RecordingMacOps::location_reads() const {
    std::lock_guard lock(mutex_);
    return location_reads_;
}

std::vector<RecordingMacOps::Tap> RecordingMacOps::taps() const {
    std::lock_guard lock(mutex_);
    return taps_;
}

// Gives up after five seconds even if the call never came; the caller's next check then fails.
void RecordingMacOps::wait_for_call(const std::string& call) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] {
        for (const std::string& seen : calls_)
            if (seen == call)
                return true;
        return false;
    });
}

// Made already released, so unreleased() ignores it and a release of it throws; refuse_events does
// not apply here.
EventRef RecordingMacOps::incoming(std::map<std::uint32_t, std::int64_t> fields, EventFlags flags) {
    std::lock_guard lock(mutex_);
    events_.push_back(
        {.made = "incoming", .flags = flags, .fields = std::move(fields), .released = true});
    return &events_.back();
}

// Each reading is counted, even while events are refused.
std::optional<Point> RecordingMacOps::pointer_location() {
    std::lock_guard lock(mutex_);
    ++location_reads_;
    return refuse_events_ ? std::nullopt : pointer_;
}

EventRef RecordingMacOps::create_mouse_event(EventType type, Point at, std::uint32_t button) {
    std::lock_guard lock(mutex_);
    return make({.made = "mouse " + std::to_string(type) + " at " + point_text(at) + " button " +
                         std::to_string(button),
                 .mouse_type = type,
                 .at = at});
}

EventRef RecordingMacOps::create_keyboard_event(std::uint16_t key_code, bool down) {
    std::lock_guard lock(mutex_);
    return make({.made = "key " + std::to_string(key_code) + (down ? " down" : " up")});
}

EventRef RecordingMacOps::create_scroll_wheel_event(std::uint32_t units, std::uint32_t wheel_count,
                                                    std::int32_t wheel1, std::int32_t wheel2,
                                                    std::int32_t wheel3) {
    std::lock_guard lock(mutex_);
    return make({.made = "scroll units " + std::to_string(units) + " count " +
                         std::to_string(wheel_count) + " wheels " + std::to_string(wheel1) + "," +
                         std::to_string(wheel2) + "," + std::to_string(wheel3)});
}

void RecordingMacOps::set_flags(EventRef event, EventFlags flags) {
    std::lock_guard lock(mutex_);
    event_of(event).flags = flags;
}

// Flags never set read as 0, as a missing integer field does below.
EventFlags RecordingMacOps::flags(EventRef event) {
    std::lock_guard lock(mutex_);
    return event_of(event).flags.value_or(0);
}

void RecordingMacOps::set_integer_field(EventRef event, std::uint32_t field, std::int64_t value) {
    std::lock_guard lock(mutex_);
    event_of(event).fields[field] = value;
}

std::int64_t RecordingMacOps::integer_field(EventRef event, std::uint32_t field) {
    std::lock_guard lock(mutex_);
    auto& fields = event_of(event).fields;
    auto it = fields.find(field);
    return it == fields.end() ? 0 : it->second;
}

void RecordingMacOps::set_unicode_string(EventRef event, const std::u16string& units) {
    std::lock_guard lock(mutex_);
    event_of(event).text = units;
}

void RecordingMacOps::post(std::uint32_t tap_location, EventRef ref) {
    std::lock_guard lock(mutex_);
    const Event& event = event_of(ref);
    // Parts follow the creation text in this order, each only when set: tap location if nonzero,
    // click state, flags, then each UTF-16 unit as four hex digits, so units 0xd83d and 0xde00 add
    // " text d83d de00".
    std::string text = event.made;
    if (tap_location != 0)
        text += " at tap " + std::to_string(tap_location);
    if (auto state = event.fields.find(FIELD_CLICK_STATE); state != event.fields.end())
        text += " click " + std::to_string(state->second);
    if (event.flags)
        text += " flags " + hex(*event.flags);
    if (!event.text.empty()) {
        text += " text";
        for (char16_t unit : event.text) {
            char digits[8];
            std::snprintf(digits, sizeof digits, " %04x", static_cast<unsigned>(unit));
            text += digits;
        }
    }
    // A user-data field that is missing or differs from MARK ends the text in " unmarked".
    auto mark = event.fields.find(FIELD_USER_DATA);
    if (mark == event.fields.end() || mark->second != MARK)
        text += " unmarked";
    posted_.push_back(text);
    // Mouse events are also kept with their fields for posted_mouse, and an event with a position
    // moves the pointer that pointer_location later reports.
    if (event.mouse_type)
        posted_mouse_.emplace_back(*event.mouse_type, event.fields);
    if (event.at)
        pointer_ = event.at;
}

void RecordingMacOps::release(EventRef event) {
    std::lock_guard lock(mutex_);
    Event& released = event_of(event);
    // A second release, or one of an event an NSEvent owns, throws logic_error instead of marking
    // it.
    if (released.released || released.owned_by_ns_event)
        throw std::logic_error("released twice, or released though an NSEvent owns it");
    released.released = true;
}

void* RecordingMacOps::autorelease_pool_push() {
    std::lock_guard lock(mutex_);
    record("pool push");
    // Pools are numbered 1, 2 and on in push order.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++pools_));
}

void RecordingMacOps::autorelease_pool_pop(void* pool) {
    std::lock_guard lock(mutex_);
    // Only the newest pool may be popped: after pushes numbered 1 and 2, popping 1 compares it
    // with 2 and throws.
    if (reinterpret_cast<std::uintptr_t>(pool) != static_cast<std::uintptr_t>(pools_--))
        throw std::logic_error("pools closed out of order");
    record("pool pop");
}

EventRef RecordingMacOps::system_defined_event(const SystemEventFields& fields) {
    std::lock_guard lock(mutex_);
    // Without AppKit nothing is made; otherwise the event is owned by its NSEvent, so unreleased()
    // skips it and release() throws.
    if (!appkit_)
        return nullptr;
    return make({.made = "system type " + std::to_string(fields.type) + " at " +
                         point_text(fields.location) + " flags " + hex(fields.modifier_flags) +
                         " time " + number_text(fields.timestamp) + " window " +
                         std::to_string(fields.window_number) + " subtype " +
                         std::to_string(fields.subtype) + " data1 " +
                         hex(static_cast<std::uint64_t>(fields.data1)) + " data2 " +
                         std::to_string(fields.data2),
                 .owned_by_ns_event = true});
}

bool RecordingMacOps::process_trusted() {
    std::lock_guard lock(mutex_);
    return trusted_;
}

std::optional<bool> RecordingMacOps::preflight_listen_access() {
    std::lock_guard lock(mutex_);
    return listen_access_;
}

TapRef RecordingMacOps::create_tap(std::uint32_t location, std::uint32_t placement,
                                   std::uint32_t options, EventMask mask, TapCallback callback,
                                   void* user_info) {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal check, so a refused tap still shows as asked for; only accepted
    // taps are kept for tests to call.
    record("tap " + hex(mask));
    if (refused_taps_.count(mask))
        return nullptr;
    taps_.push_back({location, placement, options, mask, callback, user_info});
    return tap_of(mask);
}

void RecordingMacOps::enable_tap(TapRef tap, bool enable) {
    std::lock_guard lock(mutex_);
    record((enable ? "enable " : "disable ") + hex(mask_of_tap(tap)));
}

void RecordingMacOps::add_to_current_run_loop(TapRef tap) {
    std::lock_guard lock(mutex_);
    record("run loop add " + hex(mask_of_tap(tap)));
}

// Only records the call and returns at once.
void RecordingMacOps::run_current_run_loop() {
    std::lock_guard lock(mutex_);
    record("run loop run");
}

void RecordingMacOps::open(const std::string& argument) {
    std::lock_guard lock(mutex_);
    record("open " + argument);
}

} // namespace sorvanel::input::mac
