#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim/lpc/LpcIspModel.h"

namespace {

// The model without a virtual wire, as the pty simulator drives it.
class Driven {
  public:
    Driven() : model([this](const std::string& bytes) { out += bytes; }) {}
    std::string Send(const std::string& text) {
        out.clear();
        model.OnHostBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        return out;
    }
    std::string out;
    LpcIspModel model;
};

TEST(LpcIspModel, HandshakeAndCommands) {
    Driven d;
    struct Step {
        std::string sent;
        std::string answer;
    };
    const Step steps[] = {
        {"?", "Synchronized\r\n"},
        {"Synchronized\r\n", "Synchronized\r\nOK\r\n"},
        {"12000\r\n", "12000\r\nOK\r\n"},
        {"E 0 0\r\n", "E 0 0\r\n15\r\n"},  // locked
        {"U 1\r\n", "U 1\r\n16\r\n"},
        {"U 23130\r\n", "U 23130\r\n0\r\n"},
        {"J\r\n", "J\r\n0\r\n67305253\r\n"},
        {"K\r\n", "K\r\n0\r\n12\r\n2\r\n"},
        {"E 0 0\r\n", "E 0 0\r\n9\r\n"},  // not prepared
        {"P 0 27\r\n", "P 0 27\r\n7\r\n"},
        {"P 3 2\r\n", "P 3 2\r\n7\r\n"},
        {"P 0 0\r\n", "P 0 0\r\n0\r\n"},
        {"E 0 0\r\n", "E 0 0\r\n0\r\n"},
        {"C 0 1073742336 4096\r\n", "C 0 1073742336 4096\r\n9\r\n"},
        {"P 0 0\r\n", "P 0 0\r\n0\r\n"},
        {"C 1 1073742336 4096\r\n", "C 1 1073742336 4096\r\n3\r\n"},
        {"C 0 1073742337 4096\r\n", "C 0 1073742337 4096\r\n2\r\n"},
        {"C 0 1073742336 100\r\n", "C 0 1073742336 100\r\n6\r\n"},
        {"W 1073742337 4\r\n", "W 1073742337 4\r\n13\r\n"},
        {"W 1073742336 6\r\n", "W 1073742336 6\r\n6\r\n"},
        {"W 0 4\r\n", "W 0 4\r\n14\r\n"},
        {"M 0 1073741824 8\r\n", "M 0 1073741824 8\r\n10\r\n0\r\n"},
        {"X\r\n", "X\r\n1\r\n"},
        {"P 0\r\n", "P 0\r\n12\r\n"},
        {"PX\r\n", "PX\r\n1\r\n"},         // no blank after the letter
        {"P 0 x\r\n", "P 0 x\r\n12\r\n"},  // a parameter that is no number
        {"X 1 y\r\n", "X 1 y\r\n12\r\n"},  // parameters are read before the letter
        {"Z 0 4\r\n", "Z 0 4\r\n1\r\n"},   // a letter without a handler
    };
    for (const auto& step : steps) {
        EXPECT_EQ(d.Send(step.sent), step.answer) << step.sent;
    }
}

TEST(LpcIspModel, WriteWithChecksums) {
    Driven d;
    d.model.SetUnlocked(true);
    d.Send("?");
    d.Send("Synchronized\r\n");
    d.Send("12000\r\n");
    EXPECT_EQ(d.Send("W 1073742336 4\r\n"), "W 1073742336 4\r\n0\r\n");
    // "Cat" and one more byte: length character "$" (4 + 32).
    EXPECT_EQ(d.Send("$0V%TL```\r\n"), "$0V%TL```\r\n");
    EXPECT_EQ(d.Send("1\r\n"), "1\r\nRESEND\r\n");
    d.Send("$0V%TL```\r\n");
    const unsigned sum = 'C' + 'a' + 't' + 0xB0;
    EXPECT_EQ(d.Send(std::to_string(sum) + "\r\n"), std::to_string(sum) + "\r\nOK\r\n");
    EXPECT_EQ(d.model.Ram()[0x200], 'C');
    EXPECT_EQ(d.model.Ram()[0x203], 0xB0);
    EXPECT_EQ(d.model.CurrentState(), LpcIspModel::State::Command);
    EXPECT_EQ(d.model.ResendCount(), 1);
}

TEST(LpcIspModel, ApplicationHandsOver) {
    Driven d;
    d.model.SetApplicationMode(true);
    EXPECT_EQ(d.Send("?"), "Bootloader\r\n");
    EXPECT_EQ(d.Send("T 1000\r\n"), "OK\r\n");
    EXPECT_EQ(d.model.WatchdogTicks(), 1000u);
    EXPECT_EQ(d.Send("G 12345\r\n"), "");
    EXPECT_EQ(d.model.CurrentState(), LpcIspModel::State::Application);
    EXPECT_EQ(d.Send("G 48879\r\n"), "");
    EXPECT_EQ(d.model.CurrentState(), LpcIspModel::State::Autobaud);
    EXPECT_EQ(d.Send("?"), "Synchronized\r\n");
}

}  // namespace

// "R": the status, then UU lines of 45 bytes (the last one shorter) with a
// decimal checksum after every 20 lines and after the last; "OK" moves on,
// "RESEND" sends the block again, and every host line is echoed.
TEST(LpcIspModel, ReadMemoryAnswers) {
    Driven d;
    d.Send("?");
    d.Send("Synchronized\r\n");
    d.Send("12000\r\n");
    d.model.MutableFlash()[64] = 'a';
    d.model.MutableFlash()[65] = 'b';
    d.model.MutableFlash()[66] = 'c';
    d.model.MutableFlash()[67] = 0;
    d.model.MutableFlash()[0] = 'a';
    struct Step {
        std::string sent;
        std::string answer;
    };
    const Step steps[] = {
        // 'a' + 'b' + 'c' + 0 = 294.
        {"R 64 4\r\n", "R 64 4\r\n0\r\n$86)C````\r\n294\r\n"},
        {"RESEND\r\n", "RESEND\r\n$86)C````\r\n294\r\n"},
        {"OK\r\n", "OK\r\n"},
        // The first 64 bytes read as the boot block's vectors (LDR PC,
        // [PC, #0x18] = E59FF018), whatever the flash holds.
        {"R 0 4\r\n", "R 0 4\r\n0\r\n$&/\"?Y0``\r\n652\r\n"},
        {"OK\r\n", "OK\r\n"},
        {"R 2 4\r\n", "R 2 4\r\n13\r\n"},
        {"R 0 6\r\n", "R 0 6\r\n6\r\n"},
        {"R 512000 4\r\n", "R 512000 4\r\n14\r\n"},
        {"R 0\r\n", "R 0\r\n12\r\n"},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(d.Send(step.sent), step.answer) << step.sent;
    }
    // 904 bytes: a block of 20 lines (900 bytes), then one line of 4.
    const std::string first = d.Send("R 0 904\r\n");
    EXPECT_EQ(first.substr(0, 11), "R 0 904\r\n0\r");
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2 + 20 + 1);
    const std::string second = d.Send("OK\r\n");
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1 + 1 + 1);
    EXPECT_EQ(second.substr(0, 5), "OK\r\n$");
    EXPECT_EQ(d.Send("OK\r\n"), "OK\r\n");
    EXPECT_EQ(d.Send("J\r\n"), "J\r\n0\r\n67305253\r\n");  // back in the interpreter

    d.model.SetCodeReadProtection(true);
    EXPECT_EQ(d.Send("R 0 4\r\n"), "R 0 4\r\n19\r\n");
}
