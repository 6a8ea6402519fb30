#include "app/crash_frames.h"

namespace sorvanel::app {

std::vector<std::string> describe_frames(void* const* return_addresses, int count) {
    std::vector<std::string> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(symbol_frame_name(return_addresses[i]));
    return frames;
}

} // namespace sorvanel::app
