#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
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
    // A modem control line changed its level (on: asserted), at the wire's
    // current time.
    virtual void OnControlLine(ControlLine /*line*/, bool /*on*/) {}
};

// One level change of a control line as the target end saw it.
struct ControlLineChange {
    std::uint32_t tick;  // virtual time
    ControlLine line;
    bool on;
    bool operator==(const ControlLineChange&) const = default;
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
    // The port itself goes away (a USB adapter unplugged): the open handle
    // reports error from then on, reads bring nothing, writes fail, what was
    // on its way is lost, and the port cannot be opened again until
    // RestorePort. Now, or at a chosen moment counted from the call: once
    // the host has written hostBytes more bytes (the write that passes the
    // count delivers the bytes up to it and fails), once reads have handed
    // the host targetBytes more bytes, or at a virtual time.
    void LosePort(long error = EIO);
    void LosePortAfterHostBytes(std::uint64_t hostBytes, long error = EIO);
    void LosePortAfterTargetBytes(std::uint64_t targetBytes, long error = EIO);
    void LosePortAt(std::uint32_t tick, long error = EIO);
    void RestorePort();
    bool PortGone() const { return m_gone; }
    // Reads and writes that the host attempted on the lost handle after the
    // loss could already be seen (not the one that met it).
    int ReadsAfterLoss() const { return m_readsAfterLoss; }
    int WritesAfterLoss() const { return m_writesAfterLoss; }
    // When the port went away (virtual time).
    std::uint32_t LostAt() const { return m_lostAt; }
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

    // Control lines. Every change of level is recorded with its virtual
    // time and told to the endpoint and the observer; setting a line to the
    // level it has is no change. Configure drops both lines (the port's
    // settings), closing leaves them as they are.
    const std::vector<ControlLineChange>& ControlLineChanges() const { return m_lineChanges; }
    void ClearControlLineChanges() { m_lineChanges.clear(); }
    bool Dtr() const { return m_dtr; }
    bool Rts() const { return m_rts; }
    // Called after the endpoint for every change (one observer; empty to remove).
    void OnControlLineChange(std::function<void(const ControlLineChange&)> observer) {
        m_lineObserver = std::move(observer);
    }
    // A port without modem lines (a pseudo-terminal): every SetControlLine
    // fails with error (0: lines work again).
    void FailControlLinesWith(long error) { m_controlLineError = error; }
    std::int32_t BaudRate() const { return m_baud; }
    VirtualClock& GetClock() { return m_clock; }

    // SerialDevice
    long Open(const std::string& portName) override;
    long Configure(std::int32_t baudRate) override;
    void Close() override {
        m_open = false;
        m_lostHandle = false;
    }
    bool IsOpen() const override { return m_open; }
    long Write(const void* data, std::size_t size) override;
    std::size_t Read(void* buffer, std::size_t maxSize) override;
    void Purge() override;
    long LostError() const override { return m_open && m_lostHandle ? m_lossError : 0; }
    long SetControlLine(ControlLine line, bool on) override;

  private:
    struct Pending {
        std::uint32_t due;
        std::uint8_t byte;
    };

    // Takes the port away when its moment has come.
    void CheckScheduledLoss();
    void ChangeLine(ControlLine line, bool on);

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
    bool m_gone = false;        // the device is not there
    bool m_lostHandle = false;  // the open handle saw it go
    long m_lossError = 0;
    std::uint32_t m_lostAt = 0;
    std::optional<std::uint64_t> m_loseAfterHostBytes;
    std::optional<std::uint64_t> m_loseAfterTargetBytes;
    std::optional<std::uint32_t> m_loseAtTick;
    long m_scheduledError = EIO;
    std::uint64_t m_hostByteCount = 0;
    std::uint64_t m_targetByteCount = 0;
    int m_readsAfterLoss = 0;
    int m_writesAfterLoss = 0;
    int m_purges = 0;
    int m_reads = 0;
    int m_emptyReads = 0;
    bool m_dtr = false;
    bool m_rts = false;
    long m_controlLineError = 0;
    std::vector<ControlLineChange> m_lineChanges;
    std::function<void(const ControlLineChange&)> m_lineObserver;
};
