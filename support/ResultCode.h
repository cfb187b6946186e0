#pragma once

#include <cstdint>

// Outcome of every operation: 0 is success, errors start at 512. Each result
// has one name below; its number differs between the two deliverables, so
// the one table of rows gives the Kestova and the Marivel number (0 where a
// deliverable has no such row) with the text. An LPC boot loader status s is
// reported as the number of IspCmdSuccess (status 0) plus s.
using ResultCode = std::int32_t;

inline constexpr ResultCode kSuccess = 0;

enum class Result : std::uint8_t {
    NotSpecified,
    HexFileOpenFailed,
    HexFileSizeFailed,
    HexFileFormatError,
    InvalidOscillator,
    NotInitialized,
    AlreadyInitialized,
    Canceled,
    NotSupported,
    OpenPortFailed,
    SetTimeoutFailed,
    SyncFailed,
    OscillatorFailed,
    BootVersionFailed,
    DeviceIdFailed,
    UnknownDevice,
    NoDevice,
    ImageTooLarge,
    BlockChecksumFailed,
    SecurityBitSet,
    ReadSpecialByteFailed,
    EraseFailed,
    BlankCheckFailed,
    FillBufferFailed,
    ParseHexFileFailed,
    ProgramFailed,
    VerifyFailed,
    EnterAppliModeFailed,
    DisableJumpBitFailed,
    SecurityLevel1Failed,
    // The statuses of the LPC ISP command interpreter, 0 to 19 in this order.
    IspCmdSuccess,
    IspInvalidCommand,
    IspSrcAddrError,
    IspDstAddrError,
    IspSrcAddrNotMapped,
    IspDstAddrNotMapped,
    IspCountError,
    IspInvalidSector,
    IspSectorNotBlank,
    IspSectorNotPrepared,
    IspCompareError,
    IspBusy,
    IspParamError,
    IspAddrError,
    IspAddrNotMapped,
    IspCmdLocked,
    IspInvalidCode,
    IspInvalidBaudRate,
    IspInvalidStopBit,
    IspCodeReadProtection,
};

// Which number column of the table a deliverable uses.
enum class ResultColumn : std::uint8_t { Kestova, Marivel };

struct ResultRow {
    Result name;
    std::uint16_t kestova;  // 0: Kestova has no row with this text
    std::uint16_t marivel;  // 0: Marivel has no row with this text
    const char* text;
};

// One row per text. "Not initialized" is the one result spelt differently in
// the two deliverables, so its name has a row in each column.
inline constexpr ResultRow kResultRows[] = {
    {Result::NotSpecified, 512, 512, "Not specified"},
    {Result::HexFileOpenFailed, 513, 513, "Error opening HEX file"},
    {Result::HexFileSizeFailed, 514, 514, "Error determing HEX file size"},
    {Result::HexFileFormatError, 515, 515, "Error in HEX file format"},
    {Result::InvalidOscillator, 516, 516, "Invalid oscillator speed specified"},
    {Result::NotInitialized, 517, 0, "Library not initilized"},
    {Result::NotInitialized, 0, 517, "Library not initialized"},
    {Result::AlreadyInitialized, 518, 518, "Library already initialized"},
    {Result::Canceled, 0, 519, "Operation canceled by user"},
    {Result::NotSupported, 0, 520, "Function not supported"},
    {Result::OpenPortFailed, 519, 521, "Failed to open com port"},
    {Result::SetTimeoutFailed, 520, 522, "Library function ispSetTimeout failed"},
    {Result::SyncFailed, 521, 523, "Synchronize with target failed"},
    {Result::OscillatorFailed, 522, 524, "Setting of oscillator value failed"},
    {Result::BootVersionFailed, 523, 525, "Reading bootloader version failed"},
    {Result::DeviceIdFailed, 524, 526, "Reading device id failed"},
    {Result::UnknownDevice, 525, 527, "Unknown device id received"},
    {Result::NoDevice, 526, 528, "Device Id not determined yet"},
    {Result::ImageTooLarge, 527, 529, "Hex file to large for flash. Running out of sectors."},
    {Result::BlockChecksumFailed, 528, 530, "Error on writing block CRC."},
    {Result::SecurityBitSet, 0, 531, "Error security bit is set."},
    {Result::ReadSpecialByteFailed, 529, 532, "Library function ispReadSpecialByte failed"},
    {Result::EraseFailed, 530, 533, "Library function ispEraseDevice failed"},
    {Result::BlankCheckFailed, 531, 534, "Library function ispBlankCheckDevice failed"},
    {Result::FillBufferFailed, 532, 535, "Library function ispFillBuffer failed"},
    {Result::ParseHexFileFailed, 533, 536, "Library function ispParseHexFile failed"},
    {Result::ProgramFailed, 534, 537, "Library function ispProgramDevice failed"},
    {Result::VerifyFailed, 535, 538, "Library function ispVerifyDevice failed"},
    {Result::EnterAppliModeFailed, 536, 539, "Library function ispEnterAppliMode failed"},
    {Result::DisableJumpBitFailed, 537, 540, "Disable of Bootloader jump bit failed"},
    {Result::SecurityLevel1Failed, 538, 541, "Set security Level 1 failed"},
    {Result::IspCmdSuccess, 539, 542, "CMD_SUCCESS"},
    {Result::IspInvalidCommand, 540, 543, "INVALID_COMMAND"},
    {Result::IspSrcAddrError, 541, 544, "SRC_ADDR_ERROR: Source address is not on word boundary."},
    {Result::IspDstAddrError, 542, 545,
     "DST_ADDR_ERROR: Destination address is not on a correct boundary."},
    {Result::IspSrcAddrNotMapped, 543, 546,
     "SRC_ADDR_NOT_MAPPED: Source address is not mapped in the memory map."},
    {Result::IspDstAddrNotMapped, 544, 547,
     "DST_ADDR_NOT_MAPPED: Destination address is not mapped in the memory map."},
    {Result::IspCountError, 545, 548,
     "COUNT_ERROR: Byte count is not multiple of 4 or is not a permitted value."},
    {Result::IspInvalidSector, 546, 549,
     "INVALID_SECTOR: Sector number is invalid or end sector number is greater than start "
     "sector number."},
    {Result::IspSectorNotBlank, 547, 550, "SECTOR_NOT_BLANK"},
    {Result::IspSectorNotPrepared, 548, 551,
     "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION: Command to prepare sector for write operation "
     "was not executed."},
    {Result::IspCompareError, 549, 552, "COMPARE_ERROR: Source and destination data not equal."},
    {Result::IspBusy, 550, 553, "BUSY: Flash programming hardware interface is busy."},
    {Result::IspParamError, 551, 554,
     "PARAM_ERROR: Insufficient number of parameters or invalid parameter."},
    {Result::IspAddrError, 552, 555, "ADDR_ERROR: Address is not on word boundary."},
    {Result::IspAddrNotMapped, 553, 556,
     "ADDR_NOT_MAPPED: Address is not mapped in the memory map."},
    {Result::IspCmdLocked, 554, 557, "CMD_LOCKED"},
    {Result::IspInvalidCode, 555, 558, "INVALID_CODE: Unlock code is invalid."},
    {Result::IspInvalidBaudRate, 556, 559, "INVALID_BAUD_RATE: Invalid baud rate setting."},
    {Result::IspInvalidStopBit, 557, 560, "INVALID_STOP_BIT: Invalid stop bit setting."},
    {Result::IspCodeReadProtection, 558, 561, "CODE READ PROTECTION ENABLED"},
};

// The number of a row in one column.
constexpr std::uint16_t ColumnCode(const ResultRow& row, ResultColumn column) {
    return column == ResultColumn::Marivel ? row.marivel : row.kestova;
}

// The number of a result in a deliverable's column, or 0 when that deliverable
// has no such result.
constexpr ResultCode CodeOf(Result name, ResultColumn column) {
    for (const ResultRow& row : kResultRows) {
        if (row.name == name && ColumnCode(row, column) != 0) {
            return ColumnCode(row, column);
        }
    }
    return 0;
}

namespace result_detail {
// Not usable in a constant expression: reaching it there fails the build.
inline ResultCode NoRowInThisColumn() {
    return 0;
}
consteval ResultCode RequireCode(Result name, ResultColumn column) {
    const ResultCode code = CodeOf(name, column);
    return code != 0 ? code : NoRowInThisColumn();
}
}  // namespace result_detail

// The number of a result in code that belongs to one deliverable; a result
// that deliverable does not have does not compile.
consteval ResultCode KestovaCode(Result name) {
    return result_detail::RequireCode(name, ResultColumn::Kestova);
}
consteval ResultCode MarivelCode(Result name) {
    return result_detail::RequireCode(name, ResultColumn::Marivel);
}
