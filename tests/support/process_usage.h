#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace sorvanel::testing {

// What /proc tells of a process: resident memory, threads and open descriptors.
struct ProcessUsage {
    long rss_kib = 0;
    long threads = 0;
    long descriptors = 0;

    static ProcessUsage of(pid_t pid) {
        ProcessUsage usage;
        const std::filesystem::path proc = "/proc/" + std::to_string(pid);
        std::ifstream status(proc / "status");
        for (std::string field; status >> field;) {
            if (field == "VmRSS:")
                status >> usage.rss_kib;
            else if (field == "Threads:")
                status >> usage.threads;
        }
        std::error_code gone;
        for (std::filesystem::directory_iterator fd(proc / "fd", gone), end; !gone && fd != end;
             fd.increment(gone))
            ++usage.descriptors;
        return usage;
    }

    // No more threads and descriptors than other holds.
    bool within(const ProcessUsage& other) const {
        return threads <= other.threads && descriptors <= other.descriptors;
    }

    void print(const char* when) const {
        std::printf("%-14s RSS %ld KiB   threads %ld   descriptors %ld\n", when, rss_kib, threads,
                    descriptors);
    }
};

} // namespace sorvanel::testing
