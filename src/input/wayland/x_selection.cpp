#include "input/wayland/x_selection.h"

#include "common/errors.h"
#include "input/wayland/tunables.h"

#include <X11/Xatom.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace sorvanel::input::wayland {

namespace {

// Xlib reads events into its queue during any call that waits for a reply, where polling the
// socket cannot see them; the queue is looked at this often whatever the socket says.
constexpr std::chrono::milliseconds QUEUE_LOOK{20};
// A conversion the owner does not answer within this is given up: the owner is stuck.
constexpr std::chrono::milliseconds CONVERT_WAIT{500};

// Bytes per item of a property of that format as Xlib hands it over: 32-bit items are longs.
std::size_t item_size(int format) {
    return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
}

} // namespace

XSelectionClipboard::XSelectionClipboard(const std::string& display_name)
    : display_(XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str())) {
    if (!display_)
        throw Error(ErrorKind::Connection, "XWayland injoignable");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    transfer_ = XInternAtom(display_, "SORVANEL_TRANSFER", False);
    incr_ = XInternAtom(display_, "INCR", False);
    XFlush(display_);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display_);
        throw Error(ErrorKind::OS, "pipe impossible");
    }
    server_ = std::thread([this] { serve(); });
}

XSelectionClipboard::~XSelectionClipboard() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_server();
    server_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void XSelectionClipboard::wake_server() {
    char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
}

void XSelectionClipboard::serve() {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
        std::unique_lock lock(mutex_);
        if (stopping_)
            return;
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == SelectionRequest) {
                answer(event.xselectionrequest);
            } else if (event.type == SelectionNotify) {
                converted_ = event.xselection;
                changed_.notify_all();
            } else if (event.type == SelectionClear) {
                owned_ = false;
                served_.clear();
                changed_.notify_all();
            }
        }
        XFlush(display_);
        lock.unlock();
        ::poll(fds, 2, static_cast<int>(QUEUE_LOOK.count()));
        char drained[64];
        while (::read(wake_[0], drained, sizeof drained) > 0) {
        }
    }
}

void XSelectionClipboard::answer(const XSelectionRequestEvent& request) {
    // Clients older than ICCCM 2 name no property: the target stands in for it.
    Atom property = request.property == None ? request.target : request.property;
    if (request.target == targets_) {
        targets_asked_ = true;
        std::vector<long> offered{static_cast<long>(targets_)};
        for (const auto& entry : served_)
            offered.push_back(static_cast<long>(entry.first));
        XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered.data()),
                        static_cast<int>(offered.size()));
    } else if (auto found = served_.find(request.target); found != served_.end()) {
        const Data& data = found->second;
        XChangeProperty(display_, request.requestor, property, data.type, data.format,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(data.bytes.data()),
                        static_cast<int>(data.bytes.size() / item_size(data.format)));
        lent_read_ = true;
        ++reads_;
        changed_.notify_all();
    } else {
        property = None;
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
}

std::optional<XSelectionClipboard::Data>
XSelectionClipboard::convert(std::unique_lock<std::mutex>& lock, Atom target) {
    converted_.reset();
    XConvertSelection(display_, clipboard_, target, transfer_, window_, CurrentTime);
    XFlush(display_);
    wake_server();
    if (!changed_.wait_for(lock, CONVERT_WAIT, [&] { return converted_.has_value(); }) ||
        converted_->property == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* bytes = nullptr;
    XGetWindowProperty(display_, window_, transfer_, 0, CLIPBOARD_KEEP_BYTES / 4, True,
                       AnyPropertyType, &type, &format, &items, &left, &bytes);
    std::optional<Data> data;
    // Contents sent in parts, or larger than what is kept, are not kept.
    if (bytes && type != incr_ && left == 0 && format != 0)
        data = Data{type, format,
                    std::string(reinterpret_cast<char*>(bytes), items * item_size(format))};
    if (bytes)
        XFree(bytes);
    return data;
}

XSelectionClipboard::Contents XSelectionClipboard::read_owner(std::unique_lock<std::mutex>& lock) {
    Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None)
        return {};
    if (owner == window_)
        return served_;
    Contents contents;
    auto offered = convert(lock, targets_);
    if (!offered || offered->format != 32)
        return contents;
    const char* skipped[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE"};
    std::size_t count = offered->bytes.size() / sizeof(long);
    const long* atoms = reinterpret_cast<const long*>(offered->bytes.data());
    for (std::size_t i = 0; i < count; ++i) {
        Atom target = static_cast<Atom>(atoms[i]);
        char* name = XGetAtomName(display_, target);
        bool skip = !name;
        for (const char* other : skipped)
            skip = skip || std::string_view(name) == other;
        if (name)
            XFree(name);
        if (!skip)
            if (auto data = convert(lock, target))
                contents.emplace(target, std::move(*data));
    }
    return contents;
}

void XSelectionClipboard::own(std::unique_lock<std::mutex>&, Contents contents) {
    served_ = std::move(contents);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    owned_ = XGetSelectionOwner(display_, clipboard_) == window_;
    XFlush(display_);
    wake_server();
}

void XSelectionClipboard::lend(const std::string& text) {
    std::unique_lock lock(mutex_);
    kept_ = read_owner(lock);
    Data data{utf8_, 8, text};
    Contents lent{{utf8_, data}, {XInternAtom(display_, "text/plain;charset=utf-8", False), data}};
    targets_asked_ = false;
    reads_ = 0;
    own(lock, std::move(lent));
    if (!owned_)
        throw Error(ErrorKind::OS, "le presse-papiers X refuse un nouveau contenu");
    // The compositor asks what is on offer and reads it for its own clients before they can
    // paste; that read is not the application's.
    wake_server();
    changed_.wait_for(lock, CLIPBOARD_TAKEN_WAIT, [&] { return targets_asked_ && reads_ > 0; });
    lent_read_ = false;
}

bool XSelectionClipboard::wait_read(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return lent_read_ || !owned_; }) && lent_read_;
}

void XSelectionClipboard::give_back() {
    std::unique_lock lock(mutex_);
    std::optional<Contents> kept = std::move(kept_);
    kept_.reset();
    // The user copied something since: that is theirs now.
    if (!owned_ || !kept)
        return;
    if (kept->empty()) {
        served_.clear();
        XSetSelectionOwner(display_, clipboard_, None, CurrentTime);
        owned_ = false;
        XFlush(display_);
        wake_server();
    } else {
        own(lock, std::move(*kept));
    }
}

} // namespace sorvanel::input::wayland
