#include "lpc/CRIDEzer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lpc/UuEncoder.h"
#include "support/Clock.h"
#include "support/Deliverable.h"
#include "support/ErrorText.h"
#include "support/FileLog.h"
#include "support/Module.h"
#include "support/SerialDevice.h"
#include "support/Version.h"

namespace {

// Every exchange reads into a 128-byte buffer with capacity 127.
constexpr std::uint32_t kAnswerSize = 128;
constexpr std::uint32_t kAnswerCapacity = kAnswerSize - 1;
constexpr std::uint32_t kCommandTimeout = 5000;
constexpr std::uint32_t kAutobaudTimeout = 100;
constexpr std::uint32_t kSyncTimeout = 1000;

// Write unit: four lines of 45 bytes; a block is 20 lines.
constexpr std::uint32_t kGroupBytes = 180;
constexpr std::uint32_t kLinesPerGroup = 4;
constexpr std::uint32_t kLinesPerBlock = 20;
constexpr int kChecksumAttempts = 3;

// An ISP status s is reported as the number of CMD_SUCCESS (status 0) plus s.
constexpr ResultCode kStatusBase = KestovaCode(Result::IspCmdSuccess);

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

std::string_view Received(const char* buffer, std::uint32_t received) {
    return std::string_view(buffer, received);
}

// The vector checksum word of the image (the sixth exception vector).
constexpr std::uint32_t kVectorChecksumAt = 0x14;

// Image byte i as programming sends it: the loaded bytes below Length, and
// the vector checksum word wherever the buffer holds it (an image shorter
// than the vector table still carries the patched word to the target);
// everything else, and anything beyond the buffer, is erased flash (0xFF).
std::uint8_t ImageByte(const FlashImage& image, std::uint64_t index) {
    if (index >= image.Data.size()) {
        return 0xFF;
    }
    const bool checksumWord = index >= kVectorChecksumAt && index < kVectorChecksumAt + 4;
    return index < image.Length || checksumWord ? image.Data[static_cast<std::size_t>(index)]
                                                : 0xFF;
}

}  // namespace

CRIDEzer::CRIDEzer()
    : CRIDEzer(KestovaModule().Log(), MakeSystemSerialDevice(), nullptr, SystemClock()) {}

CRIDEzer::CRIDEzer(CFileLog& log, SerialDevice& device, Clock& clock)
    : CRIDEzer(log, nullptr, &device, clock) {}

CRIDEzer::CRIDEzer(CFileLog& log, std::unique_ptr<SerialDevice> ownedDevice, SerialDevice* device,
                   Clock& clock)
    : m_log(log),
      m_ownedDevice(std::move(ownedDevice)),
      m_device(device != nullptr ? *device : *m_ownedDevice),
      m_clock(clock),
      m_link(kKestova, log, m_device) {}

CRIDEzer::~CRIDEzer() {
    m_link.ClosePort();
}

void CRIDEzer::ResetState() {
    m_lHexConversion = 1;
    m_bErased = 0;
    m_nDeviceIndex = 0;
    m_partLayout = LpcPartLayout();
    m_lOscFrequency = 0;
    m_image.Reset();
    m_lSpeed = 0;
    m_bCancel = 0;
}

// ---------------------------------------------------------------- method layer

bool CRIDEzer::RefusedDuringRun(const char* method) {
    if (!m_runInProgress) {
        return false;
    }
    m_log.Log(kLogError, "CRIDEzer::%s - Refused: a programming run is in progress", method);
    return true;
}

HResult CRIDEzer::ispInit(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispInit")) {
        *plRes = KestovaCode(Result::AlreadyInitialized);
        return kSOk;
    }
    // A repeated ispInit closes the port and releases the image instead of
    // forgetting them: the handle and the bytes would otherwise leak.
    m_link.ClosePort();
    ResetState();
    *plRes = kSuccess;
    return kSOk;
}

HResult CRIDEzer::ispDeinit(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispDeinit")) {
        *plRes = KestovaCode(Result::NotSpecified);
        return kSOk;
    }
    *plRes = kSuccess;
    m_image.ReleaseData();  // Length, Offset and Start keep their values
    m_link.ClosePort();
    return kSOk;
}

HResult CRIDEzer::GetErrorText(std::int32_t lErr, OutText* bstrText) {
    if (bstrText == nullptr) {
        return kEPointer;
    }
    *bstrText = CErrorText::For(kKestova).Lookup(lErr);
    return kSOk;
}

HResult CRIDEzer::GetVersion(OutText* bstrVersion) {
    if (bstrVersion == nullptr) {
        return kEPointer;
    }
    *bstrVersion = FormatFileVersion(kKestova.fileVersion);
    return kSOk;
}

HResult CRIDEzer::ispParseHexFile(const std::string& bstrHexFile, OutText* bstrResult,
                                  std::int32_t* plRes) {
    if (bstrResult == nullptr || plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispParseHexFile")) {
        *bstrResult = OutText();
        *plRes = KestovaCode(Result::ParseHexFileFailed);
        return kSOk;
    }
    *plRes = ParseHexFile(m_image, bstrHexFile.c_str(), m_lHexConversion != 0, kKestova, m_log);
    *bstrResult = FormatImagePlacement(m_image);
    return kSOk;
}

HResult CRIDEzer::ispOpenPort(const std::string& bstrPortName, std::int32_t lSpeed,
                              std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispOpenPort")) {
        *plRes = KestovaCode(Result::OpenPortFailed);
        return kSOk;
    }
    *plRes = m_link.OpenSerialPort(bstrPortName.c_str(), lSpeed);
    m_lSpeed = lSpeed;
    return kSOk;
}

HResult CRIDEzer::ispSyncTarget(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispSyncTarget")) {
        *plRes = KestovaCode(Result::SyncFailed);
        return kSOk;
    }
    *plRes = SyncTarget();
    return kSOk;
}

HResult CRIDEzer::ispSetOscFrequency(std::int32_t lOscFrequency, std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (lOscFrequency >= 5000 && lOscFrequency <= 100000) {
        m_lOscFrequency = lOscFrequency;
    }
    *plRes = kSuccess;
    return kSOk;
}

HResult CRIDEzer::ispReadBootloaderVersion(OutText* bstrBootLoaderVersion, std::int32_t* plRes) {
    if (bstrBootLoaderVersion == nullptr || plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispReadBootloaderVersion")) {
        *bstrBootLoaderVersion = OutText();
        *plRes = KestovaCode(Result::BootVersionFailed);
        return kSOk;
    }
    OutText text;
    *plRes = ReadBootloaderVersion(text);
    *bstrBootLoaderVersion = std::move(text);
    return kSOk;
}

HResult CRIDEzer::ispReadDeviceId(OutText* bstrDeviceId, std::int32_t* plRes) {
    if (bstrDeviceId == nullptr || plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispReadDeviceId")) {
        *bstrDeviceId = OutText();
        *plRes = KestovaCode(Result::DeviceIdFailed);
        return kSOk;
    }
    OutText text;
    *plRes = ReadDeviceId(text);
    *bstrDeviceId = std::move(text);
    return kSOk;
}

HResult CRIDEzer::ispEraseDevice(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispEraseDevice")) {
        *plRes = KestovaCode(Result::EraseFailed);
        return kSOk;
    }
    *plRes = EraseDevice();
    return kSOk;
}

HResult CRIDEzer::ispProgramDevice(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispProgramDevice")) {
        *plRes = KestovaCode(Result::ProgramFailed);
        return kSOk;
    }
    // Scope guard: cleared however the run ends.
    struct RunScope {
        explicit RunScope(bool& flag) : m_flag(flag) { m_flag = true; }
        ~RunScope() { m_flag = false; }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
        bool& m_flag;
    } scope(m_runInProgress);
    *plRes = ProgramDevice();
    return kSOk;
}

HResult CRIDEzer::_CompletionPercentChanged(std::int32_t lPercent) {
    m_sinks.Fire(lPercent);
    return kSOk;
}

HResult CRIDEzer::ispAsyncCancel() {
    m_bCancel = 1;
    return kSOk;
}

std::uint32_t CRIDEzer::Advise(std::shared_ptr<CompletionSink> sink) {
    return m_sinks.Connect(std::move(sink));
}

bool CRIDEzer::Unadvise(std::uint32_t cookie) {
    return m_sinks.Disconnect(cookie);
}

// ------------------------------------------------------------ command exchange

bool CRIDEzer::SendCommand(const char* command, char* answer, std::uint32_t size) {
    if (command == nullptr || answer == nullptr || size < 2) {
        // No room for an answer: nothing is sent, and the buffer still
        // holds a terminated (empty) text for GetAndReportErrorNumber.
        if (answer != nullptr && size > 0) {
            answer[0] = '\0';
        }
        return false;
    }
    m_link.SendString(command);
    std::uint32_t received = 0;
    m_link.ReadAnswer(answer, size - 1, received, 2, kCommandTimeout);
    const std::size_t length = std::strlen(command);
    const std::string_view reply = Received(answer, received);
    return reply.size() == length + 3 && reply.substr(0, length) == command &&
           reply.substr(length) == "0\r\n";
}

std::uint8_t CRIDEzer::GetAndReportErrorNumber(const char* answer) {
    if (answer == nullptr) {
        return 255;
    }
    const char* lineFeed = std::strchr(answer, '\n');
    if (lineFeed == nullptr) {
        return 255;
    }
    const char* status = lineFeed + 1;
    if (!IsDigit(*status)) {
        m_log.Log(kLogError, "CRIDEzer::GetAndReportErrorNumber - ErrorString: %s", status);
        return 255;
    }
    // Only the low 8 bits count, so the number is accumulated modulo 256.
    std::uint8_t number = 0;
    for (const char* digit = status; IsDigit(*digit); ++digit) {
        number = static_cast<std::uint8_t>(number * 10 + (*digit - '0'));
    }
    return number;
}

// ------------------------------------------------------------- synchronisation

ResultCode CRIDEzer::SyncTarget() {
    m_bCancel = 0;
    char answer[kAnswerSize];
    char command[kAnswerSize];
    std::uint32_t received = 0;

    int tries = 0;
    int handovers = 0;
    bool synchronized = false;
    while (tries < 3) {
        if (m_link.PortLost()) {
            return KestovaCode(Result::SyncFailed);  // nobody left to answer another "?"
        }
        m_link.SendString("?");
        std::memset(answer, 0, sizeof answer);
        m_link.ReadAnswer(answer, kAnswerCapacity, received, 1, kAutobaudTimeout);
        std::uint32_t skip = 0;
        while (skip < received && (answer[skip] == '?' || answer[skip] == '\0')) {
            ++skip;
        }
        const std::string_view rest(answer + skip, received - skip);
        if (rest == "Bootloader\r\n") {
            // Application mode: the application sets its watchdog and jumps
            // into the boot loader.
            if (handovers >= kMaxHandovers) {
                m_log.Log(kLogError,
                          "CRIDEzer::SyncTarget - Target still in its application after %d "
                          "hand-overs",
                          handovers);
                return KestovaCode(Result::SyncFailed);
            }
            if (m_lSpeed == 0) {
                // Without a baud rate the watchdog time cannot be computed
                // (it would divide by zero): the hand-over is not attempted.
                // Any other speed, also a negative one, goes through the
                // signed arithmetic below as it stands.
                m_log.Log(kLogError,
                          "CRIDEzer::SyncTarget - No baud rate for the watchdog time (speed %ld)",
                          static_cast<long>(m_lSpeed));
                return KestovaCode(Result::SetTimeoutFailed);
            }
            // 32-bit arithmetic as the application expects it; the products
            // are taken unsigned so that they wrap instead of overflowing.
            const std::uint32_t q = (17u * m_image.Length + 1u) / 10u;
            const auto dividend = static_cast<std::int32_t>(10u * q + 5u);
            const std::int32_t watchdog = dividend / m_lSpeed + 10;
            const std::int32_t perSecond = (m_lOscFrequency * 1000 + 15) / 16;
            const std::uint32_t ticks =
                static_cast<std::uint32_t>(watchdog) * static_cast<std::uint32_t>(perSecond);
            m_log.Log(kLogProgress, "Entering ISP; re-synchronizing (watchdog = %ld seconds)",
                      static_cast<long>(watchdog));
            std::snprintf(command, sizeof command, "T %lu\r\n", static_cast<unsigned long>(ticks));
            m_link.SendString(command);
            m_link.ReadAnswer(answer, kAnswerCapacity, received, 1, kAutobaudTimeout);
            if (Received(answer, received) != "OK\r\n") {
                m_log.Log(kLogError, "CRIDEzer::SyncTarget - No answer on 'watchdog timer set' %u",
                          static_cast<unsigned>(watchdog));
                return KestovaCode(Result::SetTimeoutFailed);
            }
            std::snprintf(command, sizeof command, "G %05u\r\n", kHandoverGuard);
            m_link.SendString(command);
            if (m_link.PortLost()) {
                return KestovaCode(Result::SyncFailed);
            }
            m_clock.Sleep(200);
            tries = 0;
            ++handovers;
        } else if (rest == "Synchronized\r\n") {
            synchronized = true;
        }
        ++tries;
        if (synchronized) {
            break;
        }
    }
    if (!synchronized) {
        return KestovaCode(Result::SyncFailed);
    }

    m_link.SendString("Synchronized\r\n");
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 2, kSyncTimeout);
    const std::string_view reply = Received(answer, received);
    if (reply != "Synchronized\r\nOK\r\n" && reply != "Synchronized\rOK\r\n" &&
        reply != "Synchronized\nOK\r\n") {
        m_log.Log(kLogError, "CRIDEzer::SyncTarget - No answer on 'Synchronized'");
        return KestovaCode(Result::SyncFailed);
    }
    m_log.Log(kLogProgress, "CRIDEzer::SyncTarget - Synchronized with target");

    char expected[kAnswerSize];
    std::snprintf(command, sizeof command, "%i\r\n", static_cast<int>(m_lOscFrequency));
    std::snprintf(expected, sizeof expected, "%i\r\nOK\r\n", static_cast<int>(m_lOscFrequency));
    m_link.SendString(command);
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 2, kSyncTimeout);
    if (Received(answer, received) != expected) {
        m_log.Log(kLogError, "CRIDEzer::SyncTarget - No answer on 'Set oscillator'");
        return KestovaCode(Result::OscillatorFailed);
    }
    m_log.Log(kLogProgress, "CRIDEzer::SyncTarget - oscillator set to %u",
              static_cast<unsigned>(m_lOscFrequency));

    if (SendCommand("U 23130\r\n", answer, sizeof answer)) {
        m_log.Log(kLogProgress, "CRIDEzer::SyncTarget - Unlock command succeeded");
        return kSuccess;
    }
    m_log.Log(kLogError, "CRIDEzer::SyncTarget - No answer on 'Unlock command'");
    return kStatusBase + GetAndReportErrorNumber(answer);
}

// -------------------------------------------------------------- identification

ResultCode CRIDEzer::ReadDeviceId(OutText& text) {
    char answer[kAnswerSize] = {};
    std::uint32_t received = 0;
    m_link.SendString("J\r\n");
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 3, kCommandTimeout);
    if (std::strncmp(answer, "J\r\n", 3) != 0) {
        m_log.Log(kLogError, "CRIDEzer::ReadDeviceId - no answer on Read Device Id");
        return KestovaCode(Result::DeviceIdFailed);
    }

    std::size_t start = std::strncmp(answer, "J\r\n0\r\n", 6) == 0 ? 6 : 0;
    // Unsigned 32-bit conversion: white space skipped, saturating, and the
    // answer cut where it stopped (at the start when there is no digit).
    std::size_t pos = start;
    while (IsSpace(answer[pos])) {
        ++pos;
    }
    std::uint64_t value = 0;
    const std::size_t firstDigit = pos;
    while (IsDigit(answer[pos])) {
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(answer[pos] - '0'),
                                        0xFFFFFFFFull);
        ++pos;
    }
    const auto partId = static_cast<std::uint32_t>(value);
    answer[pos == firstDigit ? start : pos] = '\0';

    // Part number 0 counts as unknown: rows 26 and 27 (LPC2361/2362) carry 0,
    // but so does every answer without digits, which must not pass as a part.
    std::int32_t row = 0;
    if (partId != 0) {
        for (std::int32_t r = static_cast<std::int32_t>(kLpcPartRows) - 1; r >= 1; --r) {
            if (LpcPartTable[static_cast<std::size_t>(r)].PartId == partId) {
                row = r;
                break;
            }
        }
    }
    m_nDeviceIndex = row;
    if (row == 0) {
        text = "unknown";
        m_log.Log(kLogError, "CRIDEzer::ReadDeviceId - Unknown Device Id received '%s'", answer);
        return KestovaCode(Result::UnknownDevice);
    }

    const LpcPartInfo& part = LpcPartTable[static_cast<std::size_t>(row)];
    char deviceText[kAnswerSize];
    std::snprintf(deviceText, sizeof deviceText, "Device detected: LPC%d, %d kB ROM / %d kB SRAM",
                  static_cast<int>(part.LpcNumber), static_cast<int>(part.FlashKB),
                  static_cast<int>(part.RamKB));
    text = deviceText;

    LpcPartLayout layout;
    if (m_image.Offset >= kRamBase) {
        // A RAM image: one sector, all RAM above the 512 bytes the boot
        // loader uses.
        const std::uint32_t ramBytes = static_cast<std::uint32_t>(part.RamKB) * 1024u - 512u;
        layout.SectorCount = 1;
        layout.MaxCopySize = ramBytes;
        layout.SectorSizes[0] = ramBytes;
        layout.SectorEntries = 1;
        layout.RamSector = true;
    } else {
        layout.SectorCount = part.SectorCount;
        layout.MaxCopySize = part.MaxCopySize;
        layout.SectorEntries =
            std::min<std::uint32_t>(part.SectorEntries, static_cast<std::uint32_t>(kLpcMaxSectors));
        for (std::uint32_t k = 0; k < layout.SectorEntries; ++k) {
            layout.SectorSizes[k] = part.SectorSizes[k];
        }
    }
    m_partLayout = layout;
    m_bErased = 0;
    return kSuccess;
}

ResultCode CRIDEzer::ReadBootloaderVersion(OutText& text) {
    char answer[kAnswerSize] = {};
    std::uint32_t received = 0;
    m_link.SendString("K\r\n");
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 4, kCommandTimeout);
    if (std::strncmp(answer, "K\r\n", 3) != 0) {
        m_log.Log(kLogError,
                  "CRIDEzer::ReadBootloaderVersion - no answer on Read Boot Code Version");
        return KestovaCode(Result::BootVersionFailed);
    }
    if (std::strncmp(answer + 3, "0\r\n", 3) != 0) {
        m_log.Log(kLogError,
                  "CRIDEzer::ReadBootloaderVersion - illegal answer on reading bootcode '%s'",
                  answer);
        text = "unknown\n";
        return KestovaCode(Result::BootVersionFailed);
    }

    // Lines are separated by runs of CR and LF; a missing line is empty.
    std::string_view lines[4];
    const std::string_view reply(answer, std::strlen(answer));
    std::size_t pos = 0;
    for (auto& line : lines) {
        while (pos < reply.size() && IsLineEnd(reply[pos])) {
            ++pos;
        }
        const std::size_t begin = pos;
        while (pos < reply.size() && !IsLineEnd(reply[pos])) {
            ++pos;
        }
        line = reply.substr(begin, pos - begin);
    }
    std::string version(lines[3]);
    version += '.';
    version += lines[2];
    m_log.Log(kLogProgress, "CRIDEzer::ReadBootloaderVersion -  Version '%s' read.",
              version.c_str());
    text = std::move(version);
    return kSuccess;
}

// ----------------------------------------------------------------------- erase

ResultCode CRIDEzer::EraseDevice() {
    if (m_nDeviceIndex == 0) {
        m_log.Log(kLogError, "CRIDEzer::EraseDevice - Device Id not determined yet");
        return KestovaCode(Result::NoDevice);
    }
    // Programming would refuse this image; erasing first would leave the
    // target with neither its old firmware nor the new one.
    if (!ImageFitsPart()) {
        m_log.Log(kLogError,
                  "CRIDEzer::EraseDevice - Program too large for the device; nothing erased");
        return KestovaCode(Result::ImageTooLarge);
    }
    m_log.Log(kLogProgress, "CRIDEzer::EraseDevice - Erasing device");
    char command[kAnswerSize];
    char answer[kAnswerSize];
    const long last = static_cast<long>(m_partLayout.SectorCount) - 1;
    std::snprintf(command, sizeof command, "P %ld %ld\r\n", 0L, last);
    if (!SendCommand(command, answer, sizeof answer)) {
        m_log.Log(kLogError, "CRIDEzer::EraseDevice - Wrong answer on Prepare-Command");
        return kStatusBase + GetAndReportErrorNumber(answer);
    }
    std::snprintf(command, sizeof command, "E %ld %ld\r\n", 0L, last);
    if (!SendCommand(command, answer, sizeof answer)) {
        m_log.Log(kLogError, "CRIDEzer::EraseDevice - Wrong answer on Erase-Command");
        return kStatusBase + GetAndReportErrorNumber(answer);
    }
    m_bErased = 1;
    return kSuccess;
}

// ----------------------------------------------------------------- programming

bool CRIDEzer::ImageFitsPart() const {
    if (m_nDeviceIndex <= 0 || static_cast<std::size_t>(m_nDeviceIndex) >= LpcPartTable.size() ||
        !m_image.HasData()) {
        return true;  // nothing to measure against; the callers decide
    }
    const LpcPartInfo& part = LpcPartTable[static_cast<std::size_t>(m_nDeviceIndex)];
    const std::uint64_t room = m_image.Offset >= kRamBase
                                   ? static_cast<std::uint64_t>(part.RamKB) * 1024u - 512u
                                   : LpcBytesCovered(part);
    return m_image.Length <= room;
}

ResultCode CRIDEzer::ProgramDevice() {
    if (m_nDeviceIndex == 0) {
        return KestovaCode(Result::NoDevice);
    }
    const std::uint32_t length = m_image.Length;
    if (!m_image.HasData() || length == 0) {
        // Nothing to write (no ispParseHexFile, an image without data, or
        // ispDeinit released it). Nothing is sent and no event fires, but
        // the target is not programmed either, so the run does not report
        // success: it fails with the table's code for a failed
        // ispProgramDevice, and the line says why.
        m_log.Log(kLogError, "CRIDEzer::ProgramDevice - No image loaded; nothing to program");
        return KestovaCode(Result::ProgramFailed);
    }
    const bool ramImage = m_image.Offset >= kRamBase;
    // Refused before anything is sent: found out sector by sector, the
    // sectors before the missing one would already be erased and written.
    if (!ImageFitsPart()) {
        m_log.Log(kLogError,
                  "CRIDEzer::ProgramDevice - Program too large; running out of Flash sectors.");
        return KestovaCode(Result::ImageTooLarge);
    }
    // The layout was chosen for the image loaded at identification; another
    // kind of image on it would be staged in RAM and never copied, or
    // copied block over block to one address.
    if (ramImage && !m_partLayout.RamSector) {
        m_log.Log(kLogError,
                  "CRIDEzer::ProgramDevice - RAM image loaded, but the part was identified with a "
                  "flash image; identify the part again");
        return KestovaCode(Result::NoDevice);
    }
    if (!ramImage && m_partLayout.RamSector) {
        m_log.Log(kLogError,
                  "CRIDEzer::ProgramDevice - Flash image loaded, but the part was identified with "
                  "a RAM image; identify the part again");
        return KestovaCode(Result::NoDevice);
    }

    // Vector checksum: word 5 makes the eight exception vectors sum to 0.
    std::uint32_t sum = 0;
    for (std::uint32_t word = 0; word < 8; ++word) {
        if (word == 5) {
            continue;
        }
        const std::uint32_t at = word * 4;
        sum += static_cast<std::uint32_t>(ImageByte(m_image, at)) |
               (static_cast<std::uint32_t>(ImageByte(m_image, at + 1)) << 8) |
               (static_cast<std::uint32_t>(ImageByte(m_image, at + 2)) << 16) |
               (static_cast<std::uint32_t>(ImageByte(m_image, at + 3)) << 24);
    }
    const std::uint32_t vectorChecksum = 0u - sum;
    // The word is stored wherever the buffer has room, also beyond Length
    // for an image shorter than the vector table; ImageByte sends it then.
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t at = kVectorChecksumAt + k;
        if (at < m_image.Data.size()) {
            m_image.Data[at] = static_cast<std::uint8_t>(vectorChecksum >> (8 * k));
        }
    }
    m_log.Log(kLogProgress,
              "CRIDEzer::ProgramDevice() - Position 0x14 patched: ivt_CRC = 0x%08lX\n",
              static_cast<unsigned long>(vectorChecksum));

    // Sector 0 goes last, so a failed run leaves the old vectors in place.
    std::uint32_t sector = 0;
    std::uint32_t offset = 0;
    if (m_partLayout.SizeOf(0) < length) {
        sector = 1;
        offset = m_partLayout.SizeOf(0);
    }
    _CompletionPercentChanged(0);

    char command[kAnswerSize];
    char answer[kAnswerSize];
    std::uint32_t byteCounter = 0;
    std::uint32_t lastPercent = 0;

    const auto sendTraced = [&]() {
        m_log.Log(kLogTrace, "CRIDEzer::ProgramDevice() - Cmd %s", command);
        return SendCommand(command, answer, sizeof answer);
    };

    for (;;) {
        if (m_bCancel != 0) {
            return kSuccess;
        }
        if (sector >= m_partLayout.SectorCount) {
            m_log.Log(kLogError,
                      "CRIDEzer::ProgramDevice - Program too large; running out of Flash sectors.");
            return KestovaCode(Result::ImageTooLarge);
        }
        m_log.Log(kLogProgress,
                  "CRIDEzer::ProgramDevice() - ************************ Sector %ld Percent %ld",
                  static_cast<long>(sector), static_cast<long>(offset * 100u / length));
        if (!ramImage) {
            std::snprintf(command, sizeof command, "P %ld %ld\r\n", static_cast<long>(sector),
                          static_cast<long>(sector));
            if (!sendTraced()) {
                m_log.Log(kLogError,
                          "CRIDEzer::ProgramDevice - Wrong answer on Prepare-Command (1) (Sector "
                          "%ld)",
                          static_cast<long>(sector));
                return kStatusBase + GetAndReportErrorNumber(answer);
            }
            if (m_bErased != 1) {
                std::snprintf(command, sizeof command, "E %ld %ld\r\n", static_cast<long>(sector),
                              static_cast<long>(sector));
                if (!sendTraced()) {
                    m_log.Log(
                        kLogError,
                        "CRIDEzer::ProgramDevice - Wrong answer on Erase-Command (Sector %ld)",
                        static_cast<long>(sector));
                    return kStatusBase + GetAndReportErrorNumber(answer);
                }
            }
        }

        const std::uint32_t sectorLength =
            std::min<std::uint32_t>(m_partLayout.SizeOf(sector), length - offset);
        for (std::uint32_t chunkOffset = 0; chunkOffset < sectorLength;) {
            const std::uint32_t n =
                std::min<std::uint32_t>(sectorLength - chunkOffset, m_partLayout.MaxCopySize);
            const std::uint32_t a = offset + chunkOffset;
            m_log.Log(kLogProgress,
                      "CRIDEzer::ProgramDevice() - *** Blank check data at 0x%08lX len 0x%04X",
                      static_cast<unsigned long>(a), static_cast<unsigned>(n));
            std::uint32_t found = a;
            while (found < a + n && ImageByte(m_image, found) == 0xFF) {
                ++found;
            }
            if (found == a + n) {
                m_log.Log(kLogProgress,
                          "CRIDEzer::ProgramDevice() - *** Address skipped     0x%08lX length "
                          "0x%08lX",
                          static_cast<unsigned long>(a), static_cast<unsigned long>(n));
                chunkOffset += n;
                continue;
            }
            m_log.Log(kLogProgress,
                      "CRIDEzer::ProgramDevice() - *** Data found at 0x%08lX val 0x%02X",
                      static_cast<unsigned long>(found),
                      static_cast<unsigned>(ImageByte(m_image, found)));
            m_log.Log(kLogProgress,
                      "CRIDEzer::ProgramDevice() - *** Programming address 0x%08lX length 0x%08lX",
                      static_cast<unsigned long>(a), static_cast<unsigned long>(n));

            const std::uint32_t w = (n + kGroupBytes - 1) / kGroupBytes * kGroupBytes;
            std::snprintf(command, sizeof command, "W %ld %ld\r\n",
                          static_cast<long>(kRamStagingAddress), static_cast<long>(w));
            if (!sendTraced()) {
                m_log.Log(kLogError, "CRIDEzer::ProgramDevice - Wrong answer on Write-Command");
                return kStatusBase + GetAndReportErrorNumber(answer);
            }
            bool cancelled = false;
            const ResultCode written =
                WriteToRam(a, w, ramImage, byteCounter, lastPercent, cancelled);
            if (cancelled) {
                return kSuccess;
            }
            if (written != kSuccess) {
                return written;
            }

            if (!ramImage) {
                std::snprintf(command, sizeof command, "P %ld %ld\r\n", static_cast<long>(sector),
                              static_cast<long>(sector));
                if (!sendTraced()) {
                    m_log.Log(kLogError,
                              "CRIDEzer::ProgramDevice - Wrong answer on Prepare-Command (2) "
                              "(Sector %ld)",
                              static_cast<long>(sector));
                    return kStatusBase + GetAndReportErrorNumber(answer);
                }
                std::uint32_t copySize = 8192;
                if (w < 512) {
                    copySize = 512;
                } else if (sectorLength < 1024) {
                    copySize = 1024;
                } else if (sectorLength < 4096) {
                    copySize = 4096;
                }
                copySize = std::min(copySize, m_partLayout.MaxCopySize);
                std::snprintf(command, sizeof command, "C %ld %ld %ld\r\n", static_cast<long>(a),
                              static_cast<long>(kRamStagingAddress), static_cast<long>(copySize));
                if (!sendTraced()) {
                    m_log.Log(kLogError,
                              "CRIDEzer::ProgramDevice - Wrong answer on Copy-Command (Sector %ld)",
                              static_cast<long>(sector));
                    return kStatusBase + GetAndReportErrorNumber(answer);
                }
                // The first 64 bytes of flash are left out of the comparison
                // (the boot loader maps its own vectors there).
                if (a >= 64) {
                    std::snprintf(command, sizeof command, "M %ld %ld %ld\r\n",
                                  static_cast<long>(a), static_cast<long>(kRamStagingAddress),
                                  static_cast<long>(copySize));
                } else {
                    std::snprintf(command, sizeof command, "M %ld %ld %ld\r\n", 64L,
                                  static_cast<long>(kRamStagingAddress + 64u - a),
                                  static_cast<long>(copySize + a) - 64L);
                }
                if (!sendTraced()) {
                    m_log.Log(kLogError,
                              "CRIDEzer::ProgramDevice - Wrong answer on Compare-Command (Sector "
                              "%ld)",
                              static_cast<long>(sector));
                    return kStatusBase + GetAndReportErrorNumber(answer);
                }
            }
            chunkOffset += n;
        }

        if (offset + sectorLength < length) {
            if (sector == 0) {
                break;
            }
            offset += m_partLayout.SizeOf(sector);
            ++sector;
        } else {
            if (sector == 0) {
                break;
            }
            sector = 0;
            offset = 0;
        }
    }

    if (m_bCancel == 0) {
        m_log.Log(kLogProgress, "CRIDEzer::ProgramDevice() - Programming finished successfully");
    }
    return kSuccess;
}

// Sends the w bytes from image offset a as UU lines in blocks of 20 with
// their checksums; the RAM image's bytes come from 512 further on.
ResultCode CRIDEzer::WriteToRam(std::uint32_t a, std::uint32_t w, bool ramImage,
                                std::uint32_t& byteCounter, std::uint32_t& lastPercent,
                                bool& cancelled) {
    char lines[kLinesPerBlock][kAnswerSize];
    char answer[kAnswerSize];
    char checksumText[kAnswerSize];
    char expected[kAnswerSize];
    std::uint32_t received = 0;
    std::uint32_t blockLines = 0;
    long checksum = 0;
    std::uint32_t linesSent = 0;
    const std::uint32_t totalLines = w / static_cast<std::uint32_t>(kUuLineBytes);
    const std::uint32_t source = ramImage ? 512u : 0u;

    // The block in progress is a full one unless it is the last, short one.
    const auto blockFailedLine = [&]() {
        const std::uint32_t blockStart = linesSent - blockLines;
        if (blockStart + kLinesPerBlock <= totalLines) {
            m_log.Log(kLogError, "CRIDEzer::ProgramDevice - Error on writing block_CRC (1)");
        } else {
            m_log.Log(kLogError, "CRIDEzer::ProgramDevice - Error on writing block_CRC (2)");
        }
        return KestovaCode(Result::BlockChecksumFailed);
    };

    // Up to three checksum answers; after each wrong one the block's lines
    // go out again. False also when a resent line finds the target gone.
    const auto checksumExchange = [&]() {
        std::snprintf(checksumText, sizeof checksumText, "%ld\r\n", checksum);
        std::snprintf(expected, sizeof expected, "%ld\r\nOK\r\n", checksum);
        for (int attempt = 0; attempt < kChecksumAttempts; ++attempt) {
            m_link.SendString(checksumText);
            m_link.ReadAnswer(answer, kAnswerCapacity, received, 2, kCommandTimeout);
            if (Received(answer, received) == expected) {
                return true;
            }
            if (m_link.PortLost()) {
                return false;
            }
            for (std::uint32_t k = 0; k < blockLines; ++k) {
                m_link.SendString(lines[k]);
                m_link.ReadAnswer(answer, kAnswerCapacity, received, 1, kCommandTimeout);
                if (received == 0) {
                    return false;
                }
            }
        }
        return false;
    };

    for (std::uint32_t p = a; p < a + w; p += kGroupBytes) {
        byteCounter += kGroupBytes;
        const std::uint32_t percent =
            std::min<std::uint32_t>(byteCounter * 100u / m_image.Length, 100u);
        if (percent != lastPercent) {
            m_log.Log(kLogProgress,
                      "CRIDEzer::ProgramDevice() - start 0x%08lX end 0x%08lX percent %u",
                      static_cast<unsigned long>(p), static_cast<unsigned long>(a + w),
                      static_cast<unsigned>(percent));
            _CompletionPercentChanged(static_cast<std::int32_t>(percent));
            lastPercent = percent;
        }
        if (m_bCancel != 0) {
            cancelled = true;  // the write in progress stays unfinished
            return kSuccess;
        }
        for (std::uint32_t line = 0; line < kLinesPerGroup; ++line) {
            std::uint8_t bytes[kUuLineBytes];
            const std::uint64_t first =
                static_cast<std::uint64_t>(p) + source + line * kUuLineBytes;
            for (std::size_t k = 0; k < kUuLineBytes; ++k) {
                bytes[k] = ImageByte(m_image, first + k);
                checksum += bytes[k];
            }
            UuEncodeLine(bytes, lines[blockLines], sizeof lines[blockLines]);
            m_link.SendString(lines[blockLines]);
            ++blockLines;
            ++linesSent;
            // The echo's content is not checked, but no echo at all means
            // the target is gone (cable pulled, board reset): stop now rather
            // than send the rest into silence, 5 s per line.
            m_link.ReadAnswer(answer, kAnswerCapacity, received, 1, kCommandTimeout);
            if (received == 0) {
                return blockFailedLine();
            }
            if (blockLines == kLinesPerBlock) {
                if (!checksumExchange()) {
                    m_log.Log(kLogError,
                              "CRIDEzer::ProgramDevice - Error on writing block_CRC (1)");
                    return KestovaCode(Result::BlockChecksumFailed);
                }
                blockLines = 0;
                checksum = 0;
            }
        }
    }
    if (blockLines > 0 && !checksumExchange()) {
        m_log.Log(kLogError, "CRIDEzer::ProgramDevice - Error on writing block_CRC (2)");
        return KestovaCode(Result::BlockChecksumFailed);
    }
    return kSuccess;
}
