#include "common/errors.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace sorvanel {

const char* error_kind_name(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Value: return "ValueError";
    case ErrorKind::Type: return "TypeError";
    case ErrorKind::Key: return "KeyError";
    case ErrorKind::OS: return "OSError";
    case ErrorKind::Timeout: return "TimeoutError";
    case ErrorKind::Connection: return "ConnectionError";
    case ErrorKind::Runtime: break;
    }
    return "RuntimeError";
}

Error key_error(const std::string& key) { return Error(ErrorKind::Key, "'" + key + "'"); }

std::string describe(const std::exception& error) {
    const char* kind = "RuntimeError";
    if (auto* own = dynamic_cast<const Error*>(&error))
        kind = error_kind_name(own->kind());
    else if (dynamic_cast<const nlohmann::json::type_error*>(&error))
        kind = "TypeError";
    else if (dynamic_cast<const nlohmann::json::out_of_range*>(&error))
        kind = "KeyError";
    else if (dynamic_cast<const nlohmann::json::exception*>(&error) ||
             dynamic_cast<const std::invalid_argument*>(&error) ||
             dynamic_cast<const std::out_of_range*>(&error))
        kind = "ValueError";
    else if (dynamic_cast<const std::system_error*>(&error))
        kind = "OSError";
    else if (dynamic_cast<const std::bad_alloc*>(&error))
        kind = "MemoryError";
    return std::string(kind) + ": " + error.what();
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        return "RuntimeError: erreur inconnue";
    }
}

} // namespace sorvanel
