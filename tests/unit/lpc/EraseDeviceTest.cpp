/*
 * Checks that erasing prepares and then erases all sectors of the identified part, and that it
 * stops at the first refusal. Each test opens the port and synchronises, and all but one also
 * identify the part, because the sector range comes from the identification. Results are judged by
 * the commands the model received, the flash it holds and the log lines, not by the returned code
 * alone. Conditions the host can detect itself, no part or an image that is too large, must end
 * before anything is sent.
 */
#include <gtest/gtest.h>

#include "lpc/LpcTestBench.h"

namespace {

using lpctest::LpcBench;
using lpctest::ModelPartFromRow;

// The last sector in both commands is the number of sectors minus one: 27 sectors give "P 0 26"
// and "E 0 26".
TEST(LpcEraseDevice, WholeLayout) {
    struct Case {
        std::size_t row;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {lpctest::kRowLpc2148, {"P 0 26\r\n", "E 0 26\r\n"}},
        {lpctest::kRowLpc2104, {"P 0 14\r\n", "E 0 14\r\n"}},
        {32, {"P 0 27\r\n", "E 0 27\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        LpcBench bench(ModelPartFromRow(c.row));
        ASSERT_EQ(bench.Open(), 0);
        ASSERT_EQ(bench.Sync(), 0);
        ASSERT_EQ(bench.Identify(), 0);
        // Filled with zeros first, as flash that starts out blank would pass the 0xFF check below
        // without any erase.
        bench.model.MutableFlash().assign(bench.model.Flash().size(), 0x00);
        // Synchronising and identifying have left commands and log lines behind; both records are
        // emptied so that the exact comparisons see the erase alone.
        bench.model.ClearCommands();
        bench.recorder.lines.clear();
        EXPECT_EQ(bench.Erase(), 0);
        EXPECT_EQ(bench.model.Commands(), c.commands);
        EXPECT_EQ(bench.rid.Erased(), 1);
        const auto& flash = bench.model.Flash();
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](auto b) { return b == 0xFF; }));
        ASSERT_EQ(bench.recorder.lines.size(), 1u);
        EXPECT_TRUE(bench.recorder.Has(4, "CRIDEzer::EraseDevice - Erasing device"));
    }
}

TEST(LpcEraseDevice, NoPartIdentified) {
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Sync(), 0);
    // Drops the bytes of the synchronisation, so the check below proves that the refused erase
    // sent nothing.
    bench.wire.ClearHostBytes();
    EXPECT_EQ(bench.Erase(), KestovaCode(Result::NoDevice));
    EXPECT_TRUE(bench.wire.HostBytes().empty());
    EXPECT_TRUE(bench.recorder.Has(1, "CRIDEzer::EraseDevice - Device Id not determined yet"));
}

// Erasing ahead of programming an image the part cannot hold would leave
// it with neither its old firmware nor the new one: nothing is erased.
TEST(LpcEraseDevice, RefusedForAnImageTooLargeForThePart) {
    struct Case {
        const char* name;
        std::size_t row;
        std::size_t size;
        std::uint32_t address;
        ResultCode code;
    };
    // The last case is the boundary: 122880 bytes are 15 sectors of 8192, exactly the sectors 0 to
    // 14 of that part, and must be accepted. The RAM image has 41000 bytes, 40 more than 40 kB,
    // and shows that the size is checked for images outside flash as well.
    const Case cases[] = {
        {"205 kB for an LPC2106", 4, 205 * 1024, 0, KestovaCode(Result::ImageTooLarge)},
        {"RAM image beyond the RAM of an LPC2148", lpctest::kRowLpc2148, 41000, 0x40000000,
         KestovaCode(Result::ImageTooLarge)},
        {"the whole flash of an LPC2104", lpctest::kRowLpc2104, 122880, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LpcBench bench(ModelPartFromRow(c.row));
        bench.Ready(lpctest::Pattern(c.size, 5), c.address);
        // A different seed from the image's, so the old content can't be confused with the new.
        const auto oldFirmware = lpctest::Pattern(bench.model.Flash().size(), 77);
        bench.model.MutableFlash() = oldFirmware;
        EXPECT_EQ(bench.Erase(), c.code);
        EXPECT_EQ(bench.rid.Erased(), c.code == 0 ? 1 : 0);
        // Checked in both directions: the line must appear on a refusal and must be absent when
        // the image fits.
        EXPECT_EQ(
            bench.recorder.Has(
                1, "CRIDEzer::EraseDevice - Program too large for the device; nothing erased"),
            c.code != 0);
        if (c.code != 0) {
            EXPECT_TRUE(bench.wire.HostBytes().empty());
            EXPECT_TRUE(bench.model.Flash() == oldFirmware);
            // Programming refuses it as well, still without a command.
            EXPECT_EQ(bench.Program(), KestovaCode(Result::ImageTooLarge));
            EXPECT_TRUE(bench.wire.HostBytes().empty());
            EXPECT_TRUE(bench.model.Flash() == oldFirmware);
        }
    }
}

// With no sectors the last sector works out as 0 - 1 = -1. The command is still sent, and it is
// the target's refusal that ends the erase, so no erase command follows.
TEST(LpcEraseDevice, PartWithoutFlash) {
    LpcBench bench(ModelPartFromRow(lpctest::kRowLpc2210));
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Sync(), 0);
    ASSERT_EQ(bench.Identify(), 0);
    bench.model.ClearCommands();
    EXPECT_EQ(bench.Erase(), KestovaCode(Result::IspInvalidSector));  // INVALID_SECTOR
    EXPECT_EQ(bench.model.Commands(), std::vector<std::string>{"P 0 -1\r\n"});
    EXPECT_TRUE(bench.recorder.Has(1, "CRIDEzer::EraseDevice - Wrong answer on Prepare-Command"));
}

// Refuses either command with a proper status or with a text that holds none. Numbers map to their
// own codes; an empty or unreadable status gives 255 and, in addition, the ErrorString line.
TEST(LpcEraseDevice, Refusals) {
    struct Case {
        char letter;
        std::string statusText;
        ResultCode code;
        const char* line;
        bool errorString;
    };
    const Case cases[] = {
        {'P', "7\r\n", KestovaCode(Result::IspInvalidSector),
         "CRIDEzer::EraseDevice - Wrong answer on Prepare-Command", false},
        {'E', "7\r\n", KestovaCode(Result::IspInvalidSector),
         "CRIDEzer::EraseDevice - Wrong answer on Erase-Command", false},
        {'E', "11\r\n", KestovaCode(Result::IspBusy),
         "CRIDEzer::EraseDevice - Wrong answer on Erase-Command", false},
        {'E', "", lpctest::kNoStatus, "CRIDEzer::EraseDevice - Wrong answer on Erase-Command",
         true},
        {'P', "no\r\n", lpctest::kNoStatus,
         "CRIDEzer::EraseDevice - Wrong answer on Prepare-Command", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        LpcBench bench;
        ASSERT_EQ(bench.Open(), 0);
        ASSERT_EQ(bench.Sync(), 0);
        ASSERT_EQ(bench.Identify(), 0);
        bench.model.ClearCommands();
        // Set up only now, after synchronising and identifying, so that it applies to the commands
        // of the erase.
        bench.model.AnswerCommandWith(c.letter, c.statusText);
        EXPECT_EQ(bench.Erase(), c.code);
        EXPECT_EQ(bench.rid.Erased(), 0);
        EXPECT_TRUE(bench.recorder.Has(1, c.line));
        EXPECT_EQ(bench.recorder.HasPrefix("CRIDEzer::GetAndReportErrorNumber - ErrorString: "),
                  c.errorString);
        // No second attempt.
        EXPECT_EQ(bench.model.Commands().back()[0], c.letter);
        // A refused prepare leaves one command, since the erase must not follow it; a refused
        // erase leaves two.
        EXPECT_EQ(bench.model.Commands().size(), c.letter == 'P' ? 1u : 2u);
    }
}

// The host believes the unlock answer, so synchronising and identifying both succeed, and the lock
// shows only when the erase is refused. The code has to name the lock rather than a general
// failure.
TEST(LpcEraseDevice, LockedBootLoader) {
    LpcBench bench;
    bench.model.AnswerCommandWith('U', "0\r\n");  // claims success, stays locked
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Sync(), 0);
    ASSERT_EQ(bench.Identify(), 0);
    EXPECT_EQ(bench.Erase(), KestovaCode(Result::IspCmdLocked));  // CMD_LOCKED
}

}  // namespace
