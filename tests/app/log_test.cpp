#include "app/log.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace sorvanel::app {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Log, LineHasLocalTimeThenMessage) {
    TempDir dir;
    Log log(dir / "sorvanel.log", "\n");
    log("telephone appaire");
    log("deux\nlignes");
    std::string text = read_file(dir / "sorvanel.log");
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"
                                          R"(telephone appaire\n)"
                                          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d deux\nlignes\n)")))
        << text;
}

TEST(Log, WindowsLineEnd) {
    TempDir dir;
    Log log(dir / "sorvanel.log", "\r\n");
    log("x");
    EXPECT_TRUE(read_file(dir / "sorvanel.log").ends_with(" x\r\n"));
}

TEST(Log, DeletedOnlyWhenOverTheLimit) {
    const std::string line_prefix_length = "2026-01-01 00:00:00 ";
    for (auto [size, deleted] : {std::pair{Log::MAX_BYTES, false}, {Log::MAX_BYTES + 1, true}}) {
        TempDir dir;
        write_file(dir / "sorvanel.log", std::string(size, 'a'));
        Log log(dir / "sorvanel.log", "\n");
        log("suite");
        auto after = std::filesystem::file_size(dir / "sorvanel.log");
        const auto line = line_prefix_length.size() + std::string("suite\n").size();
        EXPECT_EQ(after, deleted ? line : size + line) << size;
    }
}

TEST(Log, ConcurrentWritersAcrossTheDeletionLoseNoLine) {
    TempDir dir;
    write_file(dir / "sorvanel.log", std::string(Log::MAX_BYTES - 1000, 'a') + "\n");
    Log log(dir / "sorvanel.log", "\n");
    const std::string payload(80, 'x');
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w)
        writers.emplace_back([&log, &payload, w] {
            for (int i = 0; i < 200; ++i)
                log("w" + std::to_string(w) + " " + payload);
        });
    for (auto& t : writers)
        t.join();
    // Lines of 104 bytes: the file is deleted exactly once and no line is torn or lost.
    std::string text = read_file(dir / "sorvanel.log");
    EXPECT_EQ(text.find("aaaa"), std::string::npos);
    std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d w\d x{80})");
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    // The file starts at 199001 bytes, so it passes 200000 after 10 lines and the 11th deletes it.
    EXPECT_EQ(count, 1200u - 10u);
}

TEST(Log, UnwritableFileLosesTheLinesAndSaysWhyOnceAnOutage) {
    TempDir dir;
    const auto folder = dir / "data";
    Log log(folder / "sorvanel.log", "\n");
    const std::string why = "journal impossible : " + (folder / "sorvanel.log").string() +
                            " : OSError: No such file or directory\n";
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log("perdu"));
    log("perdu aussi");
    std::filesystem::create_directories(folder);
    log("ecrit");
    std::filesystem::remove_all(folder);
    log("perdu encore");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), why + why);
}

} // namespace
} // namespace sorvanel::app
