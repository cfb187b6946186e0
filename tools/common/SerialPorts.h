#pragma once

#include <string>
#include <vector>

// A serial port of this machine and what is known of it.
struct SerialPortInfo {
    std::string path;          // /dev/ttyUSB0
    std::string driver;        // ftdi_sio, cp210x, pl2303, ...
    std::string description;   // USB product text, if any
    std::string manufacturer;  // USB manufacturer text, if any
    std::string vendorId;      // USB ids as four hex digits, if any
    std::string productId;
    std::string serial;
    // The USB adapter's latency timer in ms, where its driver shows one in
    // sysfs (ftdi_sio: latency_timer); -1 when not known. Received bytes
    // may wait that long before the host sees them.
    int latencyTimerMs = -1;
};

// The serial ports that sysfs lists with a device behind them (USB
// adapters, on-board UARTs, ACM modems). sysRoot is for tests.
std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysRoot = "/sys");

// The ports command of the tools: one line per port on stdout (or one JSON
// object with the array "ports"); a note on stderr when there are none.
void PrintSerialPorts(const std::vector<SerialPortInfo>& ports, bool json);
