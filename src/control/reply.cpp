#include "control/reply.h"

namespace sorvanel::control {

void Outbox::add(ReplyFn reply, Json notice) {
    if (reply)
        pending_.emplace_back(std::move(reply), std::move(notice));
}

void Outbox::deliver() {
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [reply, notice] : pending) {
        try {
            reply(notice);
        } catch (...) {
            // A phone that cannot be reached learns its state at its next message.
        }
    }
}

} // namespace sorvanel::control
