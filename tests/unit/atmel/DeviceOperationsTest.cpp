/*
 * Tests the CDIZOvod operations that talk to the chip: reading special bytes and the version,
 * erasing, blank checking and starting the application. An operation sends a hex record, the
 * target echoes it, and what stands right after the echo decides between success, another try and
 * failure. The AtmelBootLoader model usually answers, and the tests compare the records it
 * received; ScriptedTarget takes its place on the wire where the exact reply text matters. A
 * record is sent at most three times, so the record counts show which answers are retried.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "atmel/AtmelTestBench.h"

namespace atmeltest {
namespace {

using Match = AtmelBootLoader::RecordMatch;

// Expected records as literal text, the same strings that the BuildRecord tests expect. They end
// with the checksum and have no line end, which the byte counts on the wire further down rely on.
const char kErase[] = ":0100000307F5";
const char kBlankCheck[] = ":0500000400007FFF0178";
const char kDisableJumpBit[] = ":030000030A0401EB";
const char kSecurityLevel1[] = ":020000030500F6";
const char kStartApplication[] = ":020000030300F8";
const char kReadVersion[] = ":020000050F00EA";
const char kReadSecurity[] = ":020000050700F2";
const char kReadJumpBit[] = ":020000050B00EE";

class DeviceOperations : public AtmelBench {
  protected:
    // A fatal failure here keeps the test body from running. OpenPort also empties the recorded
    // log, so a test sees only its own lines.
    void SetUp() override { OpenPort(); }
};

// --- ReadSpecialByte and ReadBootloaderVersion ------------------------------

struct VersionCase {
    std::uint8_t versionByte;
    const char* text;
};

class BootloaderVersion : public DeviceOperations,
                          public ::testing::WithParamInterface<VersionCase> {};

// The text is "1." followed by the high nibble, a dot and the low nibble, each as its offset from
// the character 0: 0x25 gives 1.2.5. There is no step to letters above 9, so nibble A gives a
// colon and nibble F a question mark.
TEST_P(BootloaderVersion, IsFormedFromTheNibblesOfTheVersionByte) {
    model.SetVersionByte(GetParam().versionByte);
    OutText text;
    std::int32_t result = -1;
    EXPECT_EQ(dizovod.ispReadBootloaderVersion(&text, &result), kSOk);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(model.Records(), std::vector<std::string>{kReadVersion});
    EXPECT_TRUE(recorder.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Bytes, BootloaderVersion,
                         ::testing::Values(VersionCase{0x25, "1.2.5"}, VersionCase{0x1A, "1.1.:"},
                                           VersionCase{0x00, "1.0.0"}, VersionCase{0xFF, "1.?.?"}));

struct VersionFailure {
    const char* name;
    char answer;  // answer to the read records, 0: silence
    int times;
    std::int32_t expected;
    std::size_t records;
};

void PrintTo(const VersionFailure& c, std::ostream* os) {
    *os << c.name;
}

class BootloaderVersionFailure : public DeviceOperations,
                                 public ::testing::WithParamInterface<VersionFailure> {};

TEST_P(BootloaderVersionFailure, GivesItsCodeAndANullText) {
    const VersionFailure& c = GetParam();
    if (c.answer == 0) {
        model.SetSilent(true);
    } else {
        model.AnswerWith(c.answer, c.times);
    }
    // Filled beforehand, so a failure has to clear the text and can't just leave it alone.
    OutText text = std::string("stale");
    std::int32_t result = -1;
    dizovod.ispReadBootloaderVersion(&text, &result);
    EXPECT_EQ(result, c.expected);
    if (c.expected == 0) {
        EXPECT_EQ(text, "1.2.5");
    } else {
        EXPECT_FALSE(text.has_value());
    }
    // The record has 15 characters, so three tries put 45 bytes on the wire.
    EXPECT_EQ(wire.HostBytes().size(), c.records * std::string(kReadVersion).size());
}

// P ends the read on the first try, while X and silence use up three tries. A good third answer
// still counts.
INSTANTIATE_TEST_SUITE_P(
    Answers, BootloaderVersionFailure,
    ::testing::Values(
        VersionFailure{"Security", 'P', 1, MarivelCode(Result::SecurityBitSet), 1},
        VersionFailure{"RejectedThrice", 'X', 3, MarivelCode(Result::ReadSpecialByteFailed), 3},
        VersionFailure{"RejectedTwiceThenRead", 'X', 2, 0, 3},
        VersionFailure{"Silence", 0, 0, MarivelCode(Result::ReadSpecialByteFailed), 3}),
    CaseName());

struct ReplyCase {
    const char* name;
    std::vector<std::string> replies;  // after the echo, one per record
    std::int32_t expected;
    std::vector<std::uint8_t> bytes;
    std::size_t records;
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class SpecialByteReplies : public DeviceOperations,
                           public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SpecialByteReplies, AreValidOnlyWithADotBeforeTheLineEnd) {
    const ReplyCase& c = GetParam();
    ScriptedTarget target(wire);
    target.replies = c.replies;
    std::uint8_t bytes[10] = {};
    // Goes in as the room in bytes and comes back as the number of bytes stored, which is 0 after
    // a failure.
    std::uint8_t count = 10;
    EXPECT_EQ(dizovod.ReadSpecialByte(0, bytes, count), c.expected);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + count), c.bytes);
    EXPECT_EQ(target.next, c.records);
}

// Twelve bytes in AtMostTheRoomGiven fill the ten places offered, and the rest is dropped without
// an error. In NoLineEndIsTriedAgain the dot is there each time, but only the third reply has both
// CR and LF behind it.
INSTANTIATE_TEST_SUITE_P(
    Replies, SpecialByteReplies,
    ::testing::Values(
        ReplyCase{"OneByte", {"25.\r\n"}, 0, {0x25}, 1},
        ReplyCase{"LowerCaseDigits", {"fe.\r\n"}, 0, {0xFE}, 1},
        ReplyCase{"SeveralBytes", {"0102A0.\r\n"}, 0, {0x01, 0x02, 0xA0}, 1},
        ReplyCase{"DotAloneHoldsNoByte", {".\r\n"}, 0, {}, 1},
        ReplyCase{"NoDotIsTriedAgain",
                  {"25\r\n", "25\r\n", "25\r\n"},
                  MarivelCode(Result::ReadSpecialByteFailed),
                  {},
                  3},
        ReplyCase{"NoLineEndIsTriedAgain", {"25.", "25.\n", "25.\r\n"}, 0, {0x25}, 3},
        ReplyCase{"AtMostTheRoomGiven",
                  {"0102030405060708090A0B0C.\r\n"},
                  0,
                  {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                  1},
        ReplyCase{"SecurityStopsAtOnce", {"P\r\n"}, MarivelCode(Result::SecurityBitSet), {}, 1}),
    CaseName());

// Replies whose echo came short or not at all: the answer position then
// falls elsewhere in the reply, and only what stands there and after it counts.
class ShortEchoReplies : public DeviceOperations,
                         public ::testing::WithParamInterface<ReplyCase> {};

// The answer position follows from the length of the record sent, 15 characters, and not from what
// came back. In DotAtTheAnswerPosition the digits 25 stand at indexes 13 and 14, before it, so no
// byte is read. In NoEchoAtAll the reply has 5 characters and doesn't reach it.
TEST_P(ShortEchoReplies, AreJudgedFromTheAnswerPosition) {
    const ReplyCase& c = GetParam();
    ScriptedTarget target(wire);
    target.echo = false;
    target.replies = c.replies;
    std::uint8_t bytes[10] = {};
    std::uint8_t count = 10;
    EXPECT_EQ(dizovod.ReadSpecialByte(0, bytes, count), c.expected);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + count), c.bytes);
    EXPECT_EQ(target.next, c.records);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ShortEchoReplies,
    ::testing::Values(
        // One echo character missing: the "." just before the CR LF at the
        // answer position makes the reply valid, with no byte after it.
        ReplyCase{"DotJustBeforeTheAnswerPosition", {":020000050F00E.\r\n"}, 0, {}, 1},
        ReplyCase{"DotAtTheAnswerPosition", {":020000050F0025.\r\n"}, 0, {}, 1},
        ReplyCase{"FullEcho", {":020000050F00EA25.\r\n"}, 0, {0x25}, 1},
        ReplyCase{"NoEchoAtAll",
                  {"25.\r\n", "25.\r\n", "25.\r\n"},
                  MarivelCode(Result::ReadSpecialByteFailed),
                  {},
                  3}),
    CaseName());

// A valid reply without any data byte names no version: 532, not a guess.
TEST_F(DeviceOperations, VersionReplyWithoutADataByteGives532) {
    ScriptedTarget target(wire);
    target.replies = {".\r\n"};
    OutText text;
    std::int32_t result = -1;
    // The same reply gives 0 from ReadSpecialByte in DotAloneHoldsNoByte, so it is the version
    // read that turns an empty result into a failure.
    dizovod.ispReadBootloaderVersion(&text, &result);
    EXPECT_EQ(result, MarivelCode(Result::ReadSpecialByteFailed));
    EXPECT_FALSE(text.has_value());
}

struct KindCase {
    int kind;
    const char* record;
    std::uint8_t value;
};

class SpecialByteKinds : public DeviceOperations, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SpecialByteKinds, SendTheirReadRecord) {
    // Three different values, so that an answer to the wrong record would show in the byte read.
    model.SetVersionByte(0x31);
    model.SetSecurityByte(0xFE);
    model.SetJumpBitByte(0x9F);
    std::uint8_t bytes[10] = {};
    std::uint8_t count = 10;
    EXPECT_EQ(dizovod.ReadSpecialByte(GetParam().kind, bytes, count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(bytes[0], GetParam().value);
    EXPECT_EQ(model.Records(), std::vector<std::string>{GetParam().record});
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialByteKinds,
                         ::testing::Values(KindCase{0, kReadVersion, 0x31},
                                           KindCase{2, kReadSecurity, 0xFE},
                                           KindCase{4, kReadJumpBit, 0x9F}));

TEST_F(DeviceOperations, OtherKindsAreNotSupportedAndSendNothing) {
    for (int kind : {1, 3, 5, -1}) {
        std::uint8_t bytes[10] = {};
        std::uint8_t count = 10;
        EXPECT_EQ(dizovod.ReadSpecialByte(kind, bytes, count), MarivelCode(Result::NotSupported))
            << kind;
        // The count is set to 0 although nothing was read, so a caller that looks at it finds no
        // bytes.
        EXPECT_EQ(count, 0);
    }
    EXPECT_TRUE(wire.HostBytes().empty());
}

// --- EraseDevice ------------------------------------------------------------

struct EraseCase {
    const char* name;
    char answer;  // 0: a partial echo instead
    int times;
    std::int32_t expected;
    std::size_t records;
    bool erased;  // the model carried an erase out
};

void PrintTo(const EraseCase& c, std::ostream* os) {
    *os << c.name;
}

class Erase : public DeviceOperations, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(Erase, AcceptsOnlyADot) {
    const EraseCase& c = GetParam();
    // A programmed byte as a marker: it reads 0xFF afterwards if the model carried an erase out
    // and 0x00 if not.
    model.Flash()[0x1234] = 0x00;
    if (c.answer == 0) {
        // Only 10 of the record's 13 characters come back, so the answer position lies beyond the
        // reply.
        model.EchoOnly(10, c.times);
    } else {
        model.AnswerWith(c.answer, c.times);
    }
    std::int32_t result = -1;
    dizovod.ispEraseDevice(&result);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(model.Records(), std::vector<std::string>(c.records, kErase));
    EXPECT_EQ(model.Flash()[0x1234], c.erased ? 0xFF : 0x00);
}

// P is retried like X here and ends as EraseFailed, unlike in the special byte reads, where it
// stops at once. PartialEchoThrice fails although the flash was erased: the code tells what the
// host heard, not what the chip did.
INSTANTIATE_TEST_SUITE_P(
    Answers, Erase,
    ::testing::Values(
        EraseCase{"Done", '.', 0, 0, 1, true},
        EraseCase{"SecurityThriceIs533", 'P', 3, MarivelCode(Result::EraseFailed), 3, false},
        EraseCase{"RejectedOnceThenDone", 'X', 1, 0, 2, true},
        EraseCase{"RejectedThrice", 'X', 3, MarivelCode(Result::EraseFailed), 3, false},
        // A cut echo leaves the zero of the buffer at the answer position.
        EraseCase{"PartialEchoThenDone", 0, 1, 0, 2, true},
        EraseCase{"PartialEchoThrice", 0, 3, MarivelCode(Result::EraseFailed), 3, true}),
    CaseName());

TEST_F(DeviceOperations, EraseWaitsLongForTheDot) {
    model.SetAnswerDelay(5000);
    std::int32_t result = -1;
    dizovod.ispEraseDevice(&result);
    EXPECT_EQ(result, 0);
    // One record means that the wait did not run out and start a second try.
    EXPECT_EQ(model.Records().size(), 1u);
}

// --- BlankCheckDevice -------------------------------------------------------

TEST_F(DeviceOperations, BlankCheckOfABlankDeviceGivesNoText) {
    OutText text;
    std::int32_t result = -1;
    dizovod.ispBlankCheckDevice(&text, &result);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(model.Records(), std::vector<std::string>{kBlankCheck});
}

TEST_F(DeviceOperations, BlankCheckRejectedOnceThenDoneGivesNoText) {
    model.AnswerWith('X', 1);
    OutText text;
    std::int32_t result = -1;
    dizovod.ispBlankCheckDevice(&text, &result);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(model.Records().size(), 2u);
}

TEST_F(DeviceOperations, BlankCheckRefusedThriceGives534WithoutText) {
    // Both answers draw on the same three tries: two P and one X end the operation, and P does not
    // give the security code here.
    model.AnswerWith('P', 2);
    model.AnswerWith('X', 1);
    OutText text;
    std::int32_t result = -1;
    dizovod.ispBlankCheckDevice(&text, &result);
    EXPECT_EQ(result, MarivelCode(Result::BlankCheckFailed));
    EXPECT_FALSE(text.has_value());
    EXPECT_EQ(model.Records().size(), 3u);
}

// Silence leaves the zero of the cleared buffer at the answer position,
// which is neither ".", "X" nor "P": reported at once, with nothing after "at 0x".
TEST_F(DeviceOperations, BlankCheckWithoutAnAnswerGives534AtOnce) {
    model.SetSilent(true);
    OutText text;
    std::int32_t result = -1;
    dizovod.ispBlankCheckDevice(&text, &result);
    EXPECT_EQ(result, MarivelCode(Result::BlankCheckFailed));
    EXPECT_EQ(text, "at 0x");
    // One record on the wire: silence is not retried here, unlike in the version read.
    EXPECT_EQ(wire.HostBytes(), kBlankCheck);
}

TEST_F(DeviceOperations, BlankCheckHandsOnTheFirstNonBlankAddressWithItsLineEnd) {
    // Two programmed bytes, of which the lower address is reported. The CR LF of the reply stays
    // in the text.
    model.Flash()[0x0123] = 0x00;
    model.Flash()[0x4000] = 0x00;
    OutText text;
    std::int32_t result = -1;
    dizovod.ispBlankCheckDevice(&text, &result);
    EXPECT_EQ(result, MarivelCode(Result::BlankCheckFailed));
    EXPECT_EQ(text, "at 0x0123\r\n");
    EXPECT_EQ(model.Records().size(), 1u);  // no further attempt
}

// --- EnterAppliMode ---------------------------------------------------------

struct AppliCase {
    const char* name;
    // Prepares the model before the run, for example by forcing the answer to the one record that
    // Match picks out.
    std::function<void(AtmelBootLoader&)> arrange;
    std::int32_t expected;
    std::vector<std::string> records;
    bool started;
};

void PrintTo(const AppliCase& c, std::ostream* os) {
    *os << c.name;
}

class EnterAppliMode : public DeviceOperations, public ::testing::WithParamInterface<AppliCase> {};

TEST_P(EnterAppliMode, RunsItsStepsInOrder) {
    const AppliCase& c = GetParam();
    c.arrange(model);
    std::int32_t result = -1;
    EXPECT_EQ(dizovod.ispEnterAppliMode(&result), kSOk);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(model.Records(), c.records);
    EXPECT_EQ(model.ApplicationStarted(), c.started);
}

// The jump bit and the security level are each written and then read back before the next step.
// The jump bit has to come first, since a secured chip refuses to change it, as
// SecuredChipRefusesStep1 shows. The start comes last because the boot loader then gives way to
// the application.
const std::vector<std::string> kAllSteps = {kDisableJumpBit, kReadJumpBit, kSecurityLevel1,
                                            kReadSecurity, kStartApplication};

// A forced dot claims success without carrying the record out, so in JumpBitStillClear and
// SecurityStillFf it is the read back that finds the setting unchanged. A forced X comes three
// times, to use up the tries of a step. StartEchoCut returns 14 of the 15 echo characters: the
// application has started, but the operation reports a failure and does not send the record again.
INSTANTIATE_TEST_SUITE_P(
    Paths, EnterAppliMode,
    ::testing::Values(
        AppliCase{"Success", [](AtmelBootLoader&) {}, 0, kAllSteps, true},
        AppliCase{"SecuredChipRefusesStep1",
                  [](AtmelBootLoader& m) { m.SetSecurityByte(0xFE); },
                  MarivelCode(Result::SecurityBitSet),
                  {kDisableJumpBit},
                  false},
        AppliCase{"JumpBitRejectedThrice",
                  [](AtmelBootLoader& m) { m.AnswerWith('X', 3, Match::Exactly(kDisableJumpBit)); },
                  MarivelCode(Result::DisableJumpBitFailed),
                  {kDisableJumpBit, kDisableJumpBit, kDisableJumpBit},
                  false},
        AppliCase{"JumpBitStillClear",
                  [](AtmelBootLoader& m) { m.AnswerWith('.', 1, Match::Exactly(kDisableJumpBit)); },
                  MarivelCode(Result::DisableJumpBitFailed),
                  {kDisableJumpBit, kReadJumpBit},
                  false},
        AppliCase{"JumpBitReadRefused",
                  [](AtmelBootLoader& m) { m.AnswerWith('P', 1, Match::Exactly(kReadJumpBit)); },
                  MarivelCode(Result::SecurityBitSet),
                  {kDisableJumpBit, kReadJumpBit},
                  false},
        AppliCase{"JumpBitReadFails",
                  [](AtmelBootLoader& m) { m.AnswerWith('X', 3, Match::Exactly(kReadJumpBit)); },
                  MarivelCode(Result::ReadSpecialByteFailed),
                  {kDisableJumpBit, kReadJumpBit, kReadJumpBit, kReadJumpBit},
                  false},
        AppliCase{
            "SecurityRejectedThrice",
            [](AtmelBootLoader& m) { m.AnswerWith('X', 3, Match::Exactly(kSecurityLevel1)); },
            MarivelCode(Result::SecurityLevel1Failed),
            {kDisableJumpBit, kReadJumpBit, kSecurityLevel1, kSecurityLevel1, kSecurityLevel1},
            false},
        AppliCase{"SecurityStillFf",
                  [](AtmelBootLoader& m) { m.AnswerWith('.', 1, Match::Exactly(kSecurityLevel1)); },
                  MarivelCode(Result::SecurityLevel1Failed),
                  {kDisableJumpBit, kReadJumpBit, kSecurityLevel1, kReadSecurity},
                  false},
        AppliCase{"StartEchoCut",
                  [](AtmelBootLoader& m) { m.EchoOnly(14, 1, Match::Exactly(kStartApplication)); },
                  MarivelCode(Result::EnterAppliModeFailed), kAllSteps, true}),
    CaseName());

TEST_F(DeviceOperations, EnterAppliModeLeavesTheChipLockedWithTheJumpBitSet) {
    std::int32_t result = -1;
    dizovod.ispEnterAppliMode(&result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(model.SecurityByte(), 0xFE);
    // Bit 6 is the one that makes a plain reset start the application; while it is clear, the chip
    // comes back to its boot loader.
    EXPECT_EQ(model.JumpBitByte() & 0x40, 0x40);
}

TEST_F(DeviceOperations, StartSucceedsOnTheEchoWhateverFollows) {
    ScriptedTarget target(wire);
    // One reply per step: FF has bit 6 set and passes the jump bit check, FE differs from FF and
    // passes the security check, and garbage follows the start record. The start is judged by the
    // echo alone, which ScriptedTarget sends ahead of each reply.
    target.replies = {".\r\n", "FF.\r\n", ".\r\n", "FE.\r\n", "?garbage"};
    std::int32_t result = -1;
    dizovod.ispEnterAppliMode(&result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(target.next, 5u);
}

}  // namespace
}  // namespace atmeltest
