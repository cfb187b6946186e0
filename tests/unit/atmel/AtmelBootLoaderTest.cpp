/*
 * Checks the Atmel boot loader model over a virtual wire by sending Intel HEX records as text and
 * comparing the echo and answer character for character. Most tests go through one helper that
 * writes a record and gathers the whole reply; the rest of the checks look at the model's flash,
 * security byte and jump bit directly. A table covers single records, and separate tests cover
 * state that builds up over several records, the fault hooks and timing on the virtual clock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/VirtualWire.h"
#include "sim/atmel/AtmelBootLoader.h"

namespace {

using Match = AtmelBootLoader::RecordMatch;

class BootLoaderModel : public ::testing::Test {
  protected:
    BootLoaderModel() { wire.Open("COM1"); }

    // Sends text and collects everything that comes back, however late.
    std::string Exchange(const std::string& text) {
        wire.Write(text.data(), text.size());
        std::string reply;
        char buffer[512];
        // The first pass runs even with nothing pending, so a silent target gives an empty string.
        // Every pass counts, not just empty ones, and 5000 passes end the loop if the wire never
        // drains.
        for (int idle = 0; idle < 5000 && (wire.PendingBytes() > 0 || idle == 0); ++idle) {
            const std::size_t count = wire.Read(buffer, sizeof buffer);
            reply.append(buffer, count);
        }
        return reply;
    }

    // Declaration order matters: the wire is built on the clock and the model on the wire.
    VirtualClock clock;
    VirtualWire wire{clock};
    AtmelBootLoader model{wire};
};

struct ExchangeCase {
    const char* name;
    std::uint8_t securityByte;
    const char* sent;
    const char* answer;  // after the echo
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public BootLoaderModel, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Answers, FollowTheEcho) {
    const ExchangeCase& c = GetParam();
    model.SetSecurityByte(c.securityByte);
    EXPECT_EQ(Exchange(c.sent), std::string(c.sent) + c.answer);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
struct CaseName {
    std::string operator()(const ::testing::TestParamInfo<ExchangeCase>& param) const {
        return param.param.name;
    }
};

// The last two digits are a checksum that brings the byte sum to 0 modulo 256: 01 + 55 = 56 needs
// AA, so AB draws X. UnknownType carries a correct checksum, so its X comes from type 07 alone.
// NotAHexDigit is answered at the G, before the record is complete.
INSTANTIATE_TEST_SUITE_P(
    Records, Answers,
    ::testing::Values(ExchangeCase{"Autobaud", 0xFF, "U", ""},
                      ExchangeCase{"Program", 0xFF, ":0100000055AA", ".\r\n"},
                      ExchangeCase{"BadChecksum", 0xFF, ":0100000055AB", "X\r\n"},
                      ExchangeCase{"NotAHexDigit", 0xFF, ":01000G", "X\r\n"},
                      ExchangeCase{"UnknownType", 0xFF, ":00000007F9", "X\r\n"},
                      ExchangeCase{"ProgramUnderSecurity", 0xFE, ":0100000055AA", "P\r\n"},
                      ExchangeCase{"JumpBitUnderSecurity", 0xFE, ":030000030A0401EB", "P\r\n"},
                      ExchangeCase{"EraseUnderSecurity", 0xFE, ":0100000307F5", ".\r\n"},
                      ExchangeCase{"ReadVersion", 0xFF, ":020000050F00EA", "25.\r\n"},
                      ExchangeCase{"ReadSecurity", 0xFE, ":020000050700F2", "FE.\r\n"},
                      ExchangeCase{"ReadJumpBit", 0xFF, ":020000050B00EE", "BF.\r\n"},
                      ExchangeCase{"BlankCheck", 0xFF, ":0500000400007FFF0178", ".\r\n"},
                      ExchangeCase{"DisplayUnderReadSecurity", 0xFC, ":050000040000000F00E8",
                                   "L\r\n"},
                      ExchangeCase{"DisplayBackwards", 0xFF, ":050000040010000000E7", "X\r\n"}),
    CaseName());

TEST_F(BootLoaderModel, DisplaysLinesOfSixteenBytes) {
    for (int i = 0; i < 20; ++i) {
        // Twenty bytes from 0x10 end at 0x23, the last address the record asks for.
        model.Flash()[0x10 + i] = static_cast<std::uint8_t>(i);
    }
    // 0010 to 0023: one full line and one of four bytes.
    EXPECT_EQ(Exchange(":050000040010002300C4"),
              ":050000040010002300C4"
              "0010=000102030405060708090A0B0C0D0E0F\r\n"
              "0020=10111213\r\n");
}

TEST_F(BootLoaderModel, ProgramsOnlyClearBitsUntilErased) {
    Exchange(":020010000F0FD0");
    EXPECT_EQ(model.Flash()[0x10], 0x0F);
    Exchange(":02001000F0F00E");
    // Programming ANDs into the flash: 0x0F & 0xF0 leaves 0x00, and only the erase brings back
    // 0xFF.
    EXPECT_EQ(model.Flash()[0x10], 0x00);
    Exchange(":0100000307F5");
    EXPECT_EQ(model.Flash()[0x10], 0xFF);
}

TEST_F(BootLoaderModel, BlankCheckReportsTheFirstProgrammedAddress) {
    model.Flash()[0x7FFF] = 0x00;
    // Lower than 0x7FFF though set later, so the answer must follow address order.
    model.Flash()[0x2345] = 0x12;
    EXPECT_EQ(Exchange(":0500000400007FFF0178"), ":0500000400007FFF01782345\r\n");
}

TEST_F(BootLoaderModel, WriteFunctionsChangeTheChip) {
    // Comes before the security write, because at security byte 0xFE this record would be answered
    // with P.
    EXPECT_EQ(Exchange(":030000030A0401EB"), ":030000030A0401EB.\r\n");
    EXPECT_EQ(model.JumpBitByte() & 0x40, 0x40);
    EXPECT_EQ(Exchange(":020000030500F6"), ":020000030500F6.\r\n");
    EXPECT_EQ(model.SecurityByte(), 0xFE);
    EXPECT_FALSE(model.ApplicationStarted());
    EXPECT_EQ(Exchange(":020000030300F8"), ":020000030300F8");
    EXPECT_TRUE(model.ApplicationStarted());
    // The application does not speak the boot loader's protocol.
    EXPECT_EQ(Exchange("U"), "");
}

TEST_F(BootLoaderModel, FaultHooks) {
    model.AnswerWith('X', 2, Match::OfType(0x05));
    // Passes through without using up one of the two faulty answers.
    EXPECT_EQ(Exchange(":0100000307F5"), ":0100000307F5.\r\n");  // another type
    EXPECT_EQ(Exchange(":020000050F00EA"), ":020000050F00EAX\r\n");
    EXPECT_EQ(Exchange(":020000050F00EA"), ":020000050F00EAX\r\n");
    EXPECT_EQ(Exchange(":020000050F00EA"), ":020000050F00EA25.\r\n");

    model.EchoOnly(4, 1);
    // Only the first four characters, ":020", are echoed; the answer "25." follows in full.
    EXPECT_EQ(Exchange(":020000050F00EA"), ":02025.\r\n");

    model.IgnoreNextBytes(1);
    EXPECT_EQ(Exchange("UU"), "U");
    model.SetSilent(true);
    EXPECT_EQ(Exchange(":020000050F00EA"), "");
    // One erase and four version reads; the lone U and the record sent while silent do not count.
    EXPECT_EQ(model.Records().size(), 5u);
}

TEST_F(BootLoaderModel, CorruptedReadBackDiffersOnlyAsOftenAsAsked) {
    model.CorruptReadBack(1, 2);
    // The third byte, at offset 2, reads 00 instead of FF, once.
    EXPECT_EQ(Exchange(":050000040000000300F4"), ":050000040000000300F40000=FFFF00FF\r\n");
    EXPECT_EQ(Exchange(":050000040000000300F4"), ":050000040000000300F40000=FFFFFFFF\r\n");
}

TEST_F(BootLoaderModel, RepeatedDisplayLineStandsForEveryLineAsOftenAsAsked) {
    for (int i = 0; i < 20; ++i) {
        model.Flash()[0x10 + i] = static_cast<std::uint8_t>(i);
    }
    const std::string record = ":050000040010002300C4";
    const std::string first = "0010=000102030405060708090A0B0C0D0E0F\r\n";
    const std::string last = "0020=10111213\r\n";
    model.RepeatDisplayLine(1);
    EXPECT_EQ(Exchange(record), record + first + first);
    EXPECT_EQ(Exchange(record), record + first + last);
    // A line number beyond the display repeats its last line.
    model.RepeatDisplayLine(2, 7);
    EXPECT_EQ(Exchange(record), record + last + last);
    EXPECT_EQ(Exchange(record), record + last + last);
    EXPECT_EQ(Exchange(record), record + first + last);
}

TEST_F(BootLoaderModel, SlowReadBackSpreadsTheLines) {
    model.SetReadBackLineDelay(300);
    wire.Write(":050000040000001F00D8", 21);
    char buffer[512];
    EXPECT_EQ(wire.Read(buffer, sizeof buffer), 21u);  // the echo at once
    clock.Advance(299);
    EXPECT_EQ(wire.Read(buffer, sizeof buffer), 0u);
    // No Advance is needed here: the empty read before it moved the clock over the last
    // millisecond. The 39 characters are "0000=", 32 hex digits and the line end; the second line
    // is still to come.
    EXPECT_EQ(wire.Read(buffer, sizeof buffer), 39u);  // one line after 300 ms
}

}  // namespace
