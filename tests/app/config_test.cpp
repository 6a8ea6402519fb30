#include "app/config.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace sorvanel::app {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class LoadConfig : public ::testing::Test {
protected:
    LoadConfig() {
        facts.EXE = dir / "bin/sorvanel";
        facts.DATA = dir / "data";
        facts.LINE_END = "\n";
        std::filesystem::create_directories(facts.DATA);
        std::filesystem::create_directories(facts.EXE.parent_path());
    }
    Json load() {
        return load_cfg(facts, [this](const std::string& line) { logged.push_back(line); });
    }
    std::filesystem::path beside() const { return facts.EXE.parent_path() / "config.json"; }
    std::filesystem::path in_data() const { return facts.DATA / "config.json"; }

    TempDir dir;
    Facts facts;
    std::vector<std::string> logged;
};

TEST_F(LoadConfig, FileBesideTheExecutableWins) {
    write_file(beside(), R"({"port": 9100})");
    write_file(in_data(), R"({"port": 9200})");
    EXPECT_EQ(config_port(load()), 9100);
    EXPECT_EQ(read_file(in_data()), R"({"port": 9200})");
    EXPECT_TRUE(logged.empty());
}

TEST_F(LoadConfig, NoFileWritesTheDefaultByteExact) {
    Json cfg = load();
    EXPECT_EQ(cfg, Json::parse(R"({"port": 8765})"));
    EXPECT_EQ(read_file(in_data()), "{\n  \"port\": 8765\n}");
    EXPECT_TRUE(logged.empty());
}

TEST_F(LoadConfig, UnreadableCandidatesAreLoggedAndReplaced) {
    const char* bad[] = {"{\"port\": ", "\xEF\xBB\xBF{\"port\": 9100}", "[1, 2]",
                         "{\"name\": \"\xFF\"}"};
    for (const char* text : bad) {
        logged.clear();
        write_file(in_data(), text);
        Json cfg = load();
        EXPECT_EQ(config_port(cfg), 8765) << text;
        ASSERT_EQ(logged.size(), 1u) << text;
        EXPECT_EQ(logged[0], "config illisible : " + in_data().string());
        EXPECT_EQ(read_file(in_data()), "{\n  \"port\": 8765\n}");
    }
}

TEST_F(LoadConfig, BadFileBesideFallsBackToTheDataFolder) {
    write_file(beside(), "nonsense");
    write_file(in_data(), R"({"port": 9300})");
    EXPECT_EQ(config_port(load()), 9300);
    EXPECT_EQ(logged, std::vector<std::string>{"config illisible : " + beside().string()});
}

TEST_F(LoadConfig, EmptyObjectIsKeptAndEveryKeyDefaults) {
    write_file(in_data(), "{}");
    Json cfg = load();
    EXPECT_EQ(read_file(in_data()), "{}");
    EXPECT_EQ(config_port(cfg), 8765);
    EXPECT_TRUE(switch_on(cfg, "lissage"));
    EXPECT_FALSE(switch_set(cfg, "mail"));
}

TEST(ConfigSwitches, OnlyTheExactJsonValueCounts) {
    const std::pair<const char*, bool> lissage[] = {
        {R"({"lissage": false})", false},  {R"({"lissage": 0})", true},
        {R"({"lissage": "false"})", true}, {R"({"lissage": null})", true},
        {R"({"lissage": true})", true},    {R"({})", true},
    };
    for (auto [text, on] : lissage)
        EXPECT_EQ(switch_on(Json::parse(text), "lissage"), on) << text;
    const std::pair<const char*, bool> mail[] = {
        {R"({"mail": true})", true},
        {R"({"mail": 1})", false},
        {R"({"mail": "true"})", false},
        {R"({})", false},
    };
    for (auto [text, set] : mail)
        EXPECT_EQ(switch_set(Json::parse(text), "mail"), set) << text;
}

TEST(ConfigPort, WholeNumbersFractionsAndTexts) {
    const std::pair<const char*, int> good[] = {
        {R"({})", 8765},
        {R"({"port": 9000})", 9000},
        {R"({"port": 9000.9})", 9000},
        {R"({"port": "9100"})", 9100},
        {R"({"port": " 9100 "})", 9100},
        {R"({"port": 1})", 1},
        {R"({"port": 65535})", 65535},
    };
    for (auto [text, port] : good)
        EXPECT_EQ(config_port(Json::parse(text)), port) << text;
    for (const char* text : {R"({"port": "abc"})", R"({"port": "91.5"})", R"({"port": true})",
                             R"({"port": null})", R"({"port": [8765]})", R"({"port": 0})",
                             R"({"port": 65536})", R"({"port": -1})", R"({"port": 0.5})"})
        EXPECT_THROW(config_port(Json::parse(text)), Error) << text;
}

TEST(DisplayName, NamesThenNameThenHost) {
    struct Case {
        const char* cfg;
        const char* host;
        const char* name;
    };
    const Case cases[] = {
        {R"({"names": {"ATELIER-MAC.LOCAL": "Atelier"}})", "Atelier-Mac.local", "Atelier"},
        {R"({"names": {"Atelier-Mac.local": "Atelier"}})", "Atelier-Mac.local", "Atelier-Mac"},
        {R"({})", "Atelier-Mac.local", "Atelier-Mac"},
        {R"({"name": ""})", "Atelier-Mac.local", "Atelier-Mac"},
        {R"({"name": "Salon"})", "Atelier-Mac.local", "Salon"},
        {R"({"names": {"ATELIER-MAC.LOCAL": ""}, "name": "Salon"})", "Atelier-Mac.local", ""},
        {R"({"names": {"PC": "Bureau"}, "name": "Salon"})", "Atelier-Mac.local", "Salon"},
        {R"({"name": 42})", "pc", "42"},
        {R"({"name": 0})", "pc", "pc"},
        {R"({"name": false})", "pc", "pc"},
        {R"({"name": []})", "pc", "pc"},
        {R"({"names": "not an object", "name": "Salon"})", "pc", "Salon"},
        {R"({})", "plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_name(Json::parse(c.cfg), c.host), c.name) << c.cfg;
}

} // namespace
} // namespace sorvanel::app
