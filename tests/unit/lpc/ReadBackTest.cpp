#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lpc/LpcTestBench.h"
#include "lpc/UuEncoder.h"
#include "lpc/VectorChecksum.h"

namespace {

using lpctest::LpcBench;
using lpctest::Pattern;

constexpr ResultCode kNotSpecified = KestovaCode(Result::NotSpecified);
constexpr ResultCode kVerifyFailed = KestovaCode(Result::VerifyFailed);
constexpr ResultCode kChecksumFailed = KestovaCode(Result::BlockChecksumFailed);

// --- UU decoding ----------------------------------------------------------------

TEST(LpcUuDecode, ReadsBackWhatTheEncoderWrote) {
    std::uint8_t bytes[kUuLineBytes];
    for (std::size_t i = 0; i < kUuLineBytes; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + (i % 3 == 0 ? 0 : 200));
    }
    bytes[7] = 0;  // encoded as grave accents
    char line[kUuLineChars + 1];
    ASSERT_EQ(UuEncodeLine(bytes, line, sizeof line), kUuLineChars);
    std::vector<std::uint8_t> out = {0xAA};
    std::uint64_t sum = 5;
    ASSERT_TRUE(UuDecodeLine(std::string_view(line, kUuLineChars - 2), out, sum));
    ASSERT_EQ(out.size(), 1 + kUuLineBytes);
    std::uint64_t expectedSum = 5;
    for (std::size_t i = 0; i < kUuLineBytes; ++i) {
        EXPECT_EQ(out[1 + i], bytes[i]) << i;
        expectedSum += bytes[i];
    }
    EXPECT_EQ(sum, expectedSum);
}

TEST(LpcUuDecode, ShortLinesAndBlankForZero) {
    struct Case {
        const char* line;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"$````````", {0, 0, 0, 0}},      // 4 bytes in 8 characters
        {"$        ", {0, 0, 0, 0}},      // blanks stand for 0 as well
        {"!_P``", {0xFF}},                // 1 byte, the rest of its group is padding
        {"#86)C", {'a', 'b', 'c'}},       // 3 bytes
        {"#86)Cextra", {'a', 'b', 'c'}},  // characters after the announced bytes
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out;
        std::uint64_t sum = 0;
        EXPECT_TRUE(UuDecodeLine(c.line, out, sum)) << c.line;
        EXPECT_EQ(out, c.bytes) << c.line;
    }
}

TEST(LpcUuDecode, RefusesMalformedLines) {
    for (const char* line : {
             "",   // nothing
             " ",  // length 0
             "N"
             "``````",  // 46 bytes announced
             "$````",   // 4 bytes need 8 characters
             "#86)",    // 3 bytes need 4
             "#86~C",   // outside the UU set
             "\x7f"
             "abc",
         }) {
        std::vector<std::uint8_t> out;
        std::uint64_t sum = 0;
        EXPECT_FALSE(UuDecodeLine(line, out, sum)) << line;
        EXPECT_TRUE(out.empty()) << line;
        EXPECT_EQ(sum, 0u) << line;
    }
}

// --- ReadMemory -----------------------------------------------------------------

class LpcReadMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        bench.Ready(Pattern(100));
        const std::vector<std::uint8_t> flash = Pattern(bench.model.Flash().size(), 7);
        std::copy(flash.begin(), flash.end(), bench.model.MutableFlash().begin());
    }
    // What a read of the range gives: the flash, but for the boot block's
    // vectors over its first 64 bytes.
    std::vector<std::uint8_t> FlashAt(std::uint32_t address, std::uint32_t count) const {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < count; ++i) {
            bytes.push_back(bench.model.VisibleByte(address + i));
        }
        return bytes;
    }
    LpcBench bench;
};

TEST_F(LpcReadMemory, ReadsAnyRangeAsWholeWords) {
    struct Case {
        std::uint32_t address;
        std::uint32_t count;
        std::vector<std::string> commands;  // what the interpreter received
        int blocks;                         // checksummed blocks sent
    };
    const Case cases[] = {
        {0, 8, {"R 0 8\r\n"}, 1},
        {3, 5, {"R 0 8\r\n"}, 1},                                // widened to words, then cut
        {0, 900, {"R 0 900\r\n"}, 1},                            // 20 full lines
        {0, 904, {"R 0 904\r\n"}, 2},                            // one line more
        {100, 4100, {"R 100 4096\r\n", "R 4196 4\r\n"}, 5 + 1},  // two pieces
        {511996, 4, {"R 511996 4\r\n"}, 1},                      // the last word of the flash
    };
    for (const Case& c : cases) {
        bench.model.ClearCommands();
        const int blocksBefore = bench.model.ReadBlockCount();
        std::vector<std::uint8_t> data = {1, 2, 3};
        ASSERT_EQ(bench.rid.ReadMemory(c.address, c.count, data), 0) << c.address;
        EXPECT_EQ(data, FlashAt(c.address, c.count)) << c.address;
        EXPECT_EQ(bench.model.Commands(), c.commands) << c.address;
        EXPECT_EQ(bench.model.ReadBlockCount() - blocksBefore, c.blocks) << c.address;
    }
    EXPECT_EQ(bench.model.ReadResendCount(), 0);
    // The answer was taken whole: the next command gets its own answer.
    EXPECT_EQ(bench.Identify(), 0);
    EXPECT_TRUE(bench.recorder.Has(8, "CRIDEzer::ReadMemory() - Cmd R 0 8\r\n"));
}

TEST_F(LpcReadMemory, ReadsTheWholeFlashAndRam) {
    std::vector<std::uint8_t> data;
    ASSERT_EQ(bench.rid.ReadMemory(0, 512000, data), 0);
    EXPECT_EQ(data, FlashAt(0, 512000));
    // Beyond the boot block's vectors, what was programmed; below, not.
    EXPECT_TRUE(std::equal(data.begin() + 64, data.end(), bench.model.Flash().begin() + 64));
    EXPECT_FALSE(std::equal(data.begin(), data.begin() + 64, bench.model.Flash().begin()));
    bench.model.ClearCommands();
    ASSERT_EQ(bench.rid.ReadMemory(0x40000200, 64, data), 0);
    EXPECT_EQ(data, std::vector<std::uint8_t>(bench.model.Ram().begin() + 0x200,
                                              bench.model.Ram().begin() + 0x240));
}

TEST_F(LpcReadMemory, ZeroBytesSendNothing) {
    std::vector<std::uint8_t> data = {1};
    EXPECT_EQ(bench.rid.ReadMemory(100, 0, data), 0);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(bench.model.Commands().empty());
}

TEST_F(LpcReadMemory, AWrongChecksumIsAnsweredWithResend) {
    bench.model.SendReadChecksumsWrong(2);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(bench.rid.ReadMemory(800, 200, data), 0);
    EXPECT_EQ(data, FlashAt(800, 200));
    EXPECT_EQ(bench.model.ReadResendCount(), 2);
    EXPECT_EQ(bench.Identify(), 0);
}

TEST_F(LpcReadMemory, ABlockThatNeverArrivesIntactFails) {
    bench.model.SendReadChecksumsWrong(3);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(bench.rid.ReadMemory(0, 2000, data), kChecksumFailed);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(bench.model.ReadResendCount(), 2);
    EXPECT_TRUE(
        bench.recorder.Has(1, "CRIDEzer::ReadMemory - Error on reading block_CRC at 0x00000000"));
}

TEST(LpcReadMemoryFailures, RefusalsAndSilence) {
    struct Case {
        const char* name;
        std::function<void(LpcBench&)> arrange;
        std::uint32_t address;
        std::uint32_t count;
        ResultCode code;
    };
    const Case cases[] = {
        {"code read protection", [](LpcBench& b) { b.model.SetCodeReadProtection(true); }, 0, 64,
         KestovaCode(Result::IspCodeReadProtection)},
        {"beyond the flash", [](LpcBench&) {}, 511996, 8, KestovaCode(Result::IspAddrNotMapped)},
        {"refused", [](LpcBench& b) { b.model.RefuseCommand('R', 1); }, 0, 8,
         KestovaCode(Result::IspInvalidCommand)},
        {"silent", [](LpcBench& b) { b.model.SetSilent(true); }, 0, 8, lpctest::kNoStatus},
        {"silent after the status", [](LpcBench& b) { b.model.AnswerCommandWith('R', "0\r\n"); }, 0,
         8, kChecksumFailed},
        {"garbled lines",
         [](LpcBench& b) { b.model.AnswerCommandWith('R', "0\r\n$~~~~~~~\r\n0\r\n"); }, 0, 4,
         kChecksumFailed},
    };
    for (const Case& c : cases) {
        LpcBench bench;
        bench.Ready(Pattern(100));
        c.arrange(bench);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(bench.rid.ReadMemory(c.address, c.count, data), c.code) << c.name;
        EXPECT_TRUE(data.empty()) << c.name;
    }
}

TEST_F(LpcReadMemory, ProgressAndCancel) {
    auto progress = bench.Progress();
    std::vector<std::uint8_t> data;
    ASSERT_EQ(bench.rid.ReadMemory(0, 40960, data), 0);
    EXPECT_EQ(progress->values, (std::vector<long>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

    progress->values.clear();
    progress->onEvent = [&](long percent) {
        if (percent == 20) {
            bench.rid.ispAsyncCancel();
        }
    };
    bench.model.ClearCommands();
    EXPECT_EQ(bench.rid.ReadMemory(0, 40960, data), kNotSpecified);
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(bench.model.Commands().size(), 2u);
}

// A handler called from a read's progress event cannot start another read or
// close the port; the read goes on to its end.
TEST_F(LpcReadMemory, CallsFromAProgressHandlerAreRefused) {
    auto progress = bench.Progress();
    std::vector<ResultCode> answers;
    progress->onEvent = [&](long percent) {
        if (percent == 50) {
            std::vector<std::uint8_t> inner;
            answers.push_back(bench.rid.ReadMemory(0, 8, inner));
            std::optional<CRIDEzer::VerifyMismatch> mismatch;
            answers.push_back(bench.rid.Verify(mismatch));
            std::int32_t res = -1;
            bench.rid.ispDeinit(&res);
            answers.push_back(res);
            bench.rid.ispProgramDevice(&res);
            answers.push_back(res);
        }
    };
    std::vector<std::uint8_t> data;
    ASSERT_EQ(bench.rid.ReadMemory(0, 8192, data), 0);
    EXPECT_EQ(data, FlashAt(0, 8192));
    EXPECT_EQ(answers, (std::vector<ResultCode>{kNotSpecified, kVerifyFailed,
                                                KestovaCode(Result::NotSpecified),
                                                KestovaCode(Result::ProgramFailed)}));
    EXPECT_TRUE(bench.rid.PortOpen());
    EXPECT_TRUE(
        bench.recorder.Has(1, "CRIDEzer::ReadMemory - Refused: a programming run is in progress"));
}

TEST(LpcReadMemoryDuringProgramming, IsRefused) {
    LpcBench bench;
    bench.Ready(Pattern(10000));
    auto progress = bench.Progress();
    std::optional<ResultCode> read;
    std::optional<ResultCode> verify;
    progress->onEvent = [&](long percent) {
        if (percent > 0 && !read) {
            std::vector<std::uint8_t> data;
            read = bench.rid.ReadMemory(0, 8, data);
            std::optional<CRIDEzer::VerifyMismatch> mismatch;
            verify = bench.rid.Verify(mismatch);
        }
    };
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_EQ(read, kNotSpecified);
    EXPECT_EQ(verify, kVerifyFailed);
    EXPECT_TRUE(bench.FlashMatchesImage());
}

// --- Verify ---------------------------------------------------------------------

TEST(LpcVerify, AProgrammedImageVerifies) {
    for (const std::size_t size : {std::size_t{10000}, std::size_t{68}, std::size_t{70000}}) {
        LpcBench bench;
        bench.Ready(Pattern(size, 3));
        ASSERT_EQ(bench.Program(), 0);
        // A fresh load: the image as the file holds it, checksum word unpatched.
        ASSERT_EQ(bench.Load(Pattern(size, 3)), 0);
        bench.model.ClearCommands();
        std::optional<CRIDEzer::VerifyMismatch> mismatch;
        EXPECT_EQ(bench.rid.Verify(mismatch), 0) << size;
        EXPECT_FALSE(mismatch) << size;
        // Nothing but reads.
        for (const std::string& command : bench.model.Commands()) {
            EXPECT_EQ(command[0], 'R') << command;
        }
    }
}

TEST(LpcVerify, NamesTheFirstDifference) {
    struct Case {
        const char* name;
        std::uint32_t address;  // changed in flash after programming
    };
    for (const Case& c :
         {Case{"first compared byte", 64}, Case{"in sector 1", 5000}, Case{"last byte", 9999}}) {
        LpcBench bench;
        bench.Ready(Pattern(10000, 5));
        ASSERT_EQ(bench.Program(), 0);
        const std::uint8_t programmed = bench.model.Flash()[c.address];
        bench.model.MutableFlash()[c.address] = static_cast<std::uint8_t>(programmed ^ 0x5A);
        if (c.address < 9999) {
            bench.model.MutableFlash()[9999] ^= 0x01;  // a later difference too
        }
        std::optional<CRIDEzer::VerifyMismatch> mismatch;
        EXPECT_EQ(bench.rid.Verify(mismatch), kVerifyFailed) << c.name;
        ASSERT_TRUE(mismatch) << c.name;
        EXPECT_EQ(mismatch->Address, c.address) << c.name;
        EXPECT_EQ(mismatch->Target, programmed ^ 0x5A) << c.name;
        EXPECT_EQ(mismatch->Image, programmed) << c.name;
    }
}

// While the boot loader runs, the boot block's vectors are mapped over the
// first 64 bytes of flash: a read there never gives what was programmed, so
// verify starts at byte 64, and an image within those bytes cannot be
// verified.
TEST(LpcVerify, TheBootBlocksVectorsHideTheFirst64Bytes) {
    const std::vector<std::uint8_t> image = Pattern(2000, 9);
    LpcBench bench;
    std::copy(image.begin(), image.end(), bench.model.MutableFlash().begin());
    for (std::size_t i = 0; i < 64; ++i) {
        bench.model.MutableFlash()[i] ^= 0xFF;  // not what the image holds
    }
    bench.Ready(image);
    bench.model.ClearCommands();
    std::optional<CRIDEzer::VerifyMismatch> mismatch;
    EXPECT_EQ(bench.rid.Verify(mismatch), 0);
    EXPECT_FALSE(mismatch);
    ASSERT_FALSE(bench.model.Commands().empty());
    EXPECT_EQ(bench.model.Commands().front(), "R 64 1936\r\n");
    EXPECT_TRUE(bench.recorder.Has(
        4,
        "CRIDEzer::Verify - Bytes 0x00 to 0x3F not compared: the boot block's vectors hide "
        "them from a read"));

    LpcBench small;
    small.Ready(Pattern(64, 2));
    small.model.ClearCommands();
    EXPECT_EQ(small.rid.Verify(mismatch), kVerifyFailed);
    EXPECT_FALSE(mismatch);
    EXPECT_TRUE(small.model.Commands().empty());
    EXPECT_TRUE(small.recorder.Has(
        1,
        "CRIDEzer::Verify - The image lies within the first 64 bytes, which the boot block's "
        "vectors hide from a read; nothing to compare"));
}

TEST(LpcVerify, RefusesWhatItCannotCompare) {
    struct Case {
        const char* name;
        std::function<void(LpcBench&)> arrange;
        ResultCode code;
    };
    const Case cases[] = {
        {"not identified",
         [](LpcBench& b) {
             ASSERT_EQ(b.Open(), 0);
             ASSERT_EQ(b.Load(Pattern(100)), 0);
             ASSERT_EQ(b.Sync(), 0);
         },
         KestovaCode(Result::NoDevice)},
        {"no image",
         [](LpcBench& b) {
             ASSERT_EQ(b.Open(), 0);
             ASSERT_EQ(b.Sync(), 0);
             ASSERT_EQ(b.Identify(), 0);
         },
         kVerifyFailed},
        {"RAM image", [](LpcBench& b) { b.Ready(Pattern(1000), 0x40000000); }, kVerifyFailed},
        {"too large", [](LpcBench& b) { b.Ready(Pattern(512001)); },
         KestovaCode(Result::ImageTooLarge)},
        {"code read protection",
         [](LpcBench& b) {
             b.Ready(Pattern(100));
             b.model.SetCodeReadProtection(true);
         },
         KestovaCode(Result::IspCodeReadProtection)},
    };
    for (const Case& c : cases) {
        LpcBench bench;
        c.arrange(bench);
        bench.model.ClearCommands();
        std::optional<CRIDEzer::VerifyMismatch> mismatch;
        EXPECT_EQ(bench.rid.Verify(mismatch), c.code) << c.name;
        EXPECT_FALSE(mismatch) << c.name;
    }
}

TEST(LpcFlashSize, IsWhatTheSectorsCover) {
    LpcBench bench;
    EXPECT_EQ(bench.rid.FlashSize(), 0u);
    bench.Ready(Pattern(100));
    EXPECT_EQ(bench.rid.FlashSize(), 500u * 1024u);
    LpcBench flashless(lpctest::ModelPartFromRow(lpctest::kRowLpc2210));
    flashless.Ready(Pattern(100), 0x40000000);
    EXPECT_EQ(flashless.rid.FlashSize(), 0u);
}

}  // namespace
