/*
 * Drives a serial boot loader: it loads an image, then erases, programs, reads back and starts the
 * target by sending hex text records. The target echoes a record and puts its answer behind the
 * echo, so the operations look for the answer at the index equal to the record's length. The isp
 * methods check their output pointers and hand over to operations that return a ResultCode.
 * Programming, ReadMemory and Verify work in blocks of up to 128 bytes and share m_bCancel, which
 * stops them between blocks, and m_runInProgress, which makes other calls refuse meanwhile. The
 * port must be open before anything is exchanged.
 */
#include "atmel/CDIZOvod.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "atmel/BuildRecord.h"
#include "atmel/ReadBack.h"
#include "support/Clock.h"
#include "support/Deliverable.h"
#include "support/ErrorText.h"
#include "support/FileLog.h"
#include "support/Module.h"
#include "support/SerialDevice.h"
#include "support/Version.h"

namespace {

// Record texts that never change: sent exactly as they stand.
constexpr const char kEraseRecord[] = ":0100000307F5";
// The same type 04 layout that VerifyBlock builds: first address 0000, last address 7FFF, then a
// function byte, here 01 where a display request has 00.
constexpr const char kBlankCheckRecord[] = ":0500000400007FFF0178";
constexpr const char kDisableJumpBitRecord[] = ":030000030A0401EB";
constexpr const char kSecurityLevel1Record[] = ":020000030500F6";
constexpr const char kStartApplicationRecord[] = ":020000030300F8";

constexpr std::uint32_t kNoLimit = 2147483647;
constexpr std::uint32_t kRecordBuffer = 128;               // device operations
// The record for a 128-byte block has 267 characters and its answer stands at index 267. With the
// final zero that Exchange keeps free, the buffer needs at least 269 characters, more than
// kRecordBuffer offers.
constexpr std::uint32_t kProgramBuffer = kReadBackBuffer;  // programming and read-back
constexpr int kRecordAttempts = 3;
constexpr std::uint32_t kShortTimeout = 200;
constexpr std::uint32_t kLongTimeout = 10000;  // erase and blank check take their time
constexpr std::uint32_t kSyncTimeout = 100;

// Block counts are passed on as std::uint8_t, and VerifyBlock compares in arrays of this size, so
// a larger value must still fit in 255.
constexpr std::uint32_t kBlockSize = 128;
constexpr int kProgramAttempts = 2;
constexpr int kVerifyAttempts = 2;
constexpr std::uint32_t kProgressInterval = 250;
// Measured with the clock's TickCount from the start of a block's check and shared by all display
// attempts for that block.
constexpr std::uint32_t kVerifyBudget = 2000;
constexpr std::uint8_t kSpecialByteRoom = 10;

// The kinds of ReadSpecialByte.
constexpr int kSpecialVersion = 0;
constexpr int kSpecialSecurity = 2;
constexpr int kSpecialJumpBit = 4;

// The records address 16 bits: an image must lie within 0000 to FFFF.
constexpr std::uint64_t kAddressSpace = 0x10000;

// CheckJumpBitDisabled tests this one bit, while the security byte is compared as a whole.
constexpr std::uint8_t kJumpBitMask = 0x40;
constexpr std::uint8_t kSecurityLevel1 = 0xFE;

// The character at a position of a reply: what arrived there, or the zero
// of the cleared buffer when the reply is shorter.
char AnswerAt(const char* buffer, std::uint32_t received, std::uint32_t position) {
    return position < received ? buffer[position] : '\0';
}

}  // namespace

// The link is built on *m_ownedDevice, so that member has to be initialised first. The declaration
// order in the class decides this, not the order of this list.
CDIZOvod::CDIZOvod()
    : m_log(MarivelModule().Log()),
      m_clock(SystemClock()),
      m_ownedDevice(MakeSystemSerialDevice()),
      m_link(kMarivel, m_log, *m_ownedDevice) {}

// Here the link runs on the caller's device and m_ownedDevice stays unset. The destructor still
// closes the port through the link, so the device has to outlive this object.
CDIZOvod::CDIZOvod(CFileLog& log, SerialDevice& device, Clock& clock)
    : m_log(log), m_clock(clock), m_link(kMarivel, log, device) {}

CDIZOvod::~CDIZOvod() {
    m_link.ClosePort();
    m_image.Reset();
}

// Brings the object back to its starting state, which includes dropping a pending cancel.
// Connected sinks are not touched and stay connected.
void CDIZOvod::ResetState() {
    m_bCancel = 0;
    // A repeated ispInit closes what the object still holds instead of
    // forgetting it: an abandoned port would stay locked, the bytes lost.
    m_link.ClosePort();
    m_nHexConversion = 1;
    m_image.Reset();
    m_imageLoaded = false;
}

// Guards against calls that arrive in the middle of a run, for instance from a sink handling a
// progress event. The flag is held by ispProgramDevice, ReadMemory and Verify. Each caller chooses
// the code it reports for the refusal, so a true result must end the call before any state is
// changed.
bool CDIZOvod::RefusedDuringRun(const char* method) {
    if (!m_runInProgress) {
        return false;
    }
    m_log.Log(kLogError, "CDIZOvod::%s - Refused: a programming run is in progress", method);
    return true;
}

// --- method layer -----------------------------------------------------------

HResult CDIZOvod::ispInit(std::int32_t* plRes) {
    // The return value reports just the missing pointer; how the call itself went, a refusal
    // included, is told in *plRes. A caller therefore has to look at both.
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispInit")) {
        *plRes = MarivelCode(Result::AlreadyInitialized);
        return kSOk;
    }
    // Must come after the refusal check: resetting during a run would close the port and drop the
    // image that the run is still using.
    ResetState();
    *plRes = kSuccess;
    return kSOk;
}

HResult CDIZOvod::ispDeinit(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispDeinit")) {
        *plRes = MarivelCode(Result::NotSpecified);
        return kSOk;
    }
    *plRes = kSuccess;
    m_link.ClosePort();
    // Length, Offset and Start stay; without Data programming sees no image.
    m_image.ReleaseData();
    m_imageLoaded = false;
    return kSOk;
}

HResult CDIZOvod::GetErrorText(std::int32_t lErr, OutText* bstrText) {
    if (bstrText == nullptr) {
        return kEPointer;
    }
    try {
        *bstrText = CErrorText::For(kMarivel).Lookup(lErr);
    } catch (const std::bad_alloc&) {
        // The caller's text is emptied so that an old one cannot be mistaken for the answer.
        bstrText->reset();
        return kEOutOfMemory;
    }
    return kSOk;
}

HResult CDIZOvod::GetVersion(OutText* bstrVersion) {
    if (bstrVersion == nullptr) {
        return kEPointer;
    }
    try {
        *bstrVersion = FormatFileVersion(kMarivel.fileVersion);
    } catch (const std::bad_alloc&) {
        bstrVersion->reset();
        return kEOutOfMemory;
    }
    return kSOk;
}

HResult CDIZOvod::ispParseHexFile(const std::string& bstrHexFile, OutText* bstrResult,
                                  std::int32_t* plRes) {
    if (bstrResult == nullptr || plRes == nullptr) {
        return kEPointer;
    }
    // Refused, the image stays the run's own, and its placement is reported.
    *plRes = RefusedDuringRun("ispParseHexFile") ? MarivelCode(Result::ParseHexFileFailed)
                                                 : ParseHexFile(bstrHexFile.c_str());
    // The placement text is produced whatever the parse returned. If memory runs out here, *plRes
    // already holds the parse result and only the text is missing.
    try {
        *bstrResult = FormatImagePlacement(m_image);
    } catch (const std::bad_alloc&) {
        bstrResult->reset();
        return kEOutOfMemory;
    }
    return kSOk;
}

HResult CDIZOvod::ispOpenPort(const std::string& bstrPortName, std::int32_t lSpeed,
                              std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispOpenPort")) {
        *plRes = MarivelCode(Result::OpenPortFailed);
        return kSOk;
    }
    *plRes = OpenSerialPort(bstrPortName.c_str(), lSpeed);
    return kSOk;
}

HResult CDIZOvod::ispSyncTarget(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispSyncTarget")) {
        *plRes = MarivelCode(Result::SyncFailed);
        return kSOk;
    }
    *plRes = SyncTarget();
    return kSOk;
}

HResult CDIZOvod::_CompletionPercentChanged(std::int32_t lPercent) {
    m_sinks.Fire(lPercent);
    return kSOk;
}

HResult CDIZOvod::ispReadBootloaderVersion(OutText* bstrBootLoaderVersion, std::int32_t* plRes) {
    if (bstrBootLoaderVersion == nullptr || plRes == nullptr) {
        return kEPointer;
    }
    // The operation fills a local text that is then moved out, so on failure or refusal the caller
    // gets an empty text instead of keeping an earlier one.
    OutText text;
    *plRes = RefusedDuringRun("ispReadBootloaderVersion")
                 ? MarivelCode(Result::ReadSpecialByteFailed)
                 : ReadBootloaderVersion(text);
    *bstrBootLoaderVersion = std::move(text);
    return kSOk;
}

HResult CDIZOvod::ispEraseDevice(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispEraseDevice")) {
        *plRes = MarivelCode(Result::EraseFailed);
        return kSOk;
    }
    *plRes = EraseDevice();
    return kSOk;
}

HResult CDIZOvod::ispBlankCheckDevice(OutText* bstrResult, std::int32_t* plRes) {
    if (bstrResult == nullptr || plRes == nullptr) {
        return kEPointer;
    }
    // Stays empty when the flash is blank. A failure fills it just when the target's reply was
    // taken as a place, so an empty text with BlankCheckFailed means that no place is known.
    OutText text;
    *plRes = RefusedDuringRun("ispBlankCheckDevice") ? MarivelCode(Result::BlankCheckFailed)
                                                     : BlankCheckDevice(text);
    *bstrResult = std::move(text);
    return kSOk;
}

HResult CDIZOvod::ispProgramDevice(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispProgramDevice")) {
        *plRes = MarivelCode(Result::ProgramFailed);
        return kSOk;
    }
    // Raised after the refusal check, which would otherwise refuse this very call. The scope
    // lowers the flag again on each way out, including the early returns inside ProgramDevice.
    const ScopedFlag run(m_runInProgress);
    *plRes = ProgramDevice();
    return kSOk;
}

HResult CDIZOvod::ispAsyncCancel() {
    // Not refused during a run, since stopping one is its purpose. The flag is merely noted: the
    // block in work is finished first. It stays set until ispInit or SyncTarget clears it, so a
    // cancel given before ispProgramDevice makes that call return Canceled at once. The value must
    // be 1, because ProgramDevice compares with 1 at its end.
    m_bCancel = 1;
    return kSOk;
}

HResult CDIZOvod::ispEnterAppliMode(std::int32_t* plRes) {
    if (plRes == nullptr) {
        return kEPointer;
    }
    if (RefusedDuringRun("ispEnterAppliMode")) {
        *plRes = MarivelCode(Result::EnterAppliModeFailed);
        return kSOk;
    }
    *plRes = EnterAppliMode();
    return kSOk;
}

std::uint32_t CDIZOvod::Advise(std::shared_ptr<CompletionSink> sink) {
    return m_sinks.Connect(std::move(sink));
}

bool CDIZOvod::Unadvise(std::uint32_t cookie) {
    return m_sinks.Disconnect(cookie);
}

// --- operations -------------------------------------------------------------

ResultCode CDIZOvod::ParseHexFile(const char* fileName) {
    // The leading :: selects the free function; without it the name would mean this method. It
    // fills m_image first, and AcceptImage then judges what was loaded.
    return AcceptImage(::ParseHexFile(m_image, fileName, m_nHexConversion != 0, kMarivel, m_log));
}

// The binary counterpart of the hex path. It goes through the same AcceptImage, so an image whose
// Offset is not 0 is refused whichever way it was loaded.
ResultCode CDIZOvod::LoadBinaryFile(const std::string& fileName, std::uint32_t address) {
    if (RefusedDuringRun("LoadBinaryFile")) {
        return MarivelCode(Result::ParseHexFileFailed);
    }
    return AcceptImage(ParseBinaryFile(m_image, fileName.c_str(), address, kMarivel, m_log));
}

// Judges an image that already stands in m_image. A refusal here does not remove the bytes, which
// is why ProgramDevice and Verify test the placement again.
ResultCode CDIZOvod::AcceptImage(ResultCode result) {
    if (result != kSuccess) {
        return result;
    }
    // The records carry 16-bit addresses from 0000: an image placed above
    // (an extended linear address ahead of the data) would be programmed to
    // the wrong place or not at all, so it is refused as not fitting the flash.
    if (m_image.Offset != 0) {
        m_log.Log(kLogError, "CDIZOvod::ParseHexFile - Image starts at 0x%08lX, outside the flash",
                  static_cast<unsigned long>(m_image.Offset));
        return MarivelCode(Result::ImageTooLarge);
    }
    // Serves ProgramDevice in choosing between two log lines for an image without bytes; it is not
    // what permits programming.
    m_imageLoaded = true;
    return kSuccess;
}

ResultCode CDIZOvod::OpenSerialPort(const char* portName, std::int32_t speed) {
    return m_link.OpenSerialPort(portName, speed);
}

// Sends one record and collects the reply, echo included, returning the number of characters held.
// The read is limited to bufferSize - 1 after clearing, so the text always ends in a zero;
// bufferSize must be at least 1. A failed send is not reported separately: it shows as a reply too
// short to reach the answer position, which AnswerAt turns into a zero character.
std::uint32_t CDIZOvod::Exchange(const char* record, char* buffer, std::uint32_t bufferSize,
                                 std::uint32_t timeout) {
    m_link.SendString(record);
    std::memset(buffer, 0, bufferSize);
    std::uint32_t received = 0;
    m_link.ReadAnswer(buffer, bufferSize - 1, received, 1, kNoLimit, timeout);
    return std::min(received, bufferSize - 1);
}

// Sends a bare "U" and expects it back as the very first character. There is no record and hence
// no echo to skip, so the answer is looked for at index 0. A pending cancel is dropped here, which
// lets a new session program after a cancelled one.
ResultCode CDIZOvod::SyncTarget() {
    m_bCancel = 0;
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        // Leftover input would take index 0 and hide the answer, so it is thrown away before each
        // attempt.
        m_link.Purge();
        m_link.SendString("U");
        char buffer[kRecordBuffer] = {};
        std::uint32_t received = 0;
        m_link.ReadAnswer(buffer, kRecordBuffer - 1, received, kNoLimit, 1, kSyncTimeout);
        if (AnswerAt(buffer, received, 0) == 'U') {
            return kSuccess;
        }
        m_log.Log(kLogError, "CDIZOvod::SyncTarget - No answer on 'Synchronized'");
        if (m_link.PortLost()) {
            break;  // no further attempt on a port that has gone
        }
    }
    return MarivelCode(Result::SyncFailed);
}

// Plays the caller's control sequence on the open port. It does not synchronise; SyncTarget
// remains to be called afterwards.
ResultCode CDIZOvod::EnterIsp(const ControlSequence& sequence) {
    if (RefusedDuringRun("EnterIsp")) {
        return MarivelCode(Result::OpenPortFailed);
    }
    if (const ResultCode code = m_link.PlayControlSequence("EnterIsp", sequence, m_clock);
        code != kSuccess) {
        return code;
    }
    // What the application sent before the reset is not the boot loader's.
    m_link.Purge();
    return kSuccess;
}

ResultCode CDIZOvod::ResetToApplication(const ControlSequence& sequence) {
    if (RefusedDuringRun("ResetToApplication")) {
        return MarivelCode(Result::OpenPortFailed);
    }
    return m_link.PlayControlSequence("ResetToApplication", sequence, m_clock);
}

// Reads device bytes with a type 05 record. On entry count is the room in bytes, on return the
// number decoded, and it is 0 on each failure. With bytes null the room is taken as 0: the reply
// is still checked but nothing is stored.
ResultCode CDIZOvod::ReadSpecialByte(int kind, std::uint8_t* bytes, std::uint8_t& count) {
    const std::uint8_t maximum = bytes != nullptr ? count : 0;
    count = 0;
    std::uint8_t data[2] = {0, 0};
    // The kind selects the first data byte and the second stays 00. The version request thus
    // becomes ":020000050F00EA", 15 characters long, and its answer begins at index 15.
    switch (kind) {
        case kSpecialVersion:
            data[0] = 0x0F;
            break;
        case kSpecialSecurity:
            data[0] = 0x07;
            break;
        case kSpecialJumpBit:
            data[0] = 0x0B;
            break;
        default:
            return MarivelCode(Result::NotSupported);
    }
    const std::optional<std::string> record = BuildRecord(0x05, 2, data);
    if (!record) {
        return MarivelCode(Result::ReadSpecialByteFailed);
    }
    const auto answerPosition = static_cast<std::uint32_t>(record->size());
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        // Tested ahead of each attempt, the first included, so nothing is sent on a port that has
        // gone.
        if (m_link.PortLost()) {
            return MarivelCode(Result::ReadSpecialByteFailed);
        }
        char buffer[kRecordBuffer];
        const std::uint32_t received =
            Exchange(record->c_str(), buffer, kRecordBuffer, kShortTimeout);
        const char answer = AnswerAt(buffer, received, answerPosition);
        // A refusal by the security setting ends the call at once with its own code, while 'X' and
        // a malformed reply each use up one attempt.
        if (answer == 'P') {
            return MarivelCode(Result::SecurityBitSet);
        }
        if (answer == 'X') {
            continue;
        }
        // Valid only with "." just before the first CR LF from the answer
        // position on. That "." may be the last character before the answer
        // position when the echo came short; the echo itself is not compared.
        std::uint32_t lineEnd = answerPosition;
        // With "03." CR LF behind a 15-character echo, 20 characters arrive. The search starts at
        // 15 and stops at 18, where CR is followed by LF; index 17 holds the "." and the pair at
        // 15 and 16 decodes to 03.
        while (lineEnd + 1 < received &&
               !(buffer[lineEnd] == '\r' && buffer[lineEnd + 1] == '\n')) {
            ++lineEnd;
        }
        // The first test also catches a reply that ends before the answer position, because the
        // search then never moves. Since lineEnd is never below the record's length, lineEnd - 1
        // cannot underflow.
        if (lineEnd + 1 >= received || buffer[lineEnd - 1] != '.') {
            continue;
        }
        // Hex pairs up to the "." (an odd digit pairs with the "." itself);
        // nothing beyond the reply's own line is decoded.
        const std::uint32_t dot = lineEnd - 1;
        for (std::uint32_t position = answerPosition;
             position < dot && buffer[position] != '.' && count < maximum; position += 2) {
            bytes[count++] = DecodeHexPair(buffer[position], buffer[position + 1], kMarivel, m_log);
        }
        return kSuccess;
    }
    return MarivelCode(Result::ReadSpecialByteFailed);
}

// Narrows ReadSpecialByte to its first byte for the version, jump bit and security checks. The
// output is written on success alone, so callers must test the result before using it.
ResultCode CDIZOvod::ReadFirstSpecialByte(int kind, std::uint8_t& first) {
    std::uint8_t bytes[kSpecialByteRoom] = {};
    std::uint8_t count = kSpecialByteRoom;
    const ResultCode result = ReadSpecialByte(kind, bytes, count);
    if (result != kSuccess) {
        return result;
    }
    // A valid reply without a data byte names nothing: reported as a failed
    // read rather than judged from a byte that never came.
    if (count == 0) {
        return MarivelCode(Result::ReadSpecialByteFailed);
    }
    first = bytes[0];
    return kSuccess;
}

ResultCode CDIZOvod::ReadBootloaderVersion(OutText& text) {
    std::uint8_t versionByte = 0;
    const ResultCode result = ReadFirstSpecialByte(kSpecialVersion, versionByte);
    if (result != kSuccess) {
        return result;
    }
    char version[16];
    // The leading "1." is fixed text; the two halves of the byte supply the rest, so 0x23 gives
    // "1.2.3". A half above 9 does not become a letter but the character that follows '9' in
    // ASCII, for example ':' for 10.
    std::snprintf(version, sizeof version, "1.%c.%c", static_cast<char>(0x30 + (versionByte >> 4)),
                  static_cast<char>(0x30 + (versionByte & 0x0F)));
    text = version;
    return kSuccess;
}

ResultCode CDIZOvod::EraseDevice() {
    // The erase record has 13 characters, so the answer is read at index 13.
    const auto answerPosition = static_cast<std::uint32_t>(std::strlen(kEraseRecord));
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        if (m_link.PortLost()) {
            return MarivelCode(Result::EraseFailed);
        }
        char buffer[kRecordBuffer];
        const std::uint32_t received = Exchange(kEraseRecord, buffer, kRecordBuffer, kLongTimeout);
        // Anything but "." counts as a failed attempt, a missing answer included, and the erase is
        // sent again up to three times in all.
        if (AnswerAt(buffer, received, answerPosition) == '.') {
            return kSuccess;
        }
    }
    return MarivelCode(Result::EraseFailed);
}

// Has three outcomes: "." means blank, 'X' or 'P' leads to another attempt, and any other reply is
// taken as the place where the flash is not blank and ends the call. The text is set in that last
// case alone.
ResultCode CDIZOvod::BlankCheckDevice(OutText& text) {
    const auto answerPosition = static_cast<std::uint32_t>(std::strlen(kBlankCheckRecord));
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        char buffer[kRecordBuffer];
        const std::uint32_t received =
            Exchange(kBlankCheckRecord, buffer, kRecordBuffer, kLongTimeout);
        const char answer = AnswerAt(buffer, received, answerPosition);
        if (answer == 'X' || answer == 'P') {
            continue;
        }
        if (answer == '.') {
            return kSuccess;
        }
        // A reply cut short by a lost port names no place.
        if (m_link.PortLost()) {
            return MarivelCode(Result::BlankCheckFailed);
        }
        // The target names where the flash is not blank; hand it on as received.
        std::string where = "at 0x";
        // The record is 21 characters long. If "1234" CR LF follows the echo, the text becomes "at
        // 0x1234" with the line end still attached. The test also keeps the subtraction from
        // wrapping when the reply is no longer than the echo.
        if (received > answerPosition) {
            where.append(buffer + answerPosition, received - answerPosition);
        }
        text = std::move(where);
        return MarivelCode(Result::BlankCheckFailed);
    }
    return MarivelCode(Result::BlankCheckFailed);
}

// Common path of DisableJumpBit and SetSecurityLevel1. The caller's failCode stands for a lost
// port and for three attempts without "."; a 'P' reply is reported as SecurityBitSet instead and
// is not repeated.
ResultCode CDIZOvod::WriteFunction(const char* record, ResultCode failCode) {
    const auto answerPosition = static_cast<std::uint32_t>(std::strlen(record));
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        if (m_link.PortLost()) {
            return failCode;
        }
        char buffer[kRecordBuffer];
        const std::uint32_t received = Exchange(record, buffer, kRecordBuffer, kShortTimeout);
        const char answer = AnswerAt(buffer, received, answerPosition);
        if (answer == '.') {
            return kSuccess;
        }
        if (answer == 'P') {
            return MarivelCode(Result::SecurityBitSet);
        }
    }
    return failCode;
}

ResultCode CDIZOvod::DisableJumpBit() {
    return WriteFunction(kDisableJumpBitRecord, MarivelCode(Result::DisableJumpBitFailed));
}

ResultCode CDIZOvod::SetSecurityLevel1() {
    return WriteFunction(kSecurityLevel1Record, MarivelCode(Result::SecurityLevel1Failed));
}

ResultCode CDIZOvod::StartApplication() {
    char buffer[kRecordBuffer];
    const std::uint32_t received =
        Exchange(kStartApplicationRecord, buffer, kRecordBuffer, kShortTimeout);
    // Success means that as many characters came back as were sent, here 15. Neither their content
    // nor an answer behind them is examined, and the record is sent just once.
    if (received < std::strlen(kStartApplicationRecord)) {
        return MarivelCode(Result::EnterAppliModeFailed);
    }
    return kSuccess;
}

ResultCode CDIZOvod::CheckJumpBitDisabled() {
    std::uint8_t jumpBitByte = 0;
    const ResultCode result = ReadFirstSpecialByte(kSpecialJumpBit, jumpBitByte);
    if (result != kSuccess) {
        return result;
    }
    // A set bit means disabled: 0x40 passes and 0x00 fails. A failed read keeps its own code, so
    // it can be told from a bit that was read and found clear.
    return (jumpBitByte & kJumpBitMask) != 0 ? kSuccess : MarivelCode(Result::DisableJumpBitFailed);
}

ResultCode CDIZOvod::CheckSecurityLevel1() {
    std::uint8_t securityByte = 0;
    const ResultCode result = ReadFirstSpecialByte(kSpecialSecurity, securityByte);
    if (result != kSuccess) {
        return result;
    }
    return securityByte == kSecurityLevel1 ? kSuccess : MarivelCode(Result::SecurityLevel1Failed);
}

ResultCode CDIZOvod::EnterAppliMode() {
    // Each step stops the sequence with its own code.
    for (ResultCode (CDIZOvod::*step)() :
         {&CDIZOvod::DisableJumpBit, &CDIZOvod::CheckJumpBitDisabled, &CDIZOvod::SetSecurityLevel1,
          &CDIZOvod::CheckSecurityLevel1, &CDIZOvod::StartApplication}) {
        const ResultCode result = (this->*step)();
        if (result != kSuccess) {
            return result;
        }
    }
    return kSuccess;
}

// Writes one block with a type 00 record and waits for "." behind the echo. It does not check what
// reached the flash; ProgramDevice calls VerifyBlock for that.
ResultCode CDIZOvod::ProgramData(std::uint32_t address, const std::uint8_t* data,
                                 std::uint8_t count) {
    const std::optional<std::string> record = BuildRecord(0x00, address, count, data);
    if (!record) {
        return MarivelCode(Result::ProgramFailed);
    }
    const auto answerPosition = static_cast<std::uint32_t>(record->size());
    for (int attempt = 0; attempt < kProgramAttempts; ++attempt) {
        if (m_link.PortLost()) {
            return MarivelCode(Result::ProgramFailed);
        }
        char buffer[kProgramBuffer];
        const std::uint32_t received =
            Exchange(record->c_str(), buffer, kProgramBuffer, kShortTimeout);
        const char answer = AnswerAt(buffer, received, answerPosition);
        if (answer == 'P') {
            return MarivelCode(Result::SecurityBitSet);
        }
        if (answer == '.') {
            return kSuccess;
        }
    }
    return MarivelCode(Result::ProgramFailed);
}

ResultCode CDIZOvod::ProgramDevice() {
    std::uint32_t lastReport = m_clock.TickCount();
    m_log.Log(kLogProgress, "CDIZOvod::ProgramDevice - Programming 0x%08lX bytes from 0x%08lX",
              static_cast<unsigned long>(m_image.Length),
              static_cast<unsigned long>(m_image.Offset));

    // A pending cancel ends the run before anything is looked at or sent,
    // image or not: a cancelled run always reports Canceled.
    if (m_bCancel != 0) {
        return MarivelCode(Result::Canceled);
    }
    // Without image bytes there is nothing to program: a host must not be
    // told that the target was programmed.
    if (!m_image.HasData() || m_image.Length == 0) {
        if (m_imageLoaded) {
            m_log.Log(kLogError,
                      "CDIZOvod::ProgramDevice - The image is empty; nothing to program");
        } else {
            m_log.Log(kLogError, "CDIZOvod::ProgramDevice - No image loaded; nothing to program");
        }
        return MarivelCode(Result::ProgramFailed);
    }
    const std::uint32_t length = m_image.Length;
    // An image placed above 0000 (refused when loaded, but still held) would
    // start beyond its own length, send nothing and be reported as
    // programmed; one longer than 64 KiB (also refused when loaded) would
    // write its tail over its own start at 0000 before failing. Both are
    // refused here as well, before anything is sent.
    if (m_image.Offset != 0 || std::uint64_t{m_image.Length} > kAddressSpace) {
        return MarivelCode(Result::ProgramFailed);
    }

    std::uint32_t position = m_image.Offset;
    // Compares an address with a length, which is right just because Offset has been found to be 0
    // above.
    while (position < length && m_bCancel == 0) {
        // An image of 300 bytes goes out as 128, 128 and 44. For 256 bytes the second block takes
        // the other branch, and 256 - 128 gives 128 all the same.
        const std::uint32_t count = position + kBlockSize < length ? kBlockSize : length - position;
        std::uint8_t block[kBlockSize];
        for (std::uint32_t i = 0; i < count; ++i) {
            block[i] = m_image.ByteAt(std::uint64_t{position} + i);
        }
        ResultCode result = ProgramData(position, block, static_cast<std::uint8_t>(count));
        // Each block is verified before the next one is sent, so a failure stops the run early.
        // Blocks written by then stay in the flash.
        if (result == kSuccess) {
            result = VerifyBlock(position, static_cast<std::uint8_t>(count));
        }
        if (result != kSuccess) {
            return result;
        }
        position += count;

        const std::uint32_t now = m_clock.TickCount();
        // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 512.
        if (now - lastReport > kProgressInterval) {
            lastReport = now;
            // With at most 65536 bytes the product stays well inside 32 bits. Reports are paced by
            // time, so a short run may send none and the last one need not be 100.
            _CompletionPercentChanged(static_cast<std::int32_t>(position * 100u / length));
        }
    }
    // A cancel that arrives during the last block still gives Canceled, although the whole image
    // has been written. ReadMemory and Verify report success in that case.
    return m_bCancel == 1 ? MarivelCode(Result::Canceled) : kSuccess;
}

// Sends one display request and gathers reply lines until the area is full. Incomplete invites
// another attempt by the caller, whereas Refused and Failed end its work. The starting tick t0
// comes from the caller, so a second attempt has just the time that the first one left over.
CDIZOvod::ReadBackEnd CDIZOvod::ReadBack(const std::string& record, std::uint32_t first,
                                         std::uint32_t t0, ReadBackArea& area) {
    m_link.SendString(record.c_str());
    // Given the length of the request, because the reply text begins with its echo.
    ReadBackText text(static_cast<std::uint32_t>(record.size()));
    while (!area.Complete()) {
        if (m_link.PortLost()) {
            return ReadBackEnd::Failed;  // the rest of the reply will not come
        }
        if (m_clock.TickCount() - t0 >= kVerifyBudget) {
            return ReadBackEnd::Incomplete;
        }
        // No room left and no complete line in it: nothing more can be parsed.
        if (text.Full()) {
            return ReadBackEnd::Incomplete;
        }
        std::uint32_t received = 0;
        m_link.ReadAnswer(text.End(), text.Room(), received, 1, kNoLimit, kShortTimeout);
        text.Appended(received);
        // 'L' is the display's refusal, which callers report as SecurityBitSet; 'X' merely asks
        // for the request to be sent again.
        if (text.First() == 'L') {
            return ReadBackEnd::Refused;
        }
        if (text.First() == 'X') {
            return ReadBackEnd::Incomplete;
        }
        // Every complete line held is taken, also past the last one needed.
        for (std::optional<std::uint32_t> line = text.NextLine(); line; line = text.NextLine()) {
            if (*line > 0) {
                const DisplayLine decoded =
                    ParseDisplayLine(text.Held(), *line, first, kMarivel, m_log);
                // A line outside the requested window ends the read for good; it is not treated as
                // something a second attempt could mend.
                if (!decoded.inWindow) {
                    return ReadBackEnd::Failed;
                }
                area.Take(decoded);
            }
            // Dropping has to wait until the line is parsed, since ParseDisplayLine reads it from
            // the held text.
            text.DropLine(*line);
        }
    }
    return ReadBackEnd::Complete;
}

// Asks the target to display the block just written and compares it with the image. Either an
// incomplete display or a complete one with different bytes leads to the second attempt.
ResultCode CDIZOvod::VerifyBlock(std::uint32_t start, std::uint8_t count) {
    if (count == 0) {
        return kSuccess;
    }
    // A block is at most kBlockSize bytes; a longer count would compare past
    // the comparison area.
    if (count > kBlockSize) {
        return MarivelCode(Result::VerifyFailed);
    }
    // One budget for both attempts, and one record: the second attempt
    // sends the same display again.
    const std::uint32_t t0 = m_clock.TickCount();
    // The record names the last address, not the one after it. Start 0x0100 with 128 bytes ends at
    // 0x017F and gives ":050000040100017F0076". With a count of 0 this would wrap, hence the early
    // return above.
    const std::uint32_t end = start + count - 1;
    const std::uint8_t range[5] = {
        static_cast<std::uint8_t>((start >> 8) & 0xFF), static_cast<std::uint8_t>(start & 0xFF),
        static_cast<std::uint8_t>((end >> 8) & 0xFF), static_cast<std::uint8_t>(end & 0xFF), 0x00};
    const std::optional<std::string> record = BuildRecord(0x04, 5, range);
    if (!record) {
        return MarivelCode(Result::ProgramFailed);
    }
    std::uint8_t expected[kBlockSize];
    for (std::uint32_t i = 0; i < count; ++i) {
        expected[i] = m_image.ByteAt(std::uint64_t{start} + i);
    }

    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        // A fresh area for each attempt, so that bytes from a broken-off display cannot complete
        // the next one.
        ReadBackArea area(count);
        switch (ReadBack(*record, start, t0, area)) {
            case ReadBackEnd::Refused:
                return MarivelCode(Result::SecurityBitSet);
            case ReadBackEnd::Failed:
                return MarivelCode(Result::VerifyFailed);
            case ReadBackEnd::Complete:
                if (area.Holds(expected)) {
                    return kSuccess;
                }
                // Leaves the switch, not the loop, so the next attempt follows.
                break;
            case ReadBackEnd::Incomplete:
                break;
        }
    }
    return MarivelCode(Result::VerifyFailed);
}

// --- read-back of a range ---------------------------------------------------------

ResultCode CDIZOvod::ReadBlock(const char* operation, std::uint32_t start, std::uint32_t count,
                               std::uint8_t* bytes) {
    // Does the same display as VerifyBlock but hands the bytes out instead of comparing them. The
    // count must be from 1 to 128: callers ensure it, and a 0 would make the end address wrap. The
    // caller's buffer is written after a complete display and left alone otherwise.
    const std::uint32_t t0 = m_clock.TickCount();
    const std::uint32_t end = start + count - 1;
    const std::uint8_t range[5] = {
        static_cast<std::uint8_t>((start >> 8) & 0xFF), static_cast<std::uint8_t>(start & 0xFF),
        static_cast<std::uint8_t>((end >> 8) & 0xFF), static_cast<std::uint8_t>(end & 0xFF), 0x00};
    const std::optional<std::string> record = BuildRecord(0x04, 5, range);
    if (!record) {
        return MarivelCode(Result::ProgramFailed);
    }
    for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
        ReadBackArea area(count);
        switch (ReadBack(*record, start, t0, area)) {
            case ReadBackEnd::Refused:
                m_log.Log(kLogError, "CDIZOvod::%s - Display refused at 0x%04lX", operation,
                          static_cast<unsigned long>(start));
                return MarivelCode(Result::SecurityBitSet);
            case ReadBackEnd::Failed:
                m_log.Log(kLogError, "CDIZOvod::%s - Wrong display of 0x%04lX", operation,
                          static_cast<unsigned long>(start));
                return MarivelCode(Result::VerifyFailed);
            case ReadBackEnd::Complete:
                std::copy(area.Bytes(), area.Bytes() + count, bytes);
                return kSuccess;
            case ReadBackEnd::Incomplete:
                break;
        }
    }
    m_log.Log(kLogError, "CDIZOvod::%s - No complete display of 0x%04lX", operation,
              static_cast<unsigned long>(start));
    return MarivelCode(Result::VerifyFailed);
}

// Sends a progress event when the whole percentage has changed, and returns false once a cancel is
// pending. The total must not be 0. With 32768 bytes the first 128 still round down to 0, so no
// event follows the 0 that the caller already sent.
bool CDIZOvod::ReportBlock(std::uint32_t done, std::uint32_t total, std::int32_t& lastPercent) {
    const auto percent = static_cast<std::int32_t>(std::uint64_t{done} * 100u / total);
    if (percent != lastPercent) {
        _CompletionPercentChanged(percent);
        lastPercent = percent;
    }
    // Read after the event has been sent, so a sink that cancels from its handler stops the run at
    // this very block.
    return m_bCancel == 0;
}

ResultCode CDIZOvod::ReadMemory(std::uint32_t address, std::uint32_t count,
                                std::vector<std::uint8_t>& data) {
    // Emptied before the checks: a failure or cancel leaves the caller with no bytes, never with
    // part of the range.
    data.clear();
    if (RefusedDuringRun("ReadMemory")) {
        return MarivelCode(Result::NotSpecified);
    }
    // Added in 64 bits, because in 32 bits address 0xFFFFFFFF plus 2 would wrap to 1 and pass.
    if (std::uint64_t{address} + count > kFlashSize) {
        m_log.Log(kLogError, "CDIZOvod::ReadMemory - Range 0x%08lX + %lu lies beyond the flash",
                  static_cast<unsigned long>(address), static_cast<unsigned long>(count));
        return MarivelCode(Result::NotSpecified);
    }
    // Nothing to read counts as success, without progress events. It also keeps the 0 away from
    // ReadBlock and from the division in ReportBlock.
    if (count == 0) {
        return kSuccess;
    }
    const ScopedFlag run(m_runInProgress);
    std::vector<std::uint8_t> bytes(count);
    std::int32_t lastPercent = 0;
    _CompletionPercentChanged(0);
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t size = std::min(kBlockSize, count - done);
        if (const ResultCode code =
                ReadBlock("ReadMemory", address + done, size, bytes.data() + done);
            code != kSuccess) {
            return code;
        }
        done += size;
        // A cancel seen after the last block is ignored, since the range is complete by then. One
        // that was already pending on entry takes effect after the first block, not before it.
        if (!ReportBlock(done, count, lastPercent) && done < count) {
            m_log.Log(kLogError, "CDIZOvod::ReadMemory - Cancelled at 0x%04lX",
                      static_cast<unsigned long>(address + done));
            return MarivelCode(Result::Canceled);
        }
    }
    data = std::move(bytes);
    m_log.Log(kLogProgress, "CDIZOvod::ReadMemory - %lu bytes read from 0x%04lX",
              static_cast<unsigned long>(count), static_cast<unsigned long>(address));
    return kSuccess;
}

// Compares the whole image with the flash and names the first difference. VerifyFailed is also
// returned when there is no usable image or a display fails; mismatch is set just when bytes were
// read and found different, so it tells these cases apart.
ResultCode CDIZOvod::Verify(std::optional<VerifyMismatch>& mismatch) {
    mismatch.reset();
    if (RefusedDuringRun("Verify")) {
        return MarivelCode(Result::VerifyFailed);
    }
    if (!m_image.HasData() || m_image.Length == 0) {
        m_log.Log(kLogError, "CDIZOvod::Verify - No image loaded; nothing to verify");
        return MarivelCode(Result::VerifyFailed);
    }
    if (m_image.Offset != 0 || std::uint64_t{m_image.Length} > kFlashSize) {
        m_log.Log(kLogError, "CDIZOvod::Verify - The image does not lie within the flash");
        return MarivelCode(Result::VerifyFailed);
    }
    const ScopedFlag run(m_runInProgress);
    const std::uint32_t length = m_image.Length;
    std::int32_t lastPercent = 0;
    _CompletionPercentChanged(0);
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t size = std::min(kBlockSize, length - done);
        std::uint8_t expected[kBlockSize];
        for (std::uint32_t i = 0; i < size; ++i) {
            expected[i] = m_image.ByteAt(std::uint64_t{done} + i);
        }
        std::uint8_t bytes[kBlockSize];
        // Captures by reference, so each call compares what the latest ReadBlock put into bytes.
        const auto differs = [&] { return !std::equal(bytes, bytes + size, expected); };
        // Differing bytes are read a second time before they count as a mismatch. ReadBlock
        // repeats incomplete displays by itself, so a block may be requested up to four times.
        for (int attempt = 0; attempt < kVerifyAttempts; ++attempt) {
            if (const ResultCode code = ReadBlock("Verify", done, size, bytes); code != kSuccess) {
                return code;
            }
            if (!differs()) {
                break;
            }
        }
        if (differs()) {
            // A difference is certain here, so the index lies inside the block. With done at 256
            // and the sixth byte wrong, at is 5 and the address reported is 0x0105.
            const auto at = static_cast<std::uint32_t>(
                std::mismatch(bytes, bytes + size, expected).first - bytes);
            mismatch = VerifyMismatch{done + at, bytes[at], expected[at]};
            m_log.Log(kLogError,
                      "CDIZOvod::Verify - Flash differs at 0x%04lX: target 0x%02X, image 0x%02X",
                      static_cast<unsigned long>(mismatch->Address),
                      static_cast<unsigned>(mismatch->Target),
                      static_cast<unsigned>(mismatch->Image));
            return MarivelCode(Result::VerifyFailed);
        }
        done += size;
        if (!ReportBlock(done, length, lastPercent) && done < length) {
            m_log.Log(kLogError, "CDIZOvod::Verify - Cancelled at 0x%04lX",
                      static_cast<unsigned long>(done));
            return MarivelCode(Result::Canceled);
        }
    }
    m_log.Log(kLogProgress, "CDIZOvod::Verify - Flash equals the image (%lu bytes)",
              static_cast<unsigned long>(length));
    return kSuccess;
}
