#include "app/config.h"

#include "common/files.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <regex>

namespace sorvanel::app {

namespace fs = std::filesystem;

std::optional<Json> read_json_object(const fs::path& path) {
    auto text = read_file_bytes(path);
    if (!text || text->starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    // nlohmann rejects invalid UTF-8 inside strings while parsing.
    Json value = Json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

Json load_cfg(const Facts& facts, const LogFn& log) {
    for (const fs::path& candidate :
         {facts.EXE.parent_path() / "config.json", facts.DATA / "config.json"}) {
        std::error_code ec;
        if (!fs::exists(candidate, ec))
            continue;
        if (auto cfg = read_json_object(candidate))
            return *cfg;
        log("config illisible : " + utf8_text(candidate));
    }
    Json cfg = {{"port", DEFAULT_PORT}};
    std::ofstream out(facts.DATA / "config.json", std::ios::binary | std::ios::trunc);
    out << "{" << facts.LINE_END << "  \"port\": " << DEFAULT_PORT << facts.LINE_END << "}";
    return cfg;
}

bool switch_on(const Json& cfg, const std::string& key) {
    auto it = cfg.find(key);
    return !(it != cfg.end() && it->is_boolean() && !it->get<bool>());
}

bool switch_set(const Json& cfg, const std::string& key) {
    auto it = cfg.find(key);
    return it != cfg.end() && it->is_boolean() && it->get<bool>();
}

int config_port(const Json& cfg) {
    auto it = cfg.find("port");
    if (it == cfg.end())
        return DEFAULT_PORT;
    double port = 0;
    if (it->is_number_integer() || it->is_number_unsigned()) {
        port = it->get<double>();
    } else if (it->is_number_float()) {
        port = std::trunc(it->get<double>());
    } else if (it->is_string()) {
        static const std::regex WHOLE(R"(\s*[+-]?\d{1,9}\s*)");
        const std::string& text = it->get_ref<const std::string&>();
        if (!std::regex_match(text, WHOLE))
            throw Error(ErrorKind::Value,
                        "port de la configuration pas un nombre entier : " + printed(*it));
        port = std::stod(text);
    } else {
        throw Error(ErrorKind::Value,
                    "port de la configuration pas un nombre entier : " + printed(*it));
    }
    if (!(port >= 1 && port <= 65535))
        throw Error(ErrorKind::Value,
                    "port de la configuration hors de 1..65535 : " + printed(*it));
    return static_cast<int>(port);
}

std::string display_name(const Json& cfg, const std::string& host) {
    std::string upper = host;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    auto names = cfg.find("names");
    if (names != cfg.end() && names->is_object()) {
        auto match = names->find(upper);
        if (match != names->end())
            return printed(*match);
    }
    auto name = cfg.find("name");
    if (name != cfg.end() && truthy(*name))
        return printed(*name);
    return host.substr(0, host.find('.'));
}

} // namespace sorvanel::app
