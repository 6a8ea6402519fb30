#include "playback/laser.h"

namespace sorvanel::playback {

void SpotFeed::moved(double dx, double dy) {
    {
        std::lock_guard held(lock_);
        news_.dx += dx;
        news_.dy += dy;
        if (!note_news())
            return;
    }
    tell();
}

void SpotFeed::touched() {
    {
        std::lock_guard held(lock_);
        news_.touched = true;
        news_.lifted = false;
        if (!note_news())
            return;
    }
    tell();
}

void SpotFeed::lifted() {
    {
        std::lock_guard held(lock_);
        news_.lifted = true;
        if (!note_news())
            return;
    }
    tell();
}

void SpotFeed::styled(SpotStyle style) {
    {
        std::lock_guard held(lock_);
        news_.style = std::move(style);
        if (!note_news())
            return;
    }
    tell();
}

SpotNews SpotFeed::take() {
    std::lock_guard held(lock_);
    told_ = false;
    return std::exchange(news_, {});
}

void SpotFeed::on_news(std::function<void()> tell) {
    {
        std::lock_guard held(lock_);
        tell_ = std::move(tell);
        // News that came before the window thread was there waits for it.
        const bool waiting = news_.dx != 0 || news_.dy != 0 || news_.touched || news_.lifted ||
                             news_.style.has_value();
        if (!waiting || !note_news())
            return;
    }
    this->tell();
}

bool SpotFeed::note_news() {
    // One call until the window thread takes: the smoother's steps come every few
    // milliseconds and must not flood the window thread's queue.
    if (told_ || !tell_)
        return false;
    told_ = true;
    return true;
}

// Under the lock, so that once on_news({}) has returned no call to the old window is under way:
// the call only posts to the window thread, so it cannot wait on this lock.
void SpotFeed::tell() {
    std::lock_guard held(lock_);
    if (tell_)
        tell_();
}

Laser::Laser(const Clock& clock, LogFn log, bool smoothing)
    : clock_(clock), log_(std::move(log)), smoothing_(smoothing) {}

void Laser::move(double dx, double dy, std::optional<double> ts) {
    feed_.touched();
    if (smoothing_)
        smooth().add(dx, dy, ts);
    else
        feed_.moved(dx, dy);
}

void Laser::lift() {
    {
        std::lock_guard held(creating_);
        if (smoother_)
            smoother_->finish();
    }
    feed_.lifted();
}

void Laser::style(SpotStyle style) {
    feed_.styled(std::move(style));
}

Smoother& Laser::smooth() {
    std::lock_guard held(creating_);
    if (!smoother_) {
        // The spot is no pointer: the hand on the real mouse does not hold it back.
        smoother_ =
            std::make_unique<Smoother>([this](double dx, double dy) { feed_.moved(dx, dy); },
                                       clock_, log_, [] { return false; });
        smoother_->set_via("laser");
        smoother_->start();
    }
    return *smoother_;
}

} // namespace sorvanel::playback
