/*
 * Checks the result numbers and texts of two deliverables against two tables written out by hand.
 * kPublicRows ties each text to its pair of numbers and is compared with CErrorText and with
 * kResultRows; kNames ties each Result name to its pair and is compared with the lookup functions.
 * A further test checks that the ISP statuses run without a break, and the static_asserts repeat a
 * few lookups at compile time. The tests share only these constant tables, so they can run in any
 * order, but a changed number has to be entered in both.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "support/Deliverable.h"
#include "support/ErrorText.h"
#include "support/ResultCode.h"

namespace {

// The public tables as clients see them: text, Kestova number, Marivel
// number (0 where that deliverable has no such row), written out here on
// their own rather than taken from the code under test.
struct PublicRow {
    std::uint16_t kestova;
    std::uint16_t marivel;
    const char* text;
};

// Order and spelling both count, because rows are compared by index and texts byte for byte. A 0
// in one column makes the other column run ahead from there on: both hold 518 in the same row,
// then two rows without a Kestova number put Marivel 2 ahead (519 and 521), and the security bit
// row makes it 3 (529 and 532).
constexpr PublicRow kPublicRows[] = {
    {512, 512, "Not specified"},
    {513, 513, "Error opening HEX file"},
    {514, 514, "Error determing HEX file size"},
    {515, 515, "Error in HEX file format"},
    {516, 516, "Invalid oscillator speed specified"},
    {517, 0, "Library not initilized"},
    {0, 517, "Library not initialized"},
    {518, 518, "Library already initialized"},
    {0, 519, "Operation canceled by user"},
    {0, 520, "Function not supported"},
    {519, 521, "Failed to open com port"},
    {520, 522, "Library function ispSetTimeout failed"},
    {521, 523, "Synchronize with target failed"},
    {522, 524, "Setting of oscillator value failed"},
    {523, 525, "Reading bootloader version failed"},
    {524, 526, "Reading device id failed"},
    {525, 527, "Unknown device id received"},
    {526, 528, "Device Id not determined yet"},
    {527, 529, "Hex file to large for flash. Running out of sectors."},
    {528, 530, "Error on writing block CRC."},
    {0, 531, "Error security bit is set."},
    {529, 532, "Library function ispReadSpecialByte failed"},
    {530, 533, "Library function ispEraseDevice failed"},
    {531, 534, "Library function ispBlankCheckDevice failed"},
    {532, 535, "Library function ispFillBuffer failed"},
    {533, 536, "Library function ispParseHexFile failed"},
    {534, 537, "Library function ispProgramDevice failed"},
    {535, 538, "Library function ispVerifyDevice failed"},
    {536, 539, "Library function ispEnterAppliMode failed"},
    {537, 540, "Disable of Bootloader jump bit failed"},
    {538, 541, "Set security Level 1 failed"},
    {539, 542, "CMD_SUCCESS"},
    {540, 543, "INVALID_COMMAND"},
    {541, 544, "SRC_ADDR_ERROR: Source address is not on word boundary."},
    {542, 545, "DST_ADDR_ERROR: Destination address is not on a correct boundary."},
    {543, 546, "SRC_ADDR_NOT_MAPPED: Source address is not mapped in the memory map."},
    {544, 547,
     "DST_ADDR_NOT_MAPPED: Destination address is not mapped in the memory "
     "map."},
    {545, 548,
     "COUNT_ERROR: Byte count is not multiple of 4 or is not a permitted "
     "value."},
    {546, 549,
     "INVALID_SECTOR: Sector number is invalid or end sector number is "
     "greater than start sector number."},
    {547, 550, "SECTOR_NOT_BLANK"},
    {548, 551,
     "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION: Command to prepare sector "
     "for write operation was not executed."},
    {549, 552, "COMPARE_ERROR: Source and destination data not equal."},
    {550, 553, "BUSY: Flash programming hardware interface is busy."},
    {551, 554, "PARAM_ERROR: Insufficient number of parameters or invalid parameter."},
    {552, 555, "ADDR_ERROR: Address is not on word boundary."},
    {553, 556, "ADDR_NOT_MAPPED: Address is not mapped in the memory map."},
    {554, 557, "CMD_LOCKED"},
    {555, 558, "INVALID_CODE: Unlock code is invalid."},
    {556, 559, "INVALID_BAUD_RATE: Invalid baud rate setting."},
    {557, 560, "INVALID_STOP_BIT: Invalid stop bit setting."},
    {558, 561, "CODE READ PROTECTION ENABLED"},
};

TEST(ResultTable, BuildsBothPublicTablesByteForByte) {
    struct Column {
        const Deliverable* deliverable;
        // A pointer to member selects the column, so one loop body checks both deliverables.
        std::uint16_t PublicRow::*number;
        std::uint16_t last;
    };
    for (const Column& column : {Column{&kKestova, &PublicRow::kestova, 558},
                                 Column{&kMarivel, &PublicRow::marivel, 561}}) {
        SCOPED_TRACE(column.deliverable->name);
        const CErrorText& table = CErrorText::For(*column.deliverable);
        std::set<std::uint16_t> numbers;
        for (const PublicRow& row : kPublicRows) {
            const std::uint16_t number = row.*column.number;
            // 0 means the row is absent from this deliverable, so there is no text to look up.
            if (number != 0) {
                EXPECT_EQ(table.GetText(number), std::string(row.text)) << number;
                // The set drops repeats, so a number used twice in one column makes the count
                // below too small.
                numbers.insert(number);
            }
        }
        // Catches rows in the built table that kPublicRows doesn't have; the text lookups above
        // would not notice them.
        EXPECT_EQ(table.RowCount(), numbers.size());
        // Together with the first and last number checked next, this proves that the column has no
        // gap: 558 - 512 + 1 = 47 distinct numbers from 512 to 558 must be all of them.
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(column.last - 512 + 1));
        EXPECT_EQ(*numbers.begin(), 512);
        EXPECT_EQ(*numbers.rbegin(), column.last);
    }
    // Of the 51 rows, four have no Kestova number and one has no Marivel number, which leaves 47
    // and 50.
    EXPECT_EQ(CErrorText::For(kKestova).RowCount(), 47u);
    EXPECT_EQ(CErrorText::For(kMarivel).RowCount(), 50u);
}

TEST(ResultTable, RowsAreThePublicRowsInOrder) {
    // ASSERT rather than EXPECT: the loop indexes both arrays up to the size of kPublicRows, so a
    // shorter kResultRows would be read past its end.
    ASSERT_EQ(std::size(kResultRows), std::size(kPublicRows));
    for (std::size_t i = 0; i < std::size(kPublicRows); ++i) {
        EXPECT_EQ(kResultRows[i].kestova, kPublicRows[i].kestova) << i;
        EXPECT_EQ(kResultRows[i].marivel, kPublicRows[i].marivel) << i;
        // Wrapping one side in std::string compares the characters; two const char* would be
        // compared as addresses.
        EXPECT_EQ(std::string(kResultRows[i].text), kPublicRows[i].text) << i;
    }
}

// Every name with its number in each column (0: that deliverable has none).
struct NameCase {
    Result name;
    ResultCode kestova;
    ResultCode marivel;
};

// NotInitialized has 517 in both columns, while kPublicRows spends two rows on that number because
// the texts differ. That is why there are 50 names for 51 rows.
constexpr NameCase kNames[] = {
    {Result::NotSpecified, 512, 512},
    {Result::HexFileOpenFailed, 513, 513},
    {Result::HexFileSizeFailed, 514, 514},
    {Result::HexFileFormatError, 515, 515},
    {Result::InvalidOscillator, 516, 516},
    {Result::NotInitialized, 517, 517},
    {Result::AlreadyInitialized, 518, 518},
    {Result::Canceled, 0, 519},
    {Result::NotSupported, 0, 520},
    {Result::OpenPortFailed, 519, 521},
    {Result::SetTimeoutFailed, 520, 522},
    {Result::SyncFailed, 521, 523},
    {Result::OscillatorFailed, 522, 524},
    {Result::BootVersionFailed, 523, 525},
    {Result::DeviceIdFailed, 524, 526},
    {Result::UnknownDevice, 525, 527},
    {Result::NoDevice, 526, 528},
    {Result::ImageTooLarge, 527, 529},
    {Result::BlockChecksumFailed, 528, 530},
    {Result::SecurityBitSet, 0, 531},
    {Result::ReadSpecialByteFailed, 529, 532},
    {Result::EraseFailed, 530, 533},
    {Result::BlankCheckFailed, 531, 534},
    {Result::FillBufferFailed, 532, 535},
    {Result::ParseHexFileFailed, 533, 536},
    {Result::ProgramFailed, 534, 537},
    {Result::VerifyFailed, 535, 538},
    {Result::EnterAppliModeFailed, 536, 539},
    {Result::DisableJumpBitFailed, 537, 540},
    {Result::SecurityLevel1Failed, 538, 541},
    {Result::IspCmdSuccess, 539, 542},
    {Result::IspInvalidCommand, 540, 543},
    {Result::IspSrcAddrError, 541, 544},
    {Result::IspDstAddrError, 542, 545},
    {Result::IspSrcAddrNotMapped, 543, 546},
    {Result::IspDstAddrNotMapped, 544, 547},
    {Result::IspCountError, 545, 548},
    {Result::IspInvalidSector, 546, 549},
    {Result::IspSectorNotBlank, 547, 550},
    {Result::IspSectorNotPrepared, 548, 551},
    {Result::IspCompareError, 549, 552},
    {Result::IspBusy, 550, 553},
    {Result::IspParamError, 551, 554},
    {Result::IspAddrError, 552, 555},
    {Result::IspAddrNotMapped, 553, 556},
    {Result::IspCmdLocked, 554, 557},
    {Result::IspInvalidCode, 555, 558},
    {Result::IspInvalidBaudRate, 556, 559},
    {Result::IspInvalidStopBit, 557, 560},
    {Result::IspCodeReadProtection, 558, 561},
};

TEST(ResultTable, EveryNameHasItsNumberInEachColumn) {
    std::set<int> named;
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(static_cast<int>(c.name));
        // A name listed twice leaves this set smaller than kNames, which the size check after the
        // loop reports.
        named.insert(static_cast<int>(c.name));
        EXPECT_EQ(CodeOf(c.name, ResultColumn::Kestova), c.kestova);
        EXPECT_EQ(CodeOf(c.name, ResultColumn::Marivel), c.marivel);
        // The same numbers are asked for again through the deliverable objects, so both ways of
        // looking up a code must agree.
        EXPECT_EQ(kKestova.Code(c.name), c.kestova);
        EXPECT_EQ(kMarivel.Code(c.name), c.marivel);
    }
    // Every enumerator is listed, and every row's name is one of them.
    EXPECT_EQ(named.size(), std::size(kNames));
    // The set is sorted, so its last element is the highest value listed; a name added to kNames
    // beyond IspCodeReadProtection fails here.
    EXPECT_EQ(*named.rbegin(), static_cast<int>(Result::IspCodeReadProtection));
    for (const ResultRow& row : kResultRows) {
        EXPECT_EQ(named.count(static_cast<int>(row.name)), 1u);
    }
}

// A status added to the code of IspCmdSuccess must give the code of the matching name in both
// columns. Status 10 leads to IspCompareError: 539 + 10 = 549 and 542 + 10 = 552.
TEST(ResultTable, IspStatusesFollowTheStatusBase) {
    for (int status = 0; status <= 19; ++status) {
        // The cast relies on the ISP enumerators having consecutive values, so a new one placed
        // among them would shift every later status to a wrong name.
        const auto name = static_cast<Result>(static_cast<int>(Result::IspCmdSuccess) + status);
        EXPECT_EQ(KestovaCode(Result::IspCmdSuccess) + status, CodeOf(name, ResultColumn::Kestova))
            << status;
        EXPECT_EQ(MarivelCode(Result::IspCmdSuccess) + status, CodeOf(name, ResultColumn::Marivel))
            << status;
    }
}

// The compile-time lookups work where a constant is needed.
static_assert(KestovaCode(Result::SyncFailed) == 521);
// These compile only while the lookups stay usable in constant expressions; a wrong number stops
// the build instead of failing a test run.
static_assert(MarivelCode(Result::SyncFailed) == 523);
static_assert(KestovaCode(Result::NotInitialized) == 517);
static_assert(MarivelCode(Result::NotInitialized) == 517);
static_assert(MarivelCode(Result::Canceled) == 519);
// CodeOf answers 0 for a name that has no number in the column asked for.
static_assert(CodeOf(Result::Canceled, ResultColumn::Kestova) == 0);

}  // namespace
