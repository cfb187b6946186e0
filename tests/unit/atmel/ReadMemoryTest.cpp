#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "atmel/AtmelTestBench.h"
#include "atmel/BuildRecord.h"

namespace {

using atmeltest::AtmelBench;
using atmeltest::PatternImage;
using atmeltest::RecordingSink;

constexpr ResultCode kVerifyFailed = MarivelCode(Result::VerifyFailed);
constexpr ResultCode kNotSpecified = MarivelCode(Result::NotSpecified);
constexpr ResultCode kSecurity = MarivelCode(Result::SecurityBitSet);

// The display record of [first, last].
std::string Display(std::uint32_t first, std::uint32_t last) {
    const std::uint8_t data[5] = {
        static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first),
        static_cast<std::uint8_t>(last >> 8), static_cast<std::uint8_t>(last), 0x00};
    return *BuildRecord(0x04, 5, data);
}

class AtmelReadMemory : public AtmelBench {
  protected:
    void SetUp() override {
        OpenPort();
        for (std::size_t i = 0; i < model.Flash().size(); ++i) {
            model.Flash()[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));
        }
        model.ClearRecords();
    }
    std::vector<std::uint8_t> FlashAt(std::uint32_t address, std::uint32_t count) {
        return {model.Flash().begin() + address, model.Flash().begin() + address + count};
    }
    std::shared_ptr<RecordingSink> Sink() {
        auto sink = std::make_shared<RecordingSink>();
        dizovod.Advise(sink);
        return sink;
    }
};

TEST_F(AtmelReadMemory, ReadsRangesBlockByBlock) {
    struct Case {
        std::uint32_t address;
        std::uint32_t count;
        std::vector<std::string> displays;
    };
    const Case cases[] = {
        {0, 1, {Display(0, 0)}},
        {0x11, 128, {Display(0x11, 0x90)}},
        {0x100, 300, {Display(0x100, 0x17F), Display(0x180, 0x1FF), Display(0x200, 0x22B)}},
        {0xFFF0, 16, {Display(0xFFF0, 0xFFFF)}},
    };
    for (const Case& c : cases) {
        model.ClearRecords();
        std::vector<std::uint8_t> data = {1, 2};
        ASSERT_EQ(dizovod.ReadMemory(c.address, c.count, data), 0) << c.address;
        EXPECT_EQ(data, FlashAt(c.address, c.count)) << c.address;
        EXPECT_EQ(model.Records(), c.displays) << c.address;
    }
}

TEST_F(AtmelReadMemory, TheWholeFlash) {
    std::vector<std::uint8_t> data;
    ASSERT_EQ(dizovod.ReadMemory(0, CDIZOvod::kFlashSize, data), 0);
    EXPECT_EQ(data, FlashAt(0, CDIZOvod::kFlashSize));
    EXPECT_EQ(dizovod.FlashSize(), 0x10000u);
}

TEST_F(AtmelReadMemory, FailuresAndRefusals) {
    struct Case {
        const char* name;
        std::function<void(AtmelBootLoader&)> arrange;
        std::uint32_t address;
        std::uint32_t count;
        ResultCode code;
        std::size_t displays;  // records sent (answered or not)
    };
    const Case cases[] = {
        {"beyond the flash", [](AtmelBootLoader&) {}, 0xFFF0, 17, kNotSpecified, 0},
        {"read protected", [](AtmelBootLoader& m) { m.SetSecurityByte(0xFC); }, 0, 16, kSecurity,
         1},
        {"X twice", [](AtmelBootLoader& m) { m.AnswerWith('X', 2); }, 0, 16, kVerifyFailed, 2},
        {"X once", [](AtmelBootLoader& m) { m.AnswerWith('X', 1); }, 0, 16, 0, 2},
        {"silent", [](AtmelBootLoader& m) { m.SetSilent(true); }, 0, 16, kVerifyFailed, 2},
    };
    for (const Case& c : cases) {
        wire.ClearHostBytes();
        model.SetSilent(false);
        model.SetSecurityByte(0xFF);
        c.arrange(model);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(dizovod.ReadMemory(c.address, c.count, data), c.code) << c.name;
        EXPECT_EQ(data.empty(), c.code != 0) << c.name;
        const std::string sent = wire.HostBytes();
        std::size_t displays = 0;
        for (std::size_t at = sent.find(':'); at != std::string::npos;
             at = sent.find(':', at + 1)) {
            ++displays;
        }
        EXPECT_EQ(displays, c.displays) << c.name;
    }
}

TEST_F(AtmelReadMemory, ProgressAndCancel) {
    auto sink = Sink();
    std::vector<std::uint8_t> data;
    ASSERT_EQ(dizovod.ReadMemory(0, 1280, data), 0);
    EXPECT_EQ(sink->percents, (std::vector<long>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

    sink->onEvent = [&](long percent) {
        if (percent == 30) {
            dizovod.ispAsyncCancel();
        }
    };
    model.ClearRecords();
    EXPECT_EQ(dizovod.ReadMemory(0, 1280, data), MarivelCode(Result::Canceled));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(model.Records().size(), 3u);
}

// A progress handler of a read cannot start another read, verify, program
// or close the port; the read goes on to its end.
TEST_F(AtmelReadMemory, CallsFromAProgressHandlerAreRefused) {
    LoadImage(PatternImage(300));
    auto sink = Sink();
    std::vector<ResultCode> answers;
    sink->onEvent = [&](long percent) {
        if (percent == 50) {
            std::vector<std::uint8_t> inner;
            answers.push_back(dizovod.ReadMemory(0, 8, inner));
            std::optional<CDIZOvod::VerifyMismatch> mismatch;
            answers.push_back(dizovod.Verify(mismatch));
            std::int32_t res = -1;
            dizovod.ispProgramDevice(&res);
            answers.push_back(res);
            dizovod.ispDeinit(&res);
            answers.push_back(res);
        }
    };
    std::vector<std::uint8_t> data;
    ASSERT_EQ(dizovod.ReadMemory(0, 256, data), 0);
    EXPECT_EQ(data, FlashAt(0, 256));
    EXPECT_EQ(answers,
              (std::vector<ResultCode>{kNotSpecified, kVerifyFailed,
                                       MarivelCode(Result::ProgramFailed), kNotSpecified}));
    EXPECT_TRUE(dizovod.PortOpen());
}

class AtmelVerify : public AtmelBench {
  protected:
    void SetUp() override {
        OpenPort();
        image = PatternImage(1000);
        LoadImage(image);
        ASSERT_EQ(Program(), 0);
        model.ClearRecords();
    }
    std::vector<std::uint8_t> image;
};

TEST_F(AtmelVerify, AProgrammedImageVerifies) {
    std::optional<CDIZOvod::VerifyMismatch> mismatch;
    EXPECT_EQ(dizovod.Verify(mismatch), 0);
    EXPECT_FALSE(mismatch);
    // Only displays, one per block of 128.
    EXPECT_EQ(model.Records().size(), 8u);
    EXPECT_EQ(model.RecordsOfType(0x04).size(), 8u);
}

TEST_F(AtmelVerify, NamesTheFirstDifference) {
    for (const std::uint32_t address : {0u, 200u, 999u}) {
        model.Flash()[address] = static_cast<std::uint8_t>(image[address] ^ 0x80);
        if (address < 999) {
            model.Flash()[999] = static_cast<std::uint8_t>(image[999] ^ 0x01);
        }
        std::optional<CDIZOvod::VerifyMismatch> mismatch;
        EXPECT_EQ(dizovod.Verify(mismatch), kVerifyFailed) << address;
        ASSERT_TRUE(mismatch) << address;
        EXPECT_EQ(mismatch->Address, address);
        EXPECT_EQ(mismatch->Target, image[address] ^ 0x80);
        EXPECT_EQ(mismatch->Image, image[address]);
        model.Flash()[address] = image[address];
        model.Flash()[999] = image[999];
    }
}

TEST_F(AtmelVerify, ADifferenceSeenOnceIsReadAgain) {
    model.CorruptReadBack(1, 5);
    std::optional<CDIZOvod::VerifyMismatch> mismatch;
    EXPECT_EQ(dizovod.Verify(mismatch), 0);
    EXPECT_FALSE(mismatch);
    EXPECT_EQ(model.Records().size(), 9u);
}

TEST_F(AtmelVerify, RefusesWhatItCannotCompare) {
    std::optional<CDIZOvod::VerifyMismatch> mismatch;
    model.SetSecurityByte(0xFC);
    EXPECT_EQ(dizovod.Verify(mismatch), kSecurity);
    EXPECT_FALSE(mismatch);
    std::int32_t res = -1;
    dizovod.ispDeinit(&res);  // releases the image
    EXPECT_EQ(dizovod.Verify(mismatch), kVerifyFailed);
    EXPECT_FALSE(mismatch);
}

}  // namespace
