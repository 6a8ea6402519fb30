// A Wayland test window that reports on standard output what reaches it, so tests can check
// what a Wayland application receives (see WaylandProbe in sway_session.h).

#include "xdg-shell-client-protocol.h"

#include "common/encoding.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// All state of the single window, passed as user data to every listener so the callbacks share it.
struct Probe {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_data_device_manager* data_devices = nullptr;
    wl_data_device* data_device = nullptr;
    // The clipboard's current contents, when they include UTF-8 text.
    wl_data_offer* selection = nullptr;
    bool selection_has_text = false;
    wl_surface* surface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    int width = 0, height = 0;
    bool ready = false;
    // Whether "ready" was said: the tests read it first, and some compositors give the keyboard
    // focus before the window's first frame shows.
    bool announced = false;
    // Keyboard focus that came before "ready"; main reports it right after announcing.
    bool focus_untold = false;
    bool closing = false;

    // The keymap and state stay empty until the compositor sends a keymap, and keys are ignored
    // until then.
    xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;

    // The parts of a pointer frame, reported together when it ends.
    struct Axis {
        // value sums the continuous amounts and discrete the wheel steps of one frame; moved tells
        // whether the axis appeared in it at all.
        bool moved = false;
        double value = 0;
        int discrete = 0;
    } axes[2];
    // The frame's source, or none: some compositors name none.
    std::int64_t source = -1;
};

// One unbuffered write per line, so a test reading the pipe sees each line as it happens; a failed
// write ends the process at once.
void say(const std::string& line) {
    std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0)
        std::_Exit(1);
}

// Fixed four decimals, for example 12.5 becomes "12.5000".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// A white buffer of the window's size, drawn once per size.
void draw(Probe& probe) {
    // XRGB8888 takes 4 bytes a pixel: 1280x800 gives a stride of 5120 and a size of 4,096,000
    // bytes.
    int stride = probe.width * 4, size = stride * probe.height;
    int fd = ::memfd_create("probe", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        std::_Exit(1);
    void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Every byte 0xFF gives white; the X byte is unused.
    std::memset(pixels, 0xFF, size);
    ::munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(probe.shm, fd, size);
    // The previous buffer is dropped before the new size replaces it.
    if (probe.buffer)
        wl_buffer_destroy(probe.buffer);
    probe.buffer = wl_shm_pool_create_buffer(pool, 0, probe.width, probe.height, stride,
                                             WL_SHM_FORMAT_XRGB8888);
    // A buffer keeps the pool's memory after the pool is destroyed, so the pool and the fd can go
    // right away.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    // Attaches and damages the whole surface; the caller commits.
    wl_surface_attach(probe.surface, probe.buffer, 0, 0);
    wl_surface_damage(probe.surface, 0, 0, probe.width, probe.height);
}

void shell_ping(void*, xdg_wm_base* shell, std::uint32_t serial) {
    // A compositor may treat a client that does not answer pings as unresponsive.
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener SHELL_LISTENER = {shell_ping};

// This event ends a configure sequence, so toplevel_configure has already set the size; acking
// before the commit ties the new buffer to this configure, and ready ends main's first loop.
void surface_configure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto& probe = *static_cast<Probe*>(data);
    xdg_surface_ack_configure(surface, serial);
    draw(probe);
    wl_surface_commit(probe.surface);
    probe.ready = true;
}
const xdg_surface_listener SURFACE_LISTENER = {surface_configure};

void toplevel_configure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                        wl_array*) {
    auto& probe = *static_cast<Probe*>(data);
    // Zero leaves the size to the client, which picks 640x480; sway's single tiled window gets the
    // output's size instead.
    probe.width = width > 0 ? width : 640;
    probe.height = height > 0 ? height : 480;
}
void toplevel_close(void* data, xdg_toplevel*) {
    // Ends main's dispatch loop, which then prints "closing".
    static_cast<Probe*>(data)->closing = true;
}
// No-op entries fill the listener table, which has one slot for each event.
void toplevel_bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void toplevel_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener TOPLEVEL_LISTENER = {toplevel_configure, toplevel_close,
                                                 toplevel_bounds, toplevel_capabilities};

void pointer_enter(void*, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    say("enter " + number(wl_fixed_to_double(x)) + " " + number(wl_fixed_to_double(y)));
}
void pointer_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) {
    say("leave");
}
void pointer_motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    say("motion " + number(wl_fixed_to_double(x)) + " " + number(wl_fixed_to_double(y)));
}
void pointer_button(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                    std::uint32_t state) {
    // button is the Linux input code, for example 272 for the left button.
    say((state == WL_POINTER_BUTTON_STATE_PRESSED ? "press " : "release ") +
        std::to_string(button));
}
void pointer_axis(void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
    // axis & 1 maps the vertical axis to 0 and the horizontal to 1; several axis events of one
    // frame add up.
    auto& entry = static_cast<Probe*>(data)->axes[axis & 1];
    entry.moved = true;
    entry.value += wl_fixed_to_double(value);
}
// Two vertical axis events of 10 and 5 with a wheel source and one step print "scroll vertical
// 15.0000 discrete 1"; an axis untouched in the frame prints nothing.
void pointer_frame(void* data, wl_pointer*) {
    auto& probe = *static_cast<Probe*>(data);
    const char* names[] = {"vertical", "horizontal"};
    for (int axis = 0; axis < 2; ++axis) {
        auto& entry = probe.axes[axis];
        if (!entry.moved)
            continue;
        say(std::string("scroll ") + names[axis] + " " + number(entry.value) + " " +
            (probe.source == WL_POINTER_AXIS_SOURCE_WHEEL
                 ? "discrete " + std::to_string(entry.discrete)
                 : "smooth"));
        entry = {};
    }
    // Reset per frame, so a frame that names no source reports "smooth".
    probe.source = -1;
}
void pointer_axis_source(void* data, wl_pointer*, std::uint32_t source) {
    static_cast<Probe*>(data)->source = source;
}
void pointer_axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void pointer_axis_discrete(void* data, wl_pointer*, std::uint32_t axis, std::int32_t discrete) {
    static_cast<Probe*>(data)->axes[axis & 1].discrete += discrete;
}
// The seat is bound at version 7 at most, below the version that brings this event, so wheel steps
// come through axis_discrete.
void pointer_axis_value120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
const wl_pointer_listener POINTER_LISTENER = {
    pointer_enter,         pointer_leave,        pointer_motion,      pointer_button,
    pointer_axis,          pointer_frame,        pointer_axis_source, pointer_axis_stop,
    pointer_axis_discrete, pointer_axis_value120};

void keyboard_keymap(void* data, wl_keyboard*, std::uint32_t, int fd, std::uint32_t size) {
    auto& probe = *static_cast<Probe*>(data);
    // The mapping stays valid after the fd is closed; it is private and read-only.
    void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (text == MAP_FAILED)
        return;
    xkb_keymap* keymap =
        xkb_keymap_new_from_string(probe.xkb, static_cast<const char*>(text),
                                   XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    ::munmap(text, size);
    if (!keymap) {
        say("bad keymap");
        return;
    }
    // The new state starts with no modifiers, replacing the old state and keymap.
    if (probe.state)
        xkb_state_unref(probe.state);
    if (probe.keymap)
        xkb_keymap_unref(probe.keymap);
    probe.keymap = keymap;
    probe.state = xkb_state_new(keymap);
}
// Pasted text, read the way applications read the clipboard on Ctrl+V.
void paste(Probe& probe) {
    // Nothing is printed without a clipboard offer that has UTF-8 text.
    if (!probe.selection || !probe.selection_has_text)
        return;
    int ends[2];
    if (::pipe(ends) != 0)
        std::_Exit(1);
    wl_data_offer_receive(probe.selection, "text/plain;charset=utf-8", ends[1]);
    // The flush sends the request before the blocking read; closing this process's write end lets
    // the read see end of file once the source closes its own copy.
    wl_display_flush(probe.display);
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    // Reads to end of file or an error and prints the text as it came.
    while (true) {
        ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    say("paste " + text);
}

void keyboard_enter(void* data, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {
    auto& probe = *static_cast<Probe*>(data);
    // The first focus is held back until "ready" has been printed.
    if (probe.announced)
        say("focus");
    else
        probe.focus_untold = true;
}
void keyboard_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {
    say("unfocus");
}
void keyboard_key(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                  std::uint32_t state) {
    auto& probe = *static_cast<Probe*>(data);
    // Only presses are reported; releases and keys before a keymap are dropped.
    if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !probe.state)
        return;
    // Wayland key codes are Linux input codes, and xkb keycodes are those plus 8.
    xkb_keysym_t keysym = xkb_state_key_get_one_sym(probe.state, key + 8);
    // Modifier keys alone, Shift_L through Hyper_R, print nothing; they only show in the prefixes
    // of later keys.
    if (keysym >= XKB_KEY_Shift_L && keysym <= XKB_KEY_Hyper_R)
        return;
    // Shift gets no prefix, as its effect is in the text: Shift+a prints "key A".
    std::string modifiers;
    auto active = [&](const char* name) {
        return xkb_state_mod_name_is_active(probe.state, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    if (active(XKB_MOD_NAME_CTRL))
        modifiers += "ctrl+";
    if (active(XKB_MOD_NAME_ALT))
        modifiers += "alt+";
    if (active(XKB_MOD_NAME_LOGO))
        modifiers += "super+";
    // Text at 0x20 and above is printed as the character; controls and keys without one use the
    // keysym name, so Return (0x0D) prints "key Return" and F1 prints "key F1".
    std::uint32_t code_point = xkb_keysym_to_utf32(keysym);
    char name[64] = {};
    xkb_keysym_get_name(keysym, name, sizeof name);
    say("key " + modifiers +
        (code_point >= 0x20 ? sorvanel::utf8_units(code_point) : std::string(name)));
    // Only Ctrl alone with v pastes; Ctrl+Alt+V does not.
    if (modifiers == "ctrl+" && keysym == XKB_KEY_v)
        paste(probe);
}
void keyboard_modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                        std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    auto& probe = *static_cast<Probe*>(data);
    // The group goes in as the locked layout, with depressed and latched layouts at 0.
    if (probe.state)
        xkb_state_update_mask(probe.state, depressed, latched, locked, 0, 0, group);
}
// Repeat settings are ignored and no repeats are made here, so each "key" line is a press the
// compositor sent.
void keyboard_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener KEYBOARD_LISTENER = {keyboard_keymap,    keyboard_enter,
                                                keyboard_leave,     keyboard_key,
                                                keyboard_modifiers, keyboard_repeat};

void offer_type(void* data, wl_data_offer*, const char* mime_type) {
    // Only this MIME type counts, the same one paste asks for.
    if (!std::strcmp(mime_type, "text/plain;charset=utf-8"))
        static_cast<Probe*>(data)->selection_has_text = true;
}
void offer_actions(void*, wl_data_offer*, std::uint32_t) {}
// offer_actions fills both the source_actions and action slots, which share a signature.
const wl_data_offer_listener OFFER_LISTENER = {offer_type, offer_actions, offer_actions};

void data_offer(void* data, wl_data_device*, wl_data_offer* offer) {
    auto& probe = *static_cast<Probe*>(data);
    // Each new offer replaces the previous one, which is destroyed.
    if (probe.selection)
        wl_data_offer_destroy(probe.selection);
    // The offer's types follow at once; the selection event that names it comes after them.
    probe.selection = offer;
    // Reset before the offer's type events arrive, so a text flag never carries over from an older
    // offer.
    probe.selection_has_text = false;
    wl_data_offer_add_listener(offer, &OFFER_LISTENER, &probe);
}
void data_enter(void*, wl_data_device*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
                wl_data_offer*) {}
void data_leave(void*, wl_data_device*) {}
void data_motion(void*, wl_data_device*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void data_drop(void*, wl_data_device*) {}
void data_selection(void* data, wl_data_device*, wl_data_offer* offer) {
    auto& probe = *static_cast<Probe*>(data);
    // A null offer means the clipboard was emptied; a non-null one was already stored by
    // data_offer.
    if (!offer && probe.selection) {
        wl_data_offer_destroy(probe.selection);
        probe.selection = nullptr;
    }
}
const wl_data_device_listener DATA_DEVICE_LISTENER = {data_offer,  data_enter, data_leave,
                                                      data_motion, data_drop,  data_selection};

// A seat has a pointer and a keyboard only once a device of that kind exists.
void seat_capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto& probe = *static_cast<Probe*>(data);
    // The checks keep repeated capability events from creating a second pointer or keyboard.
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !probe.pointer) {
        probe.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(probe.pointer, &POINTER_LISTENER, &probe);
    }
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !probe.keyboard) {
        probe.keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(probe.keyboard, &KEYBOARD_LISTENER, &probe);
    }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener SEAT_LISTENER = {seat_capabilities, seat_name};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    auto& probe = *static_cast<Probe*>(data);
    auto bind = [&](const wl_interface* type, std::uint32_t wanted) {
        // Binds at the lower of the compositor's version and the one this code handles.
        return wl_registry_bind(registry, name, type, std::min(version, wanted));
    };
    if (!std::strcmp(interface, wl_compositor_interface.name))
        probe.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    else if (!std::strcmp(interface, wl_shm_interface.name))
        probe.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    else if (!std::strcmp(interface, xdg_wm_base_interface.name))
        probe.shell = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 2));
    else if (!std::strcmp(interface, wl_data_device_manager_interface.name))
        probe.data_devices =
            static_cast<wl_data_device_manager*>(bind(&wl_data_device_manager_interface, 3));
    else if (!std::strcmp(interface, wl_seat_interface.name) && !probe.seat)
        probe.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 7));
}
void global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener REGISTRY_LISTENER = {global, global_remove};

} // namespace

int main(int argc, char** argv) {
    std::string title = "probe";
    // A "--title" without a value leaves the default.
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--title") && i + 1 < argc)
            title = argv[++i];
    Probe probe;
    // nullptr connects where WAYLAND_DISPLAY points.
    probe.display = wl_display_connect(nullptr);
    if (!probe.display)
        return 1;
    wl_registry* registry = wl_display_get_registry(probe.display);
    wl_registry_add_listener(registry, &REGISTRY_LISTENER, &probe);
    // One roundtrip delivers every global the registry has at that moment.
    wl_display_roundtrip(probe.display);
    // The data device manager is optional; without it no "paste" line is ever printed.
    if (!probe.compositor || !probe.shm || !probe.shell || !probe.seat)
        return 1;
    xdg_wm_base_add_listener(probe.shell, &SHELL_LISTENER, &probe);
    wl_seat_add_listener(probe.seat, &SEAT_LISTENER, &probe);
    if (probe.data_devices) {
        probe.data_device = wl_data_device_manager_get_data_device(probe.data_devices, probe.seat);
        wl_data_device_add_listener(probe.data_device, &DATA_DEVICE_LISTENER, &probe);
    }

    probe.surface = wl_compositor_create_surface(probe.compositor);
    xdg_surface* shell_surface = xdg_wm_base_get_xdg_surface(probe.shell, probe.surface);
    xdg_surface_add_listener(shell_surface, &SURFACE_LISTENER, &probe);
    probe.toplevel = xdg_surface_get_toplevel(shell_surface);
    xdg_toplevel_add_listener(probe.toplevel, &TOPLEVEL_LISTENER, &probe);
    xdg_toplevel_set_title(probe.toplevel, title.c_str());
    xdg_toplevel_set_app_id(probe.toplevel, "sorvanel-probe");
    // This first commit has no buffer and asks the compositor for the first configure, which
    // surface_configure answers with a drawn buffer.
    wl_surface_commit(probe.surface);

    while (!probe.ready && wl_display_dispatch(probe.display) >= 0) {
    }
    // The window shows once the compositor has handled its first buffer.
    wl_display_roundtrip(probe.display);
    say("ready");
    probe.announced = true;
    if (probe.focus_untold)
        say("focus");
    // Runs until a close request or a lost connection; both exit with 0, but only a close request
    // prints "closing".
    while (!probe.closing && wl_display_dispatch(probe.display) >= 0) {
    }
    if (probe.closing)
        say("closing");
    return 0;
}
