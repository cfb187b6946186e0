#include "support/ErrorText.h"

#include <cstring>

namespace {

// One row per text: its number in Kestova and in Marivel, 0 where that
// deliverable has no such row.
struct Row {
    std::uint16_t kestova;
    std::uint16_t marivel;
    const char* text;
};

constexpr Row kRows[] = {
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
    {544, 547, "DST_ADDR_NOT_MAPPED: Destination address is not mapped in the memory map."},
    {545, 548, "COUNT_ERROR: Byte count is not multiple of 4 or is not a permitted value."},
    {546, 549,
     "INVALID_SECTOR: Sector number is invalid or end sector number is greater than start "
     "sector number."},
    {547, 550, "SECTOR_NOT_BLANK"},
    {548, 551,
     "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION: Command to prepare sector for write operation "
     "was not executed."},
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

const std::string kNotFound = "_not_found_";

}  // namespace

CErrorText::CErrorText(const Deliverable& deliverable) {
    const bool marivel = std::strcmp(deliverable.name, kMarivel.name) == 0;
    for (const Row& row : kRows) {
        const std::uint16_t key = marivel ? row.marivel : row.kestova;
        if (key != 0) {
            m_rows[key] = row.text;
        }
    }
}

const std::string& CErrorText::GetText(std::uint16_t number) const {
    const auto it = m_rows.find(number);
    return it == m_rows.end() ? kNotFound : it->second;
}

const CErrorText& CErrorText::For(const Deliverable& deliverable) {
    static const CErrorText kestova(kKestova);
    static const CErrorText marivel(kMarivel);
    return std::strcmp(deliverable.name, kMarivel.name) == 0 ? marivel : kestova;
}
