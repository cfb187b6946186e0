#include "tools/common/SerialPorts.h"

#include <algorithm>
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
        std::printf("%s\n", line.c_str());
    }
}
