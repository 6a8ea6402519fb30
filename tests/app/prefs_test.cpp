#include "app/prefs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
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
              1)
        << "no temporary file is left behind";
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
    EXPECT_EQ(read_file(dir / "prefs.json"), R"({"tokens": {"t1": 1765870000.123456, "t2": 1.0}})");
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

TEST(Prefs, WriteFailureLosesTheChangeAndIsLoggedOnceAnOutage) {
    TempDir dir;
    const auto folder = dir / "data";
    std::vector<std::string> lines;
    Prefs prefs(folder / "prefs.json",
                [&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_NO_THROW(prefs.set_pref("email", "a@b"));
    prefs.set_pref("email", "c@d");
    EXPECT_EQ(prefs.prefs(), Json::object());
    std::filesystem::create_directories(folder);
    prefs.set_pref("email", "e@f");
    EXPECT_EQ(prefs.prefs(), (Json{{"email", "e@f"}}));
    std::filesystem::remove_all(folder);
    prefs.set_pref("email", "g@h");
    const std::string why = "preferences non enregistrees : OSError: No such file or directory";
    EXPECT_EQ(lines, (std::vector<std::string>{why, why}));
}

// The n-th object a writer stores: its size and every value depend on n, so that a file torn or
// mixed from two writes reads as none of them.
Json tokens_of_write(long n) {
    Json tokens = Json::object();
    for (long i = 0; i <= n % 150; ++i) {
        std::string token = "t" + std::to_string(n) + "-" + std::to_string(i);
        token.resize(32, 'x');
        tokens[token] = static_cast<double>(n) + 0.5;
    }
    return tokens;
}

// Which write a file holds, or -1 when it holds none of them whole.
long write_held(const Json& file) {
    if (!file.is_object() || file.size() != 1 || !file.contains("tokens") ||
        !file["tokens"].is_object() || file["tokens"].empty())
        return -1;
    const long n = static_cast<long>(file["tokens"].begin()->get<double>());
    return file["tokens"] == tokens_of_write(n) ? n : -1;
}

// A writer that starts as the program does, clearing what a killed predecessor left, says on
// `ready` that it starts writing, then stores as fast as it can, from where the file stands.
[[noreturn]] void write_until_killed(const std::filesystem::path& path, int ready) {
    Prefs prefs(path);
    prefs.remove_leftovers();
    (void)!::write(ready, "w", 1);
    for (long n = std::max(write_held(prefs.prefs()), 0L) + 1;; ++n)
        prefs.set_pref("tokens", tokens_of_write(n));
}

std::size_t temporary_files(const std::filesystem::path& folder) {
    std::size_t found = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found += entry.path().filename() != "prefs.json";
    return found;
}

// Under a sanitizer a forked writer writes a hundred times slower (its shadow memory is copied
// page by page), so the kills would land before most writes. The writer is one thread of plain
// file calls: the plain build's run loses nothing.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SLOW_FORKED_WRITER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SLOW_FORKED_WRITER
#endif
#endif

TEST(Prefs, AWriterKilledAtAnyMomentLeavesOneWholeFileOldOrNew) {
#ifdef SLOW_FORKED_WRITER
    GTEST_SKIP() << "runs in the build without sanitizers";
#endif
    // In memory, a write takes microseconds instead of a disk flush, so that the kills land at
    // every step of it; a kill loses no page the kernel holds, whatever the medium.
    const std::filesystem::path memory = "/dev/shm";
    TempDir dir(std::filesystem::is_directory(memory) ? memory
                                                      : std::filesystem::temp_directory_path());
    const auto path = dir / "prefs.json";
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> lifetime_us(0, 4000);
    long last = 0;
    for (int kill = 0; kill < 1000; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0)
            write_until_killed(path, ready[1]);
        // Timed from the first write: a sanitizer's runtime can take longer to start the child
        // than the whole lifetime drawn.
        char started;
        const bool writing = ::read(ready[0], &started, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
        if (writing)
            usleep(static_cast<useconds_t>(lifetime_us(random)));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        ASSERT_TRUE(writing) << "writer " << kill << " never started";
        if (!std::filesystem::exists(path)) {
            ASSERT_EQ(last, 0) << "after kill " << kill;
            continue;
        }
        const std::string text = read_file(path);
        const long held = write_held(Json::parse(text, nullptr, false));
        ASSERT_GE(held, last) << "after kill " << kill << ": " << text.substr(0, 200);
        last = held;
        ASSERT_LE(temporary_files(dir.path()), 1u)
            << "after kill " << kill << ": a writer leaves what killed ones left";
    }
    EXPECT_GT(last, 100) << "the writers wrote while they were killed";
}

} // namespace
} // namespace sorvanel::app
