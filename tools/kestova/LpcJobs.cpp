/*
 * Runs kestova's work on an LPC target or a HEX file and turns a failure into advice. LpcRun ties
 * one CRIDEzer to the PortRun that describes its outcome: a job calls its steps in order, Step
 * records the first failure or Ctrl-C and answers false, and the job then goes straight to Finish.
 * Finish closes the object and returns the record. LpcHint later reads the step name and result
 * code from that record, so the step names passed to Step and those compared in LpcHint must stay
 * the same strings.
 */
#include "tools/kestova/LpcJobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "lpc/CRIDEzer.h"
#include "tools/common/InputFile.h"
#include "tools/common/Interrupt.h"
#include "tools/common/OutputFile.h"

namespace {

// "Error in HEX file format": a file without data records cannot be
// programmed (the same code marivel reports for it).
constexpr std::int32_t kImageWithoutData = KestovaCode(Result::HexFileFormatError);

// Cuts line ends and spaces from the end only: "LPC2148 \r\n" gives "LPC2148". An unset text and
// one of nothing but blanks both give an empty string; the test for empty must come first, since
// back() on an empty string is undefined.
std::string Trimmed(const OutText& text) {
    std::string value = text.value_or(std::string());
    while (!value.empty() &&
           (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

// ispParseHexFile, except for a file the loader would wait on forever (a
// FIFO without a writer): that one is refused at once.
void ParseHexFile(CRIDEzer& object, const std::string& hexFile, OutText* result,
                  std::int32_t* res) {
    // On this path result is not written, so the callers' value_or gives an empty placement and
    // the code in res is the one sign of the refusal.
    if (WouldBlockTheLoader(hexFile)) {
        *res = KestovaCode(Result::HexFileSizeFailed);
        return;
    }
    object.ispParseHexFile(hexFile, result, res);
}

std::string ErrorTextOf(CRIDEzer& object, std::int32_t code) {
    OutText text;
    object.GetErrorText(code, &text);
    return text.value_or("unknown error");
}

// Shows the progress of ispProgramDevice and turns a Ctrl-C into the
// object's cancel, from inside the event as the object expects it.
class ProgressSink : public CompletionSink {
  public:
    ProgressSink(CRIDEzer& object, ProgressDisplay& progress, std::size_t row,
                 std::uint64_t totalBytes)
        : m_object(object), m_progress(progress), m_row(row), m_totalBytes(totalBytes) {}

    // Called while ispProgramDevice is still running. The flag makes the cancel a single request
    // although later events still find the interrupt set, and it is set before the call so that an
    // event raised during the cancel cannot ask again.
    void CompletionPercentChanged(long lPercent) override {
        m_progress.Update(m_row, lPercent, m_totalBytes);
        if (!m_cancelRequested && InterruptRequested()) {
            m_cancelRequested = true;
            m_object.ispAsyncCancel();
        }
    }

    bool CancelRequested() const { return m_cancelRequested; }

  private:
    // Borrowed, not owned: the sink must be unadvised before the object or the display goes away.
    CRIDEzer& m_object;
    ProgressDisplay& m_progress;
    std::size_t m_row;
    std::uint64_t m_totalBytes;
    bool m_cancelRequested = false;
};

// One run on one port: records the first failing step, and ends every
// path with ispDeinit (which closes the port).
class LpcRun {
  public:
    // The clock starts before ispInit, so the reported seconds include parsing the file and
    // connecting, not just the transfer.
    explicit LpcRun(const std::string& port) : m_start(NowNanos()) {
        m_run.port = port;
        std::int32_t res = 0;
        m_object.ispInit(&res);
    }
    ~LpcRun() { Deinit(); }

    // A copy would carry its own m_deinitDone and call ispDeinit a second time for the same run.
    LpcRun(const LpcRun&) = delete;
    LpcRun& operator=(const LpcRun&) = delete;

    CRIDEzer& Object() { return m_object; }
    // Changes made through this reference must come before Finish, which returns a copy.
    PortRun& Run() { return m_run; }

    // False when the step failed or a Ctrl-C came meanwhile: the run stops.
    bool Step(const char* name, std::int32_t res,
              PortRun::Outcome failure = PortRun::Outcome::TargetFailure) {
        // The error is tested before the interrupt, so a step that fails during a Ctrl-C is
        // reported as a failure with its code and text. The text and PortLost are fetched here,
        // while the object is still open and before ispDeinit runs.
        if (res != 0) {
            m_run.outcome = failure;
            m_run.result = res;
            m_run.step = name;
            m_run.text = ErrorTextOf(m_object, res);
            m_run.portLost = m_object.PortLost();
            return false;
        }
        if (InterruptRequested()) {
            Interrupted(name);
            return false;
        }
        return true;
    }

    // Sets no result code. It is also called directly by ProgramJob, where a cancelled step comes
    // back with 0 and Step would not necessarily see it as stopped.
    void Interrupted(const char* step) {
        m_run.outcome = PortRun::Outcome::Interrupted;
        m_run.step = step;
        m_run.text = "interrupted";
    }

    // The common start of every device command.
    bool OpenAndSync(const LpcJobOptions& options) {
        std::int32_t res = 0;
        m_object.ispOpenPort(m_run.port, options.baud, &res);
        if (!Step("ispOpenPort", res)) {
            return false;
        }
        // The frequency has to be set before the sync, because the LPC boot loader expects the
        // crystal's kHz value as part of that handshake; a wrong value therefore shows up as a
        // failure of ispSyncTarget.
        m_object.ispSetOscFrequency(options.oscKHz, &res);
        if (!Step("ispSetOscFrequency", res)) {
            return false;
        }
        m_object.ispSyncTarget(&res);
        return Step("ispSyncTarget", res);
    }

    bool ReadVersion() {
        std::int32_t res = 0;
        OutText version;
        m_object.ispReadBootloaderVersion(&version, &res);
        m_run.bootloader = Trimmed(version);
        return Step("ispReadBootloaderVersion", res);
    }

    bool ReadDevice() {
        std::int32_t res = 0;
        OutText device;
        m_object.ispReadDeviceId(&device, &res);
        // Stored before the result is judged, so the answer survives a failed step: LpcHint quotes
        // it when the part id is unknown.
        m_run.device = Trimmed(device);
        return Step("ispReadDeviceId", res);
    }

    // Closes the port first, so the seconds include the closing. The destructor that runs
    // afterwards finds the work done; it matters for a run left without Finish.
    PortRun Finish() {
        Deinit();
        m_run.seconds = SecondsSince(m_start);
        return m_run;
    }

  private:
    // Calls ispDeinit once at most, whether Finish or the destructor comes first. Its result is
    // not recorded, so it cannot replace the failure that ended the run.
    void Deinit() {
        if (!m_deinitDone) {
            std::int32_t res = 0;
            m_object.ispDeinit(&res);
            m_deinitDone = true;
        }
    }

    CRIDEzer m_object;
    PortRun m_run;
    std::int64_t m_start;
    bool m_deinitDone = false;
};

}  // namespace

// Needs no port: the file's path fills the constructor's port argument and is cleared from the
// returned run. Step is called for failures alone, so a Ctrl-C does not change the outcome of this
// check.
PortRun LoadCheck(const std::string& hexFile, std::string& placement) {
    LpcRun lpc(hexFile);
    std::int32_t res = 0;
    OutText result;
    ParseHexFile(lpc.Object(), hexFile, &result, &res);
    placement = result.value_or(std::string());
    lpc.Run().bytes = lpc.Object().Image().Length;
    lpc.Run().missingEndRecord = res == 0 && lpc.Object().Image().MissingEndRecord;
    if (res != 0) {
        lpc.Step("ispParseHexFile", res, PortRun::Outcome::InputFailure);
    } else if (lpc.Run().bytes == 0) {
        // The loader accepts a file without data records as an empty image;
        // programming it would write nothing, so the load counts as failed
        // (reported as a format error).
        lpc.Step("ispParseHexFile", kImageWithoutData, PortRun::Outcome::InputFailure);
        // The code is the same as for a real format error; a non-empty detail is what lets LpcHint
        // tell the two apart.
        lpc.Run().detail = "the file holds no data records";
    }
    PortRun run = lpc.Finish();
    run.port.clear();
    return run;
}

// Unlike LoadCheck it accepts a file without data records, and with binOut given it then writes
// zero bytes. A failed write shows in writeError and not in the run's outcome, so a caller has to
// look at both.
PortRun ImageJob(const std::string& hexFile, const std::string& binOut, std::string& placement,
                 std::string& writeError) {
    LpcRun lpc(hexFile);
    std::int32_t res = 0;
    OutText result;
    ParseHexFile(lpc.Object(), hexFile, &result, &res);
    placement = result.value_or(std::string());
    const FlashImage& image = lpc.Object().Image();
    lpc.Run().bytes = image.Length;
    lpc.Run().missingEndRecord = res == 0 && image.MissingEndRecord;
    if (res != 0) {
        lpc.Step("ispParseHexFile", res, PortRun::Outcome::InputFailure);
    } else if (!binOut.empty()) {
        // The image's bytes as ByteAt reads them: Data up to Length, erased
        // flash for any part of Length beyond the buffer.
        const std::size_t held = std::min<std::size_t>(image.Length, image.Data.size());
        std::vector<std::uint8_t> bytes(image.Data.begin(),
                                        image.Data.begin() + static_cast<std::ptrdiff_t>(held));
        bytes.resize(image.Length, 0xFF);
        WriteFileAtomically(binOut, bytes, writeError);
    }
    PortRun run = lpc.Finish();
    run.port.clear();
    return run;
}

// The file is parsed before the port is opened, so a bad file is reported without touching the
// target.
PortRun ProgramJob(const std::string& port, const LpcJobOptions& options, ProgressDisplay& progress,
                   std::size_t row) {
    LpcRun lpc(port);
    CRIDEzer& object = lpc.Object();
    std::int32_t res = 0;
    OutText placement;
    ParseHexFile(object, options.hexFile, &placement, &res);
    lpc.Run().bytes = object.Image().Length;
    if (!lpc.Step("ispParseHexFile", res, PortRun::Outcome::InputFailure) ||
        !lpc.OpenAndSync(options) || !lpc.ReadVersion() || !lpc.ReadDevice()) {
        return lpc.Finish();
    }
    // Comes after ReadDevice, so a target that cannot be identified is never erased.
    if (options.erase) {
        object.ispEraseDevice(&res);
        if (!lpc.Step("ispEraseDevice", res)) {
            return lpc.Finish();
        }
    }
    // Held here as well as by the object, so CancelRequested can still be read after Unadvise. The
    // sink is connected around ispProgramDevice alone; the erase before it gives no progress.
    auto sink = std::make_shared<ProgressSink>(object, progress, row, lpc.Run().bytes);
    const std::uint32_t cookie = object.Advise(sink);
    object.ispProgramDevice(&res);
    object.Unadvise(cookie);
    // An error code wins over a cancel and is recorded as a failure. A 0 without a requested
    // cancel is a success, even if Ctrl-C came after the last progress event, because Step is not
    // called then.
    if (res == 0 && sink->CancelRequested()) {
        // The engine stops with 0 after a cancel; the target is not
        // completely programmed.
        lpc.Interrupted("ispProgramDevice");
    } else if (res != 0) {
        lpc.Step("ispProgramDevice", res);
    }
    return lpc.Finish();
}

// The answer of ReadDevice can be ignored: a failure is already in the run that Finish returns.
PortRun InfoJob(const std::string& port, const LpcJobOptions& options) {
    LpcRun lpc(port);
    if (lpc.OpenAndSync(options) && lpc.ReadVersion()) {
        lpc.ReadDevice();
    }
    return lpc.Finish();
}

PortRun EraseJob(const std::string& port, const LpcJobOptions& options) {
    LpcRun lpc(port);
    if (lpc.OpenAndSync(options) && lpc.ReadDevice()) {
        std::int32_t res = 0;
        lpc.Object().ispEraseDevice(&res);
        // A Ctrl-C during the erase is noticed once ispEraseDevice has returned, so the run then
        // reads as interrupted although the call gave 0.
        lpc.Step("ispEraseDevice", res);
    }
    return lpc.Finish();
}

// The first match wins, so the order matters: a special case stands before the general one for the
// same step, and tests on the result code alone follow for failures that no step test has caught,
// such as those of ispEraseDevice and ispProgramDevice.
std::string LpcHint(const PortRun& run, const LpcJobOptions& options) {
    const std::string baud = std::to_string(options.baud);
    const std::string osc = std::to_string(options.oscKHz);
    if (run.step == "ispParseHexFile" && run.result == kImageWithoutData && !run.detail.empty()) {
        return "that '" + options.hexFile + "' is the image to program: it has no data records";
    }
    if (run.step == "ispParseHexFile") {
        return "that '" + options.hexFile +
               "' exists, can be read, and is an Intel HEX file for an LPC2xxx part "
               "(try 'kestova image FILE')";
    }
    if (run.step == "ispOpenPort") {
        // A bare name such as ttyUSB0 becomes /dev/ttyUSB0; a name with a slash anywhere is taken
        // as a path.
        const std::string path =
            run.port.find('/') == std::string::npos ? "/dev/" + run.port : run.port;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) {
            return "the port " + path + " does not exist; 'kestova ports' lists the serial ports";
        }
        return "that no other program holds " + path +
               ", that you may open it (group dialout), and that " + baud +
               " is a standard baud rate";
    }
    if (run.step == "ispSyncTarget") {
        if (run.result == KestovaCode(Result::SetTimeoutFailed)) {
            return "the target runs its application and did not hand over to its boot loader; "
                   "reset it into ISP mode (P0.14 low at reset)";
        }
        if (run.result == KestovaCode(Result::OscillatorFailed)) {
            return "that --osc " + osc + " is the target's crystal frequency in kHz";
        }
        return "that the target is powered, wired to " + run.port +
               " (TxD/RxD crossed, common ground) and in ISP mode (P0.14 low at reset), "
               "and that it can run at " +
               baud + " baud with a " + osc + " kHz crystal (try a lower --baud)";
    }
    if (run.step == "ispReadDeviceId" && run.result == KestovaCode(Result::UnknownDevice)) {
        return "the part answered an id that kestova does not know ('" + run.device +
               "'); see the list of supported LPC2xxx parts";
    }
    if (run.step == "ispReadBootloaderVersion" || run.step == "ispReadDeviceId") {
        return "the line to the target (cable, noise, a lower --baud); --trace shows the exchange";
    }
    if (run.result == KestovaCode(Result::ImageTooLarge)) {
        return "that the image fits the flash of the part (" + run.device + ")";
    }
    if (run.result == KestovaCode(Result::BlockChecksumFailed)) {
        return "the target stopped answering or kept refusing a block: its power, the cable, "
               "and the line's quality (try a lower --baud)";
    }
    if (run.result == KestovaCode(Result::IspCodeReadProtection)) {
        return "code read protection is on: the part accepts only the erase of its whole flash "
               "(program with --erase, or 'kestova erase')";
    }
    // All 256 codes from IspCmdSuccess to IspCmdSuccess + 255, both included, share this hint. A
    // code with closer advice must be tested above it.
    if (run.result >= KestovaCode(Result::IspCmdSuccess) &&
        run.result <= KestovaCode(Result::IspCmdSuccess) + 255) {
        return "the boot loader refused a command (its status is in the text); "
               "--trace shows the exchange";
    }
    return "the target and its line; --trace shows the exchange";
}
