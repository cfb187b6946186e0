// Long runs of open/close and init/parse/deinit: nothing may be left
// behind. Descriptors are counted here; memory is checked by the leak
// checker of the sanitizer build, which runs these tests too.

#include <dirent.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "atmel/CDIZOvod.h"
#include "lpc/CRIDEzer.h"
#include "sim/VirtualWire.h"
#include "support/FileLog.h"
#include "support/SerialDevice.h"
#include "support/SerialLink.h"

namespace {

// Store factory for the logs here. It yields no store, so the cycles run without any settings
// behind the log.
std::unique_ptr<SettingsStore> NoStore(const std::string&) {
    return nullptr;
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so it
// is too high by a constant. Only the difference between two calls means anything.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// Writes 64 records of 16 bytes, 1024 bytes from address 0, and returns the path. The process id
// in the name keeps test processes running side by side apart; the caller removes the file.
std::string SampleHexFile() {
    const std::string name =
        ::testing::TempDir() + "resource_cycles_" + std::to_string(getpid()) + ".hex";
    std::ofstream out(name, std::ios::binary);
    for (int line = 0; line < 64; ++line) {
        char record[64];
        const unsigned address = static_cast<unsigned>(line * 16);
        // The checksum covers the length, both address bytes and the data. The record type is 00
        // and adds nothing.
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        std::snprintf(record, sizeof record, ":10%04X00", address);
        out << record;
        for (int i = 0; i < 16; ++i) {
            const unsigned byte = static_cast<unsigned>((line * 16 + i) & 0xFF);
            std::snprintf(record, sizeof record, "%02X", byte);
            out << record;
            sum += byte;
        }
        // Two's complement of the low byte of the sum. The first record sums to 16 + 120 = 0x88
        // and so ends in 78. The outer mask turns 0x100 into 00 when the low byte of the sum is 0.
        std::snprintf(record, sizeof record, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out << record;
    }
    out << ":00000001FF\r\n";
    return name;
}

TEST(ResourceCycles, TenThousandOpensAndClosesOfAPtyPortLeaveNoDescriptor) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    CFileLog log("LPC", NoStore);
    auto device = MakeSystemSerialDevice();
    SerialLink link(kKestova, log, *device);

    // Taken once the pty master, log, device and link exist, so that they count on both sides. For
    // the same reason the master is closed only after the second count.
    const int before = OpenDescriptors();
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(link.OpenSerialPort(name, 115200), 0) << "cycle " << i;
        link.ClosePort();
    }
    // A refused open must not leave a descriptor either.
    for (int i = 0; i < 100; ++i) {
        // /dev/null can be opened but is no terminal, so the refusal can come after a descriptor
        // was already obtained.
        EXPECT_NE(link.OpenSerialPort("/dev/null", 115200), 0);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    close(master);
}

// One object goes through all the cycles, so ispInit has to work again after ispDeinit. A failed
// ASSERT leaves only this function; the caller still goes on to remove the file.
template <typename Object>
void InitParseDeinitCycles(const std::string& file) {
    VirtualClock clock;
    VirtualWire wire(clock);
    CFileLog log("ISP", NoStore);
    Object object(log, wire, clock);
    const int before = OpenDescriptors();
    for (int i = 0; i < 1000; ++i) {
        // Starts non-zero so that a result which no call writes cannot pass the check after the
        // parse.
        std::int32_t result = -1;
        ASSERT_EQ(object.ispInit(&result), 0);
        OutText placement;
        ASSERT_EQ(object.ispParseHexFile(file, &placement, &result), 0);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(object.ispOpenPort("COM1", 115200, &result), 0);
        // The port is still open here, with no close call before it, so the next cycle starts from
        // whatever ispDeinit leaves.
        ASSERT_EQ(object.ispDeinit(&result), 0);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ResourceCycles, AThousandInitParseDeinitCyclesLeaveNothingBehind) {
    const std::string file = SampleHexFile();
    InitParseDeinitCycles<CRIDEzer>(file);
    InitParseDeinitCycles<CDIZOvod>(file);
    std::remove(file.c_str());
}

}  // namespace
