#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/Clock.h"
#include "support/SerialDevice.h"

// Time for the tests: advanced by Sleep and by every empty read of the
// virtual wire, so a 5000-read timeout costs nothing and runs the same way
// every time.
class VirtualClock : public Clock {
  public:
    std::uint32_t TickCount() override { return m_now; }
    void Sleep(std::uint32_t milliseconds) override { Advance(milliseconds); }
    void Advance(std::uint32_t milliseconds) { m_now += milliseconds; }

  private:
    std::uint32_t m_now = 0;
};

// The target end of a virtual wire: a boot loader model.
class WireEndpoint {
  public:
    virtual ~WireEndpoint() = default;
    // Bytes the host wrote, at the wire's current time.
    virtual void OnHostBytes(const std::uint8_t* data, std::size_t size) = 0;
    // The host discarded the port's buffers.
    virtual void OnPurge() {}
};

// An in-process serial line between a programmer object and a model. The
// model answers through Emit; the host reads what is due. A read finds
// nothing due: the clock moves on by 1 ms and the read returns empty.
class VirtualWire : public SerialDevice {
  public:
    explicit VirtualWire(VirtualClock& clock) : m_clock(clock) {}

    void Attach(WireEndpoint* endpoint) { m_endpoint = endpoint; }

    // Target side: bytes that become readable delayMs after now.
    void Emit(const void* data, std::size_t size, std::uint32_t delayMs = 0);
    void Emit(const std::string& text, std::uint32_t delayMs = 0) {
        Emit(text.data(), text.size(), delayMs);
    }
    void Emit(const char* text, std::uint32_t delayMs = 0) { Emit(std::string(text), delayMs); }

    // Fault hooks and inspection.
    void FailOpenWith(long error) { m_openError = error; }
    void FailConfigureWith(long error) { m_configureError = error; }
    // A pulled cable: writes vanish, nothing more arrives.
    void Disconnect(bool disconnected = true) { m_disconnected = disconnected; }
    // Largest number of bytes a single read hands out (0: no limit).
    void SetReadChunk(std::size_t maxBytesPerRead) { m_readChunk = maxBytesPerRead; }
    // Everything the host wrote, in order.
    const std::string& HostBytes() const { return m_hostBytes; }
    void ClearHostBytes() { m_hostBytes.clear(); }
    std::size_t PendingBytes() const { return m_pending.size(); }
    int PurgeCount() const { return m_purges; }
    int ReadCount() const { return m_reads; }
    int EmptyReadCount() const { return m_emptyReads; }
    const std::string& OpenedName() const { return m_name; }
    std::int32_t BaudRate() const { return m_baud; }
    VirtualClock& GetClock() { return m_clock; }

    // SerialDevice
    long Open(const std::string& portName) override;
    long Configure(std::int32_t baudRate) override;
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }
    long Write(const void* data, std::size_t size) override;
    std::size_t Read(void* buffer, std::size_t maxSize) override;
    void Purge() override;

  private:
    struct Pending {
        std::uint32_t due;
        std::uint8_t byte;
    };

    VirtualClock& m_clock;
    WireEndpoint* m_endpoint = nullptr;
    std::deque<Pending> m_pending;
    std::string m_hostBytes;
    std::string m_name;
    std::int32_t m_baud = 0;
    long m_openError = 0;
    long m_configureError = 0;
    bool m_open = false;
    bool m_disconnected = false;
    std::size_t m_readChunk = 0;
    int m_purges = 0;
    int m_reads = 0;
    int m_emptyReads = 0;
};
