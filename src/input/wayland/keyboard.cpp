#include "input/wayland/keyboard.h"

#include "common/errors.h"
#include "input/key_names.h"
#include "input/wayland/pointer.h"
#include "input/wayland/protocols.h"
#include "input/wayland/tunables.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace sorvanel::input::wayland {

namespace {

constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;

// The keymap in a memory file, the way the protocol hands keymaps over.
int keymap_file(const std::string& text) {
    int fd = ::memfd_create("sorvanel-keymap", MFD_CLOEXEC);
    if (fd < 0)
        throw Error(ErrorKind::OS, "fichier du clavier virtuel impossible");
    // The protocol's size counts the final NUL.
    if (::write(fd, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1)) {
        ::close(fd);
        throw Error(ErrorKind::OS, "fichier du clavier virtuel impossible");
    }
    return fd;
}

} // namespace

VirtualKeyboard::VirtualKeyboard(Session& session, wl_proxy* manager, wl_proxy* seat)
    : session_(session),
      keyboard_(wl_proxy_marshal_flags(manager, CREATE_VIRTUAL_KEYBOARD,
                                       &sorvanel_virtual_keyboard_interface,
                                       wl_proxy_get_version(manager), 0, seat, nullptr)) {
    if (!keyboard_)
        throw Error(ErrorKind::OS, "clavier virtuel refuse par le compositeur");
    upload();
}

VirtualKeyboard::~VirtualKeyboard() {
    wl_proxy_marshal_flags(keyboard_, KEYBOARD_DESTROY, nullptr, wl_proxy_get_version(keyboard_),
                           WL_MARSHAL_FLAG_DESTROY);
}

void VirtualKeyboard::upload() {
    std::string text = keymap_.upload_text();
    int fd = keymap_file(text);
    wl_proxy_marshal_flags(keyboard_, KEYBOARD_KEYMAP, nullptr, wl_proxy_get_version(keyboard_), 0,
                           KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(text.size() + 1));
    ::close(fd);
    session_.flush();
}

void VirtualKeyboard::tap(std::uint32_t key, bool pressed) {
    wl_proxy_marshal_flags(keyboard_, KEYBOARD_KEY, nullptr, wl_proxy_get_version(keyboard_), 0,
                           event_time(), key, pressed ? 1u : 0u);
    // Compositors leave the modifiers of a virtual keyboard to its client.
    if (std::uint32_t mask = Keymap::modifier_mask(key)) {
        held_modifiers_ = pressed ? held_modifiers_ | mask : held_modifiers_ & ~mask;
        wl_proxy_marshal_flags(keyboard_, KEYBOARD_MODIFIERS, nullptr,
                               wl_proxy_get_version(keyboard_), 0, held_modifiers_, 0u, 0u, 0u);
    }
}

void VirtualKeyboard::press_together(const std::vector<std::string>& lowered_names) {
    std::vector<std::uint32_t> keys;
    for (const std::string& name : lowered_names) {
        auto key = Keymap::key_of_name(name);
        if (!key)
            throw Error(ErrorKind::Value, unknown_key_message(name));
        keys.push_back(*key);
    }
    for (std::uint32_t key : keys)
        tap(key, true);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key)
        tap(*key, false);
    session_.flush();
}

bool VirtualKeyboard::type_keys(std::unique_lock<std::mutex>& lock,
                                std::vector<std::uint32_t>& keys,
                                const std::function<bool()>& may_go_on) {
    if (keymap_.reuses_pressed_spare()) {
        // Readers of the keymap get their time once the compositor has passed the keys on;
        // the pointer needs none of it.
        session_.sync(lock, ANSWER_WAIT);
        lock.unlock();
        std::this_thread::sleep_for(KEYMAP_SETTLE);
        lock.lock();
    }
    if (keymap_.changed())
        upload();
    // A long text goes out in short runs, the pointer's motion in between, each one asked for:
    // the text ends with its sender's control and not minutes later.
    bool going_on = true;
    for (std::size_t run = 0; run < keys.size(); run += KEYS_PER_FLUSH) {
        going_on = may_go_on();
        if (!going_on)
            break;
        const std::size_t end = std::min(keys.size(), run + KEYS_PER_FLUSH);
        for (std::size_t key = run; key < end; ++key) {
            tap(keys[key], true);
            tap(keys[key], false);
        }
        session_.flush();
        session_.let_waiting_in(lock);
    }
    // Keys handed out but left untyped need no reader's time before their spares change.
    keymap_.pressed();
    keys.clear();
    return going_on;
}

void VirtualKeyboard::type(std::unique_lock<std::mutex>& lock, const std::vector<char32_t>& text,
                           const std::function<bool()>& may_go_on) {
    std::vector<std::uint32_t> keys;
    for (char32_t character : text) {
        xkb_keysym_t keysym = Keymap::keysym_of(character);
        if (keysym == XKB_KEY_NoSymbol)
            continue;
        auto key = keymap_.key_for(keysym);
        if (!key) {
            // Every spare carries a symbol still to be typed: type those first.
            if (!type_keys(lock, keys, may_go_on))
                return;
            key = keymap_.key_for(keysym);
        }
        keys.push_back(*key);
    }
    type_keys(lock, keys, may_go_on);
}

} // namespace sorvanel::input::wayland
