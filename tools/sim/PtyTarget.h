#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "sim/VirtualWire.h"

// Puts a boot loader model behind a pseudo-terminal: the host opens the
// slave like a serial port. Optionally both directions are paced at the
// line rate of 8N1 (10 bit times per character), so that timing is that of
// a real line. A host that closes the port and opens it again starts a new
// session (as on a board whose reset follows the port's open).
//
// Pacing keeps a timeline of its own: every character from the host is
// handed to the model at the moment its last bit would have arrived, and
// whatever the model answers then is scheduled from that moment, not from
// when this process got round to it. The host sees a character no earlier
// than it would on a real line: a short answer is written in one piece when
// its last character is due, a long one in slices of about a millisecond.
class PtyTarget {
  public:
    // baud 0: no pacing.
    PtyTarget(WireEndpoint& endpoint, std::int32_t baud);
    ~PtyTarget();

    PtyTarget(const PtyTarget&) = delete;
    PtyTarget& operator=(const PtyTarget&) = delete;

    // Models a USB adapter's latency timer: the host sees the target's
    // bytes only when a timer of ms milliseconds (running from the start)
    // expires, or as soon as a full USB packet (62 bytes) has come, as
    // FTDI-style adapters deliver them. 0 (the default): no such delay.
    void SetLatencyTimer(std::uint32_t ms);

    // Creates the pseudo-terminal; false with a message on failure.
    bool Open(std::string& error);
    const std::string& SlavePath() const { return m_slavePath; }

    // The model's output: bytes due delayMs from now (from the arrival of
    // the character the model is reacting to, while it is handed one).
    void Emit(const std::string& bytes, std::uint32_t delayMs);

    // Serves the host until keepRunning() turns false. onSession is called
    // whenever a host opens the port after it was closed (not for the first).
    void Run(const std::function<bool()>& keepRunning, const std::function<void()>& onSession);

    // Milliseconds since the target started (the model's clock).
    std::uint32_t NowMs() const;

    // The exchanges of the line so far, as JSON (the --stats option of the
    // simulators). An exchange is what the host wrote, up to the next write
    // that follows an answer, and what the target sent meanwhile; the line
    // needs at least max(sent, received) character times for it, so the
    // bound of a run at `baud` is the sum of those maxima times 10 / baud.
    // "kinds" lists [sent, received, times] per kind of exchange;
    // hostWaitSeconds is the time the line waited for the host after
    // complete answers, lateSeconds how late the answers' last characters
    // left against their due times.
    std::string StatsJson() const;
    // Writes StatsJson() to path; false with a message on failure.
    bool WriteStats(const std::string& path, std::string& error) const;

  private:
    struct Timed {
        std::int64_t dueNanos;
        char byte;
    };

    std::int64_t NowNanos() const;
    std::int64_t CharNanos() const;
    std::int64_t NextWake(std::int64_t now) const;
    void DeliverInput(std::int64_t now);
    // False when the terminal took nothing although bytes were due.
    bool FlushOutput(std::int64_t now);
    void CountHostBytes(std::size_t count, std::int64_t arrival);
    // With a latency timer: the moment the timer releases a byte due then.
    std::int64_t ReleaseAt(std::int64_t dueNanos) const;
    // With a latency timer: how many bytes at the head of the output the
    // adapter has handed over by now, and when the last of them was.
    std::size_t Released(std::int64_t now, std::int64_t& releasedAt) const;

    WireEndpoint& m_endpoint;
    const std::int32_t m_baud;
    std::int64_t m_latencyNanos = 0;
    int m_master = -1;
    std::string m_slavePath;
    std::int64_t m_startNanos = 0;
    std::deque<Timed> m_input;   // from the host, not yet seen by the model
    std::deque<Timed> m_output;  // to the host, not yet written
    std::int64_t m_lastInputDue = 0;
    std::int64_t m_lastOutputDue = 0;
    // While a character is handed to the model: when it arrived.
    bool m_delivering = false;
    std::int64_t m_eventNanos = 0;

    // Exchange counting.
    std::uint64_t m_exchangeSent = 0;
    std::uint64_t m_exchangeReceived = 0;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> m_exchanges;
    std::int64_t m_firstHostNanos = -1;
    std::int64_t m_lastWrittenNanos = -1;
    // Timing of the line itself: the time it waited for the host after a
    // complete answer, and how late the last characters of answers left.
    std::int64_t m_drainedNanos = -1;
    std::int64_t m_hostWaitNanos = 0;
    std::int64_t m_lateNanos = 0;
};
