#include "common/clock.h"

#include <chrono>

namespace sorvanel {

double SystemClock::wall() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::mono() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace sorvanel
