/*
 * Exercises CDIZOvod methods that need little or no talk with a target: version and error texts,
 * opening and closing the port, loading hex files, null arguments and the percentage events. The
 * AtmelBench fixture supplies the wire, clock, log recorder and device object. A call answers
 * twice: its return value says whether the call was accepted, and the result written through a
 * pointer says whether the operation worked. Where a result starts at -1, a 0 found later must
 * have been written by the call.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "atmel/AtmelTestBench.h"

namespace atmeltest {
namespace {

class MethodLayer : public AtmelBench {};

TEST_F(MethodLayer, GetVersionGivesTheFileVersionBeforeInitAndAfterDeinit) {
    OutText version;
    EXPECT_EQ(dizovod.GetVersion(&version), kSOk);
    EXPECT_EQ(version, "1.00.0004");
    std::int32_t result = -1;
    dizovod.ispInit(&result);
    dizovod.ispDeinit(&result);
    // Emptied so that the second comparison can't pass on the text of the first call.
    version.reset();
    EXPECT_EQ(dizovod.GetVersion(&version), kSOk);
    EXPECT_EQ(version, "1.00.0004");
}

struct TextCase {
    std::int32_t code;
    const char* text;
};

class ErrorTexts : public MethodLayer, public ::testing::WithParamInterface<TextCase> {};

// A code without an entry still returns kSOk and gives a placeholder text, as the case for 0
// shows.
TEST_P(ErrorTexts, ComeFromTheMarivelTable) {
    OutText text;
    EXPECT_EQ(dizovod.GetErrorText(GetParam().code, &text), kSOk);
    EXPECT_EQ(text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTexts,
    ::testing::Values(TextCase{519, "Operation canceled by user"},
                      TextCase{520, "Function not supported"},
                      TextCase{521, "Failed to open com port"},
                      TextCase{523, "Synchronize with target failed"},
                      TextCase{529, "Hex file to large for flash. Running out of sectors."},
                      TextCase{531, "Error security bit is set."},
                      TextCase{532, "Library function ispReadSpecialByte failed"},
                      TextCase{537, "Library function ispProgramDevice failed"},
                      TextCase{538, "Library function ispVerifyDevice failed"},
                      TextCase{541, "Set security Level 1 failed"}, TextCase{0, "_not_found_"}));

TEST_F(MethodLayer, OpenPortThatDoesNotExistGives521WithItsLogLine) {
    wire.FailOpenWith(ENOENT);
    std::int32_t result = -1;
    EXPECT_EQ(dizovod.ispOpenPort("COM9", 115200, &result), kSOk);
    EXPECT_EQ(result, MarivelCode(Result::OpenPortFailed));
    EXPECT_FALSE(dizovod.PortOpen());
    // The whole list is compared, so a second log line would fail the test as well. The number at
    // the end of the line is the error the wire was told to fail with.
    const std::vector<LogLine> expected = {
        {1, "CDIZOvod::OpenSerialPort - Can't open COM-Port COM9 ! - Error: " +
                std::to_string(ENOENT)}};
    EXPECT_EQ(recorder.lines, expected);
}

TEST_F(MethodLayer, OpenPortOpensAtTheBaudRate) {
    std::int32_t result = -1;
    dizovod.ispOpenPort("COM3", 57600, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(wire.OpenedName(), "COM3");
    EXPECT_EQ(wire.BaudRate(), 57600);
}

TEST_F(MethodLayer, ParseHexFileReportsThePlacement) {
    OutText placement;
    std::int32_t result = -1;
    dizovod.ispParseHexFile(WriteFile(hexrecords::ImageText(PatternImage(300))), &placement,
                            &result);
    EXPECT_EQ(result, 0);
    // 300 bytes from address 0 give a length of 0x12C, printed with eight digits.
    EXPECT_EQ(placement, "Offset: 0x00000000 Start: 0x00000000 Len: 0x0000012C");
}

TEST_F(MethodLayer, ParseHexFileOfAMissingFileStillReportsThePlacement) {
    OutText placement;
    std::int32_t result = -1;
    dizovod.ispParseHexFile(::testing::TempDir() + "no_such_file.hex", &placement, &result);
    EXPECT_EQ(result, MarivelCode(Result::HexFileOpenFailed));
    EXPECT_EQ(placement, "Offset: 0x00000000 Start: 0x00000000 Len: 0x00000000");
}

// An extended linear address ahead of the data places the image above the
// 64 kB the records can address: refused when loaded and when programmed.
TEST_F(MethodLayer, ImageAboveTheFlashIsRefusedWhenLoadedAndWhenProgrammed) {
    OpenPort();
    OutText placement;
    std::int32_t result = -1;
    // The first record, of type 04, sets the upper 16 address bits to 0001, so the four data bytes
    // at 0000 land at 0x00010000. The placement names that as the offset and keeps the start at 0.
    dizovod.ispParseHexFile(WriteFile(":020000040001F9\r\n:0400000001020304F2\r\n:00000001FF\r\n"),
                            &placement, &result);
    EXPECT_EQ(result, MarivelCode(Result::ImageTooLarge));
    EXPECT_EQ(placement, "Offset: 0x00010000 Start: 0x00000000 Len: 0x00000004");
    ASSERT_FALSE(recorder.lines.empty());
    EXPECT_EQ(
        recorder.lines.back(),
        (LogLine{1, "CDIZOvod::ParseHexFile - Image starts at 0x00010000, outside the flash"}));

    // Loading failed, yet programming is still tried: it must fail by itself before a byte goes
    // out on the wire.
    EXPECT_EQ(Program(), MarivelCode(Result::ProgramFailed));
    EXPECT_TRUE(wire.HostBytes().empty());
}

TEST_F(MethodLayer, DeinitClosesThePortAndReleasesTheBytesAndMayRepeat) {
    OpenPort();
    LoadImage(PatternImage(8));
    std::int32_t result = -1;
    EXPECT_EQ(dizovod.ispDeinit(&result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(wire.IsOpen());
    EXPECT_FALSE(dizovod.Image().HasData());
    // Deinit frees the bytes but leaves Length at 8, so HasData and not Length tells whether an
    // image is there. A repeated init sets Length to 0 as well.
    EXPECT_EQ(dizovod.Image().Length, 8u);
    result = -1;
    EXPECT_EQ(dizovod.ispDeinit(&result), kSOk);
    EXPECT_EQ(result, 0);
}

TEST_F(MethodLayer, RepeatedInitClosesThePortAndFreesTheImage) {
    OpenPort();
    LoadImage(PatternImage(8));
    // Leaves a cancel request standing, which the following init must clear.
    dizovod.ispAsyncCancel();
    std::int32_t result = -1;
    EXPECT_EQ(dizovod.ispInit(&result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(wire.IsOpen());
    EXPECT_FALSE(dizovod.Image().HasData());
    EXPECT_EQ(dizovod.Image().Length, 0u);
    EXPECT_EQ(dizovod.CancelRequested(), 0);
    // The port can be opened again: nothing was left behind.
    OpenPort();
}

TEST_F(MethodLayer, NullOutParametersAreRefused) {
    // A null out pointer shows in the return value as kEPointer. For ispParseHexFile each of the
    // two out parameters is tried as null with the other one valid, so one good pointer is not
    // enough.
    EXPECT_EQ(dizovod.ispInit(nullptr), kEPointer);
    EXPECT_EQ(dizovod.ispDeinit(nullptr), kEPointer);
    EXPECT_EQ(dizovod.GetErrorText(MarivelCode(Result::Canceled), nullptr), kEPointer);
    EXPECT_EQ(dizovod.GetVersion(nullptr), kEPointer);
    std::int32_t result = 0;
    OutText text;
    EXPECT_EQ(dizovod.ispParseHexFile("x.hex", nullptr, &result), kEPointer);
    EXPECT_EQ(dizovod.ispParseHexFile("x.hex", &text, nullptr), kEPointer);
    EXPECT_EQ(dizovod.ispOpenPort("COM1", 9600, nullptr), kEPointer);
    EXPECT_EQ(dizovod.ispSyncTarget(nullptr), kEPointer);
    EXPECT_EQ(dizovod.ispReadBootloaderVersion(nullptr, &result), kEPointer);
    EXPECT_EQ(dizovod.ispEraseDevice(nullptr), kEPointer);
    EXPECT_EQ(dizovod.ispBlankCheckDevice(&text, nullptr), kEPointer);
    EXPECT_EQ(dizovod.ispProgramDevice(nullptr), kEPointer);
    EXPECT_EQ(dizovod.ispEnterAppliMode(nullptr), kEPointer);
    EXPECT_TRUE(wire.HostBytes().empty());
}

TEST_F(MethodLayer, CompletionPercentChangedReachesEverySinkInSlotOrder) {
    std::vector<std::string> calls;
    auto first = std::make_shared<RecordingSink>();
    auto second = std::make_shared<RecordingSink>();
    first->onEvent = [&](long p) { calls.push_back("first " + std::to_string(p)); };
    second->onEvent = [&](long p) { calls.push_back("second " + std::to_string(p)); };
    // The cookie names the connection for Unadvise and is not 0. It works once: the second
    // Unadvise with it returns false.
    const std::uint32_t cookie = dizovod.Advise(first);
    EXPECT_NE(cookie, 0u);
    dizovod.Advise(second);

    EXPECT_EQ(dizovod._CompletionPercentChanged(42), kSOk);
    EXPECT_EQ(dizovod._CompletionPercentChanged(-7), kSOk);  // delivered unchanged
    EXPECT_TRUE(dizovod.Unadvise(cookie));
    EXPECT_FALSE(dizovod.Unadvise(cookie));
    dizovod._CompletionPercentChanged(100);

    // A percentage goes to the first sink and then to the second before the next one is sent;
    // after Unadvise only the second is left.
    const std::vector<std::string> expected = {"first 42", "second 42", "first -7", "second -7",
                                               "second 100"};
    EXPECT_EQ(calls, expected);
}

// Built without the fixture, because the device must be destroyed while the wire still lives and
// can be asked whether it is open; the inner scope does that.
TEST(CDIZOvodLifetime, DestructionClosesThePort) {
    VirtualClock clock;
    VirtualWire wire(clock);
    CFileLog log("ATM", [](const std::string&) { return std::unique_ptr<SettingsStore>(); });
    {
        CDIZOvod dizovod(log, wire, clock);
        std::int32_t result = -1;
        dizovod.ispOpenPort("COM1", 9600, &result);
        ASSERT_TRUE(wire.IsOpen());
    }
    EXPECT_FALSE(wire.IsOpen());
}

}  // namespace
}  // namespace atmeltest
