#include "tools/sim/PtyTarget.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// Characters of a long answer leave in slices of this length, so that the
// host is woken about once a millisecond rather than for every character.
constexpr std::int64_t kSliceNanos = 1000000;
// The last stretch of a wait for a character's moment is spun rather than
// slept: a process woken from a sleep comes back tens of microseconds late
// on a busy or virtual machine, which is most of a character at 460800
// baud. Only the simulator spins, and only just before a character is due.
constexpr std::int64_t kSpinNanos = 150000;
// Longest sleep with nothing in flight (a closed port, a keepRunning that
// turned false).
constexpr std::int64_t kIdleNanos = 10000000;
// Data bytes of a full-speed USB packet of an FTDI-style adapter (64 bytes
// less two status bytes): a full packet goes without waiting for the timer.
constexpr std::size_t kPacketBytes = 62;

}  // namespace

PtyTarget::PtyTarget(WireEndpoint& endpoint, std::int32_t baud)
    : m_endpoint(endpoint), m_baud(baud) {
    m_startNanos = NowNanos();
}

PtyTarget::~PtyTarget() {
    if (m_master >= 0) {
        close(m_master);
    }
}

std::int64_t PtyTarget::NowNanos() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::uint32_t PtyTarget::NowMs() const {
    return static_cast<std::uint32_t>((NowNanos() - m_startNanos) / 1000000);
}

// Ten bit times, to the nearest nanosecond (an error of less than 1e-5 of
// a character at any standard rate).
std::int64_t PtyTarget::CharNanos() const {
    return m_baud > 0 ? (10 * 1000000000LL + m_baud / 2) / m_baud : 0;
}

void PtyTarget::SetLatencyTimer(std::uint32_t ms) {
    m_latencyNanos = static_cast<std::int64_t>(ms) * 1000000;
}

std::int64_t PtyTarget::ReleaseAt(std::int64_t dueNanos) const {
    const std::int64_t since = std::max<std::int64_t>(0, dueNanos - m_startNanos);
    return m_startNanos + (since + m_latencyNanos - 1) / m_latencyNanos * m_latencyNanos;
}

std::size_t PtyTarget::Released(std::int64_t now, std::int64_t& releasedAt) const {
    std::size_t arrived = 0;
    std::size_t byTimer = 0;
    for (const Timed& item : m_output) {
        if (item.dueNanos > now) {
            break;
        }
        ++arrived;
        if (ReleaseAt(item.dueNanos) <= now) {
            byTimer = arrived;
        }
    }
    const std::size_t byPackets = arrived / kPacketBytes * kPacketBytes;
    if (byTimer == 0 && byPackets == 0) {
        return 0;
    }
    if (byTimer >= byPackets) {
        releasedAt = ReleaseAt(m_output[byTimer - 1].dueNanos);
        return byTimer;
    }
    releasedAt = m_output[byPackets - 1].dueNanos;
    return byPackets;
}

bool PtyTarget::Open(std::string& error) {
    termios raw{};
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    int slave = -1;
    char name[256] = {};
    if (openpty(&m_master, &slave, name, &raw, nullptr) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    // The terminal keeps its raw settings while the master stays open; the
    // slave is left to the host.
    close(slave);
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    m_slavePath = name;
    // The default timer slack (50 us) is two characters at 460800 baud; the
    // end of an answer is to reach the host when it is due.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    return true;
}

void PtyTarget::Emit(const std::string& bytes, std::uint32_t delayMs) {
    m_exchangeReceived += bytes.size();
    const std::int64_t from = m_delivering ? m_eventNanos : NowNanos();
    std::int64_t due =
        std::max(from + static_cast<std::int64_t>(delayMs) * 1000000, m_lastOutputDue);
    for (char byte : bytes) {
        due += CharNanos();
        m_output.push_back({due, byte});
    }
    m_lastOutputDue = due;
}

void PtyTarget::DeliverInput(std::int64_t now) {
    // One character at a time, each at its own arrival, so that the answer
    // to it is timed from there.
    m_delivering = true;
    while (!m_input.empty() && m_input.front().dueNanos <= now) {
        const Timed item = m_input.front();
        m_input.pop_front();
        m_eventNanos = item.dueNanos;
        const auto byte = static_cast<std::uint8_t>(item.byte);
        m_endpoint.OnHostBytes(&byte, 1);
    }
    m_delivering = false;
}

bool PtyTarget::FlushOutput(std::int64_t now) {
    if (m_latencyNanos > 0 && !m_output.empty()) {
        // The adapter decides: what its timer or a full packet released.
        std::int64_t releasedAt = 0;
        const std::size_t count = Released(now, releasedAt);
        if (count == 0) {
            return true;
        }
        std::string ready;
        for (std::size_t i = 0; i < count; ++i) {
            ready += m_output[i].byte;
        }
        const ssize_t written = write(m_master, ready.data(), ready.size());
        if (written <= 0) {
            return false;
        }
        m_output.erase(m_output.begin(), m_output.begin() + written);
        m_lastWrittenNanos = now;
        if (m_output.empty()) {
            m_lateNanos += now - releasedAt;
            m_drainedNanos = now;
        }
        return true;
    }
    // What is due waits for the end of its answer or for a slice to fill,
    // so that the host is woken once for a short answer.
    if (m_output.empty() || (now < m_output.front().dueNanos + kSliceNanos &&
                             (!m_input.empty() || now < m_output.back().dueNanos))) {
        return true;
    }
    std::string ready;
    for (const Timed& item : m_output) {
        if (item.dueNanos > now) {
            break;
        }
        ready += item.byte;
    }
    if (ready.empty()) {
        return true;
    }
    const ssize_t written = write(m_master, ready.data(), ready.size());
    if (written <= 0) {
        return false;
    }
    const std::int64_t lastDue = m_output[static_cast<std::size_t>(written) - 1].dueNanos;
    m_output.erase(m_output.begin(), m_output.begin() + written);
    m_lastWrittenNanos = now;
    if (m_output.empty()) {
        // The answer is out: how late its last character left, and from now
        // on the line waits for the host.
        m_lateNanos += now - lastDue;
        m_drainedNanos = now;
    }
    return true;
}

// The next moment something is due: a slice after the first character in
// flight, or the last one. The last character of the output only ends an
// answer once the host's input is all handed over (an echo grows with it).
std::int64_t PtyTarget::NextWake(std::int64_t now) const {
    std::int64_t next = now + kIdleNanos;
    if (!m_input.empty()) {
        next = std::min({next, m_input.back().dueNanos, m_input.front().dueNanos + kSliceNanos});
    }
    if (!m_output.empty() && m_latencyNanos > 0) {
        next = std::min(next, ReleaseAt(m_output.front().dueNanos));
        if (m_output.size() >= kPacketBytes) {
            next = std::min(next, m_output[kPacketBytes - 1].dueNanos);
        }
    } else if (!m_output.empty()) {
        next = std::min(next, m_output.front().dueNanos + kSliceNanos);
        if (m_input.empty()) {
            next = std::min(next, m_output.back().dueNanos);
        }
    }
    return next;
}

void PtyTarget::CountHostBytes(std::size_t count, std::int64_t arrival) {
    if (m_firstHostNanos < 0) {
        m_firstHostNanos = arrival;
    }
    if (m_drainedNanos >= 0 && m_output.empty()) {
        m_hostWaitNanos += arrival - m_drainedNanos;
    }
    m_drainedNanos = -1;
    // Bytes after an answer open the next exchange; bytes before any answer
    // belong to the write they follow.
    if (m_exchangeReceived > 0) {
        ++m_exchanges[{m_exchangeSent, m_exchangeReceived}];
        m_exchangeSent = 0;
        m_exchangeReceived = 0;
    }
    m_exchangeSent += count;
}

void PtyTarget::Run(const std::function<bool()>& keepRunning,
                    const std::function<void()>& onSession) {
    bool hostPresent = true;  // the first session needs no reset
    bool sawHost = false;
    bool outputBlocked = false;
    while (keepRunning()) {
        const std::int64_t now = NowNanos();
        DeliverInput(now);
        outputBlocked = !FlushOutput(now);

        // A full terminal (a host that does not read) is waited for, not
        // polled in a loop.
        const std::int64_t next = outputBlocked ? now + kIdleNanos : NextWake(now);
        std::int64_t wait = std::max<std::int64_t>(0, next - now);
        if (!outputBlocked && (!m_input.empty() || !m_output.empty())) {
            // With characters in flight, sleep until just before the moment
            // and spin the rest, as a sleep comes back late.
            wait = wait < kSpinNanos ? 0 : wait - kSpinNanos;
        }
        const timespec timeout{static_cast<time_t>(wait / 1000000000),
                               static_cast<long>(wait % 1000000000)};
        pollfd waiter{m_master, static_cast<short>(POLLIN | (outputBlocked ? POLLOUT : 0)), 0};
        const int ready = ppoll(&waiter, 1, &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((waiter.revents & POLLHUP) != 0 && (waiter.revents & POLLIN) == 0) {
            // No host holds the port. Drop what was in flight and wait for
            // the next open, which starts a new session of the boot loader.
            if (hostPresent && sawHost) {
                m_input.clear();
                m_output.clear();
                m_lastInputDue = m_lastOutputDue = 0;
            }
            hostPresent = false;
            usleep(2000);
            continue;
        }
        if (!hostPresent) {
            hostPresent = true;
            if (onSession) {
                onSession();
            }
        }
        sawHost = true;
        if ((waiter.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t count = read(m_master, buffer, sizeof buffer);
            if (count > 0) {
                const std::int64_t arrival = NowNanos();
                CountHostBytes(static_cast<std::size_t>(count), arrival);
                std::int64_t due = std::max(arrival, m_lastInputDue);
                for (ssize_t i = 0; i < count; ++i) {
                    due += CharNanos();
                    m_input.push_back({due, buffer[i]});
                }
                m_lastInputDue = due;
            }
        }
    }
}

std::string PtyTarget::StatsJson() const {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> all = m_exchanges;
    if (m_exchangeSent > 0 || m_exchangeReceived > 0) {
        ++all[{m_exchangeSent, m_exchangeReceived}];
    }
    std::uint64_t exchanges = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t lineChars = 0;
    std::string kinds;
    for (const auto& [key, times] : all) {
        exchanges += times;
        sent += key.first * times;
        received += key.second * times;
        lineChars += std::max(key.first, key.second) * times;
        char entry[96];
        std::snprintf(entry, sizeof entry, "%s[%llu,%llu,%llu]", kinds.empty() ? "" : ",",
                      static_cast<unsigned long long>(key.first),
                      static_cast<unsigned long long>(key.second),
                      static_cast<unsigned long long>(times));
        kinds += entry;
    }
    const double bound = m_baud > 0 ? static_cast<double>(lineChars) * 10.0 / m_baud : 0.0;
    const double span = m_firstHostNanos >= 0 && m_lastWrittenNanos >= m_firstHostNanos
                            ? static_cast<double>(m_lastWrittenNanos - m_firstHostNanos) / 1e9
                            : 0.0;
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"baud\":%d,\"exchanges\":%llu,\"charsSent\":%llu,\"charsReceived\":%llu,"
                  "\"lineChars\":%llu,\"boundSeconds\":%.6f,\"lineSpanSeconds\":%.6f,"
                  "\"hostWaitSeconds\":%.6f,\"lateSeconds\":%.6f,",
                  static_cast<int>(m_baud), static_cast<unsigned long long>(exchanges),
                  static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received),
                  static_cast<unsigned long long>(lineChars), bound, span,
                  static_cast<double>(m_hostWaitNanos) / 1e9,
                  static_cast<double>(m_lateNanos) / 1e9);
    return std::string(text) + "\"kinds\":[" + kinds + "]}\n";
}

bool PtyTarget::WriteStats(const std::string& path, std::string& error) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << StatsJson();
    out.close();
    if (!out) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}
