// The ports listing, on a made-up sysfs tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tools/common/SerialPorts.h"

namespace {

namespace fs = std::filesystem;

void WriteLine(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The line break is part of the content, as in a real sysfs attribute, so the listing has to
    // strip it before the value is compared.
    std::ofstream(file) << text << "\n";
}

class SerialPortsTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart; the removal below
        // clears what an earlier run with the same id may have left.
        m_root = fs::temp_directory_path() / ("isp-sysfs-" + std::to_string(getpid()));
        fs::remove_all(m_root);
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A tty whose device folder is devicePath (under devices/), served by driver.
    fs::path AddPort(const std::string& name, const std::string& devicePath,
                     const std::string& driver) {
        const fs::path device = m_root / "devices" / devicePath;
        fs::create_directories(device);
        fs::create_directories(m_root / "bus" / driver);
        // The driver's name appears only as the last part of this link's target, so the listing
        // has to get it from there.
        fs::create_directory_symlink(m_root / "bus" / driver, device / "driver");
        fs::create_directories(m_root / "class" / "tty" / name);
        fs::create_directory_symlink(device, m_root / "class" / "tty" / name / "device");
        return device;
    }

    fs::path m_root;
};

TEST_F(SerialPortsTest, TheLatencyTimerIsReadWhereTheDriverShowsIt) {
    struct Case {
        const char* name;
        const char* driver;
        const char* where;  // "port", "parent" or nothing
        const char* value;
        int expected;
    };
    // A timer that is missing, not a number or too large (999) is reported as -1; 16, 1 and 4 are
    // taken as they are.
    const Case cases[] = {
        {"ttyUSB0", "ftdi_sio", "port", "16", 16},    {"ttyUSB1", "ftdi_sio", "port", "1", 1},
        {"ttyUSB2", "some_serial", "parent", "4", 4}, {"ttyUSB3", "ftdi_sio", "port", "fast", -1},
        {"ttyUSB4", "ftdi_sio", "port", "999", -1},   {"ttyACM0", "cdc_acm", nullptr, nullptr, -1},
    };
    for (const Case& c : cases) {
        const std::string usb = std::string("usb1/1-") + c.name;
        // For ttyUSB0 the device folder is usb1/1-ttyUSB0/1-1:1.0/ttyUSB0. The ids are written two
        // levels above it, so the listing has to search upwards to find them.
        const fs::path port = AddPort(c.name, usb + "/1-1:1.0/" + c.name, c.driver);
        WriteLine(m_root / "devices" / usb / "idVendor", "0403");
        WriteLine(m_root / "devices" / usb / "idProduct", "6001");
        if (c.where != nullptr) {
            const fs::path folder = std::string(c.where) == "port" ? port : port.parent_path();
            WriteLine(folder / "latency_timer", c.value);
        }
    }
    const std::vector<SerialPortInfo> ports = ListSerialPorts(m_root.string());
    ASSERT_EQ(ports.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Searched by path, so the test does not depend on the order of the listing.
        const auto found = std::find_if(ports.begin(), ports.end(), [&](const SerialPortInfo& p) {
            return p.path == std::string("/dev/") + c.name;
        });
        ASSERT_NE(found, ports.end());
        EXPECT_EQ(found->driver, c.driver);
        EXPECT_EQ(found->vendorId, "0403");
        EXPECT_EQ(found->latencyTimerMs, c.expected);
    }
}

}  // namespace
