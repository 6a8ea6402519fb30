// A test window that reports on standard output every key, button and close request it gets,
// a modifier pressed and let go with no key between (the Windows key alone opens a desktop's
// launcher), and what Ctrl+V pastes, so tests can check what reached an application (see Probe in
// x11_session.h). With --copy TEXT it puts TEXT on the clipboard, as a user copying would.

#include "common/encoding.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string key_text(KeySym keysym) {
    // Latin-1 keysyms equal their code points, so 0x61 gives "a" and 0xE9 gives "é". Unicode
    // keysyms are 0x01000000 plus the code point, so 0x010003A9 gives "Ω".
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
        return sorvanel::utf8_units(keysym);
    if (keysym >= 0x01000100 && keysym <= 0x0110FFFF)
        return sorvanel::utf8_units(keysym - 0x01000000);
    // Other keysyms use X's own name, such as "Return" or "Shift_L", and fall back to numeric text
    // when X has none.
    const char* name = XKeysymToString(keysym);
    return name ? name : "0x" + std::to_string(keysym);
}

void say(const std::string& line) {
    std::string text = line + "\n";
    // The write goes straight to the descriptor with no stdio buffering, so each line reaches the
    // reading test at once. If writing fails, the probe exits at once with status 1.
    if (::write(STDOUT_FILENO, text.data(), text.size()) < 0)
        std::_Exit(1);
}

// Xlib's cached keyboard map can miss a change made a moment before the key arrives, and then
// reads a freshly remapped key as no symbol; the server's own map for that key is the truth.
KeySym current_symbol(Display* display, KeyCode code) {
    int per_code = 0;
    // This asks the server for one keycode's symbols; the first column is the unshifted symbol.
    KeySym* symbols = XGetKeyboardMapping(display, code, 1, &per_code);
    KeySym first = symbols && per_code > 0 ? symbols[0] : NoSymbol;
    if (symbols)
        XFree(symbols);
    return first;
}

} // namespace

int main(int argc, char** argv) {
    std::string title = "probe";
    bool set_pid = true, skip_taskbar = false, dock = false;
    std::string copied;
    // Options may come in any order. Unknown ones are skipped, and a --title or --copy with no
    // value after it is ignored.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--title") && i + 1 < argc)
            title = argv[++i];
        else if (!std::strcmp(argv[i], "--no-pid"))
            set_pid = false;
        else if (!std::strcmp(argv[i], "--skip-taskbar"))
            skip_taskbar = true;
        else if (!std::strcmp(argv[i], "--dock"))
            dock = true;
        else if (!std::strcmp(argv[i], "--copy") && i + 1 < argc)
            copied = argv[++i];
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    // Focusing a window the window manager has not framed yet fails; that is no reason to stop.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int screen = DefaultScreen(display);
    // The window covers the whole screen, so pointer events anywhere on it land here.
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                        DisplayWidth(display, screen),
                                        DisplayHeight(display, screen), 0, 0, 0xFFFFFF);
    auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    XStoreName(display, window, title.c_str());
    // WM_NAME from XStoreName is the legacy title; _NET_WM_NAME carries the UTF-8 title for names
    // beyond Latin-1.
    XChangeProperty(display, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    if (set_pid) {
        // Format-32 property data is passed as an array of long, as Xlib requires.
        long pid = ::getpid();
        XChangeProperty(display, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
    }
    if (skip_taskbar) {
        long state = static_cast<long>(atom("_NET_WM_STATE_SKIP_TASKBAR"));
        XChangeProperty(display, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&state), 1);
    }
    if (dock) {
        long type = static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DOCK"));
        XChangeProperty(display, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&type), 1);
    }
    Atom delete_window = atom("WM_DELETE_WINDOW");
    Atom clipboard = atom("CLIPBOARD"), utf8 = atom("UTF8_STRING"), pasted = atom("PROBE_PASTE");
    // An empty --copy value takes no ownership, so the clipboard stays with its previous owner.
    if (!copied.empty())
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSetWMProtocols(display, window, &delete_window, 1);
    // StructureNotifyMask brings the MapNotify that triggers focus and "ready". MappingNotify
    // arrives without any mask.
    XSelectInput(display, window,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                     StructureNotifyMask);
    XMapWindow(display, window);

    // This holds a modifier pressed while no other modifier was held, and it is cleared by any
    // later key.
    KeySym lone_modifier = NoSymbol;
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case MapNotify:
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            // XSync makes the server process the focus request before "ready WINDOWID" lets a test
            // start typing.
            XSync(display, False);
            say("ready " + std::to_string(window));
            break;
        case MappingNotify:
            XRefreshKeyboardMapping(&event.xmapping);
            break;
        case KeyPress: {
            KeySym keysym = NoSymbol;
            char ignored[32];
            // XLookupString applies Shift and Lock, so Shift+a yields "A". Its text buffer is
            // unused.
            XLookupString(&event.xkey, ignored, sizeof ignored, &keysym, nullptr);
            if (keysym == NoSymbol)
                keysym = current_symbol(display, event.xkey.keycode);
            if (IsModifierKey(keysym)) {
                // state holds the modifiers from before this press. So Super_L alone sets
                // lone_modifier, while Control pressed with Shift held clears it.
                bool others_held =
                    event.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
                lone_modifier = others_held ? NoSymbol : keysym;
                break;
            }
            lone_modifier = NoSymbol;
            std::string modifiers;
            // Shift is not listed because the keysym already shows it. Ctrl+Alt+t prints "key
            // ctrl+alt+t".
            if (event.xkey.state & ControlMask)
                modifiers += "ctrl+";
            if (event.xkey.state & Mod1Mask)
                modifiers += "alt+";
            if (event.xkey.state & Mod4Mask)
                modifiers += "super+";
            say("key " + modifiers + key_text(keysym));
            // Only Ctrl alone with v pastes. The owner writes the text into PROBE_PASTE, then
            // SelectionNotify follows.
            if (modifiers == "ctrl+" && keysym == XK_v)
                XConvertSelection(display, clipboard, utf8, pasted, window, event.xkey.time);
            break;
        }
        case KeyRelease: {
            KeySym keysym = XLookupKeysym(&event.xkey, 0);
            // The release is matched against the unshifted keysym from the cached map, and Super_L
            // pressed and let go alone prints "key Super_L".
            if (keysym != NoSymbol && keysym == lone_modifier)
                say("key " + key_text(keysym));
            lone_modifier = NoSymbol;
            break;
        }
        case SelectionNotify: {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* text = nullptr;
            // A None property means the owner refused or there was none, which prints
            // "paste-none". The length is counted in 32-bit units, and True deletes the property
            // after reading. For format 8, items is the byte count.
            if (event.xselection.property != None)
                XGetWindowProperty(display, window, pasted, 0, 1 << 20, True, AnyPropertyType,
                                   &type, &format, &items, &left, &text);
            say(text ? "paste " + std::string(reinterpret_cast<char*>(text), items) : "paste-none");
            if (text)
                XFree(text);
            break;
        }
        case SelectionRequest: {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            // The fields are, in order: type, serial, send_event, display, requestor, selection,
            // target, property, time. A None property tells the requestor the request was refused.
            reply.xselection = {SelectionNotify,
                                0,
                                True,
                                request.display,
                                request.requestor,
                                request.selection,
                                request.target,
                                None,
                                request.time};
            // Only UTF8_STRING and TARGETS are served, and any other target gets the refusal.
            if (request.target == utf8) {
                XChangeProperty(display, request.requestor, request.property, utf8, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(copied.data()),
                                static_cast<int>(copied.size()));
                reply.xselection.property = request.property;
            } else if (request.target == atom("TARGETS")) {
                long offered[] = {static_cast<long>(utf8)};
                XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(offered), 1);
                reply.xselection.property = request.property;
            }
            // With no event mask, the event goes to the client that created the requestor window.
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            break;
        }
        case ButtonPress:
            // X numbers its buttons 1 left, 2 middle and 3 right, with 4 and 5 for the vertical
            // wheel.
            say("press " + std::to_string(event.xbutton.button));
            break;
        case ButtonRelease:
            say("release " + std::to_string(event.xbutton.button));
            break;
        case ClientMessage:
            // The window manager sends this because WM_DELETE_WINDOW was registered earlier.
            // Instead of being killed, the probe reports "closing" and exits 0.
            if (static_cast<Atom>(event.xclient.data.l[0]) == delete_window) {
                say("closing");
                XCloseDisplay(display);
                return 0;
            }
            break;
        default:
            break;
        }
    }
}
