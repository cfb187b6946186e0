// ptyprobe: the round trip of one character through a pseudo-terminal, the
// floor under every exchange of a benchmark run. One thread echoes on the
// slave, the other writes on the master and waits for the echo, with the
// line silent in between for as long as an LPC data line lasts at 460800
// baud, so that both sides are asleep when the character comes, as in a run.
//
//   ptyprobe    prints {"gapMicros":G,"trips":N,"medianMicros":M,"p90Micros":P}

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kTrips = 1000;
constexpr long kGapNanos = 1367000;  // 63 characters at 460800 baud

std::int64_t Nanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool WaitAndRead(int fd, char& byte) {
    pollfd waiter{fd, POLLIN, 0};
    return poll(&waiter, 1, 1000) == 1 && read(fd, &byte, 1) == 1;
}

}  // namespace

int main() {
    termios raw{};
    cfmakeraw(&raw);
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    std::thread echo([slave] {
        for (int i = 0; i < kTrips; ++i) {
            char byte = 0;
            if (!WaitAndRead(slave, byte) || write(slave, &byte, 1) != 1) {
                return;
            }
        }
    });
    std::vector<std::int64_t> trips;
    for (int i = 0; i < kTrips; ++i) {
        const timespec gap{0, kGapNanos};
        nanosleep(&gap, nullptr);
        char byte = 'x';
        const std::int64_t began = Nanos();
        if (write(master, &byte, 1) != 1 || !WaitAndRead(master, byte)) {
            break;
        }
        trips.push_back(Nanos() - began);
    }
    echo.join();
    if (trips.empty()) {
        std::fprintf(stderr, "ptyprobe: no round trip\n");
        return 1;
    }
    std::sort(trips.begin(), trips.end());
    std::printf("{\"gapMicros\":%.1f,\"trips\":%zu,\"medianMicros\":%.1f,\"p90Micros\":%.1f}\n",
                kGapNanos / 1000.0, trips.size(), trips[trips.size() / 2] / 1000.0,
                trips[trips.size() * 9 / 10] / 1000.0);
    return 0;
}
