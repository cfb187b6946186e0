// Whole programming runs of both families through the dual interfaces
// (early-bound), on a COM port that the test step maps to a pty of a Linux
// target simulator. A sink connected through IConnectionPoint::Advise
// receives the progress events; in the cancel runs its handler calls
// ispAsyncCancel. The simulated flash is compared by the step that runs this
// program (wine-test.sh target), once the simulator has written it out.
//
//   win-run-tests.exe --gtest_filter=KestovaRun.<Case> --port=COMn  (MarivelRun)

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ComTestSupport.h"
#include "KestovaIdl.h"
#include "MarivelIdl.h"

namespace {

std::wstring targetPort;  // from --port=COMn

// The image length that ispParseHexFile reports in its result text.
unsigned long ImageLength(const Bstr& placement) {
    unsigned int offset = 0;
    unsigned int start = 0;
    unsigned int length = 0;
    const std::string text = placement.Text();
    if (std::sscanf(text.c_str(), "Offset: 0x%x Start: 0x%x Len: 0x%x", &offset, &start, &length) !=
        3) {
        ADD_FAILURE() << "unexpected result text: " << text;
        return 0;
    }
    return length;
}

// The progress events of one ispProgramDevice: all of them must arrive while
// the call runs, as the one event of the event interface with one VT_I4.
class ProgressSink {
  public:
    explicit ProgressSink(const IID& eventIid) : m_sink(&eventIid) {
        m_sink.onCall = [this] {
            EXPECT_TRUE(m_programming) << "an event outside ispProgramDevice";
            if (m_onEvent) {
                m_onEvent(m_sink.calls.back().value);
            }
        };
    }
    ~ProgressSink() {
        if (m_point) {
            Disconnect();  // after a failed step: the object must not outlive its sink
        }
        EXPECT_EQ(m_sink.References(), 0u) << "the object kept the sink";
    }
    ProgressSink(const ProgressSink&) = delete;
    ProgressSink& operator=(const ProgressSink&) = delete;

    void Connect(IUnknown* object, const IID& eventIid) {
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(eventIid, m_point.Out()), S_OK);
        ASSERT_EQ(m_point->Advise(&m_sink, &m_cookie), S_OK);
        ASSERT_NE(m_cookie, 0u);
    }
    void Disconnect() {
        ASSERT_TRUE(m_point);
        EXPECT_EQ(m_point->Unadvise(m_cookie), S_OK);
        m_point.Reset();
    }
    void OnEvent(std::function<void(long)> handler) { m_onEvent = std::move(handler); }

    // Brackets the programming call.
    void SetProgramming(bool programming) { m_programming = programming; }

    // The percentages, after checking the form of every call.
    std::vector<long> Percentages() const {
        std::vector<long> values;
        for (const SinkCall& call : m_sink.calls) {
            EXPECT_EQ(call.member, 1);
            EXPECT_EQ(call.argumentCount, 1u);
            EXPECT_EQ(call.type, VT_I4);
            EXPECT_EQ(call.flags, DISPATCH_METHOD);
            EXPECT_EQ(call.locale, static_cast<LCID>(LOCALE_USER_DEFAULT));
            values.push_back(call.value);
        }
        return values;
    }

  private:
    RecordingSink m_sink;
    ComPtr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
    bool m_programming = false;
    std::function<void(long)> m_onEvent;
};

// The percentages in the test's output, for a run that fails.
void Print(const std::vector<long>& values) {
    std::printf("progress events:");
    for (const long value : values) {
        std::printf(" %ld", value);
    }
    std::printf("\n");
}

void ExpectStrictlyRising(const std::vector<long>& values) {
    Print(values);
    for (std::size_t i = 1; i < values.size(); ++i) {
        EXPECT_LT(values[i - 1], values[i]) << "event " << i;
    }
}

// Every LPC percentage is the bytes sent so far (whole groups of 180) over
// the image length, at most 100.
void ExpectLpcPercentages(const std::vector<long>& values, unsigned long length) {
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0);
    for (std::size_t i = 1; i < values.size(); ++i) {
        bool reachable = false;
        for (unsigned long sent = 180; !reachable && sent <= length + 180 * 64; sent += 180) {
            const unsigned long percent = sent * 100 / length;
            reachable = static_cast<long>(percent > 100 ? 100 : percent) == values[i];
        }
        EXPECT_TRUE(reachable) << values[i] << " % at event " << i;
    }
    ExpectStrictlyRising(values);
}

// Every Atmel percentage is the end of a block of 128 bytes (or of the image)
// over the image length.
void ExpectAtmelPercentages(const std::vector<long>& values, unsigned long length) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        bool reachable = false;
        for (unsigned long end = 128;; end += 128) {
            const unsigned long written = end < length ? end : length;
            reachable = static_cast<long>(written * 100 / length) == values[i];
            if (reachable || written == length) {
                break;
            }
        }
        EXPECT_TRUE(reachable) << values[i] << " % at event " << i;
    }
    ExpectStrictlyRising(values);
}

// The read time-outs and purges that a server asks of the port, seen through
// its import table; the calls go on to Windows unchanged.
struct PortCalls {
    std::vector<COMMTIMEOUTS> timeouts;
    std::vector<DWORD> purges;
};
PortCalls portCalls;
ImportHook* setCommTimeoutsHook = nullptr;
ImportHook* purgeCommHook = nullptr;

BOOL WINAPI RecordSetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) {
    portCalls.timeouts.push_back(*timeouts);
    using Function = BOOL(WINAPI*)(HANDLE, LPCOMMTIMEOUTS);
    return reinterpret_cast<Function>(setCommTimeoutsHook->Original())(port, timeouts);
}

BOOL WINAPI RecordPurgeComm(HANDLE port, DWORD flags) {
    portCalls.purges.push_back(flags);
    using Function = BOOL(WINAPI*)(HANDLE, DWORD);
    return reinterpret_cast<Function>(purgeCommHook->Original())(port, flags);
}

class PortCallWatch {
  public:
    explicit PortCallWatch(const char* serverDll)
        : m_timeouts(::GetModuleHandleA(serverDll), "KERNEL32.dll", "SetCommTimeouts",
                     reinterpret_cast<void*>(&RecordSetCommTimeouts)),
          m_purge(::GetModuleHandleA(serverDll), "KERNEL32.dll", "PurgeComm",
                  reinterpret_cast<void*>(&RecordPurgeComm)) {
        portCalls = PortCalls{};
        setCommTimeoutsHook = &m_timeouts;
        purgeCommHook = &m_purge;
    }
    ~PortCallWatch() {
        setCommTimeoutsHook = nullptr;
        purgeCommHook = nullptr;
    }
    PortCallWatch(const PortCallWatch&) = delete;
    PortCallWatch& operator=(const PortCallWatch&) = delete;
    bool Installed() const { return m_timeouts.Installed() && m_purge.Installed(); }

  private:
    ImportHook m_timeouts;
    ImportHook m_purge;
};

class ProgrammingRun : public testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(targetPort.empty()) << "run with --port=COMn"; }

    // Once the server is loaded, before its port opens.
    void WatchPortCalls(const char* serverDll) {
        m_watch = std::make_unique<PortCallWatch>(serverDll);
        ASSERT_TRUE(m_watch->Installed()) << serverDll << " imports no SetCommTimeouts/PurgeComm";
    }

    // One open with the time-outs under which a read returns at once with
    // what is there, or waits up to 1 ms for the first byte; writes without
    // time-out. Every purge (expected only from the Atmel synchronisation)
    // discards both queues and nothing more.
    void ExpectPortCalls(bool purges) {
        ASSERT_EQ(portCalls.timeouts.size(), 1u);
        const COMMTIMEOUTS& timeouts = portCalls.timeouts.front();
        EXPECT_EQ(timeouts.ReadIntervalTimeout, MAXDWORD);
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, MAXDWORD);
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 1u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
        EXPECT_EQ(!portCalls.purges.empty(), purges);
        for (const DWORD flags : portCalls.purges) {
            EXPECT_EQ(flags, static_cast<DWORD>(PURGE_TXCLEAR | PURGE_RXCLEAR));
        }
    }

    std::unique_ptr<PortCallWatch> m_watch;
};

// --- Kestova ----------------------------------------------------------------

class KestovaRun : public ProgrammingRun {
  protected:
    // Everything up to programming: init, image, port, sync, identify, erase.
    void Prepare() {
        ASSERT_EQ(::CoCreateInstance(CLSID_RIDEzer, nullptr, CLSCTX_INPROC_SERVER, IID_IRIDEzer,
                                     m_rid.OutVoid()),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(WatchPortCalls("Kestova.dll"));
        LONG res = -1;
        ASSERT_EQ(m_rid->ispInit(&res), S_OK);
        ASSERT_EQ(res, 0);
        Bstr image(ISP_EXAMPLES_DIR L"\\blinky-lpc2148.hex");
        Bstr placement;
        ASSERT_EQ(m_rid->ispParseHexFile(image.Get(), placement.Out(), &res), S_OK);
        ASSERT_EQ(res, 0) << placement.Text();
        m_length = ImageLength(placement);
        // Larger than sector 0, so sector 1 is written before sector 0.
        ASSERT_GT(m_length, 4096u);
        Bstr port(targetPort.c_str());
        ASSERT_EQ(m_rid->ispOpenPort(port.Get(), 115200, &res), S_OK);
        ASSERT_EQ(res, 0);
        ASSERT_EQ(m_rid->ispSetOscFrequency(12000, &res), S_OK);
        ASSERT_EQ(res, 0);
        ASSERT_EQ(m_rid->ispSyncTarget(&res), S_OK);
        ASSERT_EQ(res, 0);
        Bstr version;
        ASSERT_EQ(m_rid->ispReadBootloaderVersion(version.Out(), &res), S_OK);
        ASSERT_EQ(res, 0);
        EXPECT_FALSE(version.Text().empty());
        Bstr deviceId;
        ASSERT_EQ(m_rid->ispReadDeviceId(deviceId.Out(), &res), S_OK);
        ASSERT_EQ(res, 0);
        EXPECT_FALSE(deviceId.Text().empty());
        ASSERT_EQ(m_rid->ispEraseDevice(&res), S_OK);
        ASSERT_EQ(res, 0);
    }

    LONG Program(ProgressSink& sink) {
        LONG res = -1;
        sink.SetProgramming(true);
        EXPECT_EQ(m_rid->ispProgramDevice(&res), S_OK);
        sink.SetProgramming(false);
        return res;
    }

    void Deinit() {
        LONG res = -1;
        EXPECT_EQ(m_rid->ispDeinit(&res), S_OK);
        EXPECT_EQ(res, 0);
    }

    ComPtr<IRIDEzer> m_rid;
    unsigned long m_length = 0;
};

TEST_F(KestovaRun, WholeRunSendsRisingProgressUpTo100) {
    ProgressSink sink(DIID__IRIDEzerEvents);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(sink.Connect(m_rid.Get(), DIID__IRIDEzerEvents));
    EXPECT_EQ(Program(sink), 0);
    sink.Disconnect();
    Deinit();

    const std::vector<long> percentages = sink.Percentages();
    ASSERT_GE(percentages.size(), 3u);
    ExpectLpcPercentages(percentages, m_length);
    EXPECT_EQ(percentages.back(), 100);
    ExpectPortCalls(false);
}

TEST_F(KestovaRun, CancelFromTheHandlerStopsAtTheNextGroup) {
    ProgressSink sink(DIID__IRIDEzerEvents);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(sink.Connect(m_rid.Get(), DIID__IRIDEzerEvents));
    // Past half of the image: sector 1 is done, sector 0 is being written.
    int events = 0;
    int cancelledAt = -1;
    sink.OnEvent([&](long percent) {
        ++events;
        if (cancelledAt < 0 && percent >= 50) {
            cancelledAt = events;
            EXPECT_EQ(m_rid->ispAsyncCancel(), S_OK);
        }
    });
    // A cancel ends the LPC run with 0, as a completed one does.
    EXPECT_EQ(Program(sink), 0);
    sink.Disconnect();
    Deinit();

    ASSERT_GT(cancelledAt, 0) << "no event reached 50 %";
    const std::vector<long> percentages = sink.Percentages();
    // The run stopped right after the event that cancelled it.
    EXPECT_EQ(percentages.size(), static_cast<std::size_t>(cancelledAt));
    ExpectLpcPercentages(percentages, m_length);
    EXPECT_LT(percentages.back(), 100);
}

// The log settings of the Kestova server, set for one test before the server
// is loaded (it reads them as it loads) and put back afterwards.
class KestovaLogSettings {
  public:
    KestovaLogSettings(DWORD level, const std::string& folder) {
        EXPECT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                    nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
        m_oldLevel = Read("level");
        m_oldPath = Read("path");
        EXPECT_EQ(::RegSetValueExA(m_key, "level", 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&level), sizeof level),
                  ERROR_SUCCESS);
        Write("path", folder);
    }
    ~KestovaLogSettings() {
        Put("level", m_oldLevel);
        Put("path", m_oldPath);
        ::RegCloseKey(m_key);
    }
    KestovaLogSettings(const KestovaLogSettings&) = delete;
    KestovaLogSettings& operator=(const KestovaLogSettings&) = delete;

  private:
    static constexpr const char* kKey = "Software\\Korvane\\Kestova\\Log";
    struct Value {
        bool present = false;
        DWORD type = 0;
        std::vector<BYTE> bytes;
    };
    Value Read(const char* name) const {
        Value value;
        DWORD size = 0;
        if (::RegQueryValueExA(m_key, name, nullptr, &value.type, nullptr, &size) ==
            ERROR_SUCCESS) {
            value.bytes.resize(size);
            value.present = ::RegQueryValueExA(m_key, name, nullptr, &value.type,
                                               value.bytes.data(), &size) == ERROR_SUCCESS;
        }
        return value;
    }
    void Write(const char* name, const std::string& text) {
        EXPECT_EQ(
            ::RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
    }
    void Put(const char* name, const Value& value) {
        if (value.present) {
            ::RegSetValueExA(m_key, name, 0, value.type, value.bytes.data(),
                             static_cast<DWORD>(value.bytes.size()));
        } else {
            ::RegDeleteValueA(m_key, name);
        }
    }

    HKEY m_key = nullptr;
    Value m_oldLevel;
    Value m_oldPath;
};

// Everything the daily log files in folder hold.
std::string ReadLogFiles(const std::string& folder) {
    std::string text;
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((folder + "\\*.LOG").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return text;
    }
    do {
        if (FILE* file = std::fopen((folder + "\\" + found.cFileName).c_str(), "rb")) {
            char buffer[4096];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
                text.append(buffer, got);
            }
            std::fclose(file);
        }
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return text;
}

// The simulator closes its line after 40 data lines, as an adapter pulled
// out of its socket: the run fails at once instead of waiting out its
// time-outs, and the log says once that the port was lost.
TEST_F(KestovaRun, APortThatGoesAwayEndsTheRunAndIsLogged) {
    const std::string folder = "C:\\isp-lost-port";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    {
        WIN32_FIND_DATAA found{};
        const HANDLE search = ::FindFirstFileA((folder + "\\*.LOG").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                ::DeleteFileA((folder + "\\" + found.cFileName).c_str());
            } while (::FindNextFileA(search, &found));
            ::FindClose(search);
        }
    }
    const KestovaLogSettings settings(0xFFFFFFFFu, folder);
    ProgressSink sink(DIID__IRIDEzerEvents);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(sink.Connect(m_rid.Get(), DIID__IRIDEzerEvents));
    EXPECT_NE(Program(sink), 0);
    // Nothing more goes to the port that is gone.
    LONG res = -1;
    EXPECT_EQ(m_rid->ispSyncTarget(&res), S_OK);
    EXPECT_NE(res, 0);
    sink.Disconnect();
    Deinit();
    m_rid.Reset();

    const std::vector<long> percentages = sink.Percentages();
    ASSERT_FALSE(percentages.empty());
    EXPECT_LT(percentages.back(), 100);
    std::string port;
    for (const wchar_t c : targetPort) {
        port += static_cast<char>(c);
    }
    const std::string lost = "COM-Port " + port + " lost !";
    const std::string log = ReadLogFiles(folder);
    const std::size_t first = log.find(lost);
    EXPECT_NE(first, std::string::npos) << "no line says the port was lost:\n" << log;
    if (first != std::string::npos) {
        EXPECT_EQ(log.find(lost, first + 1), std::string::npos) << "told more than once";
    }
}

// --- Marivel ----------------------------------------------------------------

class MarivelRun : public ProgrammingRun {
  protected:
    void Prepare() {
        ASSERT_EQ(::CoCreateInstance(CLSID_DIZOvod, nullptr, CLSCTX_INPROC_SERVER, IID_IDIZOvod,
                                     m_diz.OutVoid()),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(WatchPortCalls("Marivel.dll"));
        LONG res = -1;
        ASSERT_EQ(m_diz->ispInit(&res), S_OK);
        ASSERT_EQ(res, 0);
        Bstr image(ISP_EXAMPLES_DIR L"\\blinky-at89c51.hex");
        Bstr placement;
        ASSERT_EQ(m_diz->ispParseHexFile(image.Get(), placement.Out(), &res), S_OK);
        ASSERT_EQ(res, 0) << placement.Text();
        m_length = ImageLength(placement);
        ASSERT_GT(m_length, 128u * 4);
        Bstr port(targetPort.c_str());
        ASSERT_EQ(m_diz->ispOpenPort(port.Get(), 115200, &res), S_OK);
        ASSERT_EQ(res, 0);
        ASSERT_EQ(m_diz->ispSyncTarget(&res), S_OK);
        ASSERT_EQ(res, 0);
        Bstr version;
        ASSERT_EQ(m_diz->ispReadBootloaderVersion(version.Out(), &res), S_OK);
        ASSERT_EQ(res, 0);
        EXPECT_FALSE(version.Text().empty());
        ASSERT_EQ(m_diz->ispEraseDevice(&res), S_OK);
        ASSERT_EQ(res, 0);
        Bstr blank;
        ASSERT_EQ(m_diz->ispBlankCheckDevice(blank.Out(), &res), S_OK);
        ASSERT_EQ(res, 0);
    }

    LONG Program(ProgressSink& sink) {
        LONG res = -1;
        sink.SetProgramming(true);
        EXPECT_EQ(m_diz->ispProgramDevice(&res), S_OK);
        sink.SetProgramming(false);
        return res;
    }

    void Deinit() {
        LONG res = -1;
        EXPECT_EQ(m_diz->ispDeinit(&res), S_OK);
        EXPECT_EQ(res, 0);
    }

    ComPtr<IDIZOvod> m_diz;
    unsigned long m_length = 0;
};

// The simulator is paced, so the run lasts longer than the 250 ms between
// two reports. There is no report at 0 % and no closing one: 100 comes only
// when the report after the last block falls due.
TEST_F(MarivelRun, WholeRunSendsRisingProgressOfWrittenBlocks) {
    ProgressSink sink(DIID__IDIZOvodEvents);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(sink.Connect(m_diz.Get(), DIID__IDIZOvodEvents));
    EXPECT_EQ(Program(sink), 0);
    sink.Disconnect();
    Deinit();

    const std::vector<long> percentages = sink.Percentages();
    ASSERT_GE(percentages.size(), 2u) << "run the simulator paced (--baud)";
    ExpectAtmelPercentages(percentages, m_length);
    EXPECT_GT(percentages.front(), 0);
    EXPECT_LE(percentages.back(), 100);
    ExpectPortCalls(true);
}

TEST_F(MarivelRun, CancelFromTheHandlerStopsBeforeTheNextBlock) {
    ProgressSink sink(DIID__IDIZOvodEvents);
    ASSERT_NO_FATAL_FAILURE(Prepare());
    ASSERT_NO_FATAL_FAILURE(sink.Connect(m_diz.Get(), DIID__IDIZOvodEvents));
    bool cancelled = false;
    sink.OnEvent([&](long /*percent*/) {
        if (!cancelled) {
            cancelled = true;
            EXPECT_EQ(m_diz->ispAsyncCancel(), S_OK);
        }
    });
    EXPECT_EQ(Program(sink), 519);
    sink.Disconnect();
    Deinit();

    ASSERT_TRUE(cancelled) << "no event came; run the simulator paced (--baud)";
    const std::vector<long> percentages = sink.Percentages();
    // The loop ends before the next block, so no report follows the cancel.
    ASSERT_EQ(percentages.size(), 1u);
    ExpectAtmelPercentages(percentages, m_length);
    EXPECT_LT(percentages.front(), 100);
}

}  // namespace

// The client's thread is a single-threaded apartment, as a script host's is.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const char kPortOption[] = "--port=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kPortOption, sizeof kPortOption - 1) == 0) {
            targetPort = Wide(argv[i] + sizeof kPortOption - 1);
        }
    }
    if (FAILED(::CoInitialize(nullptr))) {
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    // A filter that selects nothing must not pass as a run.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test selected\n");
        return 1;
    }
    return result;
}
