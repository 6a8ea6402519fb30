#include "common/store_roots.h"

namespace sorvanel {

std::string system_store_roots() {
    return {};
}

} // namespace sorvanel
