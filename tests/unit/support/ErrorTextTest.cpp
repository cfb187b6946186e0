/*
 * Checks how status codes turn into text for two deliverables, each with its own table fetched
 * through CErrorText::For. The parameterised cases go through Lookup with 32-bit codes, while the
 * table tests call GetText and RowCount with small row numbers. One number can carry different
 * texts in the two tables, so many cases come in pairs.
 */
#include "support/ErrorText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct LookupCase {
    const Deliverable* deliverable;
    std::int32_t code;
    const char* text;
};

// GoogleTest finds this function by its argument type and uses it to print a case; without it the
// struct would show as raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.deliverable->name << " " << c.code;
}

class ErrorTextLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ErrorTextLookup, GivesTheRowOfTheLow16Bits) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(CErrorText::For(*c.deliverable).Lookup(c.code), c.text);
}

// 66048 is 0x10200, whose low 16 bits are 512, the first row; -1 becomes 65535, which has no row.
// 511 and 562 lie just outside the tables.
INSTANTIATE_TEST_SUITE_P(
    BothTables, ErrorTextLookup,
    ::testing::Values(
        LookupCase{&kKestova, 0, "_not_found_"}, LookupCase{&kMarivel, 0, "_not_found_"},
        LookupCase{&kKestova, 794, "_not_found_"}, LookupCase{&kKestova, 66048, "Not specified"},
        LookupCase{&kMarivel, 66048, "Not specified"}, LookupCase{&kKestova, -1, "_not_found_"},
        LookupCase{&kKestova, 519, "Failed to open com port"},
        LookupCase{&kMarivel, 519, "Operation canceled by user"},
        LookupCase{&kKestova, 531, "Library function ispBlankCheckDevice failed"},
        LookupCase{&kMarivel, 531, "Error security bit is set."},
        LookupCase{&kKestova, 517, "Library not initilized"},
        LookupCase{&kMarivel, 517, "Library not initialized"},
        LookupCase{&kKestova, 559, "_not_found_"},
        LookupCase{&kMarivel, 559, "INVALID_BAUD_RATE: Invalid baud rate setting."},
        LookupCase{&kKestova, 539, "CMD_SUCCESS"}, LookupCase{&kMarivel, 542, "CMD_SUCCESS"},
        LookupCase{&kKestova, 558, "CODE READ PROTECTION ENABLED"},
        LookupCase{&kMarivel, 561, "CODE READ PROTECTION ENABLED"},
        LookupCase{&kMarivel, 521, "Failed to open com port"},
        LookupCase{&kKestova, 527, "Hex file to large for flash. Running out of sectors."},
        LookupCase{&kMarivel, 529, "Hex file to large for flash. Running out of sectors."},
        LookupCase{&kKestova, 546,
                   "INVALID_SECTOR: Sector number is invalid or end sector number is greater "
                   "than start sector number."},
        LookupCase{&kKestova, 511, "_not_found_"}, LookupCase{&kMarivel, 562, "_not_found_"}));

TEST(ErrorTextTable, HasEveryNumberOfItsRangeWithoutGaps) {
    struct Range {
        const Deliverable* deliverable;
        std::uint16_t first;
        std::uint16_t last;
    };
    // 558 - 512 + 1 gives 47 rows and 561 - 512 + 1 gives 50. The count and the lookups together
    // rule out both gaps and extra rows.
    for (const Range& range : {Range{&kKestova, 512, 558}, Range{&kMarivel, 512, 561}}) {
        const CErrorText& table = CErrorText::For(*range.deliverable);
        EXPECT_EQ(table.RowCount(), static_cast<std::size_t>(range.last - range.first + 1))
            << range.deliverable->name;
        for (std::uint16_t code = range.first; code <= range.last; ++code) {
            EXPECT_NE(table.GetText(code), "_not_found_") << range.deliverable->name << " " << code;
        }
    }
}

TEST(ErrorTextTable, IspStatusTextsLineUpInBothTables) {
    // The second table holds these texts three numbers higher: status 0 is 539 and 542, status 19
    // is 558 and 561.
    for (std::uint16_t status = 0; status <= 19; ++status) {
        EXPECT_EQ(CErrorText::For(kKestova).GetText(539 + status),
                  CErrorText::For(kMarivel).GetText(542 + status))
            << status;
    }
}

}  // namespace
