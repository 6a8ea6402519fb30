#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvanel::input::mac {

// The few Quartz types the backend handles, as Apple's documentation describes them: events,
// taps and points are opaque references or plain values to this program.
using EventRef = void*; // CGEventRef
using TapRef = void*;   // CFMachPortRef of an event tap
using EventType = std::uint32_t;
using EventFlags = std::uint64_t;
using EventMask = std::uint64_t;

struct Point {
    double x = 0;
    double y = 0;
};

// CGEventTapCallBack: the first argument is the tap's proxy, unused here.
using TapCallback = EventRef (*)(void* proxy, EventType type, EventRef event, void* user_info);

// The arguments of NSEvent's otherEventWithType:location:modifierFlags:timestamp:windowNumber:
// context:subtype:data1:data2: (the context is always nil).
struct SystemEventFields {
    std::uint64_t type = 0;
    Point location;
    std::uint64_t modifier_flags = 0;
    double timestamp = 0;
    std::int64_t window_number = 0;
    std::int16_t subtype = 0;
    std::int64_t data1 = 0;
    std::int64_t data2 = 0;
};

// Every call the macOS backend makes to the system, under the names of the system functions
// they stand for. The real table looks those functions up at run time; tests put a recording
// table in its place, so that every decision of the backend runs on any system.
// Every operation may be called from any thread.
class MacOps {
public:
    virtual ~MacOps() = default;

    // CGEventCreate(NULL) and CGEventGetLocation: global display coordinates, y down. Nothing
    // when the system cannot make the event.
    virtual std::optional<Point> pointer_location() = 0;
    // CGEventCreateMouseEvent, CGEventCreateKeyboardEvent, CGEventCreateScrollWheelEvent2, all
    // without a source; null when the system cannot make the event.
    virtual EventRef create_mouse_event(EventType type, Point at, std::uint32_t button) = 0;
    virtual EventRef create_keyboard_event(std::uint16_t key_code, bool down) = 0;
    virtual EventRef create_scroll_wheel_event(std::uint32_t units, std::uint32_t wheel_count,
                                               std::int32_t wheel1, std::int32_t wheel2,
                                               std::int32_t wheel3) = 0;
    // CGEventSetFlags, CGEventGetFlags.
    virtual void set_flags(EventRef event, EventFlags flags) = 0;
    virtual EventFlags flags(EventRef event) = 0;
    // CGEventSetIntegerValueField, CGEventGetIntegerValueField.
    virtual void set_integer_field(EventRef event, std::uint32_t field, std::int64_t value) = 0;
    virtual std::int64_t integer_field(EventRef event, std::uint32_t field) = 0;
    // CGEventKeyboardSetUnicodeString.
    virtual void set_unicode_string(EventRef event, const std::u16string& units) = 0;
    // CGEventPost; CFRelease.
    virtual void post(std::uint32_t tap_location, EventRef event) = 0;
    virtual void release(EventRef event) = 0;

    // objc_autoreleasePoolPush, objc_autoreleasePoolPop.
    virtual void* autorelease_pool_push() = 0;
    virtual void autorelease_pool_pop(void* pool) = 0;
    // An NSEvent made with otherEventWithType:..., and its CGEvent, which the NSEvent owns. Null
    // when AppKit, the class or either event is missing.
    virtual EventRef system_defined_event(const SystemEventFields& fields) = 0;

    // AXIsProcessTrusted.
    virtual bool process_trusted() = 0;
    // CGPreflightListenEventAccess; nothing when the system library lacks it.
    virtual std::optional<bool> preflight_listen_access() = 0;

    // CGEventTapCreate; null when the system refuses the tap.
    virtual TapRef create_tap(std::uint32_t location, std::uint32_t placement,
                              std::uint32_t options, EventMask mask, TapCallback callback,
                              void* user_info) = 0;
    // CGEventTapEnable.
    virtual void enable_tap(TapRef tap, bool enable) = 0;
    // CFMachPortCreateRunLoopSource (order 0), CFRunLoopGetCurrent and CFRunLoopAddSource in
    // kCFRunLoopCommonModes.
    virtual void add_to_current_run_loop(TapRef tap) = 0;
    // CFRunLoopRun: returns only when the run loop has nothing left to wait for.
    virtual void run_current_run_loop() = 0;

    // Starts the system's open command with one argument, without waiting for it.
    virtual void open(const std::string& argument) = 0;
};

} // namespace sorvanel::input::mac
