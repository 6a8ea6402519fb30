#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace sorvanel {

// Member order matters: "prefs.json" keeps every key in its place.
using Json = nlohmann::ordered_json;

// The three text forms that peers and files expect.
enum class JsonStyle {
    Spaced,     // ", " and ": ", non-ASCII as \u escapes: prefs.json, WebSocket messages
    SpacedUtf8, // ", " and ": ", non-ASCII as UTF-8: HTTP answers, relay plaintexts
    Compact,    // "," and ":", non-ASCII as \u escapes: data-channel messages
};

std::string json_text(const Json& value, JsonStyle style);

// A text as it is, anything else in its JSON form.
std::string printed(const Json& value);

// Whether a value counts as set: false, null, 0, "", [] and {} do not.
bool truthy(const Json& value);

// The shortest decimal form that reads back to the same double, always with a fraction or an
// exponent so that a reader keeps it a floating-point number ("1.0", "1e+16", "2.5e-05").
std::string float_text(double value);

} // namespace sorvanel
