#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace sorvanel::testing {

// Runs body on a thread inside a network namespace of its own, where 10.88.0.1 is an address
// of this computer that is not loopback. False when the system refuses the namespace.
inline bool in_private_network(const std::function<void()>& body) {
    bool entered = false;
    std::thread([&] {
        // Only this thread, the threads it starts and the commands it runs enter it.
        if (::unshare(CLONE_NEWNET) != 0)
            return;
        if (std::system("ip link set lo up && ip addr add 10.88.0.1/32 dev lo") != 0)
            return;
        entered = true;
        body();
    }).join();
    return entered;
}

// A second network namespace, held open by a child process that sleeps in it until this goes:
// another computer for the namespace of in_private_network.
class PeerNetwork {
public:
    PeerNetwork() {
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe in the child of a process with threads.
            if (::unshare(CLONE_NEWNET) == 0)
                ::pause();
            ::_exit(1);
        }
        // The calling thread's namespace, which the child starts in: /proc/self would name the
        // main thread's, which the child never has, and the wait would end before the unshare.
        const auto own = std::filesystem::read_symlink("/proc/thread-self/ns/net");
        for (int i = 0; i < 500 && !entered(own); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~PeerNetwork() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    PeerNetwork(const PeerNetwork&) = delete;
    PeerNetwork& operator=(const PeerNetwork&) = delete;

    // What runs a command inside the namespace, and what names it to "ip link ... netns".
    std::string nsenter() const { return "nsenter -t " + std::to_string(pid_) + " -n "; }
    std::string id() const { return std::to_string(pid_); }

    // Moves the calling thread into the namespace; the sockets it opens then belong there.
    bool enter() const {
        const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        return entered;
    }

private:
    std::string path() const { return "/proc/" + std::to_string(pid_) + "/ns/net"; }
    bool entered(const std::filesystem::path& own) const {
        std::error_code error;
        const auto theirs = std::filesystem::read_symlink(path(), error);
        return !error && theirs != own;
    }

    pid_t pid_ = -1;
};

} // namespace sorvanel::testing
