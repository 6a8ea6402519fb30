#include "input/kde/clipboard.h"

#include "common/errors.h"
#include "input/kde/data_control.h"
#include "input/wayland/tunables.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>

namespace sorvanel::input::kde {

namespace {

// How long an application has to read pasted text after the paste keys: the clipboard's former
// contents come back only afterwards.
constexpr std::chrono::milliseconds PASTE_WAIT{1000};
// A bound on reading the clipboard's former contents from the application that owns them.
constexpr std::chrono::milliseconds SAVE_WAIT{500};
// Contents larger than this are not saved: restoring them is not worth holding a paste up.
constexpr std::size_t MAX_SAVED_BYTES = 16 << 20;

// The names applications ask plain text by, Wayland's and XWayland's.
const char* const TEXT_TYPES[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                  "TEXT"};

Clipboard& clipboard_of(void* data) {
    return *static_cast<Clipboard*>(data);
}

void on_data_offer(void* data, wl_proxy*, wl_proxy* offer) {
    clipboard_of(data).offered(offer);
}
void on_selection(void* data, wl_proxy*, wl_proxy* offer) {
    clipboard_of(data).selected(offer);
}
void on_finished(void*, wl_proxy*) {}
void on_primary_selection(void*, wl_proxy*, wl_proxy*) {}
const DataControlDeviceListener DEVICE_LISTENER = {on_data_offer, on_selection, on_finished,
                                                   on_primary_selection};

void on_offer_type(void* data, wl_proxy*, const char* mime_type) {
    static_cast<Clipboard::Offer*>(data)->mime_types.emplace_back(mime_type);
}
const DataControlOfferListener OFFER_LISTENER = {on_offer_type};

// Writes everything or gives up at the deadline: the reader is another application.
void write_all(int fd, const std::string& bytes, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    std::size_t done = 0;
    while (done < bytes.size() && std::chrono::steady_clock::now() < until) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EAGAIN) {
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, 50);
        } else if (wrote < 0 && errno != EINTR) {
            return;
        }
    }
}

void on_send(void* data, wl_proxy*, const char* mime_type, std::int32_t fd) {
    auto& source = *static_cast<Clipboard::Source*>(data);
    auto contents = source.contents.find(mime_type);
    if (contents != source.contents.end()) {
        // Non-blocking, so that a reader that never reads cannot stop the event thread.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        write_all(fd, contents->second, SAVE_WAIT);
    }
    ::close(fd);
    ++source.sends;
}
void on_cancelled(void* data, wl_proxy*) {
    auto& source = *static_cast<Clipboard::Source*>(data);
    source.cancelled = true;
}
const DataControlSourceListener SOURCE_LISTENER = {on_send, on_cancelled};

// Reads a pipe to its end, nothing when the deadline passes first or it grows too large.
std::optional<std::string> read_all(int fd, std::chrono::steady_clock::time_point until) {
    std::string bytes;
    char buffer[65536];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return bytes;
        if (got < 0 && errno != EINTR && errno != EAGAIN)
            return std::nullopt;
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > MAX_SAVED_BYTES)
            return std::nullopt;
    }
}

void destroy_source(std::unique_ptr<Clipboard::Source>& source) {
    if (!source)
        return;
    wl_proxy_marshal_flags(source->proxy, SOURCE_DESTROY, nullptr,
                           wl_proxy_get_version(source->proxy), WL_MARSHAL_FLAG_DESTROY);
    source.reset();
}

} // namespace

Clipboard::Clipboard(wayland::Session& session, wl_proxy* manager, wl_proxy* seat)
    : session_(session), manager_(manager),
      device_(wl_proxy_marshal_flags(manager, MANAGER_GET_DATA_DEVICE,
                                     &sorvanel_data_control_device_interface,
                                     wl_proxy_get_version(manager), 0, nullptr, seat)) {
    if (!device_)
        throw Error(ErrorKind::OS, "presse-papiers refuse par le compositeur");
    wl_proxy_add_listener(
        device_,
        reinterpret_cast<void (**)(void)>(const_cast<DataControlDeviceListener*>(&DEVICE_LISTENER)),
        this);
}

Clipboard::~Clipboard() {
    destroy_source(restored_);
    for (auto& [proxy, offer] : offers_)
        wl_proxy_marshal_flags(proxy, OFFER_DESTROY, nullptr, wl_proxy_get_version(proxy),
                               WL_MARSHAL_FLAG_DESTROY);
    wl_proxy_marshal_flags(device_, DEVICE_DESTROY, nullptr, wl_proxy_get_version(device_),
                           WL_MARSHAL_FLAG_DESTROY);
    wl_proxy_marshal_flags(manager_, MANAGER_DESTROY, nullptr, wl_proxy_get_version(manager_),
                           WL_MARSHAL_FLAG_DESTROY);
}

void Clipboard::offered(wl_proxy* proxy) {
    Offer& offer = offers_[proxy];
    offer.proxy = proxy;
    wl_proxy_add_listener(
        proxy,
        reinterpret_cast<void (**)(void)>(const_cast<DataControlOfferListener*>(&OFFER_LISTENER)),
        &offer);
}

void Clipboard::selected(wl_proxy* proxy) {
    // Every earlier offer is out of date now.
    for (auto it = offers_.begin(); it != offers_.end();)
        if (it->first == proxy) {
            ++it;
        } else {
            wl_proxy_marshal_flags(it->first, OFFER_DESTROY, nullptr,
                                   wl_proxy_get_version(it->first), WL_MARSHAL_FLAG_DESTROY);
            it = offers_.erase(it);
        }
    selection_ = proxy ? &offers_.at(proxy) : nullptr;
    if (restored_ && restored_->cancelled)
        destroy_source(restored_);
}

Clipboard::Contents Clipboard::read_selection(std::unique_lock<std::mutex>& lock) {
    Contents saved;
    if (!selection_)
        return saved;
    // Every request goes out before the lock is let go: the offer may be replaced meanwhile.
    std::vector<std::pair<std::string, int>> pipes;
    std::set<std::string> asked;
    for (const std::string& mime_type : selection_->mime_types) {
        int ends[2];
        if (!asked.insert(mime_type).second || ::pipe2(ends, O_CLOEXEC) != 0)
            continue;
        wl_proxy_marshal_flags(selection_->proxy, OFFER_RECEIVE, nullptr,
                               wl_proxy_get_version(selection_->proxy), 0, mime_type.c_str(),
                               ends[1]);
        ::close(ends[1]);
        pipes.emplace_back(mime_type, ends[0]);
    }
    session_.flush();
    // The owner may be this very client, whose events need the lock to be answered.
    lock.unlock();
    auto until = std::chrono::steady_clock::now() + SAVE_WAIT;
    for (auto& [mime_type, fd] : pipes) {
        if (auto bytes = read_all(fd, until))
            saved[mime_type] = std::move(*bytes);
        ::close(fd);
    }
    lock.lock();
    return saved;
}

std::unique_ptr<Clipboard::Source> Clipboard::offer_source(Contents contents) {
    auto* proxy = wl_proxy_marshal_flags(manager_, MANAGER_CREATE_DATA_SOURCE,
                                         &sorvanel_data_control_source_interface,
                                         wl_proxy_get_version(manager_), 0, nullptr);
    auto source = std::make_unique<Source>(Source{proxy, std::move(contents)});
    wl_proxy_add_listener(
        proxy,
        reinterpret_cast<void (**)(void)>(const_cast<DataControlSourceListener*>(&SOURCE_LISTENER)),
        source.get());
    for (const auto& [mime_type, bytes] : source->contents)
        wl_proxy_marshal_flags(proxy, SOURCE_OFFER, nullptr, wl_proxy_get_version(proxy), 0,
                               mime_type.c_str());
    return source;
}

void Clipboard::set_selection(Source* source) {
    wl_proxy_marshal_flags(device_, DEVICE_SET_SELECTION, nullptr, wl_proxy_get_version(device_), 0,
                           source ? source->proxy : nullptr);
}

void Clipboard::paste(std::unique_lock<std::mutex>& lock, const std::string& text,
                      const std::function<void()>& press_paste) {
    session_.sync(lock, wayland::ANSWER_WAIT);
    Contents saved = read_selection(lock);

    Contents offered;
    for (const char* type : TEXT_TYPES)
        offered[type] = text;
    auto source = offer_source(std::move(offered));
    set_selection(source.get());
    // The focused application hears of the new contents before the keys that paste them.
    session_.sync(lock, wayland::ANSWER_WAIT);
    press_paste();
    session_.flush();
    session_.wait(lock, PASTE_WAIT, [&] { return source->sends > 0; });

    auto former = std::move(restored_);
    if (saved.empty()) {
        set_selection(nullptr);
    } else {
        restored_ = offer_source(std::move(saved));
        set_selection(restored_.get());
    }
    destroy_source(former);
    destroy_source(source);
    session_.flush();
}

} // namespace sorvanel::input::kde
