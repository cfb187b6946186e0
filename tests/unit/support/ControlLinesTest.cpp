/*
 * Follows the control of DTR and RTS from text to port: text is parsed into steps or into a
 * wiring, a wiring yields the sequences that enter the boot loader and run the application, and
 * SerialLink plays them on a device. Most of the playing happens on a virtual wire that shares one
 * virtual clock with the link's waits, so each level change can be compared with its exact time. A
 * sequence needs an open port and starts from the levels the one before it left. A minimal device
 * and a real pseudo-terminal cover ports that have no such lines.
 */
#include "support/ControlLines.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "sim/VirtualWire.h"
#include "support/SerialDevice.h"
#include "support/SerialLink.h"

namespace {

using Change = ControlLineChange;
constexpr ControlLine kDtr = ControlLine::Dtr;
constexpr ControlLine kRts = ControlLine::Rts;

// Store factory that yields nothing, so the fixture's log runs without settings; the tests read
// its entries through the observer.
std::unique_ptr<SettingsStore> NoStore(const std::string&) {
    return nullptr;
}

TEST(ControlSequenceText, ParsesEveryFormOfAStep) {
    struct Case {
        const char* text;
        ControlSequence expected;
    };
    // Between them the rows fix the grammar: case does not matter, steps are separated by comma,
    // semicolon or line break, "ms" may be attached or left out, and a separator may follow the
    // last step. Both ends of the wait range, 0 and 60000, are accepted.
    const Case cases[] = {
        {"dtr on, rts on, wait 50 ms, dtr off, wait 100 ms, rts off",
         {ControlStep::Set(kDtr, true), ControlStep::Set(kRts, true), ControlStep::Wait(50),
          ControlStep::Set(kDtr, false), ControlStep::Wait(100), ControlStep::Set(kRts, false)}},
        {"DTR ON;Rts Off", {ControlStep::Set(kDtr, true), ControlStep::Set(kRts, false)}},
        {"  wait 20ms \n wait 7 \n", {ControlStep::Wait(20), ControlStep::Wait(7)}},
        {"wait 0 ms", {ControlStep::Wait(0)}},
        {"wait 60000 ms", {ControlStep::Wait(kMaxControlWaitMs)}},
        {"rts   on,", {ControlStep::Set(kRts, true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ControlSequence sequence;
        std::string error;
        ASSERT_TRUE(ParseControlSequence(c.text, sequence, error)) << error;
        EXPECT_EQ(sequence, c.expected);
        // The canonical text reads back to the same steps.
        ControlSequence again;
        ASSERT_TRUE(ParseControlSequence(ControlSequenceText(sequence), again, error)) << error;
        EXPECT_EQ(again, sequence);
    }
    // The round trip above would also accept another wording, so this pins the exact canonical
    // text once, with a row whose input is already in that form.
    EXPECT_EQ(ControlSequenceText(cases[0].expected),
              "dtr on, rts on, wait 50 ms, dtr off, wait 100 ms, rts off");
}

TEST(ControlSequenceText, BadStepsAreNamedAndLeaveTheSequenceAlone) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Steps are counted from 1 in the messages. An empty step between two commas is an error of
    // its own, unlike the trailing comma accepted above, and text of blanks only counts as having
    // no steps. 60001 is the first wait beyond the range.
    const Case cases[] = {
        {"", "the control line sequence has no steps"},
        {"   ", "the control line sequence has no steps"},
        {"dtr on,,rts on", "control line step 2 is empty"},
        {"dtr maybe", "control line step 1 ('dtr maybe'): dtr takes on or off"},
        {"dtr", "control line step 1 ('dtr'): dtr takes on or off"},
        {"rts on off", "control line step 1 ('rts on off'): rts takes on or off"},
        {"dtr on, cts on",
         "control line step 2 ('cts on'): unknown step; use dtr on|off, rts on|off or wait N ms"},
        {"wait",
         "control line step 1 ('wait'): wait takes a number of milliseconds from 0 to "
         "60000 (wait N ms)"},
        {"wait -5 ms",
         "control line step 1 ('wait -5 ms'): wait takes a number of milliseconds "
         "from 0 to 60000 (wait N ms)"},
        {"wait 60001",
         "control line step 1 ('wait 60001'): wait takes a number of milliseconds "
         "from 0 to 60000 (wait N ms)"},
        {"wait 5 s",
         "control line step 1 ('wait 5 s'): wait takes a number of milliseconds from "
         "0 to 60000 (wait N ms)"},
        {"wait 5x",
         "control line step 1 ('wait 5x'): wait takes a number of milliseconds from 0 "
         "to 60000 (wait N ms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with a step in it, so that a parser which clears or partly fills its output is
        // caught. In "dtr on, cts on" the first step is valid and still must not get through.
        ControlSequence sequence = {ControlStep::Wait(1)};
        std::string error;
        EXPECT_FALSE(ParseControlSequence(c.text, sequence, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(sequence, ControlSequence{ControlStep::Wait(1)});
    }
}

TEST(ControlWiringText, PresetsAndModifiers) {
    // Each role is given as its line and whether it is inverted. Times that the text does not name
    // keep the presets' 50 and 100 ms.
    struct Case {
        const char* text;
        LineRole reset;
        LineRole boot;
        std::uint32_t resetMs;
        std::uint32_t bootMs;
    };
    // invert-isp and invert-boot mean the same. swap exchanges the lines of the two roles, and an
    // inversion belongs to the role: "8051,swap,invert-boot" leaves reset on RTS as it is and
    // inverts boot, which is now on DTR.
    const Case cases[] = {
        {"lpc", {kDtr, false}, {kRts, false}, 50, 100},
        {"LPC,invert-reset,invert-isp", {kDtr, true}, {kRts, true}, 50, 100},
        {"8051, invert-reset", {kDtr, true}, {kRts, false}, 50, 100},
        {"8051,swap,invert-boot", {kRts, false}, {kDtr, true}, 50, 100},
        {"lpc,reset-ms=200,boot-ms=0", {kDtr, false}, {kRts, false}, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ControlWiring wiring;
        std::string error;
        ASSERT_TRUE(ParseControlWiring(c.text, wiring, error)) << error;
        EXPECT_EQ(wiring.reset, c.reset);
        EXPECT_EQ(wiring.boot, c.boot);
        EXPECT_EQ(wiring.resetPulseMs, c.resetMs);
        EXPECT_EQ(wiring.bootHoldMs, c.bootMs);
    }

    // An unknown preset is quoted alone, while a bad modifier is reported with the whole wiring
    // text around it. A missing number and one above 60000 give the same message.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"avr", "unknown wiring 'avr'; use one of: lpc, 8051"},
        {"lpc,flip",
         "wiring 'lpc,flip': unknown modifier 'flip'; use invert-reset, "
         "invert-boot, swap, reset-ms=N or boot-ms=N"},
        {"lpc,reset-ms=", "wiring 'lpc,reset-ms=': reset-ms takes milliseconds from 0 to 60000"},
        {"8051,boot-ms=99999",
         "wiring '8051,boot-ms=99999': boot-ms takes milliseconds from 0 to 60000"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        ControlWiring wiring;
        std::string error;
        EXPECT_FALSE(ParseControlWiring(c.text, wiring, error));
        EXPECT_EQ(error, c.error);
    }
}

// The order of the members matters. The wire is built on the clock and the link on the log and the
// wire, so each must be declared after what it uses. The capture comes first and is destroyed
// last, because the log keeps it as observer until its own end.
class ControlLinesOnWire : public ::testing::Test {
  protected:
    ControlLinesOnWire() : m_log("LPC", NoStore), m_wire(m_clock), m_link(kKestova, m_log, m_wire) {
        m_log.SetObserver(&m_capture);
    }

    void Open() {
        ASSERT_EQ(m_link.OpenSerialPort("COM3", 115200), 0);
        // Changes below are timed from here.
        m_clock = VirtualClock();
        // The clock was replaced in place, since the wire goes on using this same object. Starting
        // at 1000 makes expected times easy to read: a change after a wait of 50 ms is at 1050,
        // whatever opening took.
        m_clock.Advance(1000);
    }

    LogCapture m_capture;
    CFileLog m_log;
    VirtualClock m_clock;
    VirtualWire m_wire;
    SerialLink m_link;
};

// What a target sees of the presets' two sequences, from a freshly opened
// port (both lines off): only real level changes, each at its virtual time.
TEST_F(ControlLinesOnWire, PresetSequencesAsTheTargetSeesThem) {
    // The lists also fix the order within one tick: boot is asserted before reset. The run list
    // continues from the time and the levels at which enter ended, so it holds the reset pulse
    // only.
    struct Case {
        const char* wiring;
        std::vector<Change> enter;  // from the open port
        std::vector<Change> run;    // after enter
    };
    // An inverted role is asserted with its line off. With
    // "8051,invert-reset,reset-ms=20,boot-ms=5", DTR is already off after opening, so 1000 shows
    // only RTS going on; reset is released by DTR on at 1020 and RTS goes off 5 ms later, at 1025.
    // The run then pulls DTR off at 1025 and on again at 1045.
    const Case cases[] = {
        // P0.14 (RTS) asserted, RESET (DTR) pulsed for 50 ms, P0.14 held 100 ms more.
        {"lpc",
         {{1000, kRts, true}, {1000, kDtr, true}, {1050, kDtr, false}, {1150, kRts, false}},
         {{1150, kDtr, true}, {1200, kDtr, false}}},
        // Inverted adapter: asserted is off, which the open port already is.
        {"lpc,invert-reset,invert-boot",
         {{1050, kDtr, true}, {1150, kRts, true}},
         {{1150, kDtr, false}, {1200, kDtr, true}}},
        {"8051,invert-reset,reset-ms=20,boot-ms=5",
         {{1000, kRts, true}, {1020, kDtr, true}, {1025, kRts, false}},
         {{1025, kDtr, false}, {1045, kDtr, true}}},
        {"8051,swap",
         {{1000, kDtr, true}, {1000, kRts, true}, {1050, kRts, false}, {1150, kDtr, false}},
         {{1150, kRts, true}, {1200, kRts, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wiring);
        // Every wiring needs a freshly opened port, because an inverted one ends with its lines
        // on. The next opening drops them, which would count as changes, so the record is cleared
        // only after Open.
        m_link.ClosePort();
        Open();
        m_wire.ClearControlLineChanges();
        ControlWiring wiring;
        std::string error;
        ASSERT_TRUE(ParseControlWiring(c.wiring, wiring, error)) << error;

        EXPECT_TRUE(
            m_link.RunControlSequence(EnterBootLoaderSequence(wiring), m_clock).Succeeded());
        EXPECT_EQ(m_wire.ControlLineChanges(), c.enter);
        // Both signals end released.
        EXPECT_EQ(m_wire.Dtr(), wiring.reset.line == kDtr ? wiring.reset.LevelFor(false)
                                                          : wiring.boot.LevelFor(false));
        EXPECT_EQ(m_wire.Rts(), wiring.reset.line == kRts ? wiring.reset.LevelFor(false)
                                                          : wiring.boot.LevelFor(false));

        // Only the record is cleared; the clock and the levels carry over, which is why the run
        // times follow directly on those of enter.
        m_wire.ClearControlLineChanges();
        EXPECT_TRUE(m_link.RunControlSequence(RunApplicationSequence(wiring), m_clock).Succeeded());
        EXPECT_EQ(m_wire.ControlLineChanges(), c.run);
        EXPECT_EQ(m_wire.HostBytes(), "");  // lines only, no bytes
    }
}

// A model hears of every change; the observer too, after it. Configure
// drops both lines (a target sees them fall); a set to the same level is
// no change.
TEST_F(ControlLinesOnWire, EndpointAndObserverHearEveryChange) {
    // Takes the time from the clock itself when it is called, so comparing it with the wire's own
    // record also shows that the endpoint is told at the moment of the change and not later.
    struct Listener : WireEndpoint {
        void OnHostBytes(const std::uint8_t*, std::size_t) override {}
        void OnControlLine(ControlLine line, bool on) override {
            heard.push_back({clock->TickCount(), line, on});
        }
        VirtualClock* clock = nullptr;
        std::vector<Change> heard;
    } listener;
    // Must be set before Attach, since OnControlLine reads the clock through this pointer.
    listener.clock = &m_clock;
    m_wire.Attach(&listener);
    std::vector<Change> observed;
    m_wire.OnControlLineChange([&](const Change& change) { observed.push_back(change); });
    Open();

    ControlSequence sequence;
    std::string error;
    // The second "dtr on" must leave no trace, while the RTS pulse of no length must show as two
    // changes, both at 1003. DTR is left on for the reopening to drop at 1005; RTS is already off
    // by then and adds nothing.
    ASSERT_TRUE(
        ParseControlSequence("dtr on, dtr on, wait 3, rts on, rts off, wait 2", sequence, error));
    const ControlSequenceResult result = m_link.RunControlSequence(sequence, m_clock);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(m_clock.TickCount(), 1005u);              // the waits moved the virtual clock
    ASSERT_EQ(m_link.OpenSerialPort("COM3", 9600), 0);  // reopen: Configure drops DTR

    const std::vector<Change> expected = {
        {1000, kDtr, true}, {1003, kRts, true}, {1003, kRts, false}, {1005, kDtr, false}};
    EXPECT_EQ(m_wire.ControlLineChanges(), expected);
    EXPECT_EQ(listener.heard, expected);
    EXPECT_EQ(observed, expected);
    EXPECT_FALSE(m_wire.Dtr());
    EXPECT_FALSE(m_wire.Rts());
}

TEST_F(ControlLinesOnWire, FailuresStopTheSequenceAndSayWhy) {
    // failedStep counts from 0, unlike the step numbers in the parser's messages. The leading wait
    // makes the first line change index 1, and the RTS change is index 3.
    const ControlSequence sequence = {ControlStep::Wait(10), ControlStep::Set(kDtr, true),
                                      ControlStep::Wait(10), ControlStep::Set(kRts, true)};
    // Without a port.
    {
        const ControlSequenceResult result = m_link.RunControlSequence(sequence, m_clock);
        EXPECT_EQ(result.error, EBADF);
        EXPECT_EQ(result.failedStep, 1u);
        // A single line change without a port gives the same error as the sequence.
        EXPECT_EQ(m_link.SetControlLine(kRts, true), EBADF);
    }
    // A port without modem lines (as a pseudo-terminal): the first change
    // fails with an error the caller can name; nothing changed.
    {
        Open();
        m_wire.FailControlLinesWith(ENOTTY);
        const ControlSequenceResult result = m_link.RunControlSequence(sequence, m_clock);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_EQ(result.failedStep, 1u);
        EXPECT_TRUE(NoControlLinesError(result.error));
        // 1010 is the 1000 set by Open plus the first wait. The second wait would have brought it
        // to 1020, so nothing after the failed step was played.
        EXPECT_EQ(m_clock.TickCount(), 1010u);  // it stopped there
        EXPECT_TRUE(m_wire.ControlLineChanges().empty());
        EXPECT_EQ(std::string(kNoControlLinesText),
                  "this port has no modem control lines (a pseudo-terminal?)");
        // Lifts the failure again, because the next block needs the wire to accept its DTR change.
        m_wire.FailControlLinesWith(0);
        m_link.ClosePort();
    }
    // A port that goes away halfway: the loss is the error, logged once,
    // and the line reached before it stays.
    {
        Open();
        // The loss falls at 1015, in the middle of the second wait. DTR went on at 1010, the wait
        // runs on to 1020, and the loss is noticed only when step 3 tries to set RTS.
        m_wire.LosePortAt(m_clock.TickCount() + 15);
        const ControlSequenceResult result = m_link.RunControlSequence(sequence, m_clock);
        EXPECT_EQ(result.error, EIO);
        EXPECT_EQ(result.failedStep, 3u);
        EXPECT_FALSE(NoControlLinesError(result.error));
        EXPECT_TRUE(m_link.PortLost());
        // A second failing call after the loss. It still returns EIO but must not log again, which
        // the count below checks.
        EXPECT_EQ(m_link.SetControlLine(kDtr, false), EIO);
        EXPECT_EQ(m_wire.ControlLineChanges(), (std::vector<Change>{{1010, kDtr, true}}));
        const std::string line =
            "CRIDEzer::SetControlLine - COM-Port COM3 lost ! - Error: " + std::to_string(EIO);
        int count = 0;
        // Counts only entries that match in both level and full text, so the expected 1 stands for
        // the first failure alone.
        for (const auto& entry : m_capture.Lines()) {
            count += entry.first == kLogError && entry.second == line ? 1 : 0;
        }
        EXPECT_EQ(count, 1);
    }
}

// A device that knows nothing of control lines says so.
TEST(ControlLinesDefault, ADeviceWithoutLinesRefuses) {
    // Overrides what a device has to provide but not SetControlLine, so the answer comes from the
    // base class. It reports itself open and its writes succeed, so the refusal cannot be put down
    // to a closed port.
    struct Bare : SerialDevice {
        long Open(const std::string&) override { return 0; }
        long Configure(std::int32_t) override { return 0; }
        void Close() override {}
        bool IsOpen() const override { return true; }
        long Write(const void*, std::size_t size) override { return static_cast<long>(size); }
        std::size_t Read(void*, std::size_t) override { return 0; }
        void Purge() override {}
    } bare;
    EXPECT_TRUE(NoControlLinesError(bare.SetControlLine(kDtr, true)));
    EXPECT_EQ(bare.SetControlLine(kRts, false), NoControlLinesErrorNumber());
}

// The system port on a pseudo-terminal: no modem lines, and a clear error
// rather than nothing. Opening it also works although the low-latency
// request is refused there.
TEST(ControlLinesOnPty, APseudoTerminalHasNoModemLines) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The device opens the slave side again by its name. The master stays open to the end, as the
    // pseudo-terminal exists only as long as it does.
    close(slave);
    auto device = MakeSystemSerialDevice();
    ASSERT_EQ(device->Open(name), 0);
    ASSERT_EQ(device->Configure(115200), 0);
    for (ControlLine line : {kDtr, kRts}) {
        // Both levels are tried, so that switching off a line that is not on also reports the
        // error instead of passing as nothing to do.
        for (bool on : {true, false}) {
            const long error = device->SetControlLine(line, on);
            EXPECT_NE(error, 0);
            EXPECT_TRUE(NoControlLinesError(error)) << error;
        }
    }
    // Missing lines must not be taken for a lost port, or a port that works for data would be
    // given up.
    EXPECT_FALSE(device->Lost());
    // The port still carries bytes.
    ASSERT_EQ(device->Write("U", 1), 1);
    char byte = 0;
    // This read blocks until a byte arrives, so it relies on the write before it having been
    // asserted.
    ASSERT_EQ(read(master, &byte, 1), 1);
    EXPECT_EQ(byte, 'U');
    device->Close();
    // Once closed, the same call gives EBADF, so a caller can tell a closed port from one without
    // lines.
    EXPECT_EQ(device->SetControlLine(kDtr, true), EBADF);
    close(master);
}

}  // namespace
