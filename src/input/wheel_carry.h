#pragma once

#include <mutex>

namespace sorvanel::input {

// Wheel amounts (Windows wheel units) turned into the whole steps that a system can send, with
// what falls short of a step kept for the next amount on the same axis. A phone scrolls in many
// small amounts: cutting each one on its own would lose most of a slow scroll, while carrying the
// rest makes the steps sent add up to what the phone sent. The rest is kept whichever way the
// next amount goes, so fingers that waver back a little never cancel what they had gathered.
class WheelCarry {
public:
    // steps_per_notch: how many of the system's steps one notch of 120 makes.
    explicit WheelCarry(int steps_per_notch) : steps_per_notch_(steps_per_notch) {}

    struct Steps {
        long vertical = 0;
        long horizontal = 0;
    };

    // Whole steps to send now for these amounts (each with its sign); amounts are held within
    // what a call may carry before they come here, so the steps fit any system's field.
    Steps take(double dy, double dx);

private:
    long take_axis(double amount, double& rest) const;

    // The rest is kept in wheel units times steps_per_notch_: whole wheel units, which phones
    // send, then add up without any rounding, so a run that sums to whole steps sends them all.
    const double steps_per_notch_;
    std::mutex mutex_;
    double rest_y_ = 0;
    double rest_x_ = 0;
};

} // namespace sorvanel::input
