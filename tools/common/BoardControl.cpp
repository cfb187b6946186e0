/*
 * Offers the board options to a command, turns their texts into control line sequences and shows
 * the wait for a target. The texts are parsed twice: AddBoardOptions attaches checks that refuse a
 * bad one during the command line parse, and MakeBoardControl later parses them again without
 * looking at errors, so it relies on those checks having run. WaitNotice stands apart from this
 * and writes to stderr under a mutex that all notices share.
 */
#include "tools/common/BoardControl.h"

#include <cstdio>
#include <mutex>

namespace {

// One mutex for all notices, as they write to the same stderr: notices ticking on different
// threads take turns.
std::mutex g_noticeMutex;

// The error of a text that does not parse, or "" (a CLI11 check).
std::string WiringProblem(const std::string& text) {
    ControlWiring wiring;
    std::string error;
    return ParseControlWiring(text, wiring, error) ? std::string() : error;
}

std::string SequenceProblem(const std::string& text) {
    ControlSequence sequence;
    std::string error;
    return ParseControlSequence(text, sequence, error) ? std::string() : error;
}

// The parser's verdict is dropped, so the text must have passed WiringProblem or be the program's
// own default.
ControlWiring WiringOf(const std::string& text) {
    ControlWiring wiring;
    std::string error;
    ParseControlWiring(text, wiring, error);
    return wiring;
}

ControlSequence SequenceOf(const std::string& text) {
    ControlSequence sequence;
    std::string error;
    ParseControlSequence(text, sequence, error);
    return sequence;
}

}  // namespace

void AddBoardOptions(CLI::App& command, BoardOptions& options) {
    // Kept because --isp-sequence excludes it below: both say how the boot loader is entered.
    CLI::Option* reset =
        command
            .add_option("--reset", options.reset,
                        "reset the board into its boot loader by DTR and RTS first (wiring "
                        "lpc or 8051, with modifiers)")
            ->check(CLI::Validator(WiringProblem, "MODE"))
            ->type_name("MODE");
    command.add_flag("--run", options.run,
                     "reset the board into its application by DTR and RTS after a run that "
                     "succeeded");
    command
        .add_option("--isp-sequence", options.ispSequence,
                    "the line steps that enter the boot loader, e.g. 'rts on, dtr on, wait 50 "
                    "ms, dtr off'")
        ->check(CLI::Validator(SequenceProblem, "TEXT"))
        ->type_name("TEXT")
        ->excludes(reset);
    command
        .add_option("--run-sequence", options.runSequence,
                    "the line steps that start the application after a run that succeeded")
        ->check(CLI::Validator(SequenceProblem, "TEXT"))
        ->type_name("TEXT");
    command
        .add_option("--wait", options.waitSeconds,
                    "keep trying to sync for up to SECONDS until a target answers")
        ->check(CLI::Range(0, kMaxWaitSeconds))
        ->type_name("SECONDS");
}

BoardControl MakeBoardControl(const BoardOptions& options, const std::string& defaultWiring,
                              bool spinner) {
    BoardControl board;
    // The wiring is needed even without --reset, because --run uses it. With --run alone and the
    // default "8051", enter stays empty and release becomes the 8051 application sequence.
    const ControlWiring wiring = WiringOf(options.reset.empty() ? defaultWiring : options.reset);
    if (!options.ispSequence.empty()) {
        board.enter = SequenceOf(options.ispSequence);
    } else if (!options.reset.empty()) {
        board.enter = EnterBootLoaderSequence(wiring);
    }
    if (!options.runSequence.empty()) {
        board.release = SequenceOf(options.runSequence);
    } else if (options.run) {
        board.release = RunApplicationSequence(wiring);
    }
    board.waitSeconds = options.waitSeconds;
    board.spinner = spinner;
    return board;
}

void WaitNotice::Tick() {
    const std::lock_guard<std::mutex> lock(g_noticeMutex);
    static const char kSpinner[] = {'|', '/', '-', '\\'};
    // Leaves before m_shown is set, so Done has nothing to clear.
    if (m_silent) {
        return;
    }
    if (m_spinner) {
        // The carriage return without a newline makes each tick overwrite the line before it.
        std::fprintf(stderr, "\rwaiting for a target on %s %c", m_port.c_str(),
                     kSpinner[m_ticks % 4]);
        std::fflush(stderr);
    } else if (!m_shown) {
        std::fprintf(stderr, "waiting for a target on %s\n", m_port.c_str());
    }
    m_shown = true;
    ++m_ticks;
}

// May run more than once, as the destructor calls it too. Only a spinner line is erased; a plain
// line stays, and clearing m_shown lets a later wait print it again.
void WaitNotice::Done() {
    const std::lock_guard<std::mutex> lock(g_noticeMutex);
    if (m_spinner && m_shown) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    m_shown = false;
}
