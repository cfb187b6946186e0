#pragma once

// Shared pieces of the LPC tests: an object on a virtual wire to the boot
// loader model, a log recorder, a progress recorder and HEX images.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "lpc/CRIDEzer.h"
#include "lpc/LpcPartTable.h"
#include "sim/VirtualWire.h"
#include "sim/lpc/LpcIspModel.h"
#include "support/FileLog.h"
#include "tests/unit/support/HexRecords.h"

namespace lpctest {

// What a reply without a status number gives: status 255 on the status base.
inline constexpr ResultCode kNoStatus = KestovaCode(Result::IspCmdSuccess) + 255;

struct LogLine {
    std::uint16_t level;
    std::string text;
};

class LogRecorder : public LogObserver {
  public:
    void OnLogMessage(std::uint16_t level, const std::string& message) override {
        lines.push_back({level, message});
    }
    bool Has(std::uint16_t level, const std::string& text) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const LogLine& l) { return l.level == level && l.text == text; });
    }
    int Count(const std::string& text) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const LogLine& l) { return l.text == text; }));
    }
    bool HasPrefix(const std::string& prefix) const {
        return std::any_of(lines.begin(), lines.end(), [&](const LogLine& l) {
            return l.text.compare(0, prefix.size(), prefix) == 0;
        });
    }
    std::vector<std::string> WithPrefix(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& l : lines) {
            if (l.text.compare(0, prefix.size(), prefix) == 0) {
                found.push_back(l.text);
            }
        }
        return found;
    }
    std::vector<LogLine> lines;
};

// Collects the percentages of CompletionPercentChanged; an optional action
// runs inside the handler.
class ProgressRecorder : public CompletionSink {
  public:
    void CompletionPercentChanged(long lPercent) override {
        values.push_back(lPercent);
        if (onEvent) {
            onEvent(lPercent);
        }
    }
    std::vector<long> values;
    std::function<void(long)> onEvent;
};

// Deterministic non-blank content (no 0xFF byte).
inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed = 1) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>((x >> 16) % 255);
    }
    return bytes;
}

// A model part from a row of the table.
inline LpcModelPart ModelPartFromRow(std::size_t row) {
    const LpcPartInfo& info = LpcPartTable[row];
    LpcModelPart part;
    part.name = "LPC" + std::to_string(info.LpcNumber);
    part.partId = info.PartId;
    part.ramBytes = static_cast<std::uint32_t>(info.RamKB) * 1024u;
    for (std::uint32_t k = 0; k < info.SectorCount; ++k) {
        part.sectorSizes.push_back(info.SectorSizes[k]);
    }
    return part;
}

// Flash holding an old application whose vectors pass the boot code's
// check: word 5 makes the eight words add up to zero.
inline void GiveValidUserCode(LpcIspModel& model) {
    std::uint32_t words[8] = {0xE59FF018u, 0xE59FF018u, 0xE59FF018u, 0xE59FF018u,
                              0xE59FF018u, 0,           0xE59FF018u, 0xE59FF018u};
    for (std::size_t word = 0; word < 8; ++word) {
        words[5] -= word != 5 ? words[word] : 0;
    }
    for (std::size_t word = 0; word < 8; ++word) {
        for (std::size_t b = 0; b < 4; ++b) {
            model.MutableFlash()[word * 4 + b] = static_cast<std::uint8_t>(words[word] >> (8 * b));
        }
    }
    ASSERT_TRUE(model.HasValidUserCode());
}

inline constexpr std::size_t kRowLpc2148 = 19;
inline constexpr std::size_t kRowLpc2104 = 2;
inline constexpr std::size_t kRowLpc2210 = 21;

// An object wired to a model, with its log recorded.
class LpcBench {
  public:
    explicit LpcBench(LpcModelPart part = LpcModelPart::Lpc2148())
        : log("LPC"), model(wire, std::move(part)), rid(log, wire, clock) {
        log.SetObserver(&recorder);
        std::int32_t res = -1;
        rid.ispInit(&res);
    }
    ~LpcBench() { log.SetObserver(nullptr); }

    std::int32_t Open(std::int32_t speed = 115200) {
        std::int32_t res = -1;
        rid.ispOpenPort("vport", speed, &res);
        return res;
    }
    std::int32_t Sync(std::int32_t osc = 12000) {
        std::int32_t res = -1;
        rid.ispSetOscFrequency(osc, &res);
        rid.ispSyncTarget(&res);
        return res;
    }
    std::int32_t Identify() {
        OutText text;
        std::int32_t res = -1;
        rid.ispReadDeviceId(&text, &res);
        return res;
    }
    std::int32_t Erase() {
        std::int32_t res = -1;
        rid.ispEraseDevice(&res);
        return res;
    }
    std::int32_t Program() {
        std::int32_t res = -1;
        rid.ispProgramDevice(&res);
        return res;
    }
    // Loads bytes placed at address through a HEX file.
    std::int32_t Load(const std::vector<std::uint8_t>& bytes, std::uint32_t address = 0) {
        static std::atomic<int> serial{0};
        const std::string path = ::testing::TempDir() + "lpc_image_" + std::to_string(::getpid()) +
                                 "_" + std::to_string(serial++) + ".hex";
        {
            std::ofstream out(path, std::ios::binary);
            out << hexrecords::ImageText(bytes, address, "\n", true);
        }
        OutText result;
        std::int32_t res = -1;
        rid.ispParseHexFile(path, &result, &res);
        std::remove(path.c_str());
        return res;
    }
    // Open, load, sync and identify; the model's command list starts empty.
    void Ready(const std::vector<std::uint8_t>& bytes, std::uint32_t address = 0) {
        ASSERT_EQ(Open(), 0);
        ASSERT_EQ(Load(bytes, address), 0);
        ASSERT_EQ(Sync(), 0);
        ASSERT_EQ(Identify(), 0);
        model.ClearCommands();
        wire.ClearHostBytes();
        recorder.lines.clear();
    }
    std::shared_ptr<ProgressRecorder> Progress() {
        auto sink = std::make_shared<ProgressRecorder>();
        rid.Advise(sink);
        return sink;
    }
    // The flash from 0 equals the object's (patched) image over its length.
    ::testing::AssertionResult FlashMatchesImage() const {
        const FlashImage& image = rid.Image();
        for (std::uint32_t i = 0; i < image.Length; ++i) {
            if (i >= model.Flash().size()) {
                return ::testing::AssertionFailure() << "flash ends at " << i;
            }
            if (model.Flash()[i] != image.ByteAt(i)) {
                return ::testing::AssertionFailure()
                       << "flash differs at " << i << ": " << int(model.Flash()[i]) << " vs "
                       << int(image.ByteAt(i));
            }
        }
        return ::testing::AssertionSuccess();
    }

    VirtualClock clock;
    VirtualWire wire{clock};
    LogRecorder recorder;
    CFileLog log;
    LpcIspModel model;
    CRIDEzer rid;
};

}  // namespace lpctest
