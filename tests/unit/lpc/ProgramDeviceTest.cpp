/*
 * Runs whole programming operations against a model of the target and checks the commands and data
 * lines that arrive, the result code and log, the progress events, and the memory afterwards. A
 * typical test makes an LpcBench, calls Ready with an image, arranges a fault or old content in
 * the model and then calls Program. Identification has to come before Program, because it fixes
 * the layout. The expected numbers follow from the transfer units: 45 bytes a data line, 4 lines
 * or 180 bytes a group, up to 20 lines a block with one checksum. Flash sectors are written from 1
 * upwards, with sector 0 last.
 */
#include <gtest/gtest.h>

#include <functional>

#include "lpc/LpcTestBench.h"

namespace {

using lpctest::LpcBench;
using lpctest::Pattern;

// Commands of the interpreter without the data lines and checksums.
std::vector<std::string> Lines(std::initializer_list<const char*> commands) {
    // The model keeps each command with its CR LF, which is added here so that the expected lists
    // can go without it.
    std::vector<std::string> lines;
    for (const char* c : commands) {
        lines.push_back(std::string(c) + "\r\n");
    }
    return lines;
}

// Reads a little-endian word. The top byte is cast before its shift, because as a promoted int it
// could run into the sign bit; the lower shifts fit.
std::uint32_t Word(const FlashImage& image, std::uint32_t at) {
    return static_cast<std::uint32_t>(image.ByteAt(at)) | (image.ByteAt(at + 1) << 8) |
           (image.ByteAt(at + 2) << 16) | (static_cast<std::uint32_t>(image.ByteAt(at + 3)) << 24);
}

TEST(LpcProgramDevice, TenThousandBytesOnLpc2148) {
    LpcBench bench;
    bench.Ready(Pattern(10000));
    auto progress = bench.Progress();
    EXPECT_EQ(bench.Program(), 0);
    // The image splits into 4096 bytes each for sectors 0 and 1 and 1808 for sector 2. Write
    // lengths are rounded up to whole groups: 4096 bytes need 23 groups or 4140 bytes, 1808 need
    // 11 or 1980. Each sector is prepared twice, since a prepare is used up by the erase and the
    // copy needs a new one. 1073742336 is 0x40000200, the buffer 512 bytes above the start of RAM.
    EXPECT_EQ(bench.model.Commands(),
              Lines({"P 1 1", "E 1 1", "W 1073742336 4140", "P 1 1", "C 4096 1073742336 4096",
                     "M 4096 1073742336 4096", "P 2 2", "E 2 2", "W 1073742336 1980", "P 2 2",
                     "C 8192 1073742336 4096", "M 8192 1073742336 4096", "P 0 0", "E 0 0",
                     "W 1073742336 4140", "P 0 0", "C 0 1073742336 4096", "M 64 1073742400 4032"}));
    // 92 + 44 + 92 lines; blocks 20,20,20,20,12 / 20,20,4 / 20,20,20,20,12.
    EXPECT_EQ(bench.model.DataLineCount(), 92 + 44 + 92);
    EXPECT_EQ(bench.model.ChecksumLineCount(), 5 + 3 + 5);
    EXPECT_EQ(bench.model.ResendCount(), 0);
    EXPECT_TRUE(bench.FlashMatchesImage());

    // This percentage comes from the sector's address and not from the work done: 4096 of 10000
    // gives 40, 8192 gives 81, and sector 0 gives 0 although it is written last.
    EXPECT_EQ(bench.recorder.WithPrefix("CRIDEzer::ProgramDevice() - ************************"),
              (std::vector<std::string>{
                  "CRIDEzer::ProgramDevice() - ************************ Sector 1 Percent 40",
                  "CRIDEzer::ProgramDevice() - ************************ Sector 2 Percent 81",
                  "CRIDEzer::ProgramDevice() - ************************ Sector 0 Percent 0"}));
    EXPECT_TRUE(
        bench.recorder.Has(4, "CRIDEzer::ProgramDevice() - Programming finished successfully"));
    EXPECT_TRUE(bench.recorder.Has(8, "CRIDEzer::ProgramDevice() - Cmd P 1 1\r\n"));

    // Events from 0 to 100 in steps of 1 or 2, each value once.
    ASSERT_FALSE(progress->values.empty());
    EXPECT_EQ(progress->values.front(), 0);
    EXPECT_EQ(progress->values.back(), 100);
    EXPECT_LE(progress->values.size(), 101u);
    for (std::size_t i = 1; i < progress->values.size(); ++i) {
        // One group is 180 of 10000 bytes, or 1.8 percent, so the whole numbers move by 1 or 2.
        const long step = progress->values[i] - progress->values[i - 1];
        EXPECT_TRUE(step == 1 || step == 2) << "at " << i << ": " << step;
    }
}

TEST(LpcProgramDevice, ThreeThousandBytesFitSectorZero) {
    LpcBench bench;
    bench.Ready(Pattern(3000, 7));
    auto progress = bench.Progress();
    EXPECT_EQ(bench.Program(), 0);
    // The compare of sector 0 leaves out the first 64 bytes, because the boot loader has its own
    // vectors mapped there while it runs. Both addresses move up by 64, and 4096 - 64 = 4032 bytes
    // remain.
    EXPECT_EQ(bench.model.Commands(), Lines({"P 0 0", "E 0 0", "W 1073742336 3060", "P 0 0",
                                             "C 0 1073742336 4096", "M 64 1073742400 4032"}));
    // 3060 bytes are 68 lines of 45, sent as blocks of 20, 20, 20 and 8, which makes four
    // checksums.
    EXPECT_EQ(bench.model.DataLineCount(), 68);
    EXPECT_EQ(bench.model.ChecksumLineCount(), 4);
    std::vector<long> expected{0};
    // A group is 180 of 3000 bytes, exactly 6 percent. Sixteen groups reach 96; the seventeenth
    // ends at 3060, beyond the image, and the list closes with 100.
    for (long p = 6; p <= 96; p += 6) {
        expected.push_back(p);
    }
    expected.push_back(100);
    EXPECT_EQ(progress->values, expected);
    EXPECT_TRUE(bench.FlashMatchesImage());
}

TEST(LpcProgramDevice, AfterEraseNoEraseCommands) {
    struct Case {
        std::size_t size;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases = {
        {10000,
         Lines({"P 1 1", "W 1073742336 4140", "P 1 1", "C 4096 1073742336 4096",
                "M 4096 1073742336 4096", "P 2 2", "W 1073742336 1980", "P 2 2",
                "C 8192 1073742336 4096", "M 8192 1073742336 4096", "P 0 0", "W 1073742336 4140",
                "P 0 0", "C 0 1073742336 4096", "M 64 1073742400 4032"})},
        {3000, Lines({"P 0 0", "W 1073742336 3060", "P 0 0", "C 0 1073742336 4096",
                      "M 64 1073742400 4032"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        LpcBench bench;
        bench.Ready(Pattern(c.size, 3));
        // After a full erase Program drops the E commands but still sends both prepares of a
        // sector.
        ASSERT_EQ(bench.Erase(), 0);
        EXPECT_EQ(bench.rid.Erased(), 1);
        bench.model.ClearCommands();
        EXPECT_EQ(bench.Program(), 0);
        EXPECT_EQ(bench.model.Commands(), c.commands);
        EXPECT_TRUE(bench.FlashMatchesImage());
        // A second run after the one erase still skips every erase.
        bench.model.ClearCommands();
        // The flash already holds these bytes, so writing them again over cells that were not
        // erased changes nothing and the compare still passes.
        EXPECT_EQ(bench.Program(), 0);
        EXPECT_EQ(bench.model.Commands(), c.commands);
        EXPECT_EQ(bench.rid.Erased(), 1);
    }
}

TEST(LpcProgramDevice, RamImageWritesOnlyToRam) {
    LpcBench bench;
    const auto bytes = Pattern(3000, 11);
    // The load address 0x40000000 makes this a RAM image with a layout of one sector. The data is
    // written straight to its place, so no prepare, erase, copy or compare follows.
    bench.Ready(bytes, 0x40000000);
    EXPECT_EQ(bench.rid.PartLayout().SectorCount, 1u);
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_EQ(bench.model.Commands(), Lines({"W 1073742336 3060"}));
    EXPECT_EQ(bench.model.DataLineCount(), 68);
    // Image offsets 512 to 3571 land at 0x40000200 on; 0xFF from offset 3000.
    const auto& ram = bench.model.Ram();
    for (std::uint32_t k = 0; k < 3060; ++k) {
        // The write length is the 17 groups that 3000 bytes need, but the data starts at image
        // offset 512. So 2488 bytes come from the image and the other 572 are 0xFF.
        const std::uint8_t expected = 512 + k < 3000 ? bench.rid.Image().ByteAt(512 + k) : 0xFF;
        ASSERT_EQ(ram[0x200 + k], expected) << k;
    }
    EXPECT_EQ(bench.model.EraseCount(0), 0);
}

// An image the identified part cannot hold is refused before anything is
// sent: the old firmware stays as it was, every byte of it.
TEST(LpcProgramDevice, ImageTooLargeForThePartIsRefusedUpFront) {
    struct Case {
        const char* name;
        std::size_t row;
        std::size_t size;
        std::uint32_t address;
    };
    // The limits are the bytes covered by the sectors, or the RAM less 512 bytes: 122880 for the
    // LPC2104 and LPC2106, 512000 and 40448 for the LPC2148. The rows with 122884 and 40452 are
    // one word past the edge.
    const Case cases[] = {
        {"205 kB into an LPC2106", 4, 205 * 1024, 0},
        {"beyond the 27 sectors of an LPC2148", lpctest::kRowLpc2148, 520000, 0},
        {"one word beyond the 15 sectors of an LPC2104", lpctest::kRowLpc2104, 122884, 0},
        {"flash image on a part without flash", lpctest::kRowLpc2210, 3000, 0},
        {"RAM image beyond the RAM of an LPC2148", lpctest::kRowLpc2148, 41000, 0x40000000},
        {"RAM image one word beyond", lpctest::kRowLpc2148, 40452, 0x40000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LpcBench bench(lpctest::ModelPartFromRow(c.row));
        bench.Ready(Pattern(c.size, 5), c.address);
        // The old content goes in after Ready and is compared as a whole at the end, so a changed
        // byte in any sector would show.
        const auto oldFirmware = Pattern(bench.model.Flash().size(), 77);
        bench.model.MutableFlash() = oldFirmware;
        auto progress = bench.Progress();
        EXPECT_EQ(bench.Program(), KestovaCode(Result::ImageTooLarge));
        EXPECT_TRUE(bench.recorder.Has(
            1, "CRIDEzer::ProgramDevice - Program too large; running out of Flash sectors."));
        EXPECT_TRUE(bench.wire.HostBytes().empty());
        // Not even the opening 0 is reported, so the size check has to come ahead of the first
        // event.
        EXPECT_TRUE(progress->values.empty());
        EXPECT_TRUE(bench.model.Flash() == oldFirmware);
    }
}

// The last byte the part can hold is still programmed.
TEST(LpcProgramDevice, ImageFillingTheWholeFlash) {
    // 15 sectors of 8192 bytes are exactly 122880. This part copies 8192 bytes at a time, so the
    // closing compare of sector 0 covers 8192 - 64 = 8128.
    LpcBench bench(lpctest::ModelPartFromRow(lpctest::kRowLpc2104));
    bench.Ready(Pattern(122880, 5));
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_TRUE(bench.FlashMatchesImage());
    EXPECT_EQ(bench.model.Commands().back(), "M 64 1073742400 8128\r\n");
}

// The layout chosen at identification belongs to the kind of image loaded
// then; an image of the other kind loaded later is refused until the part
// is identified again, and is programmed then.
TEST(LpcProgramDevice, ImageOfTheOtherKindThanTheLayout) {
    struct Case {
        const char* name;
        std::uint32_t identifiedWith;
        std::uint32_t programmed;
        const char* line;
    };
    const Case cases[] = {
        {"flash image on a RAM layout", 0x40000000, 0,
         "CRIDEzer::ProgramDevice - Flash image loaded, but the part was identified with a RAM "
         "image; identify the part again"},
        {"RAM image on a flash layout", 0, 0x40000000,
         "CRIDEzer::ProgramDevice - RAM image loaded, but the part was identified with a flash "
         "image; identify the part again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LpcBench bench;
        bench.Ready(Pattern(1000, 3), c.identifiedWith);
        // Loading replaces the image but leaves the layout as it was chosen for the first one.
        ASSERT_EQ(bench.Load(Pattern(10000, 4), c.programmed), 0);
        auto progress = bench.Progress();
        EXPECT_EQ(bench.Program(), KestovaCode(Result::NoDevice));
        EXPECT_TRUE(bench.recorder.Has(1, c.line));
        EXPECT_TRUE(bench.wire.HostBytes().empty());
        EXPECT_TRUE(progress->values.empty());

        ASSERT_EQ(bench.Identify(), 0);
        // Identifying sends a command of its own, which must not end up in the list compared
        // below.
        bench.model.ClearCommands();
        EXPECT_EQ(bench.Program(), 0);
        if (c.programmed == 0) {
            EXPECT_TRUE(bench.FlashMatchesImage());
        } else {
            // 10000 bytes round up to 56 groups or 10080 bytes, and go out as one write because
            // the RAM layout has a single sector.
            EXPECT_EQ(bench.model.Commands(), Lines({"W 1073742336 10080"}));
        }
    }
}

TEST(LpcProgramDevice, NoPartIdentified) {
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Load(Pattern(3000)), 0);
    ASSERT_EQ(bench.Sync(), 0);
    // Removes what synchronizing sent, so that the check for an empty wire speaks for Program
    // alone.
    bench.wire.ClearHostBytes();
    auto progress = bench.Progress();
    EXPECT_EQ(bench.Program(), KestovaCode(Result::NoDevice));
    EXPECT_TRUE(progress->values.empty());
    EXPECT_TRUE(bench.wire.HostBytes().empty());
}

// Nothing to write is a failure, not a success: nothing is sent, no event
// fires, and the code is the one for a failed ispProgramDevice.
TEST(LpcProgramDevice, NoImageSendsNothingAndFails) {
    struct Case {
        const char* name;
        // An ASSERT inside such a function leaves only that function; the test itself then goes on
        // to Program.
        std::function<void(LpcBench&)> prepare;
    };
    const Case cases[] = {
        {"never loaded", [](LpcBench&) {}},
        {"file without data records",
         [](LpcBench& bench) { ASSERT_EQ(bench.Load(std::vector<std::uint8_t>{}), 0); }},
        {"released by ispDeinit",
         [](LpcBench& bench) {
             ASSERT_EQ(bench.Load(Pattern(3000)), 0);
             std::int32_t res = -1;
             // Neither Sync nor Identify is repeated after this, and the expected result is still
             // ProgramFailed and not NoDevice.
             bench.rid.ispDeinit(&res);
             ASSERT_EQ(bench.Open(), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LpcBench bench;
        ASSERT_EQ(bench.Open(), 0);
        ASSERT_EQ(bench.Sync(), 0);
        ASSERT_EQ(bench.Identify(), 0);
        c.prepare(bench);
        bench.wire.ClearHostBytes();
        auto progress = bench.Progress();
        EXPECT_EQ(bench.Program(), KestovaCode(Result::ProgramFailed));
        EXPECT_TRUE(bench.wire.HostBytes().empty());
        EXPECT_TRUE(progress->values.empty());
        EXPECT_TRUE(
            bench.recorder.Has(1, "CRIDEzer::ProgramDevice - No image loaded; nothing to program"));
        OutText text;
        bench.rid.GetErrorText(KestovaCode(Result::ProgramFailed), &text);
        EXPECT_EQ(text, OutText("Library function ispProgramDevice failed"));
    }
}

TEST(LpcProgramDevice, BlankChunkIsSkipped) {
    LpcBench bench;
    // Sector 1 (4096..8191) all 0xFF; data in sectors 0 and 2.
    auto bytes = Pattern(10000, 9);
    // A blank sector still gets its prepare and erase, so that old content disappears, but no
    // write, copy or compare, as erased cells already read 0xFF.
    std::fill(bytes.begin() + 4096, bytes.begin() + 8192, 0xFF);
    bench.Ready(bytes);
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_EQ(bench.model.Commands(),
              Lines({"P 1 1", "E 1 1", "P 2 2", "E 2 2", "W 1073742336 1980", "P 2 2",
                     "C 8192 1073742336 4096", "M 8192 1073742336 4096", "P 0 0", "E 0 0",
                     "W 1073742336 4140", "P 0 0", "C 0 1073742336 4096", "M 64 1073742400 4032"}));
    EXPECT_TRUE(bench.recorder.Has(
        4, "CRIDEzer::ProgramDevice() - *** Address skipped     0x00001000 length 0x00001000"));
    EXPECT_TRUE(bench.recorder.Has(
        4, "CRIDEzer::ProgramDevice() - *** Blank check data at 0x00001000 len 0x1000"));
    EXPECT_TRUE(bench.FlashMatchesImage());
}

TEST(LpcProgramDevice, DataFoundLogsFirstUsedByte) {
    LpcBench bench;
    std::vector<std::uint8_t> bytes(3000, 0xFF);
    bytes[0x30] = 0x5A;
    bench.Ready(bytes);
    EXPECT_EQ(bench.Program(), 0);
    // The vector checksum at 0x14 is the first byte that is not 0xFF.
    const FlashImage& image = bench.rid.Image();
    std::uint32_t first = 0;
    // The search needs no bound, because byte 0x30 at the latest is not 0xFF. It stops at 0x14:
    // seven words of 0xFFFFFFFF add up to -7, so the checksum word is 7 and its low byte 0x07
    // comes first.
    while (image.ByteAt(first) == 0xFF) {
        ++first;
    }
    char line[128];
    std::snprintf(line, sizeof line,
                  "CRIDEzer::ProgramDevice() - *** Data found at 0x%08X val 0x%02X", first,
                  static_cast<unsigned>(image.ByteAt(first)));
    EXPECT_TRUE(bench.recorder.Has(4, line));
    EXPECT_TRUE(bench.recorder.Has(
        4, "CRIDEzer::ProgramDevice() - *** Programming address 0x00000000 length 0x00000BB8"));
}

TEST(LpcProgramDevice, VectorChecksum) {
    LpcBench bench;
    std::vector<std::uint8_t> bytes(3000, 0xFF);
    // Offset 20, the word at 0x14, is left out because it receives the checksum. Seven times
    // 0x11111111 is 0x77777777, and the two's complement of that is 0x88888889.
    for (std::uint32_t at : {0u, 4u, 8u, 12u, 16u, 24u, 28u}) {
        for (int k = 0; k < 4; ++k) {
            bytes[at + k] = 0x11;
        }
    }
    bench.Ready(bytes);
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_EQ(Word(bench.rid.Image(), 0x14), 0x88888889u);
    EXPECT_TRUE(bench.recorder.Has(
        4, "CRIDEzer::ProgramDevice() - Position 0x14 patched: ivt_CRC = 0x88888889\n"));
    // Unsigned addition wraps at 2^32, so the eight words cancel out to 0, which is what the boot
    // loader looks for in a valid vector table.
    std::uint32_t sum = 0;
    for (std::uint32_t at = 0; at < 32; at += 4) {
        sum += Word(bench.rid.Image(), at);
    }
    EXPECT_EQ(sum, 0u);
    // A second run computes the same word.
    EXPECT_EQ(bench.Program(), 0);
    // The word at 0x14 is already set in the second run and the result does not change, so its old
    // value must stay out of the calculation.
    EXPECT_EQ(Word(bench.rid.Image(), 0x14), 0x88888889u);
    EXPECT_TRUE(bench.FlashMatchesImage());
}

// Images shorter than the vector table: the patched word still reaches the
// flash, so the eight words there sum to 0 whatever the image's length.
TEST(LpcProgramDevice, VectorChecksumOfShortImages) {
    // The checksum word takes bytes 20 to 23. Images of 4, 8 and 20 bytes end before it, 24 ends
    // right behind it, and 32 is the whole table.
    for (const std::size_t size : {4u, 8u, 20u, 24u, 32u}) {
        SCOPED_TRACE(size);
        LpcBench bench;
        bench.Ready(Pattern(size, 21));
        EXPECT_EQ(bench.Program(), 0);
        const auto& flash = bench.model.Flash();
        std::uint32_t sum = 0;
        std::uint32_t stored = 0;
        // The words are taken from the flash and not from the image, so the sum includes whatever
        // was filled in behind a short image.
        for (std::uint32_t at = 0; at < 32; at += 4) {
            const std::uint32_t word = static_cast<std::uint32_t>(flash[at]) |
                                       (static_cast<std::uint32_t>(flash[at + 1]) << 8) |
                                       (static_cast<std::uint32_t>(flash[at + 2]) << 16) |
                                       (static_cast<std::uint32_t>(flash[at + 3]) << 24);
            sum += word;
            if (at == 0x14) {
                stored = word;
            }
        }
        EXPECT_EQ(sum, 0u);
        char line[128];
        std::snprintf(line, sizeof line,
                      "CRIDEzer::ProgramDevice() - Position 0x14 patched: ivt_CRC = 0x%08X\n",
                      stored);
        EXPECT_TRUE(bench.recorder.Has(4, line));
        EXPECT_TRUE(bench.FlashMatchesImage());
    }
}

TEST(LpcProgramDevice, ChecksumRefusedOnceThenAccepted) {
    LpcBench bench;
    bench.Ready(Pattern(3000, 4));
    bench.model.AnswerChecksumsWrong(1);
    EXPECT_EQ(bench.Program(), 0);
    // The refused block of 20 lines goes out once more with its checksum, and the other blocks go
    // out once.
    EXPECT_EQ(bench.model.DataLineCount(), 68 + 20);
    EXPECT_EQ(bench.model.ChecksumLineCount(), 4 + 1);
    EXPECT_EQ(bench.model.ResendCount(), 1);
    EXPECT_TRUE(bench.FlashMatchesImage());
}

TEST(LpcProgramDevice, ChecksumNeverAccepted) {
    struct Case {
        std::size_t size;
        int lines;  // lines of the refused block
        const char* line;
    };
    // The message ends in (1) for a full block of 20 lines and in (2) for a shorter last one. 400
    // bytes take 3 groups or 12 lines and give (2). 900 bytes take exactly 5 groups or 20 lines,
    // so their last block counts as full.
    const Case cases[] = {
        {3000, 20, "CRIDEzer::ProgramDevice - Error on writing block_CRC (1)"},
        {400, 12, "CRIDEzer::ProgramDevice - Error on writing block_CRC (2)"},
        {900, 20, "CRIDEzer::ProgramDevice - Error on writing block_CRC (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        LpcBench bench;
        bench.Ready(Pattern(c.size, 2));
        bench.model.AnswerChecksumsWrong(3);
        EXPECT_EQ(bench.Program(), KestovaCode(Result::BlockChecksumFailed));
        EXPECT_TRUE(bench.recorder.Has(1, c.line));
        // The block goes out four times, its checksum three times.
        EXPECT_EQ(bench.model.DataLineCount(), 4 * c.lines);
        EXPECT_EQ(bench.model.ChecksumLineCount(), 3);
        // The write stays the last command, so nothing is copied to flash from a buffer whose
        // checksum was refused.
        EXPECT_EQ(bench.model.Commands().back().substr(0, 1), "W");
    }
}

TEST(LpcProgramDevice, TargetGoneDuringWriteEndsAtOnce) {
    struct Case {
        std::size_t size;
        int linesBefore;
        const char* line;
    };
    // After 85 lines the transfer is in the last block of sector 1: its 92 lines are four blocks
    // of 20 and one of 12, so the message ends in (2).
    const Case cases[] = {
        {10000, 5, "CRIDEzer::ProgramDevice - Error on writing block_CRC (1)"},
        {10000, 85, "CRIDEzer::ProgramDevice - Error on writing block_CRC (2)"},
        {400, 3, "CRIDEzer::ProgramDevice - Error on writing block_CRC (2)"},
        {900, 3, "CRIDEzer::ProgramDevice - Error on writing block_CRC (1)"},  // 20 lines
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linesBefore);
        LpcBench bench;
        bench.Ready(Pattern(c.size, 6));
        bench.model.SilenceAfterDataLines(c.linesBefore);
        // Reads made during Ready are taken off, so that the difference belongs to Program.
        const int emptyBefore = bench.wire.EmptyReadCount();
        EXPECT_EQ(bench.Program(), KestovaCode(Result::BlockChecksumFailed));
        EXPECT_TRUE(bench.recorder.Has(1, c.line));
        // One echo wait of 5000 empty reads, and not a line more.
        EXPECT_EQ(bench.wire.EmptyReadCount() - emptyBefore, 5000);
        EXPECT_EQ(bench.model.DataLineCount(), c.linesBefore);
        const std::string& sent = bench.wire.HostBytes();
        EXPECT_EQ(sent.substr(sent.size() - 2), "\r\n");
        // A data line has 63 characters: M, 60 of data and CR LF. An M at this place shows that
        // the last thing sent was one whole line.
        EXPECT_EQ(sent[sent.size() - 63], 'M');
    }
}

TEST(LpcProgramDevice, DroppedEchoOfADataLine) {
    LpcBench bench;
    bench.Ready(Pattern(3000, 8));
    bench.model.DropEchoOfDataLine(30);
    EXPECT_EQ(bench.Program(), KestovaCode(Result::BlockChecksumFailed));
    EXPECT_TRUE(bench.recorder.Has(1, "CRIDEzer::ProgramDevice - Error on writing block_CRC (1)"));
    // 31 lines are the first block of 20 and 11 of the second. A missing echo ends the write, and
    // the block is not repeated as it is after a refused checksum.
    EXPECT_EQ(bench.model.DataLineCount(), 31);
}

// Every refusal row of the engine, on the 3000-byte image (sector 0 only).
TEST(LpcProgramDevice, RefusedCommands) {
    struct Case {
        char letter;
        int skip;
        std::string statusText;
        ResultCode code;
        const char* line;
    };
    // skip passes over earlier commands with the same letter, so P with 1 hits the prepare before
    // the copy. An X behind the status 0 makes the compare fail, yet the returned code is still
    // the one for status 0. BUSY holds no number and gives kNoStatus.
    const Case cases[] = {
        {'P', 0, "9\r\n", KestovaCode(Result::IspSectorNotPrepared),
         "CRIDEzer::ProgramDevice - Wrong answer on Prepare-Command (1) (Sector 0)"},
        {'E', 0, "8\r\n", KestovaCode(Result::IspSectorNotBlank),
         "CRIDEzer::ProgramDevice - Wrong answer on Erase-Command (Sector 0)"},
        {'W', 0, "14\r\n", KestovaCode(Result::IspAddrNotMapped),
         "CRIDEzer::ProgramDevice - Wrong answer on Write-Command"},
        {'P', 1, "11\r\n", KestovaCode(Result::IspBusy),
         "CRIDEzer::ProgramDevice - Wrong answer on Prepare-Command (2) (Sector 0)"},
        {'C', 0, "9\r\n", KestovaCode(Result::IspSectorNotPrepared),
         "CRIDEzer::ProgramDevice - Wrong answer on Copy-Command (Sector 0)"},
        {'M', 0, "10\r\n", KestovaCode(Result::IspCompareError),
         "CRIDEzer::ProgramDevice - Wrong answer on Compare-Command (Sector 0)"},
        {'M', 0, "0\r\nX", KestovaCode(Result::IspCmdSuccess),
         "CRIDEzer::ProgramDevice - Wrong answer on Compare-Command (Sector 0)"},
        {'C', 0, "BUSY\r\n", lpctest::kNoStatus,
         "CRIDEzer::ProgramDevice - Wrong answer on Copy-Command (Sector 0)"},
        {'W', 0, "", lpctest::kNoStatus, "CRIDEzer::ProgramDevice - Wrong answer on Write-Command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LpcBench bench;
        bench.Ready(Pattern(3000, 12));
        bench.model.AnswerCommandWith(c.letter, c.statusText, c.skip);
        EXPECT_EQ(bench.Program(), c.code);
        EXPECT_TRUE(bench.recorder.Has(1, c.line));
        // The raw answer has to be in the log for BUSY and absent in the other rows, so its
        // presence is compared with a bool.
        EXPECT_EQ(
            bench.recorder.Has(1, "CRIDEzer::GetAndReportErrorNumber - ErrorString: BUSY\r\n"),
            c.statusText == "BUSY\r\n");
        // No command after the refused one.
        EXPECT_EQ(bench.model.Commands().back()[0], c.letter);
        EXPECT_FALSE(bench.recorder.HasPrefix(
            "CRIDEzer::ProgramDevice() - Programming finished successfully"));
    }
}

TEST(LpcProgramDevice, RefusalInALaterSectorNamesThatSector) {
    LpcBench bench;
    bench.Ready(Pattern(10000, 12));
    // Erases go to sectors 1, 2 and 0 in turn, so passing over one of them refuses the one for
    // sector 2.
    bench.model.RefuseCommand('E', 9, 1);  // erase of sector 2
    EXPECT_EQ(bench.Program(), KestovaCode(Result::IspSectorNotPrepared));
    EXPECT_TRUE(bench.recorder.Has(
        1, "CRIDEzer::ProgramDevice - Wrong answer on Erase-Command (Sector 2)"));
    // Sector 1 stays written, sector 0 untouched.
    EXPECT_EQ(bench.model.EraseCount(1), 1);
    EXPECT_EQ(bench.model.EraseCount(0), 0);
}

TEST(LpcProgramDevice, CompareFindsADifference) {
    LpcBench bench;
    bench.Ready(Pattern(3000, 13));
    ASSERT_EQ(bench.Erase(), 0);
    // A cell that does not erase: copying cannot set its bits again.
    bench.model.MutableFlash()[100] = 0x00;
    EXPECT_EQ(bench.Program(), KestovaCode(Result::IspCompareError));
    EXPECT_TRUE(bench.recorder.Has(
        1, "CRIDEzer::ProgramDevice - Wrong answer on Compare-Command (Sector 0)"));
}

TEST(LpcProgramDevice, CodeReadProtectionRefusesTheCompare) {
    LpcBench bench;
    bench.Ready(Pattern(10000, 14));
    bench.model.SetCodeReadProtection(true);
    // A protected part may only be erased as a whole, and never compared.
    ASSERT_EQ(bench.Erase(), 0);
    EXPECT_EQ(bench.Program(), KestovaCode(Result::IspCodeReadProtection));
    EXPECT_TRUE(bench.recorder.Has(
        1, "CRIDEzer::ProgramDevice - Wrong answer on Compare-Command (Sector 1)"));
}

TEST(LpcProgramDevice, CancelFromTheHandler) {
    LpcBench bench;
    bench.Ready(Pattern(10000, 15));
    auto progress = bench.Progress();
    // The handler runs during Program and asks for the cancel at the first value of 50 or more.
    // Since progress moves by at most 2 here, the last value stays below 53.
    progress->onEvent = [&](long percent) {
        if (percent >= 50) {
            bench.rid.ispAsyncCancel();
        }
    };
    // A cancelled run returns 0 just like a finished one; the difference is the success line,
    // which must be missing from the log.
    EXPECT_EQ(bench.Program(), 0);
    ASSERT_FALSE(progress->values.empty());
    EXPECT_GE(progress->values.back(), 50);
    EXPECT_LT(progress->values.back(), 53);
    EXPECT_FALSE(
        bench.recorder.HasPrefix("CRIDEzer::ProgramDevice() - Programming finished successfully"));
    // The group whose event asked for the cancel is not sent: sector 1 was
    // 23 groups, the cancel came with the byte counter at the event's group.
    const std::string last = bench.recorder.WithPrefix("CRIDEzer::ProgramDevice() - start").back();
    unsigned start = 0, end = 0, percent = 0;
    ASSERT_EQ(
        std::sscanf(last.c_str(), "CRIDEzer::ProgramDevice() - start 0x%X end 0x%X percent %u",
                    &start, &end, &percent),
        3);
    EXPECT_EQ(static_cast<long>(percent), progress->values.back());
    // start is a flash address and sector 2 begins at 8192. An address of 9092 would be 900 bytes
    // or 5 groups into it, which makes 92 + 20 lines sent.
    const int groupsBefore = static_cast<int>((start - 8192) / 180);  // in sector 2
    EXPECT_EQ(bench.model.DataLineCount(), 92 + 4 * groupsBefore);
    // The cancel stays pending.
    EXPECT_EQ(bench.rid.CancelRequested(), 1);
}

TEST(LpcProgramDevice, PendingCancelSendsNothing) {
    LpcBench bench;
    bench.Ready(Pattern(3000, 16));
    bench.rid.ispAsyncCancel();
    auto progress = bench.Progress();
    EXPECT_EQ(bench.Program(), 0);
    // The opening 0 is reported and the checksum word patched before the cancel takes effect, but
    // no byte goes out.
    EXPECT_EQ(progress->values, std::vector<long>{0});
    EXPECT_TRUE(bench.wire.HostBytes().empty());
    EXPECT_TRUE(bench.recorder.HasPrefix("CRIDEzer::ProgramDevice() - Position 0x14 patched"));
    // Still pending for a second run; ispSyncTarget withdraws it.
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_TRUE(bench.wire.HostBytes().empty());
    // Puts the model back to its start, so that it can answer a new synchronization. The part
    // found by Ready stays valid across it, as Program succeeds below without another Identify.
    bench.model.Reset();
    ASSERT_EQ(bench.Sync(), 0);
    EXPECT_EQ(bench.rid.CancelRequested(), 0);
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_TRUE(bench.FlashMatchesImage());
}

TEST(LpcProgramDevice, ProgressIsReportedOnlyOnChange) {
    LpcBench bench;
    // A group is 0.18 percent of this image, so several groups in a row share one whole number,
    // and an event for each of them would repeat values.
    bench.Ready(Pattern(100000, 17));
    auto progress = bench.Progress();
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_EQ(progress->values.front(), 0);
    EXPECT_EQ(progress->values.back(), 100);
    EXPECT_LE(progress->values.size(), 101u);
    for (std::size_t i = 1; i < progress->values.size(); ++i) {
        EXPECT_NE(progress->values[i], progress->values[i - 1]);
    }
    EXPECT_TRUE(bench.FlashMatchesImage());
}

// Programming on other rows of the table, the flash equal to the image.
TEST(LpcProgramDevice, OtherParts) {
    // The rows differ in layout: row 2 has sectors of 8 KB, row 1 of 4 KB, row 8 mixes 8 and 64
    // KB, and row 32 mixes 4 and 32 KB. An image of 70000 bytes reaches the large sectors of the
    // last two; on row 32 a full 32 KB sector takes eight copies of 4096 bytes.
    for (std::size_t row :
         {lpctest::kRowLpc2104, std::size_t{1}, std::size_t{8}, std::size_t{32}}) {
        SCOPED_TRACE(row);
        LpcBench bench(lpctest::ModelPartFromRow(row));
        // 70000 bytes are more than the 32 KB of row 1, which gets 20000 instead.
        bench.Ready(Pattern(70000 < lpctest::ModelPartFromRow(row).FlashBytes() ? 70000 : 20000,
                            static_cast<std::uint32_t>(row)));
        EXPECT_EQ(bench.Program(), 0);
        EXPECT_TRUE(bench.FlashMatchesImage());
        // Sector 0 comes last on these parts as well, and its compare again starts at 64.
        EXPECT_EQ(bench.model.Commands().back().substr(0, 5), "M 64 ");
    }
}

}  // namespace
