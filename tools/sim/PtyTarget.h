#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "sim/VirtualWire.h"

// Puts a boot loader model behind a pseudo-terminal: the host opens the
// slave like a serial port. Optionally both directions are paced at the
// line rate of 8N1 (10 bit times per character), so that timing is that of
// a real line. A host that closes the port and opens it again starts a new
// session (as on a board whose reset follows the port's open).
class PtyTarget {
  public:
    // baud 0: no pacing.
    PtyTarget(WireEndpoint& endpoint, std::int32_t baud);
    ~PtyTarget();

    PtyTarget(const PtyTarget&) = delete;
    PtyTarget& operator=(const PtyTarget&) = delete;

    // Creates the pseudo-terminal; false with a message on failure.
    bool Open(std::string& error);
    const std::string& SlavePath() const { return m_slavePath; }

    // The model's output: bytes due delayMs from now.
    void Emit(const std::string& bytes, std::uint32_t delayMs);

    // Serves the host until keepRunning() turns false. onSession is called
    // whenever a host opens the port after it was closed (not for the first).
    void Run(const std::function<bool()>& keepRunning, const std::function<void()>& onSession);

    // Milliseconds since the target started (the model's clock).
    std::uint32_t NowMs() const;

  private:
    struct Timed {
        std::int64_t dueMicros;
        char byte;
    };

    std::int64_t NowMicros() const;
    std::int64_t ByteMicros() const;
    void DeliverInput(std::int64_t now);
    void FlushOutput(std::int64_t now);

    WireEndpoint& m_endpoint;
    const std::int32_t m_baud;
    int m_master = -1;
    std::string m_slavePath;
    std::int64_t m_startMicros = 0;
    std::deque<Timed> m_input;   // from the host, not yet seen by the model
    std::deque<Timed> m_output;  // to the host, not yet written
    std::int64_t m_lastInputDue = 0;
    std::int64_t m_lastOutputDue = 0;
};
