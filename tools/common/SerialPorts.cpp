#include "tools/common/SerialPorts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/common/Json.h"

namespace fs = std::filesystem;

namespace {

std::string ReadLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The latency timer of a USB-serial port: ftdi_sio puts latency_timer in
// the folder of the port's device (/sys/class/tty/NAME/device), other
// drivers may put it a level up, in the usb-serial device's folder.
int LatencyTimer(const fs::path& device) {
    std::error_code error;
    const fs::path port = fs::canonical(device, error);
    if (error) {
        return -1;
    }
    for (const fs::path& folder : {port, port.parent_path()}) {
        const fs::path file = folder / "latency_timer";
        if (!fs::is_regular_file(file, error)) {
            continue;
        }
        const std::string text = ReadLine(file);
        int value = -1;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && ptr != text.data() && value >= 0 && value <= 255) {
            return value;
        }
    }
    return -1;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysRoot) {
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    const fs::path classDir = fs::path(sysRoot) / "class" / "tty";
    for (const auto& entry : fs::directory_iterator(classDir, error)) {
        const fs::path device = entry.path() / "device";
        if (!fs::exists(device, error)) {
            continue;  // virtual terminals and ptys have no device
        }
        SerialPortInfo info;
        info.path = "/dev/" + entry.path().filename().string();
        const fs::path driverLink = device / "driver";
        if (fs::is_symlink(driverLink, error)) {
            info.driver = fs::read_symlink(driverLink, error).filename().string();
        }
        // The legacy 8250 ports exist whether or not a UART is fitted; only
        // list those that a driver other than the placeholder serves.
        if (info.driver == "serial8250") {
            continue;
        }
        // Walk up from the tty's device to the USB device that holds the ids.
        fs::path walk = fs::canonical(device, error);
        for (int depth = 0; depth < 6 && !walk.empty() && !error; ++depth) {
            if (fs::exists(walk / "idVendor", error)) {
                info.vendorId = ReadLine(walk / "idVendor");
                info.productId = ReadLine(walk / "idProduct");
                info.description = ReadLine(walk / "product");
                info.manufacturer = ReadLine(walk / "manufacturer");
                info.serial = ReadLine(walk / "serial");
                break;
            }
            walk = walk.parent_path();
        }
        info.latencyTimerMs = LatencyTimer(device);
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.path < b.path; });
    return ports;
}

void PrintSerialPorts(const std::vector<SerialPortInfo>& ports, bool json) {
    if (json) {
        std::vector<JsonObject> list;
        for (const SerialPortInfo& port : ports) {
            JsonObject entry;
            entry.Add("path", port.path)
                .Add("driver", port.driver)
                .Add("description", port.description)
                .Add("manufacturer", port.manufacturer)
                .Add("vendor_id", port.vendorId)
                .Add("product_id", port.productId)
                .Add("serial", port.serial);
            if (port.latencyTimerMs >= 0) {
                entry.Add("latency_timer_ms", port.latencyTimerMs);
            }
            list.push_back(std::move(entry));
        }
        std::printf("%s\n", JsonObject().Add("ports", list).Text().c_str());
        return;
    }
    if (ports.empty()) {
        std::fprintf(stderr, "no serial ports found\n");
        return;
    }
    for (const SerialPortInfo& port : ports) {
        std::string line = port.path;
        line += "  " + (port.driver.empty() ? std::string("-") : port.driver);
        if (!port.vendorId.empty()) {
            line += "  " + port.vendorId + ":" + port.productId;
        }
        std::string what = port.manufacturer;
        if (!port.description.empty()) {
            what += (what.empty() ? "" : " ") + port.description;
        }
        if (!what.empty()) {
            line += "  " + what;
        }
        if (!port.serial.empty()) {
            line += "  serial " + port.serial;
        }
        if (port.latencyTimerMs >= 0) {
            line += "  latency timer " + std::to_string(port.latencyTimerMs) + " ms";
        }
        std::printf("%s\n", line.c_str());
    }
}
