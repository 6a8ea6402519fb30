#pragma once

#include "support/ports.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sorvanel::testing {

// The real program (or another build of it), started with its data folder inside a temporary
// home.
class Program {
public:
    Program(const TempDir& home, std::vector<std::string> args,
            std::vector<std::string> extra_env = {}, const char* binary = SORVANEL_BINARY) {
        std::vector<std::string> env = {"HOME=" + home.path().string(),
                                        "XDG_CONFIG_HOME=" + (home.path() / "config").string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        auto overridden = [&env](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            return std::any_of(env.begin(), env.end(),
                               [&](const std::string& e) { return e.starts_with(name); });
        };
        for (char** e = environ; *e; ++e)
            if (!overridden(*e))
                env.push_back(*e);
        args.insert(args.begin(), binary);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (home.path() / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (home.path() / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn(&pid_, binary, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (!status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status, or nothing if the program still runs after the deadline.
    std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (!status_ && std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    bool wait_listening(int port, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            if (port_accepts(port))
                return true;
            if (wait(std::chrono::milliseconds(0)))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace sorvanel::testing
