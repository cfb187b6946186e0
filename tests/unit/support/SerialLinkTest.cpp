#include "support/SerialLink.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "LogCapture.h"
#include "sim/VirtualWire.h"
#include "support/SerialDevice.h"

namespace {

std::unique_ptr<SettingsStore> NoStore(const std::string&) {
    return nullptr;
}

class SerialLinkOnWire : public ::testing::Test {
  protected:
    SerialLinkOnWire() : m_log("LPC", NoStore), m_wire(m_clock) { m_log.SetObserver(&m_capture); }

    SerialLink& Link(const Deliverable& deliverable = kKestova) {
        m_link = std::make_unique<SerialLink>(deliverable, m_log, m_wire);
        return *m_link;
    }
    SerialLink& OpenLink(const Deliverable& deliverable = kKestova) {
        SerialLink& link = Link(deliverable);
        EXPECT_EQ(link.OpenSerialPort("COM3", 115200), 0);
        return link;
    }

    struct Answer {
        std::string text;
        std::uint32_t received = 0;
    };
    Answer Read(SerialLink& link, std::uint32_t capacity, std::uint32_t lines,
                std::uint32_t timeout) {
        char buffer[128];
        std::memset(buffer, 'Z', sizeof buffer);
        Answer answer;
        link.ReadAnswer(buffer, capacity, answer.received, lines, timeout);
        answer.text.assign(buffer, answer.received);
        EXPECT_EQ(buffer[answer.received], '\0');
        return answer;
    }

    LogCapture m_capture;
    CFileLog m_log;
    VirtualClock m_clock;
    VirtualWire m_wire;
    std::unique_ptr<SerialLink> m_link;
};

TEST_F(SerialLinkOnWire, TimeoutZeroReadsExactlyOnceAndTimeoutOneStopsAtTheFirstEmptyRead) {
    SerialLink& link = OpenLink();
    Read(link, 127, 1, 0);
    EXPECT_EQ(m_wire.ReadCount(), 1);

    m_wire.Emit("ab");
    m_wire.Emit("cd", 5);
    const Answer first = Read(link, 127, 1, 1);
    EXPECT_EQ(first.text, "ab");  // the data read, then one empty read
    EXPECT_EQ(m_wire.ReadCount(), 3);
}

TEST_F(SerialLinkOnWire, TimeoutCountsEmptyReadsOfTheWholeCall) {
    SerialLink& link = OpenLink();
    // Bytes trickle in one every 3 ms: 3 empty reads before each of them.
    for (int i = 0; i < 10; ++i) {
        m_wire.Emit(std::string(1, static_cast<char>('0' + i)), 3u * (i + 1));
    }
    m_wire.Emit("\n", 33);
    const std::uint32_t before = m_clock.TickCount();
    const Answer whole = Read(link, 127, 1, 100);
    EXPECT_EQ(whole.text, "0123456789\n");
    EXPECT_EQ(link.RemainingEmptyReads(), 100u - 33u);
    EXPECT_EQ(m_clock.TickCount() - before, 33u);

    // The same trickle with too small a budget stops early: counts are not
    // reset when bytes arrive.
    for (int i = 0; i < 10; ++i) {
        m_wire.Emit("x", 3u * (i + 1));
    }
    const Answer cut = Read(link, 127, 1, 10);
    EXPECT_EQ(cut.text, "xxx");
    EXPECT_EQ(link.RemainingEmptyReads(), 0u);
}

TEST_F(SerialLinkOnWire, StopRules) {
    struct Case {
        const char* name;
        std::string reply;
        std::uint32_t capacity;
        std::uint32_t lineLimit;
        std::string expected;
        bool byTimeout = false;
    };
    const Case cases[] = {
        // More line ends than the limit in one read: all of them stay.
        {"line limit inside one read", "OK\r\n0\r\n12\r\n", 127, 1, "OK\r\n0\r\n12\r\n"},
        // Carriage returns never count as line ends.
        {"carriage returns are not lines", "a\rb\rc\r", 127, 1, "a\rb\rc\r", true},
        // A high byte ends the reading after the read that brought it.
        {"high byte",
         "ab\x80"
         "cd",
         127, 5,
         "ab\x80"
         "cd"},
        // A full buffer: capacity - 1 bytes and the terminator.
        {"full buffer", std::string(40, 'q'), 11, 5, std::string(10, 'q')},
        {"capacity one keeps only the terminator", "abc", 1, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialLink& link = OpenLink();
        m_wire.Emit(c.reply);
        const Answer answer = Read(link, c.capacity, c.lineLimit, 50);
        EXPECT_EQ(answer.text, c.expected);
        EXPECT_EQ(link.RemainingEmptyReads() == 0, c.byTimeout);
        m_wire.Purge();
        link.ClosePort();
    }
}

TEST_F(SerialLinkOnWire, LineLimitCountsAcrossReads) {
    SerialLink& link = OpenLink();
    m_wire.SetReadChunk(1);
    m_wire.Emit("a\nb\nc\nd\n");
    const Answer answer = Read(link, 127, 3, 50);
    EXPECT_EQ(answer.text, "a\nb\nc\n");
    EXPECT_EQ(m_wire.PendingBytes(), 2u);
}

TEST_F(SerialLinkOnWire, ByteLimitReturnsAfterTheFirstReadWithAnyByte) {
    SerialLink& link = OpenLink(kMarivel);
    m_wire.Emit("U\r\nmore", 4);
    char buffer[128];
    std::uint32_t received = 0;
    link.ReadAnswer(buffer, 127, received, 2147483647u, 1, 100);
    EXPECT_EQ(std::string(buffer, received), "U\r\nmore");  // all bytes of that read
    EXPECT_EQ(link.RemainingEmptyReads(), 96u);

    // Without a byte limit the same call waits for its line.
    m_wire.Emit("ab");
    m_wire.Emit("c\n", 3);
    link.ReadAnswer(buffer, 127, received, 1, 2147483647u, 100);
    EXPECT_EQ(std::string(buffer, received), "abc\n");
}

TEST_F(SerialLinkOnWire, WithoutAPortNothingIsSentAndTheReplyIsEmptyAfterTheTimeout) {
    SerialLink& link = Link();
    link.SendString("?");
    EXPECT_EQ(m_wire.HostBytes(), "");
    m_wire.Emit("ignored");
    const Answer answer = Read(link, 127, 1, 7);
    EXPECT_EQ(answer.text, "");
    EXPECT_EQ(m_wire.ReadCount(), 7);
    link.ClosePort();  // twice, without a port: nothing happens
    link.ClosePort();
}

TEST_F(SerialLinkOnWire, SendStringWritesTheTextWithoutItsTerminator) {
    SerialLink& link = OpenLink();
    link.SendString("U 23130\r\n");
    link.SendString("");
    EXPECT_EQ(m_wire.HostBytes(), "U 23130\r\n");
}

TEST_F(SerialLinkOnWire, OpenFailuresGiveTheDeliverablesCodeAndLogTheSystemError) {
    struct Case {
        const Deliverable* deliverable;
        bool failOpen;
        ResultCode code;
        std::string line;
        bool portHeld;
    };
    const Case cases[] = {
        {&kKestova, true, KestovaCode(Result::OpenPortFailed),
         "CRIDEzer::OpenSerialPort - Can't open COM-Port COM9 ! - Error: 2", false},
        {&kMarivel, true, MarivelCode(Result::OpenPortFailed),
         "CDIZOvod::OpenSerialPort - Can't open COM-Port COM9 ! - Error: 2", false},
        {&kKestova, false, KestovaCode(Result::OpenPortFailed),
         "CRIDEzer::OpenSerialPort - Can't set baudrate 12345 ! - Error: 87", true},
        {&kMarivel, false, MarivelCode(Result::OpenPortFailed),
         "CDIZOvod::OpenSerialPort - Can't set baudrate 12345 ! - Error: 87", true},
    };
    for (const Case& c : cases) {
        VirtualClock clock;
        VirtualWire wire(clock);
        if (c.failOpen) {
            wire.FailOpenWith(2);
        } else {
            wire.FailConfigureWith(87);
        }
        m_capture.Clear();
        SerialLink link(*c.deliverable, m_log, wire);
        EXPECT_EQ(link.OpenSerialPort("COM9", 12345), c.code);
        EXPECT_TRUE(m_capture.Has(kLogError, c.line)) << c.line;
        EXPECT_EQ(link.IsOpen(), c.portHeld);
        // The system's reason stays for the caller, until an open succeeds.
        EXPECT_EQ(link.LastOpenError(), c.failOpen ? 2 : 87);
        wire.FailOpenWith(0);
        wire.FailConfigureWith(0);
        EXPECT_EQ(link.OpenSerialPort("COM9", 115200), 0);
        EXPECT_EQ(link.LastOpenError(), 0);
    }
}

TEST_F(SerialLinkOnWire, OpenLogsProgressAndConfiguresTheSpeed) {
    SerialLink& link = OpenLink();
    EXPECT_TRUE(
        m_capture.Has(kLogProgress, "CRIDEzer::OpenSerialPort - COM-Port COM3 opened...\n"));
    EXPECT_EQ(m_wire.OpenedName(), "COM3");
    EXPECT_EQ(m_wire.BaudRate(), 115200);
    // A second open closes the held port first instead of leaking it.
    EXPECT_EQ(link.OpenSerialPort("COM4", 9600), 0);
    EXPECT_EQ(m_wire.OpenedName(), "COM4");
}

// A port that goes away under the open handle: the read in progress ends
// with what came before, one line says so, and the link leaves the port
// alone until it is opened again.
TEST_F(SerialLinkOnWire, ALostPortEndsTheReadAtOnceAndIsLoggedOnce) {
    enum class When { BeforeTheRead, AfterTargetBytes, AtATime };
    struct Case {
        const char* name;
        When when;
        std::string kept;  // what the interrupted reply holds
    };
    const Case cases[] = {
        {"before the read", When::BeforeTheRead, ""},
        {"mid-reply", When::AfterTargetBytes, "Synch"},
        {"while waiting", When::AtATime, "Sy"},
    };
    const std::string line =
        "CRIDEzer::ReadAnswer - COM-Port COM3 lost ! - Error: " + std::to_string(EIO);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        VirtualWire wire(clock);
        m_capture.Clear();
        SerialLink link(kKestova, m_log, wire);
        ASSERT_EQ(link.OpenSerialPort("COM3", 115200), 0);
        wire.Emit("Sy");
        wire.Emit("nchronized\r\n", 10);
        switch (c.when) {
            case When::BeforeTheRead:
                wire.LosePort();
                break;
            case When::AfterTargetBytes:
                wire.LosePortAfterTargetBytes(5);
                break;
            case When::AtATime:
                wire.LosePortAt(clock.TickCount() + 4);
                break;
        }
        char buffer[128];
        std::uint32_t received = 99;
        link.ReadAnswer(buffer, 127, received, 1, 5000);
        EXPECT_EQ(std::string(buffer, received), c.kept);
        EXPECT_EQ(buffer[received], '\0');
        EXPECT_TRUE(link.PortLost());
        EXPECT_EQ(clock.TickCount(), wire.LostAt());
        EXPECT_TRUE(m_capture.Has(kLogError, line));

        // Nothing more goes to the port or is read from it, and no second line.
        link.SendString("?");
        link.Purge();
        link.ReadAnswer(buffer, 127, received, 1, 5000);
        EXPECT_EQ(received, 0u);
        EXPECT_EQ(wire.ReadsAfterLoss(), 0);
        EXPECT_EQ(wire.WritesAfterLoss(), 0);
        EXPECT_EQ(wire.HostBytes(), "");
        EXPECT_EQ(clock.TickCount(), wire.LostAt());
        std::size_t lines = 0;
        for (const auto& entry : m_capture.Lines()) {
            lines += entry.second == line ? 1 : 0;
        }
        EXPECT_EQ(lines, 1u);

        // Closing forgets the loss; the port is gone until it comes back,
        // and a new loss is a new line.
        link.ClosePort();
        EXPECT_FALSE(link.PortLost());
        EXPECT_EQ(link.OpenSerialPort("COM3", 115200), KestovaCode(Result::OpenPortFailed));
        EXPECT_TRUE(m_capture.Has(
            kLogError, "CRIDEzer::OpenSerialPort - Can't open COM-Port COM3 ! - Error: " +
                           std::to_string(ENOENT)));
        wire.RestorePort();
        ASSERT_EQ(link.OpenSerialPort("COM3", 115200), 0);
        EXPECT_FALSE(link.PortLost());
        wire.LosePort();
        link.ReadAnswer(buffer, 127, received, 1, 5000);
        lines = 0;
        for (const auto& entry : m_capture.Lines()) {
            lines += entry.second == line ? 1 : 0;
        }
        EXPECT_EQ(lines, 2u);
    }
}

TEST_F(SerialLinkOnWire, AWriteThatFailsOnALostPortIsNoticed) {
    struct Case {
        const Deliverable* deliverable;
        std::string line;
    };
    const Case cases[] = {
        {&kKestova,
         "CRIDEzer::SendString - COM-Port COM3 lost ! - Error: " + std::to_string(ENXIO)},
        {&kMarivel,
         "CDIZOvod::SendString - COM-Port COM3 lost ! - Error: " + std::to_string(ENXIO)},
    };
    for (const Case& c : cases) {
        VirtualClock clock;
        VirtualWire wire(clock);
        m_capture.Clear();
        SerialLink link(*c.deliverable, m_log, wire);
        ASSERT_EQ(link.OpenSerialPort("COM3", 115200), 0);
        wire.LosePortAfterHostBytes(2, ENXIO);
        link.SendString("U 23130\r\n");
        EXPECT_EQ(wire.HostBytes(), "U ");
        EXPECT_TRUE(link.PortLost());
        EXPECT_TRUE(m_capture.Has(kLogError, c.line)) << c.line;
        // The reply is not waited for.
        char buffer[128];
        std::uint32_t received = 99;
        link.ReadAnswer(buffer, 127, received, 2, 2147483647u, 10000);
        EXPECT_EQ(received, 0u);
        EXPECT_EQ(wire.ReadCount(), 0);
        EXPECT_EQ(clock.TickCount(), 0u);
    }
}

// The real device over a pseudo-terminal: raw bytes both ways, the 1 ms
// empty reads, and exclusive use.
TEST(SerialLinkOnPty, ExchangesRawBytesAndRefusesASecondOpen) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);  // the link opens it by name

    CFileLog log("LPC", NoStore);
    LogCapture capture;
    log.SetObserver(&capture);
    auto device = MakeSystemSerialDevice();
    SerialLink link(kKestova, log, *device);
    ASSERT_EQ(link.OpenSerialPort(name, 115200), 0);

    // Bytes that a cooked terminal would change: CR, NUL, 0x11/0x13 (XON/XOFF), 0x7F.
    const std::string raw("A\r\0\x11\x13\x7F\n", 7);
    ASSERT_EQ(write(master, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
    char buffer[128];
    std::uint32_t received = 0;
    link.ReadAnswer(buffer, 127, received, 1, 1000);
    EXPECT_EQ(std::string(buffer, received), raw);

    link.SendString("?\r\n");
    char echo[16] = {};
    ssize_t got = 0;
    for (int i = 0; i < 100 && got < 3; ++i) {
        const ssize_t n = read(master, echo + got, sizeof echo - static_cast<std::size_t>(got));
        if (n > 0) {
            got += n;
        } else {
            usleep(1000);
        }
    }
    EXPECT_EQ(std::string(echo, static_cast<std::size_t>(got)), "?\r\n");

    // Silence: a timeout of 20 empty reads returns an empty reply.
    link.ReadAnswer(buffer, 127, received, 1, 20);
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(link.PortLost());

    auto second = MakeSystemSerialDevice();
    SerialLink other(kKestova, log, *second);
    EXPECT_EQ(other.OpenSerialPort(name, 115200), KestovaCode(Result::OpenPortFailed));
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(capture.Lines().back().first, kLogError);
    EXPECT_NE(capture.Lines().back().second.find("Can't open COM-Port"), std::string::npos);

    EXPECT_EQ(link.OpenSerialPort("/nonexistent/ttyX", 115200),
              KestovaCode(Result::OpenPortFailed));
    close(master);
}

// The far end of a pseudo-terminal closing is what an unplugged adapter
// looks like: the terminal hangs up. A read that meets it, or a write, ends
// at once and the loss is logged with the port's name.
TEST(SerialLinkOnPty, AHangUpIsALostPort) {
    for (const bool readFirst : {true, false}) {
        SCOPED_TRACE(readFirst ? "read" : "write");
        int master = -1;
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        close(slave);

        CFileLog log("LPC", NoStore);
        LogCapture capture;
        log.SetObserver(&capture);
        auto device = MakeSystemSerialDevice();
        SerialLink link(kKestova, log, *device);
        ASSERT_EQ(link.OpenSerialPort(name, 115200), 0);
        EXPECT_FALSE(device->Lost());
        close(master);

        char buffer[128];
        std::uint32_t received = 0;
        if (readFirst) {
            link.ReadAnswer(buffer, 127, received, 1, 5000);
        } else {
            link.SendString("?");
        }
        EXPECT_TRUE(link.PortLost());
        EXPECT_TRUE(device->Lost());
        const std::string operation = readFirst ? "ReadAnswer" : "SendString";
        bool logged = false;
        for (const auto& line : capture.Lines()) {
            logged = logged || (line.first == kLogError &&
                                line.second.rfind("CRIDEzer::" + operation + " - COM-Port " +
                                                      std::string(name) + " lost ! - Error: ",
                                                  0) == 0);
        }
        EXPECT_TRUE(logged);
        link.ReadAnswer(buffer, 127, received, 1, 5000);
        EXPECT_EQ(received, 0u);
        log.SetObserver(nullptr);
    }
}

}  // namespace
