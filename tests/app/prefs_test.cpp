#include "app/prefs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

namespace sorvanel::app {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Prefs, FirstWriteCreatesAPrivateOneLineFile) {
    TempDir dir;
    Prefs prefs(dir / "prefs.json");
    EXPECT_EQ(prefs.prefs(), Json::object());
    prefs.set_pref("email", "zoé@exemple.fr");
    EXPECT_EQ(read_file(dir / "prefs.json"), R"({"email": "zo\u00e9@exemple.fr"})");
    struct stat info {};
    ASSERT_EQ(stat((dir / "prefs.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1) << "no temporary file is left behind";
}

TEST(Prefs, KeysKeepTheirPlacesAndNewKeysGoLast) {
    TempDir dir;
    write_file(dir / "prefs.json", R"({"tokens": {"a": 1.5}, "relay_key": "k"})");
    Prefs prefs(dir / "prefs.json");
    prefs.set_pref("tokens", Json::object());
    prefs.set_pref("relay_id", nullptr);
    prefs.set_pref("email", "😀");
    EXPECT_EQ(read_file(dir / "prefs.json"),
              R"({"tokens": {}, "relay_key": "k", "relay_id": null, "email": "\ud83d\ude00"})");
    EXPECT_EQ(prefs.prefs()["email"], "😀");
}

TEST(Prefs, MalformedFileReadsEmptyAndIsReplacedByTheNewKey) {
    for (const char* bad : {"{\"tokens\": ", "[]", "\xEF\xBB\xBF{}", "\"text\""}) {
        TempDir dir;
        write_file(dir / "prefs.json", bad);
        Prefs prefs(dir / "prefs.json");
        EXPECT_EQ(prefs.prefs(), Json::object()) << bad;
        prefs.set_pref("relay_key", "abc");
        EXPECT_EQ(read_file(dir / "prefs.json"), R"({"relay_key": "abc"})") << bad;
    }
}

TEST(Prefs, NumbersReadBackToTheSameValue) {
    TempDir dir;
    Prefs prefs(dir / "prefs.json");
    Json tokens = {{"t1", 1765870000.123456}, {"t2", 1.0}};
    prefs.set_pref("tokens", tokens);
    EXPECT_EQ(read_file(dir / "prefs.json"),
              R"({"tokens": {"t1": 1765870000.123456, "t2": 1.0}})");
    EXPECT_EQ(prefs.prefs()["tokens"], tokens);
}

TEST(Prefs, ConcurrentWritersOfDifferentKeysLoseNothing) {
    TempDir dir;
    Prefs prefs(dir / "prefs.json");
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&prefs, w] {
            for (int round = 0; round < 25; ++round) {
                prefs.set_pref("key" + std::to_string(w), round);
                ASSERT_TRUE(prefs.prefs().is_object());
            }
        });
    for (auto& t : writers)
        t.join();
    Json all = prefs.prefs();
    ASSERT_EQ(all.size(), 8u);
    for (int w = 0; w < 8; ++w)
        EXPECT_EQ(all["key" + std::to_string(w)], 24);
}

TEST(Prefs, WriteFailureIsIgnored) {
    TempDir dir;
    Prefs prefs(dir / "missing-folder" / "prefs.json");
    EXPECT_NO_THROW(prefs.set_pref("email", "a@b"));
    EXPECT_EQ(prefs.prefs(), Json::object());
}

} // namespace
} // namespace sorvanel::app
