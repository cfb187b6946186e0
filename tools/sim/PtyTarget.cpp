#include "tools/sim/PtyTarget.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

PtyTarget::PtyTarget(WireEndpoint& endpoint, std::int32_t baud)
    : m_endpoint(endpoint), m_baud(baud) {
    m_startMicros = NowMicros();
}

PtyTarget::~PtyTarget() {
    if (m_master >= 0) {
        close(m_master);
    }
}

std::int64_t PtyTarget::NowMicros() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::uint32_t PtyTarget::NowMs() const {
    return static_cast<std::uint32_t>((NowMicros() - m_startMicros) / 1000);
}

std::int64_t PtyTarget::ByteMicros() const {
    return m_baud > 0 ? (10 * 1000000LL + m_baud - 1) / m_baud : 0;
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
    return true;
}

void PtyTarget::Emit(const std::string& bytes, std::uint32_t delayMs) {
    const std::int64_t now = NowMicros();
    std::int64_t due = std::max(now + static_cast<std::int64_t>(delayMs) * 1000, m_lastOutputDue);
    for (char byte : bytes) {
        due += ByteMicros();
        m_output.push_back({due, byte});
    }
    m_lastOutputDue = due;
}

void PtyTarget::DeliverInput(std::int64_t now) {
    std::string ready;
    while (!m_input.empty() && m_input.front().dueMicros <= now) {
        ready += m_input.front().byte;
        m_input.pop_front();
    }
    if (!ready.empty()) {
        m_endpoint.OnHostBytes(reinterpret_cast<const std::uint8_t*>(ready.data()), ready.size());
    }
}

void PtyTarget::FlushOutput(std::int64_t now) {
    std::string ready;
    std::size_t count = 0;
    for (const Timed& item : m_output) {
        if (item.dueMicros > now) {
            break;
        }
        ready += item.byte;
        ++count;
    }
    if (ready.empty()) {
        return;
    }
    const ssize_t written = write(m_master, ready.data(), ready.size());
    if (written > 0) {
        m_output.erase(m_output.begin(), m_output.begin() + written);
    }
}

void PtyTarget::Run(const std::function<bool()>& keepRunning,
                    const std::function<void()>& onSession) {
    bool hostPresent = true;  // the first session needs no reset
    bool sawHost = false;
    while (keepRunning()) {
        const std::int64_t now = NowMicros();
        DeliverInput(now);
        FlushOutput(now);

        std::int64_t next = now + 10000;
        if (!m_input.empty()) {
            next = std::min(next, m_input.front().dueMicros);
        }
        if (!m_output.empty()) {
            next = std::min(next, m_output.front().dueMicros);
        }
        const int timeoutMs =
            static_cast<int>(std::max<std::int64_t>(0, (next - now + 999) / 1000));

        pollfd waiter{m_master, POLLIN, 0};
        const int ready = poll(&waiter, 1, timeoutMs);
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
                const std::int64_t arrival = NowMicros();
                std::int64_t due = std::max(arrival, m_lastInputDue);
                for (ssize_t i = 0; i < count; ++i) {
                    due += ByteMicros();
                    m_input.push_back({due, buffer[i]});
                }
                m_lastInputDue = due;
            }
        }
    }
}
