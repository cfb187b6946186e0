// The order of sectors and the numbers of every chunk of a programming run,
// without a wire.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lpc/LpcPartTable.h"
#include "lpc/PartLayout.h"
#include "lpc/SectorPlan.h"

namespace {

constexpr std::size_t kRowLpc2148 = 19;
constexpr std::size_t kRowLpc2104 = 2;
constexpr std::size_t kRowLpc2210 = 21;
constexpr std::uint32_t kStaging = 1073742336;  // 0x40000200

LpcPartLayout Layout(std::size_t row, bool ramImage = false) {
    return LpcLayoutFor(LpcPartTable[row], ramImage);
}

// "sector@offset+length" for every sector of the run; "!sector" for the
// sector the layout does not have, where the run stops.
std::string Order(const SectorPlan& plan) {
    std::ostringstream text;
    for (std::optional<PlannedSector> s = plan.First(); s; s = plan.Next(*s)) {
        if (!text.str().empty()) {
            text << ' ';
        }
        if (!plan.InLayout(*s)) {
            text << '!' << s->Sector;
            break;
        }
        text << s->Sector << '@' << s->Offset << '+' << s->Length;
    }
    return text.str();
}

TEST(LpcSectorPlan, SectorOrder) {
    struct Case {
        const char* name;
        std::size_t row;
        bool ramImage;
        std::uint32_t length;
        const char* order;
    };
    const Case cases[] = {
        {"fits into sector 0", kRowLpc2148, false, 3000, "0@0+3000"},
        {"fills sector 0", kRowLpc2148, false, 4096, "0@0+4096"},
        {"one byte beyond sector 0", kRowLpc2148, false, 4097, "1@4096+1 0@0+4096"},
        {"three sectors, sector 0 last", kRowLpc2148, false, 10000,
         "1@4096+4096 2@8192+1808 0@0+4096"},
        {"into the 32 kB sectors", kRowLpc2148, false, 40000,
         "1@4096+4096 2@8192+4096 3@12288+4096 4@16384+4096 5@20480+4096 6@24576+4096 "
         "7@28672+4096 8@32768+7232 0@0+4096"},
        {"8 kB sectors", kRowLpc2104, false, 20000, "1@8192+8192 2@16384+3616 0@0+8192"},
        {"RAM image in its one sector", kRowLpc2148, true, 3000, "0@0+3000"},
        {"RAM image larger than the RAM", kRowLpc2148, true, 40449, "!1"},
        {"part without flash", kRowLpc2210, false, 100, "!0"},
    };
    for (const auto& c : cases) {
        const SectorPlan plan(Layout(c.row, c.ramImage), c.length, c.ramImage);
        EXPECT_EQ(Order(plan), c.order) << c.name;
        EXPECT_EQ(plan.RamOnly(), c.ramImage) << c.name;
    }
}

TEST(LpcSectorPlan, RunsOutOfSectorsAfterTheLastOne) {
    // 520000 bytes on 27 sectors covering 512000: sectors 1 to 26, then the
    // missing sector 27; sector 0 is never reached.
    const SectorPlan plan(Layout(kRowLpc2148), 520000, false);
    std::vector<std::uint32_t> sectors;
    std::optional<PlannedSector> s = plan.First();
    for (; s && plan.InLayout(*s); s = plan.Next(*s)) {
        sectors.push_back(s->Sector);
    }
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Sector, 27u);
    ASSERT_EQ(sectors.size(), 26u);
    EXPECT_EQ(sectors.front(), 1u);
    EXPECT_EQ(sectors.back(), 26u);
}

// The chunks of one sector: offset, length, write length, source, copy
// size and the compare numbers.
struct ChunkRow {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t writeLength;
    std::uint32_t source;
    std::uint32_t copySize;
    std::uint32_t compareFlash;
    std::uint32_t compareRam;
    std::int64_t compareCount;
};

std::vector<ChunkRow> Chunks(const SectorPlan& plan, const PlannedSector& sector) {
    std::vector<ChunkRow> rows;
    for (std::uint32_t c = 0; c < sector.Length;) {
        const PlannedChunk k = plan.ChunkAt(sector, c);
        rows.push_back({k.Offset, k.Length, k.WriteLength, k.Source, k.CopySize, k.Compare.Flash,
                        k.Compare.Ram, k.Compare.Count});
        c += k.Length;
    }
    return rows;
}

bool operator==(const ChunkRow& a, const ChunkRow& b) {
    return a.offset == b.offset && a.length == b.length && a.writeLength == b.writeLength &&
           a.source == b.source && a.copySize == b.copySize && a.compareFlash == b.compareFlash &&
           a.compareRam == b.compareRam && a.compareCount == b.compareCount;
}

void PrintTo(const ChunkRow& r, std::ostream* out) {
    *out << "{" << r.offset << " " << r.length << " W" << r.writeLength << " from " << r.source
         << " C" << r.copySize << " M " << r.compareFlash << " " << r.compareRam << " "
         << r.compareCount << "}";
}

TEST(LpcSectorPlan, ChunkNumbers) {
    struct Case {
        const char* name;
        std::size_t row;
        bool ramImage;
        std::uint32_t length;
        std::uint32_t sector;  // the sector of the run to look at
        std::vector<ChunkRow> chunks;
    };
    const Case cases[] = {
        {"sector 1 of 10000 bytes",
         kRowLpc2148,
         false,
         10000,
         1,
         {{4096, 4096, 4140, 4096, 4096, 4096, kStaging, 4096}}},
        {"short sector 2: copy 4096",
         kRowLpc2148,
         false,
         10000,
         2,
         {{8192, 1808, 1980, 8192, 4096, 8192, kStaging, 4096}}},
        {"sector 0: the first 64 bytes are not compared",
         kRowLpc2148,
         false,
         10000,
         0,
         {{0, 4096, 4140, 0, 4096, 64, kStaging + 64, 4032}}},
        {"write below 512 bytes: copy 512",
         kRowLpc2148,
         false,
         100,
         0,
         {{0, 100, 180, 0, 512, 64, kStaging + 64, 448}}},
        {"sector below 1024 bytes: copy 1024",
         kRowLpc2148,
         false,
         4096 + 500,
         1,
         {{4096, 500, 540, 4096, 1024, 4096, kStaging, 1024}}},
        {"32 kB sector in chunks of MaxCopySize",
         kRowLpc2148,
         false,
         40000,
         8,
         {{32768, 4096, 4140, 32768, 4096, 32768, kStaging, 4096},
          {36864, 3136, 3240, 36864, 4096, 36864, kStaging, 4096}}},
        {"8 kB sector: copy 8192",
         kRowLpc2104,
         false,
         20000,
         1,
         {{8192, 8192, 8280, 8192, 8192, 8192, kStaging, 8192}}},
        {"RAM image: bytes from 512 on",
         kRowLpc2148,
         true,
         3000,
         0,
         {{0, 3000, 3060, 512, 4096, 64, kStaging + 64, 4032}}},
    };
    for (const auto& c : cases) {
        const SectorPlan plan(Layout(c.row, c.ramImage), c.length, c.ramImage);
        std::optional<PlannedSector> s = plan.First();
        while (s && s->Sector != c.sector) {
            s = plan.Next(*s);
        }
        ASSERT_TRUE(s.has_value()) << c.name;
        EXPECT_EQ(Chunks(plan, *s), c.chunks) << c.name;
    }
}

TEST(LpcSectorPlan, FirstDataByte) {
    FlashImage image;
    image.Data.assign(300, 0xFF);
    image.Length = 200;
    image.Data[150] = 0x00;
    image.Data[250] = 0x12;  // beyond Length: erased flash
    EXPECT_EQ(LpcFirstDataByte(image, 0, 150), std::nullopt);
    EXPECT_EQ(LpcFirstDataByte(image, 0, 151), 150u);
    EXPECT_EQ(LpcFirstDataByte(image, 100, 100), 150u);
    EXPECT_EQ(LpcFirstDataByte(image, 151, 149), std::nullopt);
    EXPECT_EQ(LpcFirstDataByte(image, 0, 0), std::nullopt);
    // The vector checksum word counts wherever the buffer holds it.
    FlashImage shortImage;
    shortImage.Data.assign(32, 0xFF);
    shortImage.Length = 8;
    shortImage.Data[0x16] = 0x5A;
    EXPECT_EQ(LpcFirstDataByte(shortImage, 0, 180), 0x16u);
}

}  // namespace
