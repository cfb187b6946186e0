#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "atmel/AtmelTestBench.h"

namespace atmeltest {
namespace {

using Match = AtmelBootLoader::RecordMatch;

class ProgramDevice : public AtmelBench {
  protected:
    void SetUp() override { OpenPort(); }

    // The record types the model received, in order ("00" program, "04" display).
    std::vector<std::string> RecordKinds() const {
        std::vector<std::string> kinds;
        for (const std::string& record : model.Records()) {
            kinds.push_back(record.substr(7, 2));
        }
        return kinds;
    }
};

TEST_F(ProgramDevice, ThreeHundredBytesGoAsBlocksOf128And128And44) {
    const auto image = PatternImage(300);
    LoadImage(image);
    EXPECT_EQ(Program(), 0);

    const auto program = model.RecordsOfType(0x00);
    ASSERT_EQ(program.size(), 3u);
    EXPECT_EQ(program[0].substr(0, 9), ":80000000");
    EXPECT_EQ(program[1].substr(0, 9), ":80008000");
    EXPECT_EQ(program[2].substr(0, 9), ":2C010000");
    const std::vector<std::string> display = {":050000040000007F0078", ":05000004008000FF0078",
                                              ":050000040100012B00CA"};
    EXPECT_EQ(model.RecordsOfType(0x04), display);
    const std::vector<std::string> kinds = {"00", "04", "00", "04", "00", "04"};
    EXPECT_EQ(RecordKinds(), kinds);
    EXPECT_TRUE(FlashHolds(image));

    const std::vector<LogLine> expected = {
        {4, "CDIZOvod::ProgramDevice - Programming 0x0000012C bytes from 0x00000000"}};
    EXPECT_EQ(recorder.lines, expected);
}

TEST_F(ProgramDevice, TheHostSendsExactlyTheRecordsTheModelSaw) {
    LoadImage(PatternImage(300));
    Program();
    std::string sent;
    for (const std::string& record : model.Records()) {
        sent += record;
    }
    EXPECT_EQ(wire.HostBytes(), sent);
}

struct EngineCase {
    const char* name;
    std::function<void(AtmelBootLoader&)> arrange;
    std::int32_t expected;
    std::vector<std::string> kinds;  // record types received, in order
};

void PrintTo(const EngineCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineAnswers : public ProgramDevice, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(EngineAnswers, EndAsTheTargetAnswers) {
    const EngineCase& c = GetParam();
    const auto image = PatternImage(300);
    LoadImage(image);
    c.arrange(model);
    EXPECT_EQ(Program(), c.expected);
    EXPECT_EQ(RecordKinds(), c.kinds);
    if (c.expected == 0) {
        EXPECT_TRUE(FlashHolds(image));
    }
    // Failures are reported through the code only.
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(recorder.lines[0].level, 4);
}

using Kinds = std::vector<std::string>;

// Display lines 150 ms apart (1200 ms for a block of 128), and the first
// read-back differs in one byte.
void SlowReadBackThatDiffersOnce(AtmelBootLoader& m) {
    m.SetReadBackLineDelay(150);
    m.CorruptReadBack(1, 5);
}

const Kinds kNormalRun = {"00", "04", "00", "04", "00", "04"};

INSTANTIATE_TEST_SUITE_P(
    Faults, EngineAnswers,
    ::testing::Values(
        EngineCase{"Normal", [](AtmelBootLoader&) {}, 0, kNormalRun},
        EngineCase{"ProgramRejectedOnce",
                   [](AtmelBootLoader& m) { m.AnswerWith('X', 1, Match::OfType(0)); }, 0,
                   Kinds{"00", "00", "04", "00", "04", "00", "04"}},
        EngineCase{"ProgramRejectedTwice",
                   [](AtmelBootLoader& m) { m.AnswerWith('X', 2, Match::OfType(0)); },
                   MarivelCode(Result::ProgramFailed), Kinds{"00", "00"}},
        EngineCase{"ProgramEchoCut",
                   [](AtmelBootLoader& m) { m.EchoOnly(100, 1, Match::OfType(0)); }, 0,
                   Kinds{"00", "00", "04", "00", "04", "00", "04"}},
        EngineCase{"SecurityRefusesProgram", [](AtmelBootLoader& m) { m.SetSecurityByte(0xFE); },
                   MarivelCode(Result::SecurityBitSet), Kinds{"00"}},
        EngineCase{"ReadBackRefusedWithL",
                   [](AtmelBootLoader& m) { m.AnswerWith('L', 1, Match::OfType(4)); },
                   MarivelCode(Result::SecurityBitSet), Kinds{"00", "04"}},
        EngineCase{"ReadSecuredChip", [](AtmelBootLoader& m) { m.SetSecurityByte(0xFC); },
                   MarivelCode(Result::SecurityBitSet), Kinds{"00"}},
        EngineCase{"ReadBackRejectedOnce",
                   [](AtmelBootLoader& m) { m.AnswerWith('X', 1, Match::OfType(4)); }, 0,
                   Kinds{"00", "04", "04", "00", "04", "00", "04"}},
        EngineCase{"ReadBackRejectedTwice",
                   [](AtmelBootLoader& m) { m.AnswerWith('X', 2, Match::OfType(4)); },
                   MarivelCode(Result::VerifyFailed), Kinds{"00", "04", "04"}},
        // Read back again, never written again.
        EngineCase{"ReadBackDiffersOnce", [](AtmelBootLoader& m) { m.CorruptReadBack(1, 5); }, 0,
                   Kinds{"00", "04", "04", "00", "04", "00", "04"}},
        EngineCase{"ReadBackDiffersTwice", [](AtmelBootLoader& m) { m.CorruptReadBack(2, 127); },
                   MarivelCode(Result::VerifyFailed), Kinds{"00", "04", "04"}},
        // Lines 300 ms apart: the 2000 ms of the block run out in the first
        // attempt, the second sends its record and ends at once.
        EngineCase{"ReadBackTooSlow", [](AtmelBootLoader& m) { m.SetReadBackLineDelay(300); },
                   MarivelCode(Result::VerifyFailed), Kinds{"00", "04", "04"}},
        EngineCase{"ReadBackSlowButInTime", [](AtmelBootLoader& m) { m.SetReadBackLineDelay(150); },
                   0, kNormalRun},
        // 1200 ms for a read-back that differs: the second one has only the
        // 800 ms left of the block's 2000, not 2000 of its own.
        EngineCase{"SecondReadBackGetsWhatIsLeft", SlowReadBackThatDiffersOnce,
                   MarivelCode(Result::VerifyFailed), Kinds{"00", "04", "04"}}),
    CaseName());

TEST_F(ProgramDevice, ReadsInSmallPiecesAreJoinedIntoLines) {
    const auto image = PatternImage(300);
    LoadImage(image);
    wire.SetReadChunk(5);
    EXPECT_EQ(Program(), 0);
    EXPECT_TRUE(FlashHolds(image));
}

TEST_F(ProgramDevice, EveryRunOnAnErasedChipLeavesTheImageInFlash) {
    for (std::size_t size : {4u, 128u, 132u, 256u, 1024u, 4096u}) {
        std::int32_t erased = -1;
        dizovod.ispEraseDevice(&erased);
        ASSERT_EQ(erased, 0);
        auto image = PatternImage(size);
        image[size - 1] = static_cast<std::uint8_t>(size);
        LoadImage(image);
        EXPECT_EQ(Program(), 0) << size;
        EXPECT_TRUE(FlashHolds(image)) << size;
    }
}

// One data record of an Intel HEX file at a 16-bit address.
std::string DataRecord(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    char digits[16];
    unsigned sum = static_cast<unsigned>(bytes.size() + (address >> 8) + (address & 0xFF));
    std::snprintf(digits, sizeof digits, ":%02X%04X00", static_cast<unsigned>(bytes.size()),
                  static_cast<unsigned>(address));
    std::string text = digits;
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
        sum += byte;
    }
    std::snprintf(digits, sizeof digits, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return text + digits;
}

// An image that runs past FFFF is refused when loaded (529) but stays held.
// Programmed anyway, every block goes to the low 16 bits of its position: the
// one beyond FFFF is written at 0000, and its read-back, whose lines name
// 0000, lies below the block, so the run ends with 538.
TEST_F(ProgramDevice, AnImagePastFfffIsRefusedBeforeItsTailOverwritesItsStart) {
    const auto tail = PatternImage(32);
    OutText placement;
    std::int32_t loaded = -1;
    dizovod.ispParseHexFile(WriteFile(DataRecord(0xFFF0, tail) + ":00000001FF\r\n"), &placement,
                            &loaded);
    ASSERT_EQ(loaded, MarivelCode(Result::ImageTooLarge));
    ASSERT_EQ(dizovod.Image().Length, 0x10010u);

    EXPECT_EQ(Program(), MarivelCode(Result::ProgramFailed));
    EXPECT_TRUE(wire.HostBytes().empty());
}

// Nothing to program: nothing is sent and the run fails, and the line says
// whether no image is held or the one loaded is empty. A pending cancel
// still makes it 519, as it does for every run.
enum class Held { Never, Released, EmptyFile, OnlyAnEndRecord };

struct NothingCase {
    const char* name;
    Held held;
    const char* line;
};

void PrintTo(const NothingCase& c, std::ostream* os) {
    *os << c.name;
}

class NothingToProgram : public ProgramDevice, public ::testing::WithParamInterface<NothingCase> {
  protected:
    void LoadEmpty(const std::string& text) {
        OutText placement;
        std::int32_t result = -1;
        dizovod.ispParseHexFile(WriteFile(text), &placement, &result);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(dizovod.Image().Length, 0u);
    }
};

TEST_P(NothingToProgram, SendsNothingAndFailsOrIsCancelled) {
    const NothingCase& c = GetParam();
    switch (c.held) {
        case Held::Never:
            break;
        case Held::Released: {
            LoadImage(PatternImage(300));
            std::int32_t result = -1;
            dizovod.ispDeinit(&result);
            OpenPort();
            break;
        }
        case Held::EmptyFile:
            LoadEmpty("");
            break;
        case Held::OnlyAnEndRecord:
            LoadEmpty(":00000001FF\r\n");
            break;
    }
    recorder.lines.clear();
    EXPECT_EQ(Program(), MarivelCode(Result::ProgramFailed));
    ASSERT_EQ(recorder.lines.size(), 2u);
    EXPECT_EQ(recorder.lines[0].level, 4);
    EXPECT_EQ(recorder.lines[1], (LogLine{kLogError, c.line}));

    recorder.lines.clear();
    dizovod.ispAsyncCancel();
    EXPECT_EQ(Program(), MarivelCode(Result::Canceled));
    ASSERT_EQ(recorder.lines.size(), 1u);
    EXPECT_EQ(recorder.lines[0].level, 4);
    EXPECT_TRUE(wire.HostBytes().empty());
}

const char kNoImage[] = "CDIZOvod::ProgramDevice - No image loaded; nothing to program";
const char kEmptyImage[] = "CDIZOvod::ProgramDevice - The image is empty; nothing to program";

INSTANTIATE_TEST_SUITE_P(Images, NothingToProgram,
                         ::testing::Values(NothingCase{"NeverLoaded", Held::Never, kNoImage},
                                           NothingCase{"AfterDeinit", Held::Released, kNoImage},
                                           NothingCase{"EmptyFile", Held::EmptyFile, kEmptyImage},
                                           NothingCase{"OnlyAnEndRecord", Held::OnlyAnEndRecord,
                                                       kEmptyImage}),
                         CaseName());

TEST_F(ProgramDevice, APendingCancelEndsTheRunBeforeAnythingIsSent) {
    LoadImage(PatternImage(300));
    dizovod.ispAsyncCancel();
    EXPECT_EQ(Program(), MarivelCode(Result::Canceled));
    EXPECT_TRUE(wire.HostBytes().empty());
    // Still pending: programming does not clear it.
    EXPECT_EQ(Program(), MarivelCode(Result::Canceled));
    EXPECT_TRUE(wire.HostBytes().empty());
}

struct ProgressCase {
    const char* name;
    std::size_t size;
    std::uint32_t answerDelayMs;  // each block then takes twice this long
    std::vector<long> percents;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.name;
}

class Progress : public ProgramDevice, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(Progress, IsReportedAtMostEvery250Ms) {
    const ProgressCase& c = GetParam();
    auto sink = std::make_shared<RecordingSink>();
    dizovod.Advise(sink);
    const auto image = PatternImage(c.size);
    LoadImage(image);
    model.SetAnswerDelay(c.answerDelayMs);
    EXPECT_EQ(Program(), 0);
    EXPECT_EQ(sink->percents, c.percents);
    EXPECT_TRUE(FlashHolds(image));
}

INSTANTIATE_TEST_SUITE_P(Speeds, Progress,
                         ::testing::Values(ProgressCase{"FastRunReportsNothing", 1024, 0, {}},
                                           ProgressCase{"BlocksOf100Ms", 1024, 50, {37, 75}},
                                           ProgressCase{
                                               "BlocksOf200Ms", 1024, 100, {25, 50, 75, 100}},
                                           ProgressCase{"BlocksOf300Ms", 300, 150, {42, 85, 100}}),
                         CaseName());

TEST_F(ProgramDevice, ACancelFromTheReportAfterTheLastBlockGives519) {
    const auto image = PatternImage(300);
    LoadImage(image);
    model.SetAnswerDelay(150);  // 300 ms a block
    auto sink = std::make_shared<RecordingSink>();
    sink->onEvent = [&](long percent) {
        if (percent == 100) {
            dizovod.ispAsyncCancel();
        }
    };
    dizovod.Advise(sink);
    EXPECT_EQ(Program(), MarivelCode(Result::Canceled));
    EXPECT_EQ(model.RecordsOfType(0x00).size(), 3u);
    EXPECT_TRUE(FlashHolds(image));
}

TEST_F(ProgramDevice, ACancelFromAReportStopsBeforeTheNextBlock) {
    LoadImage(PatternImage(300));
    model.SetAnswerDelay(150);  // 300 ms a block
    auto sink = std::make_shared<RecordingSink>();
    sink->onEvent = [&](long) { dizovod.ispAsyncCancel(); };
    dizovod.Advise(sink);
    EXPECT_EQ(Program(), MarivelCode(Result::Canceled));
    EXPECT_EQ(sink->percents, std::vector<long>{42});
    EXPECT_EQ(model.RecordsOfType(0x00).size(), 1u);
}

// --- VerifyBlock on hand-written display replies -----------------------------

struct DisplayCase {
    const char* name;
    std::vector<std::string> replies;  // after the echo, one per display record
    std::int32_t expected;
    std::size_t records;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class DisplayLines : public ProgramDevice, public ::testing::WithParamInterface<DisplayCase> {};

// The image holds 00 01 02 ... so the lines are easy to write by hand.
TEST_P(DisplayLines, AreParsedWithinTheirBounds) {
    const DisplayCase& c = GetParam();
    std::vector<std::uint8_t> image(64);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i);
    }
    LoadImage(image);
    ScriptedTarget target(wire);
    target.replies = c.replies;
    EXPECT_EQ(dizovod.VerifyBlock(0x10, 20), c.expected);
    EXPECT_EQ(target.next, c.records);
}

const std::string kLine10 = "0010=101112131415161718191A1B1C1D1E1F\r\n";
const std::string kLine20 = "0020=2021222324252627\r\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, DisplayLines,
    ::testing::Values(
        DisplayCase{"TwoLines", {kLine10 + "0020=20212223\r\n"}, 0, 1},
        DisplayCase{
            "LowerCaseDigits", {"0010=101112131415161718191a1b1c1d1e1f\r\n" + kLine20}, 0, 1},
        DisplayCase{"EmptyLinesAreSkipped", {"\r\n" + kLine10 + "\r\n" + kLine20}, 0, 1},
        DisplayCase{"OnlySixteenBytesALine",
                    {"0010=101112131415161718191A1B1C1D1E1F99\r\n" + kLine20},
                    0,
                    1},
        DisplayCase{"LinesInAnyOrder", {kLine20 + kLine10}, 0, 1},
        DisplayCase{"DiffersThenMatches",
                    {"0010=101112131415161718191A1B1C1D1E00\r\n" + kLine20, kLine10 + kLine20},
                    0,
                    2},
        DisplayCase{"DiffersTwice",
                    {"0010=101112131415161718191A1B1C1D1E00\r\n" + kLine20,
                     "0010=101112131415161718191A1B1C1D1E1F\r\n0020=20FF2223\r\n"},
                    MarivelCode(Result::VerifyFailed),
                    2},
        DisplayCase{"AddressBelowTheBlock", {"000F=0F\r\n"}, MarivelCode(Result::VerifyFailed), 1},
        DisplayCase{"AddressOneTooFarAbove", {"009A=00\r\n"}, MarivelCode(Result::VerifyFailed), 1},
        DisplayCase{"AddressFarAbove", {"F000=00\r\n"}, MarivelCode(Result::VerifyFailed), 1},
        // 0x99 is 137 above the block: accepted, and its bytes, which lie
        // beyond the block and the comparison area, are dropped.
        DisplayCase{
            "BytesBeyondTheAreaAreDropped",
            {"0099=000102030405060708090A0B0C0D0E0F\r\n0098=01020304\r\n" + kLine10 + kLine20},
            0,
            1},
        // Bytes only count for the positions of their own addresses. Lines
        // that leave a position of the block unread never complete it: the
        // attempt waits out the 2000 ms, the second sends its record and
        // ends at once.
        DisplayCase{"BytesBeyondTheBlockReadNothingOfIt",
                    {"0099=000102030405060708090A0B0C0D0E0F\r\n0098=01020304\r\n", kLine10},
                    MarivelCode(Result::VerifyFailed),
                    2},
        DisplayCase{"OneLineRepeated",
                    {kLine10 + kLine10 + kLine10, kLine10 + kLine10 + kLine10},
                    MarivelCode(Result::VerifyFailed),
                    2},
        DisplayCase{"LineBeyondTheBlockEnd",
                    {kLine10 + "0024=24252627\r\n", kLine10 + "0024=24252627\r\n"},
                    MarivelCode(Result::VerifyFailed),
                    2},
        DisplayCase{"OverlappingLines", {kLine10 + "0018=18191A1B1C1D1E1F2021222324\r\n"}, 0, 1},
        DisplayCase{"ARepeatedLineThatDiffersIsReadAgain",
                    {kLine10 + "0010=00\r\n" + kLine20, kLine10 + kLine20},
                    0,
                    2},
        DisplayCase{"RejectedThenRead", {"X\r\n", kLine10 + kLine20}, 0, 2},
        // 382 characters without a line end fill the buffer: that attempt
        // ends there, and the next one reads the block.
        DisplayCase{"AFullBufferWithoutALineEndsTheAttempt",
                    {std::string(382, '0'), kLine10 + kLine20},
                    0,
                    2},
        DisplayCase{"Locked", {"L\r\n"}, MarivelCode(Result::SecurityBitSet), 1}),
    CaseName());

// A block of zeros compares equal to a comparison area that nothing filled:
// only a line for each position's own address reads that position back.
TEST_F(ProgramDevice, UnreadPositionsNeverPassAsZeros) {
    LoadImage(std::vector<std::uint8_t>(64, 0x00));
    const std::string zeros16 = "00000000000000000000000000000000";
    const std::vector<std::string> replies = {
        "0010=" + zeros16 + "\r\n0010=" + zeros16 + "\r\n",
        "0010=" + zeros16 + "\r\n0024=00000000\r\n",
        "0010=" + zeros16 + "\r\n0099=" + zeros16 + "\r\n",
        "0099=" + zeros16 + "\r\n0098=" + zeros16 + "\r\n0097=" + zeros16 + "\r\n"};
    for (const std::string& reply : replies) {
        wire.Purge();  // the echo of a record that was not read
        ScriptedTarget target(wire);
        target.replies = {reply, reply};
        EXPECT_EQ(dizovod.VerifyBlock(0x10, 20), MarivelCode(Result::VerifyFailed)) << reply;
        EXPECT_EQ(target.next, 2u) << reply;
    }
    wire.Purge();
    ScriptedTarget target(wire);
    target.replies = {"0010=" + zeros16 + "\r\n0020=00000000\r\n"};
    EXPECT_EQ(dizovod.VerifyBlock(0x10, 20), 0);
}

// The target repeats its first display line for every line of the block;
// the flash holds the zeros, but the target never showed 0010 to 007F.
TEST_F(ProgramDevice, ARepeatedDisplayLineIsNoReadBack) {
    LoadImage(std::vector<std::uint8_t>(128, 0x00));
    model.RepeatDisplayLine(2);
    EXPECT_EQ(Program(), MarivelCode(Result::VerifyFailed));
    EXPECT_EQ(RecordKinds(), (std::vector<std::string>{"00", "04", "04"}));
}

// --- genuine read-back in the layouts a display reply can arrive in --------

struct LayoutCase {
    std::string name;
    std::size_t readChunk;        // bytes a read hands out at most (0: all)
    std::uint32_t answerDelayMs;  // of every answer, the display lines included
    std::uint32_t lineDelayMs;    // above 200: the echo and every line are read on their own
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadBackLayouts : public ProgramDevice, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ReadBackLayouts, PassWhenTheFlashHoldsTheImage) {
    const LayoutCase& c = GetParam();
    const auto image = PatternImage(300);
    LoadImage(image);
    wire.SetReadChunk(c.readChunk);
    model.SetAnswerDelay(c.answerDelayMs);
    model.SetReadBackLineDelay(c.lineDelayMs);
    EXPECT_EQ(Program(), 0);
    EXPECT_EQ(RecordKinds(), kNormalRun);
    EXPECT_TRUE(FlashHolds(image));
}

std::vector<LayoutCase> Layouts() {
    // Chunks around the echo (21), a line (39) and two lines.
    const std::vector<std::size_t> chunks = {0,  1,  2,  3,  5,  7,  16, 20,
                                             21, 22, 23, 38, 39, 40, 64, 79};
    std::vector<LayoutCase> cases;
    for (std::size_t chunk : chunks) {
        for (std::uint32_t answer : {0u, 150u}) {
            for (std::uint32_t line : {0u, 205u}) {
                cases.push_back({"Chunk" + std::to_string(chunk) + "Answer" +
                                     std::to_string(answer) + "Line" + std::to_string(line),
                                 chunk, answer, line});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Model, ReadBackLayouts, ::testing::ValuesIn(Layouts()), CaseName());

// A target that echoes each write at once and then sends the pieces of its
// reply, each the given milliseconds after the one before.
class PacedTarget : public WireEndpoint {
  public:
    using Pieces = std::vector<std::pair<std::uint32_t, std::string>>;
    PacedTarget(VirtualWire& wire, Pieces pieces) : m_wire(wire), m_pieces(std::move(pieces)) {
        wire.Attach(this);
    }
    ~PacedTarget() override { m_wire.Attach(nullptr); }
    void OnHostBytes(const std::uint8_t* data, std::size_t size) override {
        m_wire.Emit(data, size);
        std::uint32_t due = 0;
        for (const auto& [delay, text] : m_pieces) {
            due += delay;
            m_wire.Emit(text, due);
        }
        ++writes;
    }
    int writes = 0;

  private:
    VirtualWire& m_wire;
    Pieces m_pieces;
};

struct PiecesCase {
    const char* name;
    PacedTarget::Pieces pieces;
};

void PrintTo(const PiecesCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadBackPieces : public ProgramDevice, public ::testing::WithParamInterface<PiecesCase> {};

// The image holds 00 01 02 ...; the block is 0010 to 0023. Every layout is
// read in one attempt, whatever a single read hands out.
TEST_P(ReadBackPieces, AreJoinedIntoTheBlock) {
    std::vector<std::uint8_t> image(64);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i);
    }
    LoadImage(image);
    for (std::size_t chunk : {0u, 1u, 3u, 22u}) {
        wire.Purge();
        wire.SetReadChunk(chunk);
        PacedTarget target(wire, GetParam().pieces);
        EXPECT_EQ(dizovod.VerifyBlock(0x10, 20), 0) << "chunk " << chunk;
        EXPECT_EQ(target.writes, 1) << "chunk " << chunk;
    }
}

const std::string kLine10Head = "0010=1011121314151617";
const std::string kLine10Tail = "18191A1B1C1D1E1F\r\n";

INSTANTIATE_TEST_SUITE_P(
    Replies, ReadBackPieces,
    ::testing::Values(
        PiecesCase{"WithTheEcho", {{0, kLine10 + kLine20}}},
        PiecesCase{"AfterTheEcho", {{250, kLine10 + kLine20}}},
        PiecesCase{"LinesApart", {{250, kLine10}, {250, kLine20}}},
        PiecesCase{"SplitInTheAddress", {{0, "00"}, {250, kLine10.substr(2) + kLine20}}},
        PiecesCase{"SplitAfterTheSeparator", {{0, "0010="}, {250, kLine10.substr(5) + kLine20}}},
        PiecesCase{"SplitInAByte",
                   {{0, kLine10Head + "1"}, {250, kLine10Tail.substr(1) + kLine20}}},
        PiecesCase{"SplitInTheData", {{0, kLine10Head}, {250, kLine10Tail + kLine20}}},
        PiecesCase{"SplitBetweenCrAndLf",
                   {{0, kLine10.substr(0, kLine10.size() - 1)}, {250, "\n" + kLine20}}},
        PiecesCase{"EmptyLinesAround", {{0, "\r\n\r\n" + kLine10 + "\r\n" + kLine20 + "\r\n"}}},
        PiecesCase{"LastLineFirst", {{0, kLine20}, {250, kLine10}}}),
    CaseName());

TEST_F(ProgramDevice, VerifyOfNoBytesSendsNothing) {
    LoadImage(PatternImage(8));
    EXPECT_EQ(dizovod.VerifyBlock(0, 0), 0);
    EXPECT_TRUE(wire.HostBytes().empty());
}

}  // namespace
}  // namespace atmeltest
