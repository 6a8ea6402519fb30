#pragma once

#include "app/facts.h"
#include "common/errors.h"
#include "common/json_text.h"

#include <optional>
#include <string>

namespace sorvanel::app {

inline constexpr int DEFAULT_PORT = 8765;

// Reads "config.json" beside the executable, else in the data folder, else writes the default
// file in the data folder. An unreadable candidate is logged and skipped.
Json load_cfg(const Facts& facts, const LogFn& log);

// Parses a settings file: UTF-8 JSON whose top level is an object, no byte-order mark.
// Anything else gives nothing.
std::optional<Json> read_json_object(const std::filesystem::path& path);

// Switches compare with the exact JSON value: only false turns off a feature on by default,
// only true turns on one that is off.
bool switch_on(const Json& cfg, const std::string& key);  // on unless exactly false
bool switch_set(const Json& cfg, const std::string& key); // off unless exactly true

// The configured port as a whole number: a fraction is cut, a text must hold a whole number.
// Throws ValueError for anything else or a port outside 1..65535.
int config_port(const Json& cfg);

// The computer's display name (NAME) from the configuration and the host name.
std::string display_name(const Json& cfg, const std::string& host);

} // namespace sorvanel::app
