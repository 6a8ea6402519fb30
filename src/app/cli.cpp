#include "app/cli.h"

#include <array>
#include <regex>

namespace sorvanel::app {

namespace {

struct OptionSpec {
    const char* name;
    bool takes_value;
    const char* help;
};

constexpr std::array<OptionSpec, 5> OPTIONS{{
    {"--help", false, "afficher cette aide et quitter"},
    {"--hidden", false, "demarrer sans afficher l'accueil (lancement auto)"},
    {"--port", true, nullptr},
    {"--no-autostart", false, "ne pas se lancer avec l'ordinateur"},
    {"--uninstall", false, "tout retirer (utilise par Parametres > Applications)"},
}};

const std::string USAGE = "utilisation : Sorvanel [-h] [--hidden] [--port PORT] "
                          "[--no-autostart] [--uninstall]\n";

std::string help_text() {
    std::string text = USAGE + "\noptions :\n";
    text += "  -h, --help      afficher cette aide et quitter\n";
    for (const auto& option : OPTIONS) {
        if (std::string(option.name) == "--help")
            continue;
        std::string left = std::string(option.name) + (option.takes_value ? " PORT" : "");
        text += "  " + left;
        if (option.help)
            text += std::string(16 - left.size(), ' ') + option.help;
        text += "\n";
    }
    return text;
}

CliExit usage_error(const std::string& message) {
    return {2, "", USAGE + "Sorvanel : erreur : " + message + "\n"};
}

bool parse_port(const std::string& text, int& port) {
    static const std::regex WHOLE(R"(\s*[+-]?\d{1,9}\s*)");
    if (!std::regex_match(text, WHOLE))
        return false;
    port = std::stoi(text);
    return true;
}

} // namespace

std::variant<Options, CliExit> parse_command_line(const std::vector<std::string>& args,
                                                  int default_port) {
    Options options;
    options.args = args;
    options.port = default_port;
    std::vector<std::string> unknown;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h")
            return CliExit{0, help_text(), ""};
        if (!arg.starts_with("--") || arg == "--") {
            unknown.push_back(arg);
            continue;
        }
        auto eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        std::vector<const OptionSpec*> matches;
        for (const auto& option : OPTIONS) {
            if (name == option.name) {
                matches = {&option};
                break;
            }
            if (std::string(option.name).starts_with(name))
                matches.push_back(&option);
        }
        if (matches.empty()) {
            unknown.push_back(arg);
            continue;
        }
        if (matches.size() > 1) {
            std::string candidates;
            for (auto* m : matches)
                candidates += std::string(candidates.empty() ? "" : ", ") + m->name;
            return usage_error("option ambigue : " + name + " (" + candidates + ")");
        }
        const OptionSpec& option = *matches.front();
        const std::string full = option.name;
        if (!option.takes_value) {
            if (eq != std::string::npos)
                return usage_error("l'option " + full + " ne prend pas de valeur");
            if (full == "--help")
                return CliExit{0, help_text(), ""};
            (full == "--hidden" ? options.hidden
             : full == "--no-autostart" ? options.no_autostart
                                        : options.uninstall) = true;
            continue;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
            value = args[++i];
        } else {
            return usage_error("l'option --port attend un numero de port");
        }
        int port = 0;
        if (!parse_port(value, port))
            return usage_error("--port : pas un nombre entier : '" + value + "'");
        if (port < 1 || port > 65535)
            return usage_error("--port : hors de 1..65535 : " + value);
        options.port = port;
    }
    if (!unknown.empty()) {
        std::string joined;
        for (const auto& a : unknown)
            joined += (joined.empty() ? "" : " ") + a;
        return usage_error("arguments inconnus : " + joined);
    }
    return options;
}

} // namespace sorvanel::app
