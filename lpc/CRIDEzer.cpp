/*
 * Programs and reads back an NXP LPC2xxx part by exchanging text commands with its boot loader
 * over a serial link. The outer methods check pointers, refuse calls that arrive during a run, and
 * hand back the outcome as a result code; the inner ones each build one command line and judge its
 * answer. The order of calls matters: load an image, open the port, set the oscillator,
 * synchronise, identify, then erase, program or verify. Identification picks the table row and the
 * sector layout the later steps rely on, and it looks at the loaded image to do so. A cancel flag
 * and a run flag are shared by programming and read-back.
 */
#include "lpc/CRIDEzer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lpc/SectorPlan.h"
#include "lpc/UuEncoder.h"
#include "lpc/VectorChecksum.h"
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
// The byte held back leaves room for the terminating zero that the strchr, strncmp and strlen
// calls on answers rely on.
constexpr std::uint32_t kAnswerCapacity = kAnswerSize - 1;
// Timeouts are in milliseconds: 5000 is the 5 s that a silent target costs for each command or
// data line.
constexpr std::uint32_t kCommandTimeout = 5000;
// Short because silence is an ordinary outcome of a "?", which SyncTarget repeats; the
// application's watchdog answer is waited for just as long.
constexpr std::uint32_t kAutobaudTimeout = 100;
constexpr std::uint32_t kSyncTimeout = 1000;

// A write is sent in groups of four lines; a block is 20 lines.
constexpr std::uint32_t kLinesPerGroup = kLpcGroupBytes / kUuLineBytes;
// 20 lines of 45 bytes are 900 data bytes, or five groups of four lines, so a full block ends
// exactly where a group ends.
constexpr std::uint32_t kLinesPerBlock = 20;
// Counts checksum tries per block, the first included, and holds for writing as well as for
// reading back.
constexpr int kChecksumAttempts = 3;

// A read answer: lines of 45 bytes, a checksum after every 20 of them.
constexpr std::uint32_t kReadBlockBytes = kLinesPerBlock * kUuLineBytes;
// What one "R" reads: a unit for progress, cancel and the first difference.
constexpr std::uint32_t kReadPiece = 4096;
// An answer that never ends its line is not waited for beyond this.
constexpr std::size_t kLongestLine = 1024;

// An ISP status s is reported as the number of CMD_SUCCESS (status 0) plus s.
constexpr ResultCode kStatusBase = KestovaCode(Result::IspCmdSuccess);

// Also works for a negative char, which isdigit from the C library does not accept; a byte
// received from the line can have any value.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// The range from tab to carriage return takes in line feed, vertical tab and form feed, so line
// ends count as white space here.
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Takes the count from the link instead of searching for a zero, so a stray zero byte inside an
// answer makes a comparison fail rather than cutting the answer short.
std::string_view Received(const char* buffer, std::uint32_t received) {
    return std::string_view(buffer, received);
}

// The number of a "J" answer that starts at start: unsigned 32-bit, white
// space skipped, saturating. The answer is cut where the conversion stopped
// (at start when there is no digit).
std::uint32_t CutPartId(char* answer, std::size_t start) {
    std::size_t pos = start;
    // Needs a terminated answer: the zero is neither space nor digit, and that is what stops both
    // loops at the end of the text.
    while (IsSpace(answer[pos])) {
        ++pos;
    }
    std::uint64_t value = 0;
    const std::size_t firstDigit = pos;
    while (IsDigit(answer[pos])) {
        // The old value is at most 0xFFFFFFFF, so ten times it plus a digit fits easily into 64
        // bits before it is capped again. 4294967295 followed by another digit therefore stays
        // 4294967295 instead of wrapping to a small id that might match a part.
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(answer[pos] - '0'),
                                        0xFFFFFFFFull);
        ++pos;
    }
    // With "J\r\n0\r\n123\r\n" and start 6 the digits end at position 9, so the text left for the
    // log ends in "123" without its line end.
    answer[pos == firstDigit ? start : pos] = '\0';
    return static_cast<std::uint32_t>(value);
}

// The version text of a "K" answer: its fourth line, a point, its third.
// Lines are separated by runs of CR and LF; a missing line is empty.
std::string BootCodeVersion(std::string_view reply) {
    std::string_view lines[4];
    std::size_t pos = 0;
    for (auto& line : lines) {
        // Line ends are skipped before a line, not after it, so an empty line is never counted.
        // Once the reply is used up, begin equals its size and substr yields an empty view.
        while (pos < reply.size() && IsLineEnd(reply[pos])) {
            ++pos;
        }
        const std::size_t begin = pos;
        while (pos < reply.size() && !IsLineEnd(reply[pos])) {
            ++pos;
        }
        line = reply.substr(begin, pos - begin);
    }
    // "K\r\n0\r\n1\r\n2\r\n" splits into K, 0, 1 and 2 and gives "2.1"; a reply that ends after
    // the status gives just ".".
    std::string version(lines[3]);
    version += '.';
    version += lines[2];
    return version;
}

}  // namespace

// The operation a command is sent for, as the command's log lines name it.
struct CRIDEzer::CommandSite {
    const char* operation;  // "CRIDEzer::<operation> - ..." in the failure line
    bool traced;            // "CRIDEzer::<operation>() - Cmd <line>" at level 8 before it goes
    long sector;            // " (Sector <n>)" at the end of the failure line; -1 for none
    int pass;               // " (<n>)" after the command's name: which of a sector's prepares
};

// What a programming run carries from write to write.
struct CRIDEzer::RunProgress {
    std::uint32_t bytesCounted = 0;  // 180 per group sent, rounding bytes included
    // Starts at 0 because ProgramDevice reports 0 itself before the first write; ReportGroup then
    // fires on a change alone.
    std::uint32_t lastPercent = 0;   // the last percentage reported
    // Needed beside the result code, since a cancelled write returns kSuccess like a finished one.
    // Callers have to test it before they go on.
    bool cancelled = false;          // a cancel stopped the run inside a write
};

// The lines of the block in progress, kept for resending until its checksum
// is accepted.
struct CRIDEzer::LineBlock {
    char lines[kLinesPerBlock][kAnswerSize];
    // Also the index of the next free row, so it has to go back to 0 once it reaches
    // kLinesPerBlock.
    std::uint32_t count = 0;
    // Sum of the data bytes before encoding, not of the characters sent. A full block adds up to
    // at most 900 * 255 = 229500, far inside a long.
    long checksum = 0;
};

// With no device passed in, the target constructor falls back on the system device it is given to
// own.
CRIDEzer::CRIDEzer()
    : CRIDEzer(KestovaModule().Log(), MakeSystemSerialDevice(), nullptr, SystemClock()) {}

// The caller keeps ownership of the device, which has to outlive this object because the
// destructor still closes the port through it.
CRIDEzer::CRIDEzer(CFileLog& log, SerialDevice& device, Clock& clock)
    : CRIDEzer(log, nullptr, &device, clock) {}

// Exactly one of ownedDevice and device has to be set; with both null the initialiser would
// dereference a null pointer. m_device is initialised from m_ownedDevice, so the class must
// declare m_ownedDevice first: members are initialised in declaration order, not in the order of
// this list.
CRIDEzer::CRIDEzer(CFileLog& log, std::unique_ptr<SerialDevice> ownedDevice, SerialDevice* device,
                   Clock& clock)
    : m_log(log),
      m_ownedDevice(std::move(ownedDevice)),
      m_device(device != nullptr ? *device : *m_ownedDevice),
      m_clock(clock),
      m_link(kKestova, log, m_device) {}

// Runs while m_link and the device are still whole, as members are destroyed after this body.
CRIDEzer::~CRIDEzer() {
    m_link.ClosePort();
}

// Brings back the state of an object that has no part identified, no image and no speed. The
// oscillator frequency is dropped too, so it has to be set after ispInit, not before. The run flag
// is left alone; ispInit has already refused if it was set.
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
    // Completion events are fired from inside a run, so a sink can call back into this object
    // while commands are being exchanged. Each guarded method asks here first and, on true,
    // returns a failure code of its own; otherwise the callback could swap the image or close the
    // port under the loop that is using them.
    if (!m_runInProgress) {
        return false;
    }
    m_log.Log(kLogError, "CRIDEzer::%s - Refused: a programming run is in progress", method);
    return true;
}

// Sets the pattern for the methods with a plRes: a null pointer gives kEPointer before anything is
// touched, and in every other case the return value is kSOk. A failed or refused operation
// therefore shows in *plRes, not in the return value.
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

// Releases the image data and the port but keeps the identified part, the speed and the oscillator
// frequency; ispInit is what clears those.
HResult CRIDEzer::ispDeinit(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispDeinit")) {
        *plRes = KestovaCode(Result::NotSpecified);
        return kSOk;
    }
    *plRes = kSuccess;
    // As Length can stay nonzero without data, ProgramDevice and Verify test HasData() as well as
    // the length.
    m_image.ReleaseData();  // Length, Offset and Start keep their values
    m_link.ClosePort();
    return kSOk;
}

// Reads nothing from the object, so it is answered during a run, without a port and before
// ispInit, which lets a caller look up the text of any failure.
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

// Belongs before ispReadDeviceId, which chooses a RAM or a flash layout by the offset of the image
// loaded at that moment. The placement text is written after a failed parse too, from whatever the
// image then holds.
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

// Raw bytes carry no address, so the caller supplies the one they start at. A refusal uses the
// same code as a refused HEX file, but it is returned directly, without an HResult.
ResultCode CRIDEzer::LoadBinaryFile(const std::string& fileName, std::uint32_t address) {
    if (RefusedDuringRun("LoadBinaryFile")) {
        return KestovaCode(Result::ParseHexFileFailed);
    }
    return ParseBinaryFile(m_image, fileName.c_str(), address, kKestova, m_log);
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
    // Kept whether or not the port opened. HandOver divides by it to work out the watchdog time.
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

// The value is in kHz and is merely stored here. It reaches the target at the next ispSyncTarget,
// through SetCrystal and, for a hand-over, through the watchdog ticks.
HResult CRIDEzer::ispSetOscFrequency(std::int32_t lOscFrequency, std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    // Accepts 5 to 100 MHz, both ends included. Any other value, 4999 for example, leaves the
    // earlier frequency in place while the result is still success. The upper bound also keeps the
    // product in HandOver small: 100000 * 1000 fits a signed 32-bit integer.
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
    // The local text is handed over on failure as well, so the caller gets "unknown\n" after a
    // refusing status and an empty value when the echo was missing.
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
    // Starts empty and is handed over on failure too: "unknown" for an id that is not in the
    // table, empty when the target did not answer.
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
    // Raised after the refusal check, which would otherwise refuse this very call, and before
    // ProgramDevice fires its first event. As a scope object it is lowered on every way out.
    const ScopedFlag run(m_runInProgress);
    *plRes = ProgramDevice();
    return kSOk;
}

HResult CRIDEzer::_CompletionPercentChanged(std::int32_t lPercent) {
    m_sinks.Fire(lPercent);
    return kSOk;
}

// Sets a flag and returns at once. ProgramDevice looks at it between sectors, ReportGroup between
// groups of lines and ReadPieces between pieces, so an exchange under way is finished first. The
// flag stays set until SyncTarget or ispInit clears it.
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
    // True for one answer alone: the command echoed exactly, then status 0. The command has to
    // bring its own CR LF, as the echo is compared including it. On false the answer stays in the
    // buffer for RefusalCode.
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
    // Two lines are expected, the echo and the status.
    m_link.ReadAnswer(answer, size - 1, received, 2, kCommandTimeout);
    const std::size_t length = std::strlen(command);
    const std::string_view reply = Received(answer, received);
    // "P 0 3\r\n" is 7 characters long, so the reply must be "P 0 3\r\n0\r\n" with 10. Any other
    // status, a damaged echo or one extra byte fails the test.
    return reply.size() == length + 3 && reply.substr(0, length) == command &&
           reply.substr(length) == "0\r\n";
}

// Takes the number that follows the first line feed, that is, after the echo: "P 0 3\r\n9\r\n"
// gives 9. With a null pointer, no complete echo line or no digit there, it gives 255.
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
        // "300" runs through 3, 30 and 300 and ends as 44, since 300 - 256 = 44.
        number = static_cast<std::uint8_t>(number * 10 + (*digit - '0'));
    }
    return number;
}

// Status 9 becomes the base code plus 9, and a target that stayed silent becomes the base code
// plus 255. The answer must be terminated, which SendCommand sees to even when it sends nothing.
ResultCode CRIDEzer::RefusalCode(const char* answer) {
    return kStatusBase + GetAndReportErrorNumber(answer);
}

bool CRIDEzer::SendFrom(const CommandSite& site, const char* line, char* answer,
                        std::uint32_t size) {
    if (site.traced) {
        m_log.Log(kLogTrace, "CRIDEzer::%s() - Cmd %s", site.operation, line);
    }
    return SendCommand(line, answer, size);
}

// The two optional parts start as empty strings and so vanish from the line when unused. Operation
// ProgramDevice with sector 3 and pass 1 on "Prepare" logs "CRIDEzer::ProgramDevice - Wrong answer
// on Prepare-Command (1) (Sector 3)".
void CRIDEzer::LogRefusal(const CommandSite& site, const char* command) {
    char pass[16] = "";
    char sector[32] = "";
    if (site.pass > 0) {
        std::snprintf(pass, sizeof pass, " (%d)", site.pass);
    }
    if (site.sector >= 0) {
        std::snprintf(sector, sizeof sector, " (Sector %ld)", site.sector);
    }
    m_log.Log(kLogError, "CRIDEzer::%s - Wrong answer on %s-Command%s%s", site.operation, command,
              pass, sector);
}

// ------------------------------------------------------------- synchronisation

ResultCode CRIDEzer::SyncTarget() {
    // A cancel meant for an earlier run must not stop the next one, so a new synchronisation
    // clears it. The steps below build on each other: the boot loader first has to recognise the
    // baud rate, then confirm it, then learn its crystal, and is unlocked last. The first step
    // that fails ends the method with its own code.
    m_bCancel = 0;
    int tries = 0;
    int handovers = 0;
    bool synchronized = false;
    while (tries < 3) {
        if (m_link.PortLost()) {
            return KestovaCode(Result::SyncFailed);  // nobody left to answer another "?"
        }
        const AutobaudReply reply = Autobaud();
        if (reply == AutobaudReply::Application) {
            // Needed because tries starts over after each hand-over: an application that keeps
            // answering without ever jumping would otherwise hold this loop forever.
            if (handovers >= kMaxHandovers) {
                m_log.Log(kLogError,
                          "CRIDEzer::SyncTarget - Target still in its application after %d "
                          "hand-overs",
                          handovers);
                return KestovaCode(Result::SyncFailed);
            }
            if (const ResultCode code = HandOver(); code != kSuccess) {
                return code;
            }
            // The increment further down still runs in this round, so two more "?" follow a
            // hand-over, not three.
            tries = 0;
            ++handovers;
        } else if (reply == AutobaudReply::Synchronized) {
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
    if (const ResultCode code = ConfirmSynchronized(); code != kSuccess) {
        return code;
    }
    if (const ResultCode code = SetCrystal(); code != kSuccess) {
        return code;
    }
    return Unlock();
}

// Application mode: the application sets its watchdog and jumps into the
// boot loader, which then waits for "?".
ResultCode CRIDEzer::HandOver() {
    if (m_lSpeed == 0) {
        // Without a baud rate the watchdog time cannot be computed (it would
        // divide by zero): the hand-over is not attempted. Any other speed,
        // also a negative one, goes through the signed arithmetic below as
        // it stands.
        m_log.Log(kLogError,
                  "CRIDEzer::SyncTarget - No baud rate for the watchdog time (speed %ld)",
                  static_cast<long>(m_lSpeed));
        return KestovaCode(Result::SetTimeoutFailed);
    }
    // 32-bit arithmetic as the application expects it; the products are
    // taken unsigned so that they wrap instead of overflowing.
    const std::uint32_t q = (17u * m_image.Length + 1u) / 10u;
    // The time grows with the image and shrinks with the speed, plus 10 s of reserve. For a length
    // of 10000, q is 17000 and the dividend 170005; at 9600 baud that gives 17 + 10 = 27 seconds.
    const auto dividend = static_cast<std::int32_t>(10u * q + 5u);
    const std::int32_t watchdog = dividend / m_lSpeed + 10;
    // The frequency in Hz divided by 16 and rounded up: 12000 kHz gives 750000 per second, so 27
    // seconds become 20250000 ticks.
    const std::int32_t perSecond = (m_lOscFrequency * 1000 + 15) / 16;
    const std::uint32_t ticks =
        static_cast<std::uint32_t>(watchdog) * static_cast<std::uint32_t>(perSecond);
    m_log.Log(kLogProgress, "Entering ISP; re-synchronizing (watchdog = %ld seconds)",
              static_cast<long>(watchdog));
    // The watchdog has to be set before the jump, because afterwards the application is no longer
    // there to take the command.
    if (const ResultCode code = SetWatchdog(ticks, watchdog); code != kSuccess) {
        return code;
    }
    if (const ResultCode code = Go(kHandoverGuard); code != kSuccess) {
        return code;
    }
    // Gives the target time to arrive in the boot loader before SyncTarget sends the next "?".
    m_clock.Sleep(200);
    return kSuccess;
}

// Sends a single "?" and sorts the reply; repeating it is left to SyncTarget. The match is exact,
// so a partial or garbled reply counts as none.
CRIDEzer::AutobaudReply CRIDEzer::Autobaud() {
    char answer[kAnswerSize] = {};
    std::uint32_t received = 0;
    m_link.SendString("?");
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 1, kAutobaudTimeout);
    std::uint32_t skip = 0;
    // An echoed "?" or zero bytes can come before the real reply: "?Synchronized\r\n" is compared
    // from its second character on.
    while (skip < received && (answer[skip] == '?' || answer[skip] == '\0')) {
        ++skip;
    }
    const std::string_view rest(answer + skip, received - skip);
    // Despite the word, this is the application's reply; the boot loader itself answers
    // "Synchronized".
    if (rest == "Bootloader\r\n") {
        return AutobaudReply::Application;
    }
    return rest == "Synchronized\r\n" ? AutobaudReply::Synchronized : AutobaudReply::None;
}

// The target gets the ticks; the seconds serve the log line alone. The application is expected to
// answer with a bare "OK" and no echo.
ResultCode CRIDEzer::SetWatchdog(std::uint32_t ticks, std::int32_t seconds) {
    char line[kAnswerSize];
    char answer[kAnswerSize];
    std::uint32_t received = 0;
    std::snprintf(line, sizeof line, "T %lu\r\n", static_cast<unsigned long>(ticks));
    m_link.SendString(line);
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 1, kAutobaudTimeout);
    if (Received(answer, received) != "OK\r\n") {
        m_log.Log(kLogError, "CRIDEzer::SyncTarget - No answer on 'watchdog timer set' %u",
                  static_cast<unsigned>(seconds));
        return KestovaCode(Result::SetTimeoutFailed);
    }
    return kSuccess;
}

// Fills the number up to five digits, so 7 goes out as "G 00007". No answer is read, as the target
// leaves its present program on this command; a lost port is the one failure noticed here.
ResultCode CRIDEzer::Go(unsigned guard) {
    char line[kAnswerSize];
    std::snprintf(line, sizeof line, "G %05u\r\n", guard);
    m_link.SendString(line);
    if (m_link.PortLost()) {
        return KestovaCode(Result::SyncFailed);
    }
    return kSuccess;
}

ResultCode CRIDEzer::ConfirmSynchronized() {
    char answer[kAnswerSize];
    std::uint32_t received = 0;
    m_link.SendString("Synchronized\r\n");
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 2, kSyncTimeout);
    const std::string_view reply = Received(answer, received);
    // The line end of the echo may come back as CR LF, as CR or as LF. The "OK" line has to be
    // complete in all three cases.
    if (reply != "Synchronized\r\nOK\r\n" && reply != "Synchronized\rOK\r\n" &&
        reply != "Synchronized\nOK\r\n") {
        m_log.Log(kLogError, "CRIDEzer::SyncTarget - No answer on 'Synchronized'");
        return KestovaCode(Result::SyncFailed);
    }
    m_log.Log(kLogProgress, "CRIDEzer::SyncTarget - Synchronized with target");
    return kSuccess;
}

ResultCode CRIDEzer::SetCrystal() {
    char line[kAnswerSize];
    char expected[kAnswerSize];
    char answer[kAnswerSize];
    std::uint32_t received = 0;
    std::snprintf(line, sizeof line, "%i\r\n", static_cast<int>(m_lOscFrequency));
    // The echo and the consent are checked as one text: for 12000 it is "12000\r\nOK\r\n".
    std::snprintf(expected, sizeof expected, "%i\r\nOK\r\n", static_cast<int>(m_lOscFrequency));
    m_link.SendString(line);
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 2, kSyncTimeout);
    if (Received(answer, received) != expected) {
        m_log.Log(kLogError, "CRIDEzer::SyncTarget - No answer on 'Set oscillator'");
        return KestovaCode(Result::OscillatorFailed);
    }
    m_log.Log(kLogProgress, "CRIDEzer::SyncTarget - oscillator set to %u",
              static_cast<unsigned>(m_lOscFrequency));
    return kSuccess;
}

// Unlike the steps before it, this command is answered with a status, so a refusal returns the
// target's own number instead of a fixed code.
ResultCode CRIDEzer::Unlock() {
    char answer[kAnswerSize];
    if (SendCommand("U 23130\r\n", answer, sizeof answer)) {
        m_log.Log(kLogProgress, "CRIDEzer::SyncTarget - Unlock command succeeded");
        return kSuccess;
    }
    m_log.Log(kLogError, "CRIDEzer::SyncTarget - No answer on 'Unlock command'");
    return RefusalCode(answer);
}

// --------------------------------------------------------------- control lines

ResultCode CRIDEzer::EnterIsp(const ControlSequence& sequence) {
    // Changing the control lines in the middle of a run could reset the target between two
    // commands. This method does not synchronise; ispSyncTarget has to follow.
    if (RefusedDuringRun("EnterIsp")) {
        return KestovaCode(Result::OpenPortFailed);
    }
    if (const ResultCode code = m_link.PlayControlSequence("EnterIsp", sequence, m_clock);
        code != kSuccess) {
        return code;
    }
    // What the application or a board in reset sent is not the boot
    // loader's; the autobaud must not read it.
    m_link.Purge();
    return kSuccess;
}

// Unlike EnterIsp it leaves received bytes alone, as no autobaud follows.
ResultCode CRIDEzer::ResetToApplication(const ControlSequence& sequence) {
    if (RefusedDuringRun("ResetToApplication")) {
        return KestovaCode(Result::OpenPortFailed);
    }
    return m_link.PlayControlSequence("ResetToApplication", sequence, m_clock);
}

// -------------------------------------------------------------- identification

ResultCode CRIDEzer::ReadDeviceId(OutText& text) {
    char answer[kAnswerSize] = {};
    std::uint32_t partId = 0;
    if (const ResultCode code = ReadPartId(partId, answer, sizeof answer); code != kSuccess) {
        return code;
    }
    const std::int32_t row = LpcFindPartRow(partId);
    // Stored before the check, so an unknown part also replaces an earlier identification; row 0
    // then makes erase, program and verify refuse. If the target did not answer at all, the
    // earlier row stays.
    m_nDeviceIndex = row;
    if (row == 0) {
        text = "unknown";
        m_log.Log(kLogError, "CRIDEzer::ReadDeviceId - Unknown Device Id received '%s'", answer);
        return KestovaCode(Result::UnknownDevice);
    }

    // Row 0 stands for "not found" and has been dealt with above, so the index points at a real
    // part here.
    const LpcPartInfo& part = LpcPartTable[static_cast<std::size_t>(row)];
    char deviceText[kAnswerSize];
    std::snprintf(deviceText, sizeof deviceText, "Device detected: LPC%d, %d kB ROM / %d kB SRAM",
                  static_cast<int>(part.LpcNumber), static_cast<int>(part.FlashKB),
                  static_cast<int>(part.RamKB));
    text = deviceText;
    // The layout is fixed now, from the image loaded at this moment. ProgramDevice refuses an
    // image of the other kind until the part is identified again.
    m_partLayout = LpcLayoutFor(part, m_image.Offset >= kRamBase);
    // The answer may come from another part than the one erased before, so each sector is erased
    // again unless ispEraseDevice follows.
    m_bErased = 0;
    return kSuccess;
}

ResultCode CRIDEzer::ReadPartId(std::uint32_t& partId, char* answer, std::uint32_t size) {
    std::uint32_t received = 0;
    m_link.SendString("J\r\n");
    // Three lines are expected: echo, status and id.
    m_link.ReadAnswer(answer, std::min(size - 1, kAnswerCapacity), received, 3, kCommandTimeout);
    if (std::strncmp(answer, "J\r\n", 3) != 0) {
        m_log.Log(kLogError, "CRIDEzer::ReadDeviceId - no answer on Read Device Id");
        return KestovaCode(Result::DeviceIdFailed);
    }
    // The 6 skips "J\r\n0\r\n", echo and status, and lands on the id. With another status the
    // conversion starts at the "J", finds no digit, and yields id 0 with an emptied answer.
    partId = CutPartId(answer, std::strncmp(answer, "J\r\n0\r\n", 6) == 0 ? 6 : 0);
    return kSuccess;
}

ResultCode CRIDEzer::ReadBootloaderVersion(OutText& text) {
    const ResultCode code = ReadBootCode(text);
    // The text may be dereferenced on success alone; after a missing echo it holds no value.
    if (code == kSuccess) {
        m_log.Log(kLogProgress, "CRIDEzer::ReadBootloaderVersion -  Version '%s' read.",
                  text->c_str());
    }
    return code;
}

ResultCode CRIDEzer::ReadBootCode(OutText& version) {
    char answer[kAnswerSize] = {};
    std::uint32_t received = 0;
    m_link.SendString("K\r\n");
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 4, kCommandTimeout);
    if (std::strncmp(answer, "K\r\n", 3) != 0) {
        m_log.Log(kLogError,
                  "CRIDEzer::ReadBootloaderVersion - no answer on Read Boot Code Version");
        return KestovaCode(Result::BootVersionFailed);
    }
    // Looking 3 characters in is in bounds because the echo has just been matched.
    if (std::strncmp(answer + 3, "0\r\n", 3) != 0) {
        m_log.Log(kLogError,
                  "CRIDEzer::ReadBootloaderVersion - illegal answer on reading bootcode '%s'",
                  answer);
        version = "unknown\n";
        return KestovaCode(Result::BootVersionFailed);
    }
    version = BootCodeVersion(std::string_view(answer, std::strlen(answer)));
    return kSuccess;
}

// ----------------------------------------------------------------------- erase

ResultCode CRIDEzer::EraseDevice() {
    // Depends on ReadDeviceId for the number of sectors. The method sends one prepare and one
    // erase for the whole range, and ProgramSector then leaves out its own erases.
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
    const CommandSite site{"EraseDevice", false, -1, 0};
    // Sector numbers start at 0 and the range includes its end: 15 sectors give "P 0 14" and "E 0
    // 14".
    const long last = static_cast<long>(m_partLayout.SectorCount) - 1;
    if (const ResultCode code = Prepare(0, last, site); code != kSuccess) {
        return code;
    }
    if (const ResultCode code = Erase(0, last, site); code != kSuccess) {
        return code;
    }
    // Set after both commands succeeded; after a failure in between, programming still erases
    // sector by sector.
    m_bErased = 1;
    return kSuccess;
}

// A command whose whole answer is its status: 0, or the refusal's code
// with its log line under the command's name.
ResultCode CRIDEzer::StatusCommand(const CommandSite& site, const char* line, const char* command) {
    char answer[kAnswerSize];
    if (!SendFrom(site, line, answer, sizeof answer)) {
        LogRefusal(site, command);
        return RefusalCode(answer);
    }
    return kSuccess;
}

// Has to come right before each erase and each copy, since the boot loader protects the sectors
// again after either. Both ends of the range are included.
ResultCode CRIDEzer::Prepare(long first, long last, const CommandSite& site) {
    char line[kAnswerSize];
    std::snprintf(line, sizeof line, "P %ld %ld\r\n", first, last);
    return StatusCommand(site, line, "Prepare");
}

ResultCode CRIDEzer::Erase(long first, long last, const CommandSite& site) {
    char line[kAnswerSize];
    std::snprintf(line, sizeof line, "E %ld %ld\r\n", first, last);
    return StatusCommand(site, line, "Erase");
}

// ----------------------------------------------------------------- programming

bool CRIDEzer::ImageFitsPart() const {
    // A true result therefore does not mean that an image is loaded. ProgramDevice and Verify
    // check that themselves, while EraseDevice erases without one.
    if (m_nDeviceIndex <= 0 || static_cast<std::size_t>(m_nDeviceIndex) >= LpcPartTable.size() ||
        !m_image.HasData()) {
        return true;  // nothing to measure against; the callers decide
    }
    return LpcImageFits(LpcPartTable[static_cast<std::size_t>(m_nDeviceIndex)],
                        m_image.Offset >= kRamBase, m_image.Length);
}

// All refusals come before the first byte is sent and before the first event, so a refused run
// leaves the target as it was. A later failure can leave some sectors written and others not.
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

    // Has to come before the loop, because the chunks are read from m_image, the word at 0x14
    // included.
    const std::uint32_t vectorChecksum = LpcPatchVectorChecksum(m_image);
    m_log.Log(kLogProgress,
              "CRIDEzer::ProgramDevice() - Position 0x14 patched: ivt_CRC = 0x%08lX\n",
              static_cast<unsigned long>(vectorChecksum));

    const SectorPlan plan(m_partLayout, length, ramImage);
    _CompletionPercentChanged(0);
    RunProgress run;
    for (std::optional<PlannedSector> sector = plan.First(); sector; sector = plan.Next(*sector)) {
        // A cancel between two sectors ends the run with 0, the same as a finished one; what is
        // missing is the completion line in the log.
        if (m_bCancel != 0) {
            return kSuccess;
        }
        if (!plan.InLayout(*sector)) {
            m_log.Log(kLogError,
                      "CRIDEzer::ProgramDevice - Program too large; running out of Flash sectors.");
            return KestovaCode(Result::ImageTooLarge);
        }
        // This percentage follows the sector's offset, whereas the events count bytes sent. A
        // sector at 8192 in an image of 32768 bytes logs 25.
        m_log.Log(kLogProgress,
                  "CRIDEzer::ProgramDevice() - ************************ Sector %ld Percent %ld",
                  static_cast<long>(sector->Sector),
                  static_cast<long>(sector->Offset * 100u / length));
        const ResultCode code = ProgramSector(plan, *sector, run);
        if (code != kSuccess || run.cancelled) {
            return code;  // a cancel stops the run with 0, and no completion line
        }
    }

    // A cancel that came after the last group still returns kSuccess, but the completion line is
    // left out.
    if (m_bCancel == 0) {
        m_log.Log(kLogProgress, "CRIDEzer::ProgramDevice() - Programming finished successfully");
    }
    return kSuccess;
}

// Prepares (and erases, unless the whole flash was) the sector, then
// programs its chunks.
ResultCode CRIDEzer::ProgramSector(const SectorPlan& plan, const PlannedSector& sector,
                                   RunProgress& run) {
    // A RAM image touches no flash, so there is nothing to prepare or erase for it.
    if (!plan.RamOnly()) {
        const long s = static_cast<long>(sector.Sector);
        if (const ResultCode code = Prepare(s, s, {"ProgramDevice", true, s, 1});
            code != kSuccess) {
            return code;
        }
        // After ispEraseDevice the sector is already blank and the erase is left out; the prepare
        // above goes out either way.
        if (m_bErased != 1) {
            if (const ResultCode code = Erase(s, s, {"ProgramDevice", true, s, 0});
                code != kSuccess) {
                return code;
            }
        }
    }
    for (std::uint32_t chunkOffset = 0; chunkOffset < sector.Length;) {
        const PlannedChunk chunk = plan.ChunkAt(sector, chunkOffset);
        const ResultCode code = ProgramChunk(plan, sector, chunk, run);
        if (code != kSuccess || run.cancelled) {
            return code;
        }
        // Advances by the chunk's own length and not by WriteLength, which includes the bytes
        // added to fill the last group. ChunkAt must not return a length of 0, or the loop would
        // not end.
        chunkOffset += chunk.Length;
    }
    return kSuccess;
}

// A blank chunk is skipped; any other is written to RAM and, for a flash
// image, copied to flash and compared.
ResultCode CRIDEzer::ProgramChunk(const SectorPlan& plan, const PlannedSector& sector,
                                  const PlannedChunk& chunk, RunProgress& run) {
    m_log.Log(kLogProgress,
              "CRIDEzer::ProgramDevice() - *** Blank check data at 0x%08lX len 0x%04X",
              static_cast<unsigned long>(chunk.Offset), static_cast<unsigned>(chunk.Length));
    const std::optional<std::uint32_t> found =
        LpcFirstDataByte(m_image, chunk.Offset, chunk.Length);
    // Skipping works because the sector was erased beforehand and already reads as blank. Skipped
    // bytes are not counted as progress, so an image with large gaps can finish below 100 percent.
    if (!found) {
        m_log.Log(kLogProgress,
                  "CRIDEzer::ProgramDevice() - *** Address skipped     0x%08lX length 0x%08lX",
                  static_cast<unsigned long>(chunk.Offset),
                  static_cast<unsigned long>(chunk.Length));
        return kSuccess;
    }
    m_log.Log(kLogProgress, "CRIDEzer::ProgramDevice() - *** Data found at 0x%08lX val 0x%02X",
              static_cast<unsigned long>(*found),
              static_cast<unsigned>(LpcProgrammedByte(m_image, *found)));
    m_log.Log(kLogProgress,
              "CRIDEzer::ProgramDevice() - *** Programming address 0x%08lX length 0x%08lX",
              static_cast<unsigned long>(chunk.Offset), static_cast<unsigned long>(chunk.Length));

    const ResultCode written =
        WriteRam(kRamStagingAddress, chunk, run, {"ProgramDevice", true, -1, 0});
    // Three cases end here: a failed write, a cancelled one whose RAM contents are incomplete and
    // must not reach flash, and a RAM image, for which no copy follows.
    if (written != kSuccess || run.cancelled || plan.RamOnly()) {
        return written;
    }
    const long s = static_cast<long>(sector.Sector);
    // The second prepare, logged as pass 2: the first was used up by the erase or by the copy of
    // the chunk before.
    if (const ResultCode code = Prepare(s, s, {"ProgramDevice", true, s, 2}); code != kSuccess) {
        return code;
    }
    const CommandSite site{"ProgramDevice", true, s, 0};
    if (const ResultCode code =
            Copy(static_cast<long>(chunk.Offset), static_cast<long>(kRamStagingAddress),
                 static_cast<long>(chunk.CopySize), site);
        code != kSuccess) {
        return code;
    }
    // Checks the copy on the target itself, flash against staging RAM. The compared range comes
    // from the plan and has its own addresses and count, apart from those of the copy.
    return Compare(static_cast<long>(chunk.Compare.Flash), static_cast<long>(chunk.Compare.Ram),
                   static_cast<long>(chunk.Compare.Count), site);
}

// After the accepted "W" command the data goes out as encoded lines, with a checksum exchange
// after every 20 of them and one for the rest. The image is read at chunk.Source, while address is
// where the bytes land in the target's RAM.
ResultCode CRIDEzer::WriteRam(std::uint32_t address, const PlannedChunk& chunk, RunProgress& run,
                              const CommandSite& site) {
    char line[kAnswerSize];
    char answer[kAnswerSize];
    std::snprintf(line, sizeof line, "W %ld %ld\r\n", static_cast<long>(address),
                  static_cast<long>(chunk.WriteLength));
    if (!SendFrom(site, line, answer, sizeof answer)) {
        LogRefusal(site, "Write");
        return RefusalCode(answer);
    }

    LineBlock block;
    std::uint32_t linesSent = 0;
    // Serves to tell a full block from the short last one in the log. A WriteLength of 4140 makes
    // 92 lines: four full blocks and one of 12.
    const std::uint32_t totalLines = chunk.WriteLength / static_cast<std::uint32_t>(kUuLineBytes);
    for (std::uint32_t group = 0; group < chunk.WriteLength; group += kLpcGroupBytes) {
        if (!ReportGroup(run, chunk.Offset + group, chunk.Offset + chunk.WriteLength)) {
            // The caller sees kSuccess, so this flag is what keeps ProgramChunk from copying a
            // half-filled buffer.
            run.cancelled = true;  // the write in progress stays unfinished
            return kSuccess;
        }
        for (std::uint32_t k = 0; k < kLinesPerGroup; ++k) {
            std::uint8_t bytes[kUuLineBytes];
            const std::uint64_t first =
                static_cast<std::uint64_t>(chunk.Source) + group + k * kUuLineBytes;
            for (std::size_t i = 0; i < kUuLineBytes; ++i) {
                // Positions are computed in 64 bits so that they cannot wrap. The bytes that fill
                // the last group are fetched the same way and enter the checksum like the rest.
                bytes[i] = LpcProgrammedByte(m_image, first + i);
                block.checksum += bytes[i];
            }
            // Encoded straight into the block, because ExchangeBlockChecksum may have to send the
            // same text again.
            char* const text = block.lines[block.count];
            UuEncodeLine(bytes, text, kAnswerSize);
            ++block.count;
            ++linesSent;
            // The echo's content is not checked, but no echo at all means
            // the target is gone (cable pulled, board reset): stop now rather
            // than send the rest into silence, 5 s per line.
            if (!SendDataLine(text)) {
                const std::uint32_t blockStart = linesSent - block.count;
                return BlockFailed(site, blockStart + kLinesPerBlock <= totalLines);
            }
            if (block.count == kLinesPerBlock) {
                if (!ExchangeBlockChecksum(block)) {
                    return BlockFailed(site, true);
                }
                block.count = 0;
                block.checksum = 0;
            }
        }
    }
    // Reached with lines left over when the total is not a multiple of 20, such as the last 12 of
    // 92.
    if (block.count > 0 && !ExchangeBlockChecksum(block)) {
        return BlockFailed(site, false);
    }
    return kSuccess;
}

// Called before a group goes out, so the percentage includes the group about to be sent. The
// cancel flag is read after the event, which lets a sink that cancels from within it stop the run
// before that group.
bool CRIDEzer::ReportGroup(RunProgress& run, std::uint32_t position, std::uint32_t end) {
    run.bytesCounted += kLpcGroupBytes;
    // Relies on ProgramDevice having refused a length of 0. For 1000 bytes the first group gives
    // 18; the sixth brings the count to 1080, and the resulting 108 is capped at 100.
    const std::uint32_t percent =
        std::min<std::uint32_t>(run.bytesCounted * 100u / m_image.Length, 100u);
    if (percent != run.lastPercent) {
        m_log.Log(kLogProgress, "CRIDEzer::ProgramDevice() - start 0x%08lX end 0x%08lX percent %u",
                  static_cast<unsigned long>(position), static_cast<unsigned long>(end),
                  static_cast<unsigned>(percent));
        _CompletionPercentChanged(static_cast<std::int32_t>(percent));
        run.lastPercent = percent;
    }
    return m_bCancel == 0;
}

// One data line and its echo; false when no echo came.
bool CRIDEzer::SendDataLine(const char* line) {
    // Any byte counts as an echo; damage to the data shows up later in the block checksum.
    char answer[kAnswerSize];
    std::uint32_t received = 0;
    m_link.SendString(line);
    m_link.ReadAnswer(answer, kAnswerCapacity, received, 1, kCommandTimeout);
    return received != 0;
}

// Up to three checksum answers; after each wrong one the block's lines go
// out again. False also when a resent line finds the target gone.
bool CRIDEzer::ExchangeBlockChecksum(const LineBlock& block) {
    char checksumText[kAnswerSize];
    char expected[kAnswerSize];
    char answer[kAnswerSize];
    std::uint32_t received = 0;
    std::snprintf(checksumText, sizeof checksumText, "%ld\r\n", block.checksum);
    // A sum of 1234 is accepted with "1234\r\nOK\r\n" and nothing else; a request to resend counts
    // as a wrong answer like any other.
    std::snprintf(expected, sizeof expected, "%ld\r\nOK\r\n", block.checksum);
    for (int attempt = 0; attempt < kChecksumAttempts; ++attempt) {
        m_link.SendString(checksumText);
        m_link.ReadAnswer(answer, kAnswerCapacity, received, 2, kCommandTimeout);
        if (Received(answer, received) == expected) {
            return true;
        }
        // Resending into a lost port would only add timeouts, so the block is given up here.
        if (m_link.PortLost()) {
            return false;
        }
        for (std::uint32_t k = 0; k < block.count; ++k) {
            if (!SendDataLine(block.lines[k])) {
                return false;
            }
        }
    }
    return false;
}

// A block that never got through: (1) for a full block of 20 lines, (2) for
// the last, short one of a write.
ResultCode CRIDEzer::BlockFailed(const CommandSite& site, bool fullBlock) {
    // The result code is the same for both kinds; the number in the log line is what tells them
    // apart.
    if (fullBlock) {
        m_log.Log(kLogError, "CRIDEzer::%s - Error on writing block_CRC (1)", site.operation);
    } else {
        m_log.Log(kLogError, "CRIDEzer::%s - Error on writing block_CRC (2)", site.operation);
    }
    return KestovaCode(Result::BlockChecksumFailed);
}

// The destination comes first in this command: flash, then RAM, then the number of bytes.
ResultCode CRIDEzer::Copy(long flash, long ram, long count, const CommandSite& site) {
    char line[kAnswerSize];
    std::snprintf(line, sizeof line, "C %ld %ld %ld\r\n", flash, ram, count);
    return StatusCommand(site, line, "Copy");
}

ResultCode CRIDEzer::Compare(long first, long second, long count, const CommandSite& site) {
    char line[kAnswerSize];
    std::snprintf(line, sizeof line, "M %ld %ld %ld\r\n", first, second, count);
    return StatusCommand(site, line, "Compare");
}

// ------------------------------------------------------------------ read back

std::uint32_t CRIDEzer::FlashSize() const {
    // 0 means that no part has been identified, so a caller has to test for it before using the
    // size as a range.
    if (m_nDeviceIndex <= 0 || static_cast<std::size_t>(m_nDeviceIndex) >= LpcPartTable.size()) {
        return 0;
    }
    return LpcBytesCovered(LpcPartTable[static_cast<std::size_t>(m_nDeviceIndex)]);
}

// The data is emptied first and filled after the last piece has arrived, so a failure or a cancel
// leaves it empty, never partly filled. A count of 0 succeeds without touching the target.
ResultCode CRIDEzer::ReadMemory(std::uint32_t address, std::uint32_t count,
                                std::vector<std::uint8_t>& data) {
    data.clear();
    if (RefusedDuringRun("ReadMemory")) {
        return KestovaCode(Result::NotSpecified);
    }
    if (count == 0) {
        return kSuccess;
    }
    const std::uint64_t end = std::uint64_t{address} + count;
    // The boot loader reads whole words, so the range is widened to multiples of 4 and trimmed
    // afterwards. Address 0x102 with count 5 ends at 0x107: 0x100 to 0x108 is read, 2 bytes are
    // skipped and 5 are kept.
    const std::uint64_t first = address & ~std::uint64_t{3};
    const std::uint64_t last = (end + 3) & ~std::uint64_t{3};
    // The sums are 64 bits wide, so a range past the top is seen here instead of wrapping to low
    // addresses. Equality is allowed: such a range ends with the byte at 0xFFFFFFFF.
    if (last > 0x100000000ull) {
        m_log.Log(kLogError, "CRIDEzer::ReadMemory - Range 0x%08lX + %lu goes past 0xFFFFFFFF",
                  static_cast<unsigned long>(address), static_cast<unsigned long>(count));
        return KestovaCode(Result::IspAddrNotMapped);
    }
    const ScopedFlag run(m_runInProgress);  // a read-back is a run too
    std::vector<std::uint8_t> words;
    const ResultCode code = ReadPieces(
        "ReadMemory", static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first),
        [&words](std::uint32_t, const std::vector<std::uint8_t>& piece) {
            words.insert(words.end(), piece.begin(), piece.end());
            return true;
        });
    if (code != kSuccess) {
        return code;
    }
    const std::size_t skip = static_cast<std::size_t>(address - first);
    data.assign(words.begin() + static_cast<std::ptrdiff_t>(skip),
                words.begin() + static_cast<std::ptrdiff_t>(skip + count));
    m_log.Log(kLogProgress, "CRIDEzer::ReadMemory - %lu bytes read from 0x%08lX",
              static_cast<unsigned long>(count), static_cast<unsigned long>(address));
    return kSuccess;
}

// The mismatch is filled in just when flash and image differ. An empty one next to VerifyFailed
// means that the comparison was refused, for instance because no image is loaded.
ResultCode CRIDEzer::Verify(std::optional<VerifyMismatch>& mismatch) {
    mismatch.reset();
    if (RefusedDuringRun("Verify")) {
        return KestovaCode(Result::VerifyFailed);
    }
    if (m_nDeviceIndex == 0) {
        m_log.Log(kLogError, "CRIDEzer::Verify - Device Id not determined yet");
        return KestovaCode(Result::NoDevice);
    }
    if (!m_image.HasData() || m_image.Length == 0) {
        m_log.Log(kLogError, "CRIDEzer::Verify - No image loaded; nothing to verify");
        return KestovaCode(Result::VerifyFailed);
    }
    // A RAM image is gone with the next reset; only flash is compared.
    if (m_image.Offset >= kRamBase) {
        m_log.Log(kLogError, "CRIDEzer::Verify - RAM image loaded; only flash images are verified");
        return KestovaCode(Result::VerifyFailed);
    }
    if (!ImageFitsPart()) {
        m_log.Log(kLogError, "CRIDEzer::Verify - Program too large for the device");
        return KestovaCode(Result::ImageTooLarge);
    }
    // The boot block's vectors hide the first 64 bytes from a read: they
    // cannot be compared (nor can the vector checksum word programming
    // writes at 0x14), and an image that lies within them cannot be
    // verified at all.
    const std::uint32_t length = m_image.Length;
    if (length <= kLpcBootVectorBytes) {
        m_log.Log(kLogError,
                  "CRIDEzer::Verify - The image lies within the first %lu bytes, which the boot "
                  "block's vectors hide from a read; nothing to compare",
                  static_cast<unsigned long>(kLpcBootVectorBytes));
        return KestovaCode(Result::VerifyFailed);
    }
    const ScopedFlag run(m_runInProgress);  // a read-back is a run too
    m_log.Log(kLogProgress,
              "CRIDEzer::Verify - Bytes 0x00 to 0x%02lX not compared: the boot block's vectors "
              "hide them from a read",
              static_cast<unsigned long>(kLpcBootVectorBytes - 1));
    // A number of bytes in spite of its name, rounded up to whole words: an image of 1001 bytes
    // gives 1004 - 64 = 940.
    const std::uint32_t words = ((length + 3) & ~3u) - kLpcBootVectorBytes;
    const ResultCode code =
        ReadPieces("Verify", kLpcBootVectorBytes, words,
                   [&](std::uint32_t at, const std::vector<std::uint8_t>& piece) {
                       // The second condition leaves out the up to 3 bytes read past the image;
                       // for 1001 bytes these are 1001 to 1003.
                       for (std::size_t i = 0; i < piece.size() && at + i < length; ++i) {
                           const auto address = static_cast<std::uint32_t>(at + i);
                           const std::uint8_t expected = LpcProgrammedByte(m_image, address);
                           if (piece[i] != expected) {
                               // The first difference is enough, and returning false ends the
                               // reading early.
                               mismatch = VerifyMismatch{address, piece[i], expected};
                               return false;
                           }
                       }
                       return true;
                   });
    if (code != kSuccess) {
        return code;
    }
    // Has to be tested apart from the code above, because ReadPieces returns kSuccess when the
    // taker stops it.
    if (mismatch) {
        m_log.Log(kLogError,
                  "CRIDEzer::Verify - Flash differs at 0x%08lX: target 0x%02X, image 0x%02X",
                  static_cast<unsigned long>(mismatch->Address),
                  static_cast<unsigned>(mismatch->Target), static_cast<unsigned>(mismatch->Image));
        return KestovaCode(Result::VerifyFailed);
    }
    m_log.Log(kLogProgress, "CRIDEzer::Verify - Flash equals the image (%lu bytes from 0x%02lX)",
              static_cast<unsigned long>(length - kLpcBootVectorBytes),
              static_cast<unsigned long>(kLpcBootVectorBytes));
    return kSuccess;
}

// Reads the range piece by piece and passes each to take, which stops the reading by returning
// false. Both callers pass an address and a count that are multiples of 4, and the piece size
// keeps every later address aligned too.
ResultCode CRIDEzer::ReadPieces(const char* operation, std::uint32_t address, std::uint32_t count,
                                const PieceTaker& take) {
    const CommandSite site{operation, true, -1, 0};
    std::uint32_t lastPercent = 0;
    _CompletionPercentChanged(0);
    std::vector<std::uint8_t> piece;
    for (std::uint32_t done = 0; done < count;) {
        // A cancelled read fails with NotSpecified, whereas a cancelled programming run returns 0:
        // without all its data a read has no result to give.
        if (m_bCancel != 0) {
            m_log.Log(kLogError, "CRIDEzer::%s - Cancelled at 0x%08lX", operation,
                      static_cast<unsigned long>(address + done));
            return KestovaCode(Result::NotSpecified);
        }
        // 10000 bytes are read as 4096, 4096 and 1808, with events at 40, 81 and 100 percent.
        const std::uint32_t size = std::min(kReadPiece, count - done);
        piece.clear();
        if (const ResultCode code = Read(address + done, size, piece, site); code != kSuccess) {
            return code;
        }
        if (!take(address + done, piece)) {
            return kSuccess;
        }
        done += size;
        const auto percent = static_cast<std::uint32_t>(std::uint64_t{done} * 100u / count);
        if (percent != lastPercent) {
            _CompletionPercentChanged(static_cast<std::int32_t>(percent));
            lastPercent = percent;
        }
    }
    return kSuccess;
}

// Returns one line without its line end and keeps what was received beyond it in pending, so one
// answer has to be read with the same pending throughout. From "R 64 4096\r\n0\r\n" the first call
// takes "R 64 4096" and leaves "0\r\n" for the next.
bool CRIDEzer::ReadLine(std::string& pending, std::string& line, std::uint32_t timeout) {
    for (;;) {
        const std::size_t lineFeed = pending.find('\n');
        if (lineFeed != std::string::npos) {
            line.assign(pending, 0, lineFeed);
            pending.erase(0, lineFeed + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        if (pending.size() > kLongestLine) {
            return false;
        }
        char chunk[kAnswerSize];
        std::uint32_t received = 0;
        m_link.ReadAnswer(chunk, kAnswerCapacity, received, 1, timeout);
        // The timeout applies to each read, not to the whole line; a read that brings nothing ends
        // the wait.
        if (received == 0) {
            return false;
        }
        pending.append(chunk, received);
    }
}

// Appends count bytes to data, taking them in blocks of up to 900 that are each confirmed with
// "OK" or asked for again. Blocks accepted before a failure stay in data, so the caller must not
// use it after an error code.
ResultCode CRIDEzer::Read(std::uint32_t address, std::uint32_t count,
                          std::vector<std::uint8_t>& data, const CommandSite& site) {
    char command[kAnswerSize];
    std::snprintf(command, sizeof command, "R %lu %lu\r\n", static_cast<unsigned long>(address),
                  static_cast<unsigned long>(count));
    if (site.traced) {
        m_log.Log(kLogTrace, "CRIDEzer::%s() - Cmd %s", site.operation, command);
    }
    m_link.SendString(command);
    // The answer starts like every other: the echo, then the status. Data
    // lines may already follow in what was read, so it is taken line by line.
    std::string pending;
    std::string echo;
    std::string status;
    const bool echoed = ReadLine(pending, echo, kCommandTimeout);
    const bool answered = echoed && ReadLine(pending, status, kCommandTimeout);
    if (!answered || echo + "\r\n" != command || status != "0") {
        // Puts the lines back into the form GetAndReportErrorNumber reads, with the status after a
        // line feed. Without an echo the text is empty and the status comes out as 255.
        const std::string answer = echoed ? echo + "\r\n" + (answered ? status + "\r\n" : "") : "";
        LogRefusal(site, "Read");
        return RefusalCode(answer.c_str());
    }

    std::string expectedEcho;  // of the host's last "OK" or "RESEND"
    const auto next = [&](std::string& line) {
        if (!ReadLine(pending, line, kCommandTimeout)) {
            return false;
        }
        // The echo of the host's own reply is dropped if it comes and not missed if it does not.
        // The expectation is cleared after one line either way, so a later data line cannot be
        // taken for it.
        if (!expectedEcho.empty() && line == expectedEcho) {
            expectedEcho.clear();
            return ReadLine(pending, line, kCommandTimeout);
        }
        expectedEcho.clear();
        return true;
    };
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t blockBytes = std::min(kReadBlockBytes, count - done);
        // Rounds up: the last block of a 4096-byte piece holds 4096 - 3600 = 496 bytes, which take
        // 12 lines, the twelfth with a single byte.
        const std::uint32_t lines = (blockBytes + kUuLineBytes - 1) / kUuLineBytes;
        bool accepted = false;
        for (int attempt = 0; attempt < kChecksumAttempts && !accepted; ++attempt) {
            // A fresh block and sum for each attempt, so nothing of a rejected one is carried
            // over.
            std::vector<std::uint8_t> block;
            std::uint64_t sum = 0;
            bool intact = true;
            std::string line;
            for (std::uint32_t k = 0; k < lines; ++k) {
                if (!next(line)) {
                    m_log.Log(kLogError, "CRIDEzer::%s - No answer on reading 0x%08lX",
                              site.operation, static_cast<unsigned long>(address + done));
                    return KestovaCode(Result::BlockChecksumFailed);
                }
                // A damaged line does not end the attempt: the other lines and the checksum still
                // have to be taken off the link before a resend can be asked for.
                intact = UuDecodeLine(line, block, sum) && intact;
            }
            if (!next(line)) {
                m_log.Log(kLogError, "CRIDEzer::%s - No block_CRC on reading 0x%08lX",
                          site.operation, static_cast<unsigned long>(address + done));
                return KestovaCode(Result::BlockChecksumFailed);
            }
            // The sum alone would not notice a lost zero byte, so the number of bytes has to match
            // as well.
            accepted = intact && block.size() == blockBytes && !line.empty() &&
                       line.find_first_not_of("0123456789") == std::string::npos &&
                       line == std::to_string(sum);
            if (accepted) {
                data.insert(data.end(), block.begin(), block.end());
                m_link.SendString("OK\r\n");
                expectedEcho = "OK";
            } else if (attempt + 1 < kChecksumAttempts) {
                m_link.SendString("RESEND\r\n");
                expectedEcho = "RESEND";
            }
        }
        if (!accepted) {
            m_log.Log(kLogError, "CRIDEzer::%s - Error on reading block_CRC at 0x%08lX",
                      site.operation, static_cast<unsigned long>(address + done));
            return KestovaCode(Result::BlockChecksumFailed);
        }
        done += blockBytes;
    }
    // The echo of the last "OK" (nothing else follows it).
    std::string line;
    // The outcome is ignored because a target that does not echo just lets the 1 s pass. An echo
    // left unread could be taken for the start of the next command's answer.
    ReadLine(pending, line, kSyncTimeout);
    return kSuccess;
}
