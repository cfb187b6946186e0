#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "atmel/CDIZOvod.h"
#include "sim/VirtualWire.h"
#include "sim/atmel/AtmelBootLoader.h"
#include "support/EventSinks.h"
#include "support/FileLog.h"
#include "support/SettingsStore.h"
#include "tests/unit/support/HexRecords.h"

namespace atmeltest {

struct LogLine {
    std::uint16_t level;
    std::string text;
    bool operator==(const LogLine& other) const {
        return level == other.level && text == other.text;
    }
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << "[" << line.level << "] " << line.text;
}

class LogRecorder : public LogObserver {
  public:
    void OnLogMessage(std::uint16_t level, const std::string& message) override {
        lines.push_back({level, message});
    }
    std::vector<LogLine> lines;
};

// A sink that remembers every percentage and may act on it.
class RecordingSink : public CompletionSink {
  public:
    void CompletionPercentChanged(long lPercent) override {
        percents.push_back(lPercent);
        if (onEvent) {
            onEvent(lPercent);
        }
    }
    std::vector<long> percents;
    std::function<void(long)> onEvent;
};

// Names parameterised cases after their name field.
struct CaseName {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& param) const {
        return param.param.name;
    }
};

// A test image whose bytes all differ from their neighbours and from FF.
inline std::vector<std::uint8_t> PatternImage(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0x7F);
    }
    return bytes;
}

// An object on the virtual wire with the boot loader model at the other end.
class AtmelBench : public ::testing::Test {
  protected:
    AtmelBench()
        : log("ATM", [](const std::string&) { return std::unique_ptr<SettingsStore>(); }),
          model(wire),
          dizovod(log, wire, clock) {
        log.SetObserver(&recorder);
    }
    ~AtmelBench() override {
        log.SetObserver(nullptr);
        for (const std::string& file : files) {
            std::remove(file.c_str());
        }
    }

    // Opens the port and forgets what opening wrote.
    void OpenPort() {
        std::int32_t result = -1;
        dizovod.ispOpenPort("COM1", 115200, &result);
        ASSERT_EQ(result, 0);
        recorder.lines.clear();
    }

    std::string WriteFile(const std::string& text) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string("atmel_") + info->test_suite_name() + "_" + info->name() +
                           "_" + std::to_string(files.size()) + ".hex";
        for (char& c : leaf) {
            if (c == '/') {
                c = '_';  // parameterised test names
            }
        }
        const std::string name = ::testing::TempDir() + leaf;
        std::ofstream(name, std::ios::binary) << text;
        files.push_back(name);
        return name;
    }

    // Loads an image from address 0 through ispParseHexFile.
    void LoadImage(const std::vector<std::uint8_t>& bytes) {
        OutText placement;
        std::int32_t result = -1;
        dizovod.ispParseHexFile(WriteFile(hexrecords::ImageText(bytes)), &placement, &result);
        ASSERT_EQ(result, 0);
        recorder.lines.clear();
    }

    std::int32_t Program() {
        std::int32_t result = -1;
        EXPECT_EQ(dizovod.ispProgramDevice(&result), kSOk);
        return result;
    }

    // True when the model's flash holds the image from address 0.
    ::testing::AssertionResult FlashHolds(const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (model.Flash()[i] != bytes[i]) {
                return ::testing::AssertionFailure() << "flash differs at " << i;
            }
        }
        return ::testing::AssertionSuccess();
    }

    VirtualClock clock;
    VirtualWire wire{clock};
    LogRecorder recorder;
    CFileLog log;
    AtmelBootLoader model;
    CDIZOvod dizovod;
    std::vector<std::string> files;
};

// A target that answers every host write with the next of its canned replies
// (the echo of the write first, when echo is on).
class ScriptedTarget : public WireEndpoint {
  public:
    explicit ScriptedTarget(VirtualWire& wire) : m_wire(wire) { wire.Attach(this); }
    ~ScriptedTarget() override { m_wire.Attach(nullptr); }

    void OnHostBytes(const std::uint8_t* data, std::size_t size) override {
        if (echo) {
            m_wire.Emit(data, size);
        }
        if (next < replies.size()) {
            m_wire.Emit(replies[next++]);
        }
    }

    std::vector<std::string> replies;
    std::size_t next = 0;
    bool echo = true;

  private:
    VirtualWire& m_wire;
};

}  // namespace atmeltest
