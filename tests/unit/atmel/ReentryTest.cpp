#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "atmel/AtmelTestBench.h"

namespace atmeltest {
namespace {

// Calls that a progress handler makes into the object while it programs.
class Reentry : public AtmelBench {
  protected:
    void SetUp() override {
        OpenPort();
        LoadImage(image);
        model.SetAnswerDelay(150);  // 300 ms a block: a report after each of the three
        dizovod.Advise(sink);
    }

    // Runs the engine with handler called from the first progress report.
    std::int32_t ProgramWith(std::function<void()> handler) {
        sink->onEvent = [this, handler, first = true](long) mutable {
            if (first) {
                first = false;
                handler();
            }
        };
        return Program();
    }

    std::string Sent() const {
        std::string sent;
        for (const std::string& record : model.Records()) {
            sent += record;
        }
        return sent;
    }

    std::vector<LogLine> Refusals() const {
        std::vector<LogLine> refusals;
        for (const LogLine& line : recorder.lines) {
            if (line.text.find(" - Refused: ") != std::string::npos) {
                refusals.push_back(line);
            }
        }
        return refusals;
    }

    const std::vector<std::uint8_t> image = PatternImage(300);
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

struct RefusedCase {
    const char* method;
    // Makes the call; returns plRes and, for a method with a string
    // out-parameter, what that came back as.
    std::function<std::int32_t(Reentry&, CDIZOvod&, std::optional<std::string>&)> call;
    std::int32_t code;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.method;
}

class RefusedDuringRun : public Reentry, public ::testing::WithParamInterface<RefusedCase> {
  public:
    std::string OtherImageFile() { return WriteFile(hexrecords::ImageText(PatternImage(64))); }
    std::string EmptyFile() { return WriteFile(""); }
};

TEST_P(RefusedDuringRun, ChangesNothingAndTheRunGoesOn) {
    const RefusedCase& c = GetParam();
    std::int32_t code = -1;
    std::optional<std::string> text = "untouched";
    EXPECT_EQ(ProgramWith([&] { code = c.call(*this, dizovod, text); }), 0);

    EXPECT_EQ(code, c.code);
    const std::vector<LogLine> refusals = {
        {kLogError,
         std::string("CDIZOvod::") + c.method + " - Refused: a programming run is in progress"}};
    EXPECT_EQ(Refusals(), refusals);
    // Nothing but the run's own records went out, nothing was purged.
    EXPECT_EQ(wire.HostBytes(), Sent());
    EXPECT_EQ(model.RecordsOfType(0x00).size(), 3u);
    EXPECT_EQ(wire.PurgeCount(), 0);
    EXPECT_TRUE(wire.IsOpen());
    EXPECT_EQ(wire.OpenedName(), "COM1");
    // The run worked on the image it started with, which is still held.
    EXPECT_TRUE(FlashHolds(image));
    ASSERT_TRUE(dizovod.Image().HasData());
    EXPECT_EQ(dizovod.Image().Length, image.size());
    EXPECT_EQ(dizovod.Image().ByteAt(1), image[1]);
    EXPECT_EQ(sink->percents, (std::vector<long>{42, 85, 100}));
    if (c.method == std::string("ispParseHexFile")) {
        EXPECT_EQ(text, "Offset: 0x00000000 Start: 0x00000000 Len: 0x0000012C");
    } else if (text.has_value()) {
        EXPECT_EQ(text, "untouched");
    }

    // The run is over: the same call is no longer refused.
    recorder.lines.clear();
    c.call(*this, dizovod, text);
    EXPECT_TRUE(Refusals().empty());
}

using Text = std::optional<std::string>;

std::int32_t WithText(const std::function<void(OutText*, std::int32_t*)>& call, Text& text) {
    OutText out = std::string("not null");
    std::int32_t result = -1;
    call(&out, &result);
    text = out;
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Methods, RefusedDuringRun,
    ::testing::Values(
        RefusedCase{"ispInit",
                    [](Reentry&, CDIZOvod& o, Text&) {
                        std::int32_t r = -1;
                        o.ispInit(&r);
                        return r;
                    },
                    MarivelCode(Result::AlreadyInitialized)},
        RefusedCase{"ispDeinit",
                    [](Reentry&, CDIZOvod& o, Text&) {
                        std::int32_t r = -1;
                        o.ispDeinit(&r);
                        return r;
                    },
                    MarivelCode(Result::NotSpecified)},
        // A different image: the run still writes its own.
        RefusedCase{"ispParseHexFile",
                    [](Reentry& bench, CDIZOvod& o, Text& text) {
                        const std::string file =
                            static_cast<RefusedDuringRun&>(bench).OtherImageFile();
                        return WithText(
                            [&](OutText* out, std::int32_t* r) { o.ispParseHexFile(file, out, r); },
                            text);
                    },
                    MarivelCode(Result::ParseHexFileFailed)},
        RefusedCase{"LoadBinaryFile",
                    [](Reentry& bench, CDIZOvod& o, Text&) {
                        return o.LoadBinaryFile(
                            static_cast<RefusedDuringRun&>(bench).OtherImageFile(), 0);
                    },
                    MarivelCode(Result::ParseHexFileFailed)},
        RefusedCase{"ispOpenPort",
                    [](Reentry&, CDIZOvod& o, Text&) {
                        std::int32_t r = -1;
                        o.ispOpenPort("COM7", 9600, &r);
                        return r;
                    },
                    MarivelCode(Result::OpenPortFailed)},
        RefusedCase{"ispSyncTarget",
                    [](Reentry&, CDIZOvod& o, Text&) {
                        std::int32_t r = -1;
                        o.ispSyncTarget(&r);
                        return r;
                    },
                    MarivelCode(Result::SyncFailed)},
        RefusedCase{"ispReadBootloaderVersion",
                    [](Reentry&, CDIZOvod& o, Text& text) {
                        return WithText(
                            [&](OutText* out, std::int32_t* r) {
                                o.ispReadBootloaderVersion(out, r);
                            },
                            text);
                    },
                    MarivelCode(Result::ReadSpecialByteFailed)},
        RefusedCase{"ispEraseDevice",
                    [](Reentry&, CDIZOvod& o, Text&) {
                        std::int32_t r = -1;
                        o.ispEraseDevice(&r);
                        return r;
                    },
                    MarivelCode(Result::EraseFailed)},
        RefusedCase{"ispBlankCheckDevice",
                    [](Reentry&, CDIZOvod& o, Text& text) {
                        return WithText(
                            [&](OutText* out, std::int32_t* r) { o.ispBlankCheckDevice(out, r); },
                            text);
                    },
                    MarivelCode(Result::BlankCheckFailed)},
        RefusedCase{"ispProgramDevice",
                    [](Reentry&, CDIZOvod& o, Text&) {
                        std::int32_t r = -1;
                        o.ispProgramDevice(&r);
                        return r;
                    },
                    MarivelCode(Result::ProgramFailed)},
        RefusedCase{"ispEnterAppliMode",
                    [](Reentry&, CDIZOvod& o, Text&) {
                        std::int32_t r = -1;
                        o.ispEnterAppliMode(&r);
                        return r;
                    },
                    MarivelCode(Result::EnterAppliModeFailed)}),
    [](const ::testing::TestParamInfo<RefusedCase>& param) { return param.param.method; });

// The string out-parameters of refused calls come back null.
TEST_F(Reentry, RefusedCallsHandBackNoText) {
    std::optional<std::string> version = "x";
    std::optional<std::string> blank = "x";
    EXPECT_EQ(
        ProgramWith([&] {
            WithText(
                [&](OutText* out, std::int32_t* r) { dizovod.ispReadBootloaderVersion(out, r); },
                version);
            WithText([&](OutText* out, std::int32_t* r) { dizovod.ispBlankCheckDevice(out, r); },
                     blank);
        }),
        0);
    EXPECT_EQ(version, std::nullopt);
    EXPECT_EQ(blank, std::nullopt);
}

// An empty file, loaded in the middle of a run, would leave the engine an
// image of no bytes to read from.
TEST_F(Reentry, AnEmptyFileFromAHandlerLeavesTheRunItsImage) {
    const std::string empty = WriteFile("");
    std::int32_t loaded = -1;
    EXPECT_EQ(ProgramWith([&] {
                  OutText placement;
                  dizovod.ispParseHexFile(empty, &placement, &loaded);
              }),
              0);
    EXPECT_EQ(loaded, MarivelCode(Result::ParseHexFileFailed));
    EXPECT_TRUE(FlashHolds(image));
    EXPECT_EQ(dizovod.Image().Length, image.size());
}

// A refused sync does not clear a cancel made just before it.
TEST_F(Reentry, ARefusedSyncLeavesACancelPending) {
    EXPECT_EQ(ProgramWith([&] {
                  dizovod.ispAsyncCancel();
                  std::int32_t result = -1;
                  dizovod.ispSyncTarget(&result);
              }),
              MarivelCode(Result::Canceled));
    EXPECT_EQ(dizovod.CancelRequested(), 1);
    EXPECT_EQ(model.RecordsOfType(0x00).size(), 1u);
}

TEST_F(Reentry, TextsVersionAndSinksStayAvailable) {
    OutText text;
    OutText version;
    bool disconnected = false;
    EXPECT_EQ(ProgramWith([&] {
                  dizovod.GetErrorText(MarivelCode(Result::VerifyFailed), &text);
                  dizovod.GetVersion(&version);
                  const std::uint32_t cookie = dizovod.Advise(std::make_shared<RecordingSink>());
                  disconnected = cookie != 0 && dizovod.Unadvise(cookie);
              }),
              0);
    EXPECT_EQ(text, "Library function ispVerifyDevice failed");
    EXPECT_EQ(version, "1.00.0004");
    EXPECT_TRUE(disconnected);
    EXPECT_TRUE(Refusals().empty());
}

// However a run ends, the calls are accepted again afterwards.
TEST_F(Reentry, AFailedRunEndsTheRefusals) {
    model.AnswerWith('X', 2, AtmelBootLoader::RecordMatch::OfType(0x00));
    EXPECT_EQ(Program(), MarivelCode(Result::ProgramFailed));
    std::int32_t result = -1;
    dizovod.ispSyncTarget(&result);
    EXPECT_EQ(result, 0);
    OutText placement;
    dizovod.ispParseHexFile(WriteFile(hexrecords::ImageText(PatternImage(64))), &placement,
                            &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dizovod.Image().Length, 64u);
    EXPECT_TRUE(Refusals().empty());
}

}  // namespace
}  // namespace atmeltest
