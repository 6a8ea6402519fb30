#include "app/cli.h"

#include <gtest/gtest.h>

namespace sorvanel::app {
namespace {

Options parsed(std::vector<std::string> args, int default_port = 8765) {
    auto result = parse_command_line(args, default_port);
    if (auto* exit = std::get_if<CliExit>(&result))
        ADD_FAILURE() << "exit " << exit->status << ": " << exit->err;
    return std::get<Options>(result);
}

CliExit exited(std::vector<std::string> args) {
    auto result = parse_command_line(args, 8765);
    if (std::holds_alternative<Options>(result)) {
        ADD_FAILURE() << "parsed without exiting";
        return {};
    }
    return std::get<CliExit>(result);
}

TEST(CommandLine, AcceptedForms) {
    struct Case {
        std::vector<std::string> args;
        bool hidden, no_autostart, uninstall;
        int port;
    };
    const Case cases[] = {
        {{}, false, false, false, 8765},
        {{"--hidden"}, true, false, false, 8765},
        {{"--port", "9000"}, false, false, false, 9000},
        {{"--port=9000"}, false, false, false, 9000},
        {{"--uninstall", "--port", "9000"}, false, false, true, 9000},
        {{"--no-autostart", "--hidden"}, true, true, false, 8765},
        {{"--hid", "--po=9001", "--no", "--u"}, true, true, true, 9001},
        {{"--port", "9000", "--port", "9001"}, false, false, false, 9001},
    };
    for (const auto& c : cases) {
        Options options = parsed(c.args);
        EXPECT_EQ(options.hidden, c.hidden);
        EXPECT_EQ(options.no_autostart, c.no_autostart);
        EXPECT_EQ(options.uninstall, c.uninstall);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.args, c.args);
    }
    EXPECT_EQ(parsed({}, 9100).port, 9100);
}

TEST(CommandLine, HelpPrintsUsageWithFrenchTextsAndStatusZero) {
    for (const char* flag : {"-h", "--help", "--he"}) {
        CliExit exit = exited({flag});
        EXPECT_EQ(exit.status, 0);
        EXPECT_TRUE(exit.err.empty());
        EXPECT_NE(exit.out.find("demarrer sans afficher l'accueil (lancement auto)"),
                  std::string::npos);
        EXPECT_NE(exit.out.find("ne pas se lancer avec l'ordinateur"), std::string::npos);
        EXPECT_NE(exit.out.find("tout retirer (utilise par Parametres > Applications)"),
                  std::string::npos);
        EXPECT_NE(exit.out.find("--port PORT"), std::string::npos);
    }
}

TEST(CommandLine, ErrorsPrintUsageAndEndWithStatusTwo) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--port", "abc"}, "abc"},     {{"--port=12.5"}, "12.5"},
        {{"--port"}, "--port"},         {{"--port", "0"}, "0"},
        {{"--port", "70000"}, "70000"}, {{"--frobnicate"}, "--frobnicate"},
        {{"extra"}, "extra"},           {{"--h"}, "ambigue"},
        {{"--hidden=yes"}, "--hidden"},
    };
    for (const auto& [args, mention] : cases) {
        CliExit exit = exited(args);
        EXPECT_EQ(exit.status, 2) << args.front();
        EXPECT_TRUE(exit.out.empty());
        EXPECT_TRUE(exit.err.starts_with("utilisation : Sorvanel")) << exit.err;
        EXPECT_NE(exit.err.find(mention), std::string::npos) << exit.err;
    }
}

} // namespace
} // namespace sorvanel::app
