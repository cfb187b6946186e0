#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "lpc/LpcTestBench.h"
#include "support/Module.h"

namespace {

using lpctest::LpcBench;
using lpctest::Pattern;
using lpctest::ProgressRecorder;

TEST(LpcObject, InitialState) {
    LpcBench bench;
    const CRIDEzer& rid = bench.rid;
    EXPECT_EQ(rid.HexConversion(), 1);
    EXPECT_EQ(rid.Erased(), 0);
    EXPECT_EQ(rid.DeviceIndex(), 0);
    EXPECT_EQ(rid.OscFrequency(), 0);
    EXPECT_FALSE(rid.Image().HasData());
    EXPECT_EQ(rid.Image().Length, 0u);
    EXPECT_EQ(rid.Speed(), 0);
    EXPECT_EQ(rid.CancelRequested(), 0);
    EXPECT_FALSE(rid.PortOpen());
}

TEST(LpcObject, InitAgainResetsAndReleases) {
    LpcBench bench;
    bench.Ready(Pattern(3000));
    ASSERT_EQ(bench.Erase(), 0);
    bench.rid.ispAsyncCancel();
    std::int32_t res = -1;
    EXPECT_EQ(bench.rid.ispInit(&res), kSOk);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(bench.rid.DeviceIndex(), 0);
    EXPECT_EQ(bench.rid.Erased(), 0);
    EXPECT_EQ(bench.rid.OscFrequency(), 0);
    EXPECT_EQ(bench.rid.Speed(), 0);
    EXPECT_EQ(bench.rid.CancelRequested(), 0);
    EXPECT_FALSE(bench.rid.Image().HasData());
    EXPECT_FALSE(bench.rid.PortOpen());  // closed, not leaked
}

TEST(LpcObject, SetOscFrequency) {
    struct Case {
        std::int32_t value;
        std::int32_t stored;
    };
    const Case cases[] = {{5000, 5000},    {100000, 100000}, {12000, 12000}, {4999, 12000},
                          {100001, 12000}, {0, 12000},       {-5000, 12000}};
    LpcBench bench;
    std::int32_t res = -1;
    bench.rid.ispSetOscFrequency(12000, &res);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        bench.rid.ispSetOscFrequency(12000, &res);
        res = -1;
        EXPECT_EQ(bench.rid.ispSetOscFrequency(c.value, &res), kSOk);
        EXPECT_EQ(res, 0);
        EXPECT_EQ(bench.rid.OscFrequency(), c.stored);
    }
}

TEST(LpcObject, OpenPort) {
    LpcBench bench;
    EXPECT_EQ(bench.Open(57600), 0);
    EXPECT_EQ(bench.wire.OpenedName(), "vport");
    EXPECT_EQ(bench.wire.BaudRate(), 57600);
    EXPECT_EQ(bench.rid.Speed(), 57600);
    EXPECT_TRUE(bench.rid.PortOpen());
}

TEST(LpcObject, OpenPortFailureStillStoresSpeed) {
    LpcBench bench;
    bench.wire.FailOpenWith(ENOENT);
    EXPECT_EQ(bench.Open(19200), KestovaCode(Result::OpenPortFailed));
    EXPECT_EQ(bench.rid.Speed(), 19200);
    EXPECT_FALSE(bench.rid.PortOpen());
}

TEST(LpcObject, DeinitAlwaysSucceeds) {
    LpcBench bench;
    std::int32_t res = -1;
    EXPECT_EQ(bench.rid.ispDeinit(&res), kSOk);  // no port, no image
    EXPECT_EQ(res, 0);
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.Load(Pattern(100)), 0);
    res = -1;
    bench.rid.ispDeinit(&res);
    EXPECT_EQ(res, 0);
    EXPECT_FALSE(bench.rid.PortOpen());
    EXPECT_FALSE(bench.rid.Image().HasData());
    EXPECT_EQ(bench.rid.Image().Length, 100u);  // the numbers stay
    res = -1;
    bench.rid.ispDeinit(&res);
    EXPECT_EQ(res, 0);
}

TEST(LpcObject, DestructorClosesThePort) {
    VirtualClock clock;
    VirtualWire wire(clock);
    CFileLog log("LPC");
    {
        CRIDEzer rid(log, wire, clock);
        std::int32_t res = -1;
        rid.ispOpenPort("vport", 9600, &res);
        ASSERT_TRUE(wire.IsOpen());
    }
    EXPECT_FALSE(wire.IsOpen());
}

TEST(LpcObject, ParseHexFileResultText) {
    LpcBench bench;
    OutText result;
    std::int32_t res = -1;
    bench.rid.ispParseHexFile("/nonexistent/file.hex", &result, &res);
    EXPECT_EQ(res, KestovaCode(Result::HexFileOpenFailed));
    EXPECT_EQ(result, OutText("Offset: 0x00000000 Start: 0x00000000 Len: 0x00000000"));
    EXPECT_EQ(bench.Load(Pattern(1001), 0x40000000), 0);
    EXPECT_EQ(bench.rid.Image().Offset, 0x40000000u);
    EXPECT_EQ(bench.rid.Image().Length, 1004u);
}

TEST(LpcObject, VersionAndErrorTexts) {
    LpcBench bench;
    OutText version;
    EXPECT_EQ(bench.rid.GetVersion(&version), kSOk);
    EXPECT_EQ(version, OutText("1.01.0004"));
    struct Case {
        std::int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "_not_found_"},
        {519, "Failed to open com port"},
        {528, "Error on writing block CRC."},
        {539, "CMD_SUCCESS"},
        {558, "CODE READ PROTECTION ENABLED"},
        {794, "_not_found_"},
        {66048, "Not specified"},
    };
    for (const auto& c : cases) {
        OutText text;
        EXPECT_EQ(bench.rid.GetErrorText(c.code, &text), kSOk);
        EXPECT_EQ(text, OutText(c.text)) << c.code;
    }
    // Also after ispDeinit.
    std::int32_t res = -1;
    bench.rid.ispDeinit(&res);
    version.reset();
    bench.rid.GetVersion(&version);
    EXPECT_EQ(version, OutText("1.01.0004"));
}

TEST(LpcObject, NullOutParameters) {
    LpcBench bench;
    EXPECT_EQ(bench.rid.ispInit(nullptr), kEPointer);
    EXPECT_EQ(bench.rid.ispProgramDevice(nullptr), kEPointer);
    EXPECT_EQ(bench.rid.GetVersion(nullptr), kEPointer);
    std::int32_t res = -1;
    EXPECT_EQ(bench.rid.ispReadDeviceId(nullptr, &res), kEPointer);
    EXPECT_EQ(res, -1);
}

// ---- event sinks

class Throwing : public CompletionSink {
  public:
    void CompletionPercentChanged(long) override { throw 1; }
};

TEST(LpcEvents, NoSinkFiresNothing) {
    LpcBench bench;
    EXPECT_EQ(bench.rid._CompletionPercentChanged(5), kSOk);
}

TEST(LpcEvents, SlotOrderAndReuse) {
    LpcBench bench;
    std::vector<std::string> calls;
    auto make = [&](std::string name) {
        auto sink = std::make_shared<ProgressRecorder>();
        sink->onEvent = [&calls, name](long) { calls.push_back(name); };
        return sink;
    };
    auto a = make("a");
    auto b = make("b");
    auto c = make("c");
    const std::uint32_t ca = bench.rid.Advise(a);
    const std::uint32_t cb = bench.rid.Advise(b);
    EXPECT_NE(ca, 0u);
    EXPECT_NE(cb, 0u);
    EXPECT_NE(ca, cb);
    bench.rid._CompletionPercentChanged(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(bench.rid.Unadvise(ca));
    EXPECT_FALSE(bench.rid.Unadvise(ca));
    EXPECT_FALSE(bench.rid.Unadvise(12345));
    EXPECT_EQ(bench.rid.Advise(nullptr), 0u);
    bench.rid.Advise(c);  // takes the first slot
    calls.clear();
    bench.rid._CompletionPercentChanged(-7);
    EXPECT_EQ(calls, (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(b->values.back(), -7);  // delivered unchanged
}

TEST(LpcEvents, ChangesInsideAHandler) {
    LpcBench bench;
    auto first = std::make_shared<ProgressRecorder>();
    auto second = std::make_shared<ProgressRecorder>();
    auto late = std::make_shared<ProgressRecorder>();
    std::uint32_t firstCookie = 0;
    firstCookie = bench.rid.Advise(first);
    bench.rid.Advise(second);
    first->onEvent = [&](long) {
        bench.rid.Unadvise(firstCookie);  // disconnects itself
        bench.rid.Advise(late);           // a new slot after those of this firing
    };
    bench.rid._CompletionPercentChanged(3);
    EXPECT_EQ(first->values.size(), 1u);
    EXPECT_EQ(second->values.size(), 1u);
    EXPECT_TRUE(late->values.empty());
    bench.rid._CompletionPercentChanged(4);
    EXPECT_EQ(first->values.size(), 1u);
    EXPECT_EQ(second->values.size(), 2u);
    EXPECT_EQ(late->values, std::vector<long>{4});
}

TEST(LpcEvents, FailingSinkDoesNotStopTheOthers) {
    LpcBench bench;
    bench.rid.Advise(std::make_shared<Throwing>());
    auto after = std::make_shared<ProgressRecorder>();
    bench.rid.Advise(after);
    EXPECT_EQ(bench.rid._CompletionPercentChanged(9), kSOk);
    EXPECT_EQ(after->values, std::vector<long>{9});
    // And programming runs as usual.
    bench.Ready(Pattern(3000));
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_EQ(after->values.back(), 100);
}

TEST(LpcModule, OneModuleWithTheKestovaLog) {
    // The module's log reads its settings from a file of the test's own.
    const std::string settings =
        ::testing::TempDir() + "kestova_log_" + std::to_string(::getpid()) + ".conf";
    ::setenv("KESTOVA_LOG_SETTINGS", settings.c_str(), 1);
    CMyModule& module = KestovaModule();
    EXPECT_EQ(&module, &KestovaModule());
    EXPECT_STREQ(module.Identity().name, "Kestova");
    EXPECT_STREQ(module.Identity().logKeyPath, "Software\\Korvane\\Kestova\\Log");
    EXPECT_STREQ(module.Identity().defaultFilePrefix, "LPC");
}

}  // namespace
