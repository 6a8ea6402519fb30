#pragma once

#include "common/json_text.h"

#include <cstdint>
#include <string>

// Reading the members of an action's body: defaults when a member is absent, and clear
// failures for values of the wrong kind.
namespace sorvanel::input {

// The number under key, or fallback when the key is absent.
double number_or(const Json& body, const std::string& key, double fallback);

// A whole number: a number truncated toward zero, or a text that holds a whole number.
std::int64_t whole_number(const Json& value, const std::string& key);

// The value under key as a whole number, or fallback when the key is absent.
std::int64_t whole_number_or(const Json& body, const std::string& key, std::int64_t fallback);

// The first count code points of a UTF-8 text.
std::string first_code_points(const std::string& text, std::size_t count);

} // namespace sorvanel::input
