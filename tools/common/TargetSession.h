#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Automation.h"
#include "support/Deliverable.h"
#include "support/EventSinks.h"
#include "support/HexImage.h"
#include "support/ResultCode.h"
#include "support/SerialDevice.h"
#include "tools/common/BoardControl.h"
#include "tools/common/CommandLine.h"
#include "tools/common/InputFile.h"
#include "tools/common/Interrupt.h"
#include "tools/common/PortRun.h"
#include "tools/common/ProgressDisplay.h"

// What the programs do alike with a programmer object (CRIDEzer or
// CDIZOvod, which share their method layer): one run on one port, step by
// step, the image loader's checks, and Ctrl-C turned into the object's
// cancel. Only the steps of each command are the family's own.

// The file a command loads: Intel HEX, or the raw bytes of a .bin placed at
// address.
struct ImageFile {
    std::string path;
    bool raw = false;
    std::uint32_t address = 0;
};

// The detail of an image that loaded without data: nothing to program.
inline constexpr const char* kNoDataRecords = "the file holds no data records";

// Progress events of programming: shown, and the place where a Ctrl-C is
// turned into the object's cancel, from inside the event as the object
// expects it.
template <class Object>
class CancellingProgressSink : public CompletionSink {
  public:
    CancellingProgressSink(Object& object, ProgressDisplay& progress, std::size_t row,
                           std::uint64_t totalBytes)
        : m_object(object), m_progress(progress), m_row(row), m_totalBytes(totalBytes) {}

    void CompletionPercentChanged(long lPercent) override {
        m_progress.Update(m_row, lPercent, m_totalBytes);
        if (!m_cancelRequested && InterruptRequested()) {
            m_cancelRequested = true;
            m_object.ispAsyncCancel();
        }
    }

    bool CancelRequested() const { return m_cancelRequested; }

  private:
    Object& m_object;
    ProgressDisplay& m_progress;
    std::size_t m_row;
    std::uint64_t m_totalBytes;
    bool m_cancelRequested = false;
};

// One run of a command on one port (or on no port, for loading a file):
// ispInit at the start, the first failing step recorded, ispDeinit (which
// closes the port and releases the image) at the end whatever happened.
template <class Object>
class TargetSession {
  public:
    // The object is made from objectArgs (the programs give none; a test
    // gives it its wire, clock and log).
    template <class... ObjectArgs>
    TargetSession(const std::string& port, const Deliverable& deliverable,
                  ObjectArgs&&... objectArgs)
        : m_object(std::forward<ObjectArgs>(objectArgs)...),
          m_deliverable(deliverable),
          m_start(NowNanos()) {
        m_run.port = port;
        std::int32_t res = 0;
        m_object.ispInit(&res);
    }
    ~TargetSession() { Deinit(); }

    TargetSession(const TargetSession&) = delete;
    TargetSession& operator=(const TargetSession&) = delete;

    Object& Target() { return m_object; }
    PortRun& Run() { return m_run; }

    // Runs one step unless an earlier one failed or a Ctrl-C came; a
    // non-zero code ends the run with that step as the failing one. A step
    // that a Ctrl-C cancelled ends it as interrupted, whatever the object
    // answered (the LPC engine answers 0 after a cancel, the Atmel one
    // Canceled).
    bool Step(const char* name, const std::function<std::int32_t()>& call,
              PortRun::Outcome failure = PortRun::Outcome::TargetFailure) {
        if (m_run.Failed()) {
            return false;
        }
        if (InterruptRequested()) {
            Fail(name, 0, PortRun::Outcome::Interrupted);
            return false;
        }
        const std::int32_t res = call();
        const bool cancelled = m_sink != nullptr && m_sink->CancelRequested();
        if (cancelled || (res == m_deliverable.Code(Result::Canceled) && InterruptRequested())) {
            Fail(name, res, PortRun::Outcome::Interrupted);
            m_run.stepStarted = true;
            return false;
        }
        if (res != 0) {
            Fail(name, res, failure);
            return false;
        }
        return true;
    }

    // ispOpenPort as a step. With board.waitSeconds, a port that is not
    // there yet (the USB serial chip of a board that is not plugged in) is
    // opened again (with a notice) until it appears, the time is up or a
    // Ctrl-C comes; any other reason fails at once.
    bool OpenPort(std::int32_t baud, const BoardControl& board) {
        if (m_run.Failed()) {
            return false;
        }
        WaitNotice notice(m_run.port, board.spinner, board.silent);
        for (;;) {
            if (InterruptRequested()) {
                Fail("ispOpenPort", 0, PortRun::Outcome::Interrupted);
                return false;
            }
            std::int32_t res = 0;
            m_object.ispOpenPort(m_run.port, baud, &res);
            if (res == 0) {
                return true;
            }
            const long error = m_object.LastOpenError();
            const bool absent = error == ENOENT || error == ENXIO || error == ENODEV;
            if (board.waitSeconds == 0 || !absent || NowNanos() >= WaitDeadline(board)) {
                Fail("ispOpenPort", res, PortRun::Outcome::TargetFailure);
                if (board.waitSeconds > 0 && absent) {
                    m_run.detail += "; no port " + m_run.port + " appeared within " +
                                    std::to_string(board.waitSeconds) + " s";
                }
                return false;
            }
            PauseBeforeTheNextAttempt(notice, board);
        }
    }

    // ispSyncTarget as a step. With board.enter, EnterIsp plays it before
    // every attempt; with board.waitSeconds, attempts go on (with a notice)
    // until a target answers, the time is up (counted from the first wait,
    // for the port or the target) or a Ctrl-C comes. The port going away
    // ends the wait at once.
    bool SyncTarget(const BoardControl& board) {
        if (m_run.Failed()) {
            return false;
        }
        WaitNotice notice(m_run.port, board.spinner, board.silent);
        for (;;) {
            if (InterruptRequested()) {
                Fail("ispSyncTarget", 0, PortRun::Outcome::Interrupted);
                return false;
            }
            if (board.enter && !ControlLines("EnterIsp", *board.enter)) {
                return false;
            }
            std::int32_t res = 0;
            m_object.ispSyncTarget(&res);
            if (res == 0) {
                return true;
            }
            if (board.waitSeconds == 0 || m_object.PortLost() ||
                NowNanos() >= WaitDeadline(board)) {
                Fail("ispSyncTarget", res, PortRun::Outcome::TargetFailure);
                if (board.waitSeconds > 0 && !m_run.portLost) {
                    m_run.detail = "no target answered on " + m_run.port + " within " +
                                   std::to_string(board.waitSeconds) + " s";
                }
                return false;
            }
            PauseBeforeTheNextAttempt(notice, board);
        }
    }

    // ispEraseDevice as a step.
    bool EraseDevice() {
        return Step("ispEraseDevice", [&] {
            std::int32_t res = 0;
            m_object.ispEraseDevice(&res);
            return res;
        });
    }

    // ResetToApplication with board.release, once every step succeeded.
    bool Release(const BoardControl& board) {
        if (m_run.Failed() || !board.release) {
            return !m_run.Failed();
        }
        return ControlLines("ResetToApplication", *board.release);
    }

    // ispParseHexFile of the file as an input step (LoadBinaryFile for a raw
    // file, under the same step name). A file the loader would wait on
    // forever (a FIFO without a writer) is refused at once, and an image
    // without data, which the loader accepts, counts as a format error:
    // there is nothing to program.
    bool LoadImage(const ImageFile& file, std::string* placement = nullptr) {
        const bool loaded = Step(
            "ispParseHexFile",
            [&] {
                if (WouldBlockTheLoader(file.path)) {
                    return m_deliverable.Code(Result::HexFileSizeFailed);
                }
                if (file.raw) {
                    const std::int32_t res = m_object.LoadBinaryFile(file.path, file.address);
                    if (placement != nullptr) {
                        *placement = FormatImagePlacement(m_object.Image());
                    }
                    return res;
                }
                std::int32_t res = 0;
                OutText text;
                m_object.ispParseHexFile(file.path, &text, &res);
                if (placement != nullptr) {
                    *placement = text.value_or(std::string());
                }
                return res;
            },
            PortRun::Outcome::InputFailure);
        m_run.bytes = m_object.Image().Length;
        m_run.imageOffset = m_object.Image().Offset;
        if (loaded && m_run.bytes == 0) {
            Fail("ispParseHexFile", m_deliverable.Code(Result::HexFileFormatError),
                 PortRun::Outcome::InputFailure);
            m_run.detail = kNoDataRecords;
            return false;
        }
        m_run.missingEndRecord = loaded && m_object.Image().MissingEndRecord;
        return loaded;
    }

    // The image's bytes as ByteAt reads them: Data up to Length, erased
    // flash for any part of Length beyond the buffer.
    std::vector<std::uint8_t> ImageBytes() {
        const FlashImage& image = m_object.Image();
        const std::size_t held = std::min<std::size_t>(image.Length, image.Data.size());
        std::vector<std::uint8_t> bytes(image.Data.begin(),
                                        image.Data.begin() + static_cast<std::ptrdiff_t>(held));
        bytes.resize(image.Length, 0xFF);
        return bytes;
    }

    // The sink that shows the progress of programming on row `row` and
    // cancels on Ctrl-C; the family connects it to its object.
    std::shared_ptr<CompletionSink> ProgressSink(ProgressDisplay& progress, std::size_t row) {
        m_sink =
            std::make_shared<CancellingProgressSink<Object>>(m_object, progress, row, m_run.bytes);
        progress.Update(row, 0, m_run.bytes);
        return m_sink;
    }

    // Records a failure that the family finds beside the object's codes.
    void Fail(const char* step, std::int32_t code, PortRun::Outcome outcome) {
        m_run.outcome = outcome;
        m_run.result = code;
        m_run.step = step;
        m_run.text = code != 0 ? ErrorText(code) : std::string();
        m_run.portLost = m_object.PortLost();
        if (std::string(step) == "ispOpenPort") {
            m_run.openError = m_object.LastOpenError();
            if (m_run.openError != 0) {
                m_run.detail = PortErrorText(m_run.openError);
            }
        }
    }

    // Ends the run as a usage error with message (see PortRun::usageError).
    void UsageError(const std::string& message) {
        m_run.outcome = PortRun::Outcome::InputFailure;
        m_run.result = kExitUsage;
        m_run.text = message;
        m_run.usageError = true;
    }

    PortRun Finish() {
        Deinit();
        m_run.seconds = SecondsSince(m_start);
        return m_run;
    }

  private:
    // When a wait of board.waitSeconds that starts now (or started earlier in
    // this run) ends.
    std::int64_t WaitDeadline(const BoardControl& board) {
        if (m_waitDeadline == 0) {
            m_waitDeadline = NowNanos() + static_cast<std::int64_t>(board.waitSeconds) * 1000000000;
        }
        return m_waitDeadline;
    }

    // A pause between attempts, for the next board to be plugged in; a
    // Ctrl-C cuts it short.
    void PauseBeforeTheNextAttempt(WaitNotice& notice, const BoardControl& board) {
        for (int slice = 0; slice < 3 && !InterruptRequested() && NowNanos() < WaitDeadline(board);
             ++slice) {
            notice.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // EnterIsp or ResetToApplication as a step; a port without modem lines
    // is named in the failure.
    bool ControlLines(const char* step, const ControlSequence& sequence) {
        const bool played = Step(step, [&] {
            return step == std::string("EnterIsp") ? m_object.EnterIsp(sequence)
                                                   : m_object.ResetToApplication(sequence);
        });
        if (!played && !m_run.portLost && m_run.outcome == PortRun::Outcome::TargetFailure &&
            NoControlLinesError(m_object.ControlLineError())) {
            m_run.detail = m_run.port + ": " + kNoControlLinesText;
            m_run.noControlLines = true;
        }
        return played;
    }

    std::string ErrorText(std::int32_t code) {
        OutText text;
        m_object.GetErrorText(code, &text);
        return text.value_or("unknown error");
    }

    void Deinit() {
        if (!m_deinitDone) {
            std::int32_t res = 0;
            m_object.ispDeinit(&res);
            m_deinitDone = true;
        }
    }

    Object m_object;
    const Deliverable& m_deliverable;
    PortRun m_run;
    std::int64_t m_start;
    std::shared_ptr<CancellingProgressSink<Object>> m_sink;
    bool m_deinitDone = false;
    std::int64_t m_waitDeadline = 0;  // 0 until a wait starts
};

// What loading a file as the programmer does came to: run.outcome is
// InputFailure when it does not load; placement is the loader's result
// text, bytes the image (when wanted).
struct ImageLoad {
    PortRun run;
    std::string placement;
    std::vector<std::uint8_t> bytes;
};

// ispInit, ispParseHexFile, ispDeinit on a fresh object.
template <class Object>
ImageLoad LoadImageWith(const Deliverable& deliverable, const ImageFile& file, bool withBytes) {
    ImageLoad load;
    TargetSession<Object> session("", deliverable);
    if (session.LoadImage(file, &load.placement) && withBytes) {
        load.bytes = session.ImageBytes();
    }
    load.run = session.Finish();
    return load;
}
