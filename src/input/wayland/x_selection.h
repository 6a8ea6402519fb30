#pragma once

#include "input/wayland/paste_typing.h"

#include <X11/Xlib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sorvanel::input::wayland {

// The clipboard lent through XWayland's CLIPBOARD selection. An X client may own the selection
// without the keyboard focus, which Wayland's own clipboard demands, and the compositors
// (mutter, KWin) carry it over to their Wayland clients. The user's contents are kept as every
// kind of data their owner offered, and served again by this client after the paste.
class XSelectionClipboard final : public LentClipboard {
public:
    // An empty name means the DISPLAY variable. Fails when XWayland cannot be reached.
    explicit XSelectionClipboard(const std::string& display_name = "");
    ~XSelectionClipboard() override;
    XSelectionClipboard(const XSelectionClipboard&) = delete;
    XSelectionClipboard& operator=(const XSelectionClipboard&) = delete;

    void lend(const std::string& text) override;
    bool wait_read(std::chrono::milliseconds deadline) override;
    void give_back() override;

private:
    struct Data {
        Atom type;
        int format;
        std::string bytes;
    };
    using Contents = std::map<Atom, Data>;

    // Xlib may queue events while another thread waits for a reply, where polling the socket
    // cannot see them: the serving thread looks at its queue again after every such call.
    void wake_server();
    void serve();
    void answer(const XSelectionRequestEvent& request);
    // The selection's current contents, every kind of data its owner offers.
    Contents read_owner(std::unique_lock<std::mutex>& lock);
    std::optional<Data> convert(std::unique_lock<std::mutex>& lock, Atom target);
    void own(std::unique_lock<std::mutex>& lock, Contents contents);

    Display* display_;
    Window window_;
    Atom clipboard_, targets_, utf8_, transfer_, incr_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    // What this client serves while it owns the selection.
    Contents served_;
    bool owned_ = false;
    bool lent_read_ = false;
    bool targets_asked_ = false;
    int reads_ = 0;
    std::optional<XSelectionEvent> converted_;
    // The user's contents while the clipboard is lent; empty when they had none.
    std::optional<Contents> kept_;
    int wake_[2] = {-1, -1};
    std::thread server_;
};

} // namespace sorvanel::input::wayland
