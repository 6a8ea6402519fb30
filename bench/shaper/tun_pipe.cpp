// Joins a tun device to a pipe, so that a program without ioctl (the Node shaper) can route IP
// packets through itself: each packet the kernel sends into the device comes out on stdout, and
// each one written on stdin goes back to the kernel as received on the device. On both pipes a
// packet is framed by its length in two bytes, most significant first. Once it holds the device
// it says "ready" on stderr.
//
//   tun_pipe DEVICE     (the device exists: ip tuntap add dev DEVICE mode tun)
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool read_all(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

int open_tun(const char* name) {
    const int fd = ::open("/dev/net/tun", O_RDWR);
    if (fd < 0)
        return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One packet from the device to stdout.
bool forward_out(int tun) {
    uint8_t frame[2 + 65535];
    const ssize_t size = ::read(tun, frame + 2, sizeof frame - 2);
    if (size <= 0)
        return false;
    frame[0] = static_cast<uint8_t>(size >> 8);
    frame[1] = static_cast<uint8_t>(size & 0xff);
    return write_all(STDOUT_FILENO, frame, static_cast<size_t>(size) + 2);
}

// One packet from stdin to the device. A packet the kernel refuses is dropped, as a router would.
bool forward_in(int tun) {
    uint8_t length[2];
    if (!read_all(STDIN_FILENO, length, sizeof length))
        return false;
    std::vector<uint8_t> packet((length[0] << 8) | length[1]);
    if (!read_all(STDIN_FILENO, packet.data(), packet.size()))
        return false;
    (void)::write(tun, packet.data(), packet.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tun_pipe DEVICE\n");
        return 2;
    }
    const int tun = open_tun(argv[1]);
    if (tun < 0) {
        std::perror("tun_pipe: cannot open the device");
        return 1;
    }
    std::fputs("ready\n", stderr);
    pollfd watched[] = {{tun, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0)
            return 1;
        if ((watched[0].revents & POLLIN) && !forward_out(tun))
            return 1;
        // The shaper closing its end is the way to stop.
        if ((watched[1].revents & (POLLIN | POLLHUP)) && !forward_in(tun))
            return 0;
    }
}
