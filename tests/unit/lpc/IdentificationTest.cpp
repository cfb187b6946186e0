#include <gtest/gtest.h>

#include "lpc/LpcTestBench.h"

namespace {

using lpctest::LpcBench;
using lpctest::ModelPartFromRow;
using lpctest::Pattern;

std::string DeviceText(const LpcPartInfo& part) {
    char text[128];
    std::snprintf(text, sizeof text, "Device detected: LPC%d, %d kB ROM / %d kB SRAM",
                  static_cast<int>(part.LpcNumber), static_cast<int>(part.FlashKB),
                  static_cast<int>(part.RamKB));
    return text;
}

// Every row with a non-zero part number is found by its decimal number.
TEST(LpcReadDeviceId, EveryRowOfTheTable) {
    for (std::size_t row = 1; row < kLpcPartRows; ++row) {
        const LpcPartInfo& part = LpcPartTable[row];
        if (part.PartId == 0) {
            continue;  // rows 26 and 27: see ZeroPartNumberIsUnknown
        }
        SCOPED_TRACE(part.LpcNumber);
        LpcBench bench(ModelPartFromRow(row));
        ASSERT_EQ(bench.Open(), 0);
        ASSERT_EQ(bench.Sync(), 0);
        OutText text;
        std::int32_t res = -1;
        bench.rid.ispReadDeviceId(&text, &res);
        EXPECT_EQ(res, 0);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, DeviceText(part));
        EXPECT_EQ(bench.rid.DeviceIndex(), static_cast<std::int32_t>(row));
        EXPECT_EQ(bench.rid.PartLayout().SectorCount, part.SectorCount);
        EXPECT_EQ(bench.rid.PartLayout().MaxCopySize, part.MaxCopySize);
        for (std::uint32_t k = 0; k < part.SectorCount; ++k) {
            EXPECT_EQ(bench.rid.PartLayout().SizeOf(k), part.SectorSizes[k]);
        }
        EXPECT_TRUE(bench.recorder.WithPrefix("CRIDEzer::ReadDeviceId").empty());
    }
}

TEST(LpcReadDeviceId, Lpc2148) {
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Sync(), 0);
    OutText text;
    std::int32_t res = -1;
    bench.rid.ispReadDeviceId(&text, &res);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(text, OutText("Device detected: LPC2148, 512 kB ROM / 40 kB SRAM"));
    EXPECT_EQ(bench.rid.DeviceIndex(), 19);
    EXPECT_EQ(bench.rid.Erased(), 0);
    EXPECT_EQ(bench.rid.PartLayout().SectorCount, 27u);
    EXPECT_EQ(bench.rid.PartLayout().MaxCopySize, 4096u);
    EXPECT_EQ(bench.rid.PartLayout().SizeOf(8), 32768u);
    EXPECT_EQ(bench.model.Commands().back(), "J\r\n");
}

TEST(LpcReadDeviceId, UnsignedPartNumber) {
    LpcBench bench(ModelPartFromRow(lpctest::kRowLpc2104));
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Sync(), 0);
    EXPECT_EQ(bench.Identify(), 0);
    EXPECT_EQ(bench.rid.DeviceIndex(), 2);
}

TEST(LpcReadDeviceId, UnknownNumbers) {
    struct Case {
        std::string answer;  // after the echo
        std::string logged;  // the answer as cut
    };
    const Case cases[] = {
        {"0\r\n12345\r\n", "J\r\n0\r\n12345"},
        {"0\r\n0\r\n", "J\r\n0\r\n0"},                      // rows 26/27 are not matched
        {"0\r\n99999999999\r\n", "J\r\n0\r\n99999999999"},  // saturates at 4294967295
        {"5\r\n", ""},                                      // no digits where the number starts
        {"0\r\nabc\r\n", "J\r\n0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        LpcBench bench;
        ASSERT_EQ(bench.Open(), 0);
        ASSERT_EQ(bench.Sync(), 0);
        ASSERT_EQ(bench.Identify(), 0);
        ASSERT_EQ(bench.Erase(), 0);
        bench.model.AnswerCommandWith('J', c.answer);
        OutText text;
        std::int32_t res = -1;
        bench.rid.ispReadDeviceId(&text, &res);
        EXPECT_EQ(res, KestovaCode(Result::UnknownDevice));
        EXPECT_EQ(text, OutText("unknown"));
        EXPECT_EQ(bench.rid.DeviceIndex(), 0);
        EXPECT_EQ(bench.rid.Erased(), 1);  // unchanged
        EXPECT_TRUE(bench.recorder.Has(
            1, "CRIDEzer::ReadDeviceId - Unknown Device Id received '" + c.logged + "'"));
    }
}

TEST(LpcReadDeviceId, NoAnswer) {
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Sync(), 0);
    ASSERT_EQ(bench.Identify(), 0);
    ASSERT_EQ(bench.Erase(), 0);
    const std::string replies[] = {"", "garbage\r\n", "j\r\n0\r\n67305253\r\n"};
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply);
        bench.recorder.lines.clear();
        bench.model.InjectGarbage(reply);
        OutText text;
        std::int32_t res = -1;
        bench.rid.ispReadDeviceId(&text, &res);
        EXPECT_EQ(res, KestovaCode(Result::DeviceIdFailed));
        EXPECT_FALSE(text.has_value());
        EXPECT_EQ(bench.rid.DeviceIndex(), 19);
        EXPECT_EQ(bench.rid.Erased(), 1);
        EXPECT_TRUE(bench.recorder.Has(1, "CRIDEzer::ReadDeviceId - no answer on Read Device Id"));
    }
}

TEST(LpcReadDeviceId, RamImageLayoutAndItsRestoration) {
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Load(Pattern(1000), 0x40000000), 0);
    ASSERT_EQ(bench.Sync(), 0);
    ASSERT_EQ(bench.Identify(), 0);
    EXPECT_EQ(bench.rid.PartLayout().SectorCount, 1u);
    EXPECT_EQ(bench.rid.PartLayout().MaxCopySize, 40448u);
    EXPECT_EQ(bench.rid.PartLayout().SizeOf(0), 40448u);
    EXPECT_EQ(bench.rid.PartLayout().SizeOf(1), 0u);
    // The erase of that layout is sector 0 of the flash.
    bench.model.ClearCommands();
    EXPECT_EQ(bench.Erase(), 0);
    EXPECT_EQ(bench.model.Commands(), (std::vector<std::string>{"P 0 0\r\n", "E 0 0\r\n"}));
    // A flash image loaded later changes nothing until the next identification.
    ASSERT_EQ(bench.Load(Pattern(1000)), 0);
    EXPECT_EQ(bench.rid.PartLayout().SectorCount, 1u);
    ASSERT_EQ(bench.Identify(), 0);
    EXPECT_EQ(bench.rid.PartLayout().SectorCount, 27u);
    EXPECT_EQ(bench.rid.PartLayout().MaxCopySize, 4096u);
    EXPECT_EQ(bench.rid.Erased(), 0);
}

TEST(LpcReadDeviceId, PartsWithoutFlash) {
    for (std::size_t row : {std::size_t{21}, std::size_t{38}, std::size_t{40}}) {
        SCOPED_TRACE(row);
        LpcBench bench(ModelPartFromRow(row));
        ASSERT_EQ(bench.Open(), 0);
        ASSERT_EQ(bench.Load(Pattern(100)), 0);
        ASSERT_EQ(bench.Sync(), 0);
        EXPECT_EQ(bench.Identify(), 0);
        EXPECT_EQ(bench.rid.PartLayout().SectorCount, 0u);
    }
}

TEST(LpcReadBootloaderVersion, Answers) {
    struct Case {
        std::string statusText;  // after the echo; empty: the model's own answer
        ResultCode code;
        OutText text;
        std::string logLine;
        std::uint16_t level;
    };
    const Case cases[] = {
        {"", 0, OutText("2.12"), "CRIDEzer::ReadBootloaderVersion -  Version '2.12' read.", 4},
        {"0\r\n", 0, OutText("."), "CRIDEzer::ReadBootloaderVersion -  Version '.' read.", 4},
        {"0\r\n3\r\n", 0, OutText(".3"), "CRIDEzer::ReadBootloaderVersion -  Version '.3' read.",
         4},
        {"0\r\n\r\n7\r\n1\r\n", 0, OutText("1.7"),
         "CRIDEzer::ReadBootloaderVersion -  Version '1.7' read.", 4},
        {"19\r\n", KestovaCode(Result::BootVersionFailed), OutText("unknown\n"),
         "CRIDEzer::ReadBootloaderVersion - illegal answer on reading bootcode 'K\r\n19\r\n'", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusText);
        LpcBench bench;
        ASSERT_EQ(bench.Open(), 0);
        ASSERT_EQ(bench.Sync(), 0);
        if (!c.statusText.empty()) {
            bench.model.AnswerCommandWith('K', c.statusText);
        }
        OutText text;
        std::int32_t res = -1;
        bench.rid.ispReadBootloaderVersion(&text, &res);
        EXPECT_EQ(res, c.code);
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(bench.recorder.Has(c.level, c.logLine));
    }
}

TEST(LpcReadBootloaderVersion, NoAnswer) {
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Sync(), 0);
    bench.model.SetSilent(true);
    OutText text;
    std::int32_t res = -1;
    bench.rid.ispReadBootloaderVersion(&text, &res);
    EXPECT_EQ(res, KestovaCode(Result::BootVersionFailed));
    EXPECT_FALSE(text.has_value());
    EXPECT_TRUE(bench.recorder.Has(
        1, "CRIDEzer::ReadBootloaderVersion - no answer on Read Boot Code Version"));
}

TEST(LpcReadBootloaderVersion, OtherVersion) {
    LpcBench bench;
    bench.model.SetBootCodeVersion(1, 65);
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Sync(), 0);
    OutText text;
    std::int32_t res = -1;
    bench.rid.ispReadBootloaderVersion(&text, &res);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(text, OutText("1.65"));
}

}  // namespace
