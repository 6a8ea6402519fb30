#include "control/reply.h"

namespace sorvanel::control {

void Outbox::add(ReplyFn reply, Json notice) {
    if (reply)
        pending_.push_back(
            [reply = std::move(reply), notice = std::move(notice)] { reply(notice); });
}

void Outbox::run(std::function<void()> task) {
    if (task)
        pending_.push_back(std::move(task));
}

void Outbox::deliver() {
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& task : pending) {
        try {
            task();
        } catch (...) {
            // A phone that cannot be reached learns its state at its next message; buttons
            // that could not be let go are tried again by the next release.
        }
    }
}

} // namespace sorvanel::control
