#pragma once

#include <mutex>

namespace sorvanel::playback {

// Motion handed to a screen, which moves only in whole pixels: each motion goes out rounded, and
// what rounding left is added to the next one. A slow finger sends less than a pixel at a time;
// cut on its own, each such motion would be lost and a careful move would stop far short.
class PixelCarry {
public:
    struct Pixels {
        double dx = 0;
        double dy = 0;
    };

    // The whole pixels to move by now for this motion.
    Pixels take(double dx, double dy);

private:
    std::mutex mutex_;
    double rest_x_ = 0;
    double rest_y_ = 0;
};

} // namespace sorvanel::playback
