/*
 * Implements MacOps on the real system. At construction it looks up ApplicationServices,
 * CoreFoundation and the Objective-C runtime with dlopen and dlsym, and a missing library or
 * required symbol throws Error, so a constructed object holds every required function. Each
 * operation then forwards to the function looked up for it. AppKit and the NSEvent selectors are
 * loaded lazily, once, for media keys, and open starts the system's open command.
 */
#include "input/mac/system_ops.h"

#include "common/errors.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

// posix_spawn passes the process environment on to the child.
extern char** environ;

namespace sorvanel::input::mac {

namespace {

constexpr const char* APPLICATION_SERVICES =
    "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices";
constexpr const char* CORE_FOUNDATION =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
constexpr const char* OBJC = "/usr/lib/libobjc.A.dylib";
constexpr const char* APPKIT = "/System/Library/Frameworks/AppKit.framework/AppKit";
// An absolute path, so that no folder of the search path can stand in for the system's own.
constexpr const char* OPEN_COMMAND = "/usr/bin/open";

// The system libraries stay loaded for the life of the process.
void* library(const char* path) {
    // RTLD_LOCAL keeps the libraries' symbols out of the global lookup, and the handles are never
    // closed.
    void* handle = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        throw Error(ErrorKind::OS, std::string("bibliotheque systeme introuvable : ") + path);
    return handle;
}

// The cast gives dlsym's result the type of the pointer passed in; a missing symbol throws an
// Error that names it.
template <typename Function> void find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        throw Error(ErrorKind::OS, std::string("fonction systeme introuvable : ") + name);
}

template <typename Function>
void find_optional(void* handle, const char* name, Function& function) {
    // Leaves function null when the symbol is missing, so its caller has to test it before use.
    function = reinterpret_cast<Function>(dlsym(handle, name));
}

} // namespace

SystemOps::SystemOps() {
    void* services = library(APPLICATION_SERVICES);
    void* foundation = library(CORE_FOUNDATION);
    void* objc = library(OBJC);
// The macro turns its argument into both the symbol's name and the member it fills, so the two
// must match.
#define SORVANEL_FIND(handle, name) find(handle, #name, f_.name)
    SORVANEL_FIND(services, CGEventCreate);
    SORVANEL_FIND(services, CGEventGetLocation);
    SORVANEL_FIND(services, CGEventCreateMouseEvent);
    SORVANEL_FIND(services, CGEventCreateKeyboardEvent);
    SORVANEL_FIND(services, CGEventCreateScrollWheelEvent2);
    SORVANEL_FIND(services, CGEventSetFlags);
    SORVANEL_FIND(services, CGEventGetFlags);
    SORVANEL_FIND(services, CGEventSetIntegerValueField);
    SORVANEL_FIND(services, CGEventGetIntegerValueField);
    SORVANEL_FIND(services, CGEventKeyboardSetUnicodeString);
    SORVANEL_FIND(services, CGEventPost);
    SORVANEL_FIND(services, CGEventTapCreate);
    SORVANEL_FIND(services, CGEventTapEnable);
    SORVANEL_FIND(services, AXIsProcessTrusted);
    SORVANEL_FIND(foundation, CFRelease);
    SORVANEL_FIND(foundation, CFMachPortCreateRunLoopSource);
    SORVANEL_FIND(foundation, CFRunLoopGetCurrent);
    SORVANEL_FIND(foundation, CFRunLoopAddSource);
    SORVANEL_FIND(foundation, CFRunLoopRun);
    SORVANEL_FIND(objc, objc_autoreleasePoolPush);
    SORVANEL_FIND(objc, objc_autoreleasePoolPop);
    SORVANEL_FIND(objc, objc_getClass);
    SORVANEL_FIND(objc, sel_registerName);
    SORVANEL_FIND(objc, objc_msgSend);
#undef SORVANEL_FIND
    // A missing symbol leaves the pointer null, and preflight_listen_access then reports nothing.
    find_optional(services, "CGPreflightListenEventAccess", f_.CGPreflightListenEventAccess);
    // A constant, not a function: the symbol is the address of the mode's name.
    const void* const* common_modes = nullptr;
    find(foundation, "kCFRunLoopCommonModes", common_modes);
    // Dereferenced once here, so later run-loop calls get the mode's name itself rather than the
    // symbol's address.
    f_.kCFRunLoopCommonModes = *common_modes;
}

std::optional<Point> SystemOps::pointer_location() {
    // An empty event is created only to read where the pointer is, and it is released right after.
    EventRef probe = f_.CGEventCreate(nullptr);
    if (!probe)
        return std::nullopt;
    SystemPoint at = f_.CGEventGetLocation(probe);
    f_.CFRelease(probe);
    return Point{at.x, at.y};
}

EventRef SystemOps::create_mouse_event(EventType type, Point at, std::uint32_t button) {
    return f_.CGEventCreateMouseEvent(nullptr, type, SystemPoint{at.x, at.y}, button);
}

EventRef SystemOps::create_keyboard_event(std::uint16_t key_code, bool down) {
    return f_.CGEventCreateKeyboardEvent(nullptr, key_code, down);
}

EventRef SystemOps::create_scroll_wheel_event(std::uint32_t units, std::uint32_t wheel_count,
                                              std::int32_t wheel1, std::int32_t wheel2,
                                              std::int32_t wheel3) {
    return f_.CGEventCreateScrollWheelEvent2(nullptr, units, wheel_count, wheel1, wheel2, wheel3);
}

void SystemOps::set_flags(EventRef event, EventFlags flags) {
    f_.CGEventSetFlags(event, flags);
}

EventFlags SystemOps::flags(EventRef event) {
    return f_.CGEventGetFlags(event);
}

void SystemOps::set_integer_field(EventRef event, std::uint32_t field, std::int64_t value) {
    f_.CGEventSetIntegerValueField(event, field, value);
}

std::int64_t SystemOps::integer_field(EventRef event, std::uint32_t field) {
    return f_.CGEventGetIntegerValueField(event, field);
}

void SystemOps::set_unicode_string(EventRef event, const std::u16string& units) {
    // The length passed is the count of UTF-16 units, not of characters.
    f_.CGEventKeyboardSetUnicodeString(event, units.size(), units.data());
}

void SystemOps::post(std::uint32_t tap_location, EventRef event) {
    f_.CGEventPost(tap_location, event);
}

void SystemOps::release(EventRef event) {
    f_.CFRelease(event);
}

void* SystemOps::autorelease_pool_push() {
    return f_.objc_autoreleasePoolPush();
}

void SystemOps::autorelease_pool_pop(void* pool) {
    f_.objc_autoreleasePoolPop(pool);
}

const SystemOps::MediaKeys& SystemOps::media_keys() {
    // call_once runs the lookup exactly once even when several threads send media keys; if AppKit
    // cannot load, media_ stays empty and event_class stays null.
    std::call_once(media_once_, [this] {
        // Without AppKit the media keys do nothing; every other key still works.
        if (!dlopen(APPKIT, RTLD_LAZY | RTLD_LOCAL))
            return;
        media_.event_class = f_.objc_getClass("NSEvent");
        media_.other_event = f_.sel_registerName(
            "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:"
            "data1:data2:");
        media_.cg_event = f_.sel_registerName("CGEvent");
    });
    return media_;
}

EventRef SystemOps::system_defined_event(const SystemEventFields& fields) {
    const MediaKeys& media = media_keys();
    // A null class means AppKit or NSEvent is missing, so no media event can be made.
    if (!media.event_class)
        return nullptr;
    using OtherEvent =
        void* (*)(void* receiver, void* selector, unsigned long type, SystemPoint location,
                  unsigned long modifier_flags, double timestamp, long window_number, void* context,
                  short subtype, long data1, long data2);
    using CGEventOf = EventRef (*)(void* receiver, void* selector);
    // objc_msgSend is called through a pointer typed with the method's real parameters, in order,
    // so that each argument is passed with its proper type.
    void* ns_event = reinterpret_cast<OtherEvent>(f_.objc_msgSend)(
        media.event_class, media.other_event, fields.type,
        SystemPoint{fields.location.x, fields.location.y}, fields.modifier_flags, fields.timestamp,
        fields.window_number, nullptr, fields.subtype, fields.data1, fields.data2);
    if (!ns_event)
        return nullptr;
    // The CGEvent is taken from the NSEvent through its CGEvent getter, and it belongs to that
    // NSEvent.
    return reinterpret_cast<CGEventOf>(f_.objc_msgSend)(ns_event, media.cg_event);
}

bool SystemOps::process_trusted() {
    return f_.AXIsProcessTrusted() != 0;
}

std::optional<bool> SystemOps::preflight_listen_access() {
    // A null pointer means the symbol was not found at construction.
    if (!f_.CGPreflightListenEventAccess)
        return std::nullopt;
    return f_.CGPreflightListenEventAccess();
}

TapRef SystemOps::create_tap(std::uint32_t location, std::uint32_t placement, std::uint32_t options,
                             EventMask mask, TapCallback callback, void* user_info) {
    return f_.CGEventTapCreate(location, placement, options, mask, callback, user_info);
}

void SystemOps::enable_tap(TapRef tap, bool enable) {
    f_.CGEventTapEnable(tap, enable);
}

void SystemOps::add_to_current_run_loop(TapRef tap) {
    void* source = f_.CFMachPortCreateRunLoopSource(nullptr, tap, 0);
    // If no source can be made, the tap silently stays outside the run loop.
    if (!source)
        return;
    // Common modes keep the tap running while the loop is in any of the common modes, not only the
    // default one.
    f_.CFRunLoopAddSource(f_.CFRunLoopGetCurrent(), source, f_.kCFRunLoopCommonModes);
    // The run loop holds the source from now on.
    f_.CFRelease(source);
}

void SystemOps::run_current_run_loop() {
    f_.CFRunLoopRun();
}

void SystemOps::open(const std::string& argument) {
    std::string program = OPEN_COMMAND;
    // argv[0] is the program path and the list ends with null, as posix_spawn expects.
    char* argv[] = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
    pid_t child = 0;
    // The settings page is a convenience: if it cannot open, the start goes on without it.
    if (posix_spawn(&child, OPEN_COMMAND, nullptr, nullptr, argv, environ) != 0)
        return;
    // Reaped out of sight, so that the caller never waits and no zombie stays behind.
    std::thread([child] {
        int status = 0;
        // waitpid blocks only this detached thread, until the child exits.
        waitpid(child, &status, 0);
    }).detach();
}

} // namespace sorvanel::input::mac
