// Installation, autostart and removal through the real Windows registry, files and processes:
// under Wine on a prefix of its own (scripts/wine-run), or on Windows itself. What the installer
// wrote is read back by the system's own tool, reg, in processes of its own, and the programs it
// starts are a stand-in that reports how it was started.

// Winsock must come before the system header that the helpers bring.
#include <winsock2.h>

#include "app/install.h"
#include "app/loopback.h"
#include "app/windows_text.h"
#include "support/win_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace sorvanel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sorvanel::testing::ChildProgram;
using sorvanel::testing::eventually;
using sorvanel::testing::utf8_of;
using sorvanel::testing::wide_of;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::Not;
using ::testing::Pair;
using ::testing::StartsWith;

using Values = std::map<std::string, std::string>;

const std::string RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::string UNINSTALL_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sorvanel";
const std::string DIR_KEY = "Software\\Sorvanel";
const std::string START_MENU = "Microsoft\\Windows\\Start Menu\\Programs";
// Blanks, "&" that the command shell would take for its own, and letters beyond ASCII.
const std::string AWKWARD = "Essai & été Γ";

fs::path path_of(const std::string& utf8) {
    return fs::path(wide_of(utf8));
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path beside_this_program(const std::string& name) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path() / name;
}

// Runs a program of the system to its end.
void run_tool(const std::string& command_line) {
    ChildProgram tool(wide_of(command_line));
    while (tool.read_line(30s)) {
    }
    ASSERT_TRUE(tool.wait_exit(30s)) << command_line;
}

// A key of the current user's hive as reg exports it (regedit would ask for elevation on
// Windows), name to data ("dword:00000001" for a number); nothing when the key is missing.
std::optional<Values> exported(const std::string& key, const fs::path& scratch) {
    const fs::path file = scratch / "export.reg";
    fs::remove(file);
    run_tool("reg export \"HKCU\\" + key + "\" \"" + utf8_of(file.wstring()) + "\" /y");
    std::string bytes = read_text(file);
    if (bytes.size() < 2)
        return std::nullopt;
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    Values values;
    std::wistringstream lines(text);
    std::wstring line;
    int sections = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == L'\r')
            line.pop_back();
        if (line.starts_with(L"["))
            ++sections;
        if (sections != 1 || !line.starts_with(L"\""))
            continue;
        // "name"="data" or "name"=dword:..., with "\" and the quote escaped by "\".
        std::size_t at = 1;
        auto quoted = [&] {
            std::wstring out;
            for (; at < line.size() && line[at] != L'"'; ++at) {
                if (line[at] == L'\\' && at + 1 < line.size())
                    ++at;
                out += line[at];
            }
            ++at;
            return out;
        };
        std::wstring name = quoted();
        ++at; // "="
        std::wstring data;
        if (at < line.size() && line[at] == L'"') {
            ++at;
            data = quoted();
        } else {
            data = line.substr(std::min(at, line.size()));
        }
        values[utf8_of(name)] = utf8_of(data);
    }
    return values;
}

std::vector<std::string> report_lines(const fs::path& report) {
    std::vector<std::string> lines;
    std::istringstream text(read_text(report));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// A TCP port of this machine on which nothing listens.
int free_port() {
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    closesocket(probe);
    return ntohs(address.sin_port);
}

class WinsockEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    void TearDown() override { WSACleanup(); }
};
const auto* const winsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

// A user's folders under a temporary root whose name holds awkward characters, the registry
// keys of the program cleared before and after, and the installer's log.
class RealInstall : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root_ = fs::path(temp) / path_of(AWKWARD + " " + std::to_string(GetCurrentProcessId()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "Roaming");
        fs::create_directories(root_ / "Local");
        report_ = root_ / "report.txt";
        SetEnvironmentVariableW(L"SORVANEL_STAND_IN_REPORT", report_.c_str());
        clear_registry();
    }
    void TearDown() override {
        clear_registry();
        SetEnvironmentVariableW(L"SORVANEL_STAND_IN_REPORT", nullptr);
        // The delayed deletion of a removal may still be under way.
        eventually([&] {
            std::error_code failed;
            fs::remove_all(root_, failed);
            return !failed;
        });
    }

    static void clear_registry() {
        for (const std::string& key : {UNINSTALL_KEY, DIR_KEY})
            RegDeleteTreeW(HKEY_CURRENT_USER, wide_of(key).c_str());
        HKEY run;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, wide_of(RUN_KEY).c_str(), 0, KEY_SET_VALUE, &run) ==
            ERROR_SUCCESS) {
            RegDeleteValueW(run, L"Sorvanel");
            RegCloseKey(run);
        }
    }

    std::string in_root(const std::string& relative) const {
        return utf8_of((root_ / path_of(relative)).wstring());
    }
    std::string appdata() const { return in_root("Roaming"); }

    // Sets "InstallDir" the way a user or an administrator would, with the system's own tool.
    void choose_install_dir(const std::string& folder) {
        run_tool("reg add HKCU\\" + DIR_KEY + " /v InstallDir /d \"" + folder + "\" /f");
    }

    // A copy of the stand-in program at `path`, in folders made for it.
    static void place_program(const std::string& path) {
        fs::create_directories(path_of(path).parent_path());
        fs::copy_file(beside_this_program("sorvanel_install_stand_in.exe"), path_of(path),
                      fs::copy_options::overwrite_existing);
    }

    // Runs `step` with a PowerShell that reports how it was started, the stand-in program found
    // in the current folder before the system's own.
    void with_reporting_powershell(const std::function<void()>& step) {
        const fs::path shell_folder = root_ / "shell";
        place_program(utf8_of((shell_folder / "powershell.exe").wstring()));
        const fs::path previous = fs::current_path();
        fs::current_path(shell_folder);
        step();
        fs::current_path(previous);
    }

    Installer installer(const std::string& exe) {
        Facts facts;
        facts.IS_WIN = true;
        facts.FROZEN = true;
        facts.EXE = path_of(exe);
        facts.DATA = root_ / "Roaming" / "Sorvanel";
        Environment env = {{"APPDATA", appdata()}, {"LOCALAPPDATA", in_root("Local")}};
        return Installer(facts, env, this_system_ops(),
                         [this](const std::string& line) { logged_.push_back(line); });
    }

    fs::path root_;
    fs::path report_;
    std::vector<std::string> logged_;
};

// A day ago and a fraction of a second, so that a copy that kept only whole seconds of the time,
// or none of it, shows.
void set_modified_yesterday(const std::string& path) {
    HANDLE file = CreateFileW(wide_of(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
    ticks.QuadPart -= 24ull * 3600 * 10'000'000 + 1'234'567;
    FILETIME yesterday{ticks.LowPart, ticks.HighPart};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &yesterday));
    CloseHandle(file);
}

// The path as a user might type it: other letter case, "/" for "\".
std::string typed_otherwise(std::string path) {
    for (char& c : path)
        c = c == '\\' ? '/' : c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    for (std::size_t at; (at = path.find("é")) != std::string::npos;)
        path.replace(at, 2, "É");
    return path;
}

TEST_F(RealInstall, CopyFromElsewhereInstallsIntoInstallDirAndStartsThereWithTheSameArguments) {
    const std::string folder = in_root("Programmes & Sœurs\\Sorvanel é");
    const std::string installed = folder + "\\Sorvanel.exe";
    const std::string downloaded = in_root("Téléchargements\\Sorvanel (1).exe");
    choose_install_dir(folder);
    place_program(downloaded);
    set_modified_yesterday(downloaded);

    Installer fresh = installer(downloaded);
    EXPECT_EQ(fresh.install_dir(), folder);
    const std::vector<std::string> args = {"--hidden", "a b", "x&y \"cité\"", "é\\"};
    ASSERT_TRUE(fresh.ensure_installed(free_port(), args));
    EXPECT_THAT(logged_, ElementsAre("installe dans " + installed));
    EXPECT_EQ(fs::last_write_time(path_of(installed)), fs::last_write_time(path_of(downloaded)));
    ASSERT_TRUE(eventually([&] { return report_lines(report_).size() >= 2 + args.size(); }, 10s));
    auto lines = report_lines(report_);
    EXPECT_THAT(
        std::vector(lines.begin() + 1, lines.end()),
        ElementsAre("exe=" + installed, "arg=--hidden", "arg=a b", "arg=x&y \"cité\"", "arg=é\\"));

    logged_.clear();
    Installer same = installer(typed_otherwise(installed));
    EXPECT_FALSE(same.ensure_installed(free_port(), args));
    EXPECT_THAT(logged_, IsEmpty());
}

TEST_F(RealInstall, InstalledProgramStillRunningLeavesThisCopyWhereItIs) {
    const std::string installed = in_root("Local\\Programs\\Sorvanel\\Sorvanel.exe");
    const std::string downloaded = in_root("Téléchargements\\Sorvanel.exe");
    place_program(installed);
    place_program(downloaded);
    SetEnvironmentVariableW(L"SORVANEL_STAND_IN_SLEEP", L"60000");
    ChildProgram still_running(wide_of(windows_quote(installed)));
    SetEnvironmentVariableW(L"SORVANEL_STAND_IN_SLEEP", nullptr);
    ASSERT_TRUE(eventually([&] { return !report_lines(report_).empty(); }));

    EXPECT_FALSE(installer(downloaded).ensure_installed(free_port(), {}));
    EXPECT_THAT(logged_,
                ElementsAre(StartsWith("installation impossible, lancement sur place : ")));
}

TEST_F(RealInstall, AutostartWritesTheRunValueAndTheUninstallEntryAndSwitchingOffTakesThemAway) {
    const std::string exe = in_root("Local\\Programs\\Sorvanel\\Sorvanel.exe");
    const fs::path old_startup = path_of(appdata() + "\\" + START_MENU + "\\Startup\\Sorvanel.lnk");
    const fs::path start_menu = path_of(appdata() + "\\" + START_MENU + "\\Sorvanel.lnk");
    fs::create_directories(old_startup.parent_path());
    std::ofstream(old_startup) << "old";
    Installer here = installer(exe);

    // The system's PowerShell may say nothing and make no shortcut (Wine's does neither): the
    // rest of the registration goes on.
    here.set_autostart(true);
    EXPECT_THAT(logged_, IsEmpty());
    EXPECT_FALSE(fs::exists(old_startup));
    auto run = exported(RUN_KEY, root_);
    ASSERT_TRUE(run);
    EXPECT_THAT(*run, Contains(Pair("Sorvanel", "\"" + exe + "\" --hidden")));
    EXPECT_EQ(exported(UNINSTALL_KEY, root_),
              (Values{{"DisplayName", "Sorvanel"},
                      {"DisplayVersion", "2.3"},
                      {"Publisher", "Sorvanel"},
                      {"DisplayIcon", exe},
                      {"InstallLocation", in_root("Local\\Programs\\Sorvanel")},
                      {"UninstallString", "\"" + exe + "\" --uninstall"},
                      {"NoModify", "dword:00000001"},
                      {"NoRepair", "dword:00000001"}}));

    fs::create_directories(start_menu.parent_path());
    std::ofstream(start_menu) << "shortcut";
    here.set_autostart(false);
    here.set_autostart(false);
    EXPECT_THAT(logged_, IsEmpty());
    EXPECT_FALSE(fs::exists(start_menu));
    EXPECT_THAT(exported(RUN_KEY, root_).value_or(Values{}), Not(Contains(Key("Sorvanel"))));
    EXPECT_EQ(exported(UNINSTALL_KEY, root_), std::nullopt);
}

TEST_F(RealInstall, PowerShellPastTwentySecondsIsEndedAndLeavesOnlyTheRunValue) {
    const std::string exe = in_root("Local\\Programs\\Sorvanel\\Sorvanel.exe");
    SetEnvironmentVariableW(L"SORVANEL_STAND_IN_SLEEP", L"60000");
    const auto started = std::chrono::steady_clock::now();
    with_reporting_powershell([&] { installer(exe).set_autostart(true); });
    const auto waited = std::chrono::steady_clock::now() - started;
    SetEnvironmentVariableW(L"SORVANEL_STAND_IN_SLEEP", nullptr);

    EXPECT_GE(waited, 19s);
    EXPECT_LT(waited, 40s);
    EXPECT_THAT(logged_, ElementsAre("demarrage auto impossible : TimeoutError: powershell n'a pas "
                                     "fini en 20 s"));
    EXPECT_THAT(exported(RUN_KEY, root_).value_or(Values{}),
                Contains(Pair("Sorvanel", "\"" + exe + "\" --hidden")));
    EXPECT_EQ(exported(UNINSTALL_KEY, root_), std::nullopt);
    auto lines = report_lines(report_);
    ASSERT_FALSE(lines.empty());
    HANDLE shell = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(lines[0].substr(4)));
    if (shell) {
        EXPECT_EQ(WaitForSingleObject(shell, 5000), WAIT_OBJECT_0);
        CloseHandle(shell);
    }
}

TEST_F(RealInstall, ShortcutScriptReachesPowerShellWholeWithThePathsInItsEnvironment) {
    const fs::path shell_folder = root_ / "shell";
    const std::string exe = in_root("Local\\Programs\\Sorvanel\\Sorvanel.exe");
    with_reporting_powershell([&] { installer(exe).set_autostart(true); });

    EXPECT_THAT(logged_, IsEmpty());
    auto lines = report_lines(report_);
    ASSERT_EQ(lines.size(), 8u) << read_text(report_);
    EXPECT_THAT(lines[1], StartsWith("exe=" + utf8_of(shell_folder.wstring())));
    EXPECT_THAT(std::vector(lines.begin() + 2, lines.begin() + 5),
                ElementsAre("arg=-NoProfile", "arg=-NonInteractive", "arg=-Command"));
    for (const char* step :
         {"CreateShortcut($env:VLNK)", "TargetPath=$env:VEXE",
          "WorkingDirectory=(Split-Path $env:VEXE)", "Description='Sorvanel'", "Save()"})
        EXPECT_THAT(lines[5], HasSubstr(step));
    EXPECT_THAT(
        std::vector(lines.begin() + 6, lines.end()),
        ElementsAre("VLNK=" + appdata() + "\\" + START_MENU + "\\Sorvanel.lnk", "VEXE=" + exe));
    EXPECT_TRUE(exported(UNINSTALL_KEY, root_));
}

struct RemovalCase {
    const char* name;
    bool other_file_in_folder;
    // Started from the Start menu shortcut, whose working folder is the install folder.
    bool working_in_install_folder;
};

class RealRemoval : public RealInstall, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RealRemoval, TakesEverythingAwayAndDeletesTheInstalledProgramAfterAPause) {
    const std::string folder = in_root("Programmes & Sœurs\\Sorvanel é");
    const std::string installed = folder + "\\Sorvanel.exe";
    choose_install_dir(folder);
    place_program(installed);
    if (GetParam().other_file_in_folder)
        std::ofstream(path_of(folder + "\\notes.txt")) << "mine";
    fs::create_directories(root_ / "Roaming" / "Sorvanel");
    std::ofstream(root_ / "Roaming" / "Sorvanel" / "config.json") << "{}";
    Installer running = installer(typed_otherwise(installed));
    running.set_autostart(true);
    ASSERT_TRUE(exported(UNINSTALL_KEY, root_));

    const fs::path previous = fs::current_path();
    if (GetParam().working_in_install_folder)
        fs::current_path(path_of(folder));
    running.uninstall_all();
    fs::current_path(previous);
    EXPECT_THAT(logged_, IsEmpty());
    EXPECT_FALSE(fs::exists(root_ / "Roaming" / "Sorvanel"));
    EXPECT_THAT(exported(RUN_KEY, root_).value_or(Values{}), Not(Contains(Key("Sorvanel"))));
    EXPECT_EQ(exported(UNINSTALL_KEY, root_), std::nullopt);
    EXPECT_EQ(exported(DIR_KEY, root_), std::nullopt);
    // The command shell waits about two seconds for this process to end first.
    EXPECT_TRUE(fs::exists(path_of(installed)));
    EXPECT_TRUE(eventually([&] { return !fs::exists(path_of(installed)); }, 15s));
    EXPECT_TRUE(eventually(
        [&] { return fs::exists(path_of(folder)) == GetParam().other_file_in_folder; }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Folder, RealRemoval,
                         ::testing::Values(RemovalCase{"Emptied", false, false},
                                           RemovalCase{"HoldsAnotherFile", true, false},
                                           RemovalCase{"WorkingFolder", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server on this machine that takes one request and gives one answer, or none.
class OneAnswerServer {
public:
    explicit OneAnswerServer(std::string answer) : answer_(std::move(answer)) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        int size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneAnswerServer() {
        if (thread_.joinable())
            thread_.join();
        closesocket(listener_);
    }
    int port() const { return port_; }
    // What it received, once the exchange is over.
    std::string request() {
        thread_.join();
        return request_;
    }

private:
    void serve() {
        SOCKET peer = accept(listener_, nullptr, nullptr);
        char chunk[512];
        while (!request_.ends_with("\r\n\r\n{}")) {
            int count = recv(peer, chunk, sizeof chunk, 0);
            if (count <= 0)
                break;
            request_.append(chunk, static_cast<std::size_t>(count));
        }
        if (!answer_.empty())
            send(peer, answer_.data(), static_cast<int>(answer_.size()), 0);
        // Held open until the client gives up or has read the answer.
        while (recv(peer, chunk, sizeof chunk, 0) > 0) {
        }
        closesocket(peer);
    }

    std::string answer_;
    SOCKET listener_;
    int port_ = 0;
    std::string request_;
    std::thread thread_;
};

struct AnswerCase {
    const char* answer;
    bool success;
};

TEST(LoopbackRequest, TrueOnlyForASuccessStatusInTime) {
    for (const AnswerCase& row : {AnswerCase{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
                                  AnswerCase{"HTTP/1.1 204 No Content\r\n\r\n", true},
                                  AnswerCase{"HTTP/1.1 403 Forbidden\r\n\r\n", false},
                                  AnswerCase{"HTTP/1.1 500 Internal\r\n\r\n", false},
                                  AnswerCase{"garbage\r\n", false}, AnswerCase{"", false}}) {
        SCOPED_TRACE(row.answer);
        const auto asked = std::chrono::steady_clock::now();
        OneAnswerServer server(row.answer);
        bool success = loopback_request(server.port(), "/api/quit");
        std::string request = server.request();
        EXPECT_EQ(success, row.success);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
        EXPECT_THAT(request, StartsWith("POST /api/quit HTTP/1.1\r\n"));
        EXPECT_THAT(request, HasSubstr("\r\nContent-Length: 2\r\n"));
    }
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(loopback_request(free_port(), "/api/quit"));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
}

} // namespace
} // namespace sorvanel::app
