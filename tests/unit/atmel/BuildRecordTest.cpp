/*
 * Checks the record text that BuildRecord makes from a type, an address and data bytes: a colon,
 * then length, address, type, data and checksum as upper case hex digits. A table of cases runs
 * through one parameterised test, and the plain tests after it cover the form without an address,
 * the longest record and missing data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "atmel/BuildRecord.h"

namespace {

struct RecordCase {
    const char* name;
    std::uint8_t type;
    std::uint32_t address;
    std::vector<std::uint8_t> data;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name, not the raw bytes
// of the struct, when a test fails.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

struct CaseName {
    std::string operator()(const ::testing::TestParamInfo<RecordCase>& param) const {
        return param.param.name;
    }
};

class BuildRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(BuildRecordTest, BuildsTheRecordText) {
    const RecordCase& c = GetParam();
    // An empty vector is passed as null with length 0, which must still build a record; null with
    // a non-zero length must not.
    const auto record = BuildRecord(c.type, c.address, static_cast<std::uint8_t>(c.data.size()),
                                    c.data.empty() ? nullptr : c.data.data());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, c.expected);
}

// The checksum makes the record's bytes sum to 0 modulo 256: for AddressAboveFfffKeepsLow16Bits
// 01+23+45+00+01 is 6A, so 96 ends the record.
INSTANTIATE_TEST_SUITE_P(
    Records, BuildRecordTest,
    ::testing::Values(
        RecordCase{"ReadVersion", 0x05, 0, {0x0F, 0x00}, ":020000050F00EA"},
        RecordCase{"ReadSecurity", 0x05, 0, {0x07, 0x00}, ":020000050700F2"},
        RecordCase{"ReadJumpBit", 0x05, 0, {0x0B, 0x00}, ":020000050B00EE"},
        RecordCase{"BlankCheck", 0x04, 0, {0x00, 0x00, 0x7F, 0xFF, 0x01}, ":0500000400007FFF0178"},
        RecordCase{
            "DisplayFirstBlock", 0x04, 0, {0x00, 0x00, 0x00, 0x7F, 0x00}, ":050000040000007F0078"},
        RecordCase{"Erase", 0x03, 0, {0x07}, ":0100000307F5"},
        RecordCase{"DisableJumpBit", 0x03, 0, {0x0A, 0x04, 0x01}, ":030000030A0401EB"},
        RecordCase{"SecurityLevel1", 0x03, 0, {0x05, 0x00}, ":020000030500F6"},
        RecordCase{"StartApplication", 0x03, 0, {0x03, 0x00}, ":020000030300F8"},
        RecordCase{"AddressAboveFfffKeepsLow16Bits", 0x00, 0x12345, {0x01}, ":012345000196"},
        RecordCase{"UpperCaseHexDigits", 0x00, 0x00AB, {0x0A, 0xFE}, ":0200AB000AFE4B"},
        RecordCase{"NoData", 0x01, 0, {}, ":00000001FF"},
        RecordCase{"ChecksumZero", 0x00, 0x0100, {0xFF}, ":01010000FFFF"},
        RecordCase{"ByteSumZeroGivesChecksum00", 0x00, 0x0000, {0xFF}, ":01000000FF00"}),
    CaseName());

TEST(BuildRecordForms, AddressZeroFormEqualsTheFullForm) {
    const std::uint8_t data[] = {0x0F, 0x00};
    EXPECT_EQ(BuildRecord(0x05, 2, data), BuildRecord(0x05, 0, 2, data));
}

TEST(BuildRecordForms, LongestRecordHas267Characters) {
    std::vector<std::uint8_t> data(128, 0x5A);
    const auto record = BuildRecord(0x00, 0x0080, 128, data.data());
    ASSERT_TRUE(record.has_value());
    // 1 colon, 2 length, 4 address and 2 type characters, 256 for the 128 data bytes and 2 for the
    // checksum.
    EXPECT_EQ(record->size(), 267u);
    EXPECT_EQ(record->substr(0, 9), ":80008000");
}

TEST(BuildRecordForms, MissingDataForANonZeroLengthBuildsNothing) {
    EXPECT_FALSE(BuildRecord(0x00, 0, 4, nullptr).has_value());
    EXPECT_FALSE(BuildRecord(0x05, 2, nullptr).has_value());
}

}  // namespace
