#pragma once

#include <cstdint>
#include <string>

#include "support/ControlLines.h"
#include "support/Deliverable.h"
#include "support/ResultCode.h"

class CFileLog;
class Clock;
class SerialDevice;

// The serial port of one programmer object: open, close, send a text and
// collect a reply. Every timeout is a count of reads that came back empty
// (about 1 ms of silence each). A port that goes away under the open handle
// (adapter unplugged) ends the exchange in progress at once; it is logged
// once, and every later exchange returns at once without touching the port
// until it is opened again or closed.
class SerialLink {
  public:
    SerialLink(const Deliverable& deliverable, CFileLog& log, SerialDevice& device)
        : m_deliverable(deliverable), m_log(log), m_device(device) {}

    // 0, or the deliverable's OpenPortFailed. A held port is closed first.
    ResultCode OpenSerialPort(const char* portName, std::int32_t speed);
    void ClosePort();
    bool IsOpen() const;

    // Writes the text without its terminator in one write; nothing without a port.
    void SendString(const char* text);

    // Collects a reply into buffer (which holds at least capacity bytes),
    // NUL-terminated, until the buffer is full (capacity - 1 bytes), the
    // timeout has run down, lineLimit line feeds came, or a byte >= 0x80 came.
    void ReadAnswer(char* buffer, std::uint32_t capacity, std::uint32_t& received,
                    std::uint32_t lineLimit, std::uint32_t timeout);
    // The same, also stopping once byteLimit bytes came.
    void ReadAnswer(char* buffer, std::uint32_t capacity, std::uint32_t& received,
                    std::uint32_t lineLimit, std::uint32_t byteLimit, std::uint32_t timeout);

    // Discards the port's queued bytes in both directions.
    void Purge();

    // Switches a modem control line of the open port: 0 or the platform
    // error number (NoControlLinesError tells a port without such lines;
    // without a port, the device's "not open" error). A port that went away
    // is logged once, as for the exchanges.
    long SetControlLine(ControlLine line, bool on);
    // Plays a sequence of line changes and waits on the port (waits through
    // clock); stops at the first change that fails.
    ControlSequenceResult RunControlSequence(const ControlSequence& sequence, Clock& clock);
    // RunControlSequence for an operation of the object ("EnterIsp"): logs
    // the steps it plays and, when one fails, which line on which port and
    // why (kNoControlLinesText for a port without modem lines). 0, or the
    // deliverable's OpenPortFailed without an open port, on a port that
    // went away, or when a line change fails (LastControlLineError then
    // holds its error number).
    ResultCode PlayControlSequence(const char* operation, const ControlSequence& sequence,
                                   Clock& clock);
    long LastControlLineError() const { return m_controlLineError; }

    // True once the open port has gone away; cleared by ClosePort and
    // OpenSerialPort.
    bool PortLost() const { return m_lost; }
    // The platform error number (errno, GetLastError) of the last
    // OpenSerialPort that failed to open or to set up the port; 0 after one
    // that succeeded.
    long LastOpenError() const { return m_lastOpenError; }

    std::uint32_t RemainingEmptyReads() const { return m_remainingEmptyReads; }
    SerialDevice& Device() { return m_device; }

  private:
    void Collect(char* buffer, std::uint32_t capacity, std::uint32_t& received,
                 std::uint32_t lineLimit, const std::uint32_t* byteLimit, std::uint32_t timeout);
    // True when the port is gone; the first time, the loss is logged with the
    // operation that met it.
    bool CheckLost(const char* operation);

    const Deliverable& m_deliverable;
    CFileLog& m_log;
    SerialDevice& m_device;
    std::uint32_t m_remainingEmptyReads = 0;
    std::string m_portName;  // as the client gave it, for the log
    bool m_lost = false;
    long m_controlLineError = 0;  // of the last PlayControlSequence
    long m_lastOpenError = 0;
};
