#pragma once

#include <mutex>

namespace sorvanel {

// Both clocks in seconds. The wall clock counts from 1970 and serves expiries, rate limits and
// token ages; the monotonic clock never jumps and serves the smoother.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double wall() const = 0;
    virtual double mono() const = 0;
};

class SystemClock final : public Clock {
public:
    double wall() const override;
    double mono() const override;
};

// A clock that moves only when a test says so.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double wall_start = 1'700'000'000.0, double mono_start = 1000.0)
        : wall_(wall_start), mono_(mono_start) {}

    double wall() const override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    double mono() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    // Moves both clocks forward together, as real time does.
    void advance(double seconds) {
        std::lock_guard lock(mutex_);
        wall_ += seconds;
        mono_ += seconds;
    }
    void set_wall(double seconds) {
        std::lock_guard lock(mutex_);
        wall_ = seconds;
    }
    void set_mono(double seconds) {
        std::lock_guard lock(mutex_);
        mono_ = seconds;
    }

private:
    mutable std::mutex mutex_;
    double wall_;
    double mono_;
};

} // namespace sorvanel
