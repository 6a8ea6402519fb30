#pragma once

#include "input/mac/ops.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sorvanel::input::mac {

// Stands in for the system under the macOS backend: events are plain records, posting writes
// them down as short texts, and taps keep their callback for the test to call. A posted mouse
// event moves the pointer, as it would on a Mac. Thread-safe, like the system.
//
// Posted events read, with each part only when it was set:
//   "mouse 6 at 110,200 button 0 click 2 flags 0x100000"
//   "key 8 down flags 0x100000"   "key 0 up text d83d de00"
//   "scroll units 0 count 2 wheels 50,0,0"
//   "system type 14 at 0,0 flags 0xa00 time 0 window 0 subtype 8 data1 0xa00 data2 -1"
// and end in " unmarked" when field 42 does not hold the mark.
class RecordingMacOps final : public MacOps {
public:
    struct Tap {
        std::uint32_t location;
        std::uint32_t placement;
        std::uint32_t options;
        EventMask mask;
        TapCallback callback;
        void* user_info;
    };

    void set_pointer(std::optional<Point> at);
    // While set, the system makes no event of any kind.
    void refuse_events(bool refuse);
    // Without AppKit no NSEvent can be made.
    void set_appkit(bool present);
    void set_trusted(bool trusted);
    void set_listen_access(std::optional<bool> access);
    void refuse_tap(EventMask mask);

    // The events posted so far, forgetting them.
    std::vector<std::string> take_posted();
    // The other calls so far, forgetting them: "open ...", "pool push", "pool pop",
    // "tap 0x400", "run loop add 0x400", "enable 0x400", "run loop run".
    std::vector<std::string> take_calls();
    // The type and fields of every mouse event posted so far.
    std::vector<std::pair<EventType, std::map<std::uint32_t, std::int64_t>>> posted_mouse() const;
    // Events the system made that were neither released nor owned by an NSEvent.
    std::size_t unreleased() const;
    // Pointer readings so far.
    int location_reads() const;
    std::vector<Tap> taps() const;
    void wait_for_call(const std::string& call) const;

    // An event as a tap would hand it over.
    EventRef incoming(std::map<std::uint32_t, std::int64_t> fields, EventFlags flags = 0);

    std::optional<Point> pointer_location() override;
    EventRef create_mouse_event(EventType type, Point at, std::uint32_t button) override;
    EventRef create_keyboard_event(std::uint16_t key_code, bool down) override;
    EventRef create_scroll_wheel_event(std::uint32_t units, std::uint32_t wheel_count,
                                       std::int32_t wheel1, std::int32_t wheel2,
                                       std::int32_t wheel3) override;
    void set_flags(EventRef event, EventFlags flags) override;
    EventFlags flags(EventRef event) override;
    void set_integer_field(EventRef event, std::uint32_t field, std::int64_t value) override;
    std::int64_t integer_field(EventRef event, std::uint32_t field) override;
    void set_unicode_string(EventRef event, const std::u16string& units) override;
    void post(std::uint32_t tap_location, EventRef event) override;
    void release(EventRef event) override;
    void* autorelease_pool_push() override;
    void autorelease_pool_pop(void* pool) override;
    EventRef system_defined_event(const SystemEventFields& fields) override;
    bool process_trusted() override;
    std::optional<bool> preflight_listen_access() override;
    TapRef create_tap(std::uint32_t location, std::uint32_t placement, std::uint32_t options,
                      EventMask mask, TapCallback callback, void* user_info) override;
    void enable_tap(TapRef tap, bool enable) override;
    void add_to_current_run_loop(TapRef tap) override;
    void run_current_run_loop() override;
    void open(const std::string& argument) override;

private:
    struct Event {
        std::string made{}; // what the event is, as created
        std::optional<EventType> mouse_type{};
        std::optional<Point> at{};
        std::optional<EventFlags> flags{};
        std::map<std::uint32_t, std::int64_t> fields{};
        std::u16string text{};
        bool owned_by_ns_event = false;
        bool released = false;
    };

    Event& event_of(EventRef ref);
    EventRef make(Event event);
    void record(std::string call);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Event> events_;
    std::vector<std::string> posted_;
    std::vector<std::pair<EventType, std::map<std::uint32_t, std::int64_t>>> posted_mouse_;
    std::vector<std::string> calls_;
    std::optional<Point> pointer_ = Point{100, 200};
    bool refuse_events_ = false;
    bool appkit_ = true;
    bool trusted_ = true;
    std::optional<bool> listen_access_ = true;
    std::set<EventMask> refused_taps_;
    std::vector<Tap> taps_;
    int location_reads_ = 0;
    int pools_ = 0;
};

} // namespace sorvanel::input::mac
