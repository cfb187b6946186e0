// Several programmer objects at work at once, one per thread, each on its
// own virtual wire and model, all tracing into one log that is open on a
// settings file in a temporary folder (level, path and prefix changing
// while they run). Under ThreadSanitizer this is the check that the objects
// share nothing but the log, and that the log is safe to share.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atmel/CDIZOvod.h"
#include "lpc/CRIDEzer.h"
#include "sim/VirtualWire.h"
#include "sim/atmel/AtmelBootLoader.h"
#include "sim/lpc/LpcIspModel.h"
#include "support/FileLog.h"
#include "support/SettingsStore.h"
#include "tests/unit/support/HexRecords.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLpcTargets = 4;
constexpr int kAtmelTargets = 4;

class TempFolder {
  public:
    TempFolder() {
        char pattern[] = "/tmp/isp-parallel-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
};

void WriteSettings(const fs::path& file, std::uint32_t level, const fs::path& folder) {
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "level=dword:" << level << "\npath=sz:" << folder.string()
            << "\nfileprefix=sz:PAR\n";
    }
    fs::rename(temporary, file);
}

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * (2 * seed + 1) + seed) % 251);
    }
    return bytes;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// What one thread reports: the result of every call and whether the flash
// holds the image.
struct Outcome {
    std::vector<std::int32_t> results;
    bool flashMatches = false;
};

Outcome ProgramLpc(CFileLog& log, const std::string& imageFile) {
    VirtualClock clock;
    VirtualWire wire(clock);
    LpcIspModel model(wire);
    CRIDEzer rid(log, wire, clock);
    Outcome outcome;
    std::int32_t res = -1;
    OutText text;
    rid.ispInit(&res);
    rid.ispParseHexFile(imageFile, &text, &res);
    outcome.results.push_back(res);
    rid.ispOpenPort("vport", 115200, &res);
    outcome.results.push_back(res);
    rid.ispSetOscFrequency(12000, &res);
    rid.ispSyncTarget(&res);
    outcome.results.push_back(res);
    rid.ispReadDeviceId(&text, &res);
    outcome.results.push_back(res);
    rid.ispProgramDevice(&res);
    outcome.results.push_back(res);
    const FlashImage& image = rid.Image();
    outcome.flashMatches = image.Length > 0;
    for (std::uint32_t i = 0; i < image.Length; ++i) {
        outcome.flashMatches = outcome.flashMatches && model.Flash()[i] == image.ByteAt(i);
    }
    rid.ispDeinit(&res);
    return outcome;
}

Outcome ProgramAtmel(CFileLog& log, const std::string& imageFile,
                     const std::vector<std::uint8_t>& bytes) {
    VirtualClock clock;
    VirtualWire wire(clock);
    AtmelBootLoader model(wire);
    CDIZOvod dizovod(log, wire, clock);
    Outcome outcome;
    std::int32_t res = -1;
    OutText text;
    dizovod.ispInit(&res);
    dizovod.ispParseHexFile(imageFile, &text, &res);
    outcome.results.push_back(res);
    dizovod.ispOpenPort("COM1", 115200, &res);
    outcome.results.push_back(res);
    dizovod.ispSyncTarget(&res);
    outcome.results.push_back(res);
    dizovod.ispEraseDevice(&res);
    outcome.results.push_back(res);
    dizovod.ispProgramDevice(&res);
    outcome.results.push_back(res);
    outcome.flashMatches = true;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        outcome.flashMatches = outcome.flashMatches && model.Flash()[i] == bytes[i];
    }
    dizovod.ispDeinit(&res);
    return outcome;
}

TEST(ParallelProgramming, ObjectsOnTheirOwnWiresShareOneLog) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path logFolder = folder.Path() / "log";
    fs::create_directory(logFolder);
    const fs::path settings = folder.Path() / "log.conf";
    WriteSettings(settings, 13, logFolder);

    std::vector<std::string> lpcImages;
    std::vector<std::string> atmelImages;
    std::vector<std::vector<std::uint8_t>> atmelBytes;
    for (int k = 0; k < kLpcTargets; ++k) {
        // Within sector 0, and across sectors 1 and 0.
        const auto bytes = Pattern(k % 2 == 0 ? 3000 : 12000, static_cast<unsigned>(k));
        lpcImages.push_back((folder.Path() / ("lpc" + std::to_string(k) + ".hex")).string());
        std::ofstream(lpcImages.back(), std::ios::binary) << hexrecords::ImageText(bytes, 0, "\n");
    }
    for (int k = 0; k < kAtmelTargets; ++k) {
        atmelBytes.push_back(
            Pattern(2000 + 300 * static_cast<std::size_t>(k), static_cast<unsigned>(k + 10)));
        atmelImages.push_back((folder.Path() / ("atm" + std::to_string(k) + ".hex")).string());
        std::ofstream(atmelImages.back(), std::ios::binary)
            << hexrecords::ImageText(atmelBytes.back());
    }

    // The watcher looks every millisecond, so that it re-reads the settings
    // as they change below, alongside the explicit re-reads.
    CFileLog log("LPC", [settings](const std::string&) {
        return MakeFileSettingsStore(settings.string(), std::chrono::milliseconds(1));
    });
    ASSERT_EQ(log.Open("Software\\Korvane\\Parallel\\Log"), 0u);

    std::vector<Outcome> lpc(kLpcTargets);
    std::vector<Outcome> atmel(kAtmelTargets);
    std::atomic<int> running{kLpcTargets + kAtmelTargets};
    std::vector<std::thread> threads;
    for (int k = 0; k < kLpcTargets; ++k) {
        threads.emplace_back([&, k] {
            lpc[static_cast<std::size_t>(k)] =
                ProgramLpc(log, lpcImages[static_cast<std::size_t>(k)]);
            --running;
        });
    }
    for (int k = 0; k < kAtmelTargets; ++k) {
        threads.emplace_back([&, k] {
            const auto index = static_cast<std::size_t>(k);
            atmel[index] = ProgramAtmel(log, atmelImages[index], atmelBytes[index]);
            --running;
        });
    }
    // The settings change under the running objects: the level mask moves
    // between values that keep the error and progress lines.
    for (int i = 0; running.load() > 0 && i < 200; ++i) {
        WriteSettings(settings, i % 2 == 0 ? 15 : 13, logFolder);
        log.ReadSettings();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& thread : threads) {
        thread.join();
    }
    log.Close();

    for (int k = 0; k < kLpcTargets; ++k) {
        SCOPED_TRACE("LPC target " + std::to_string(k));
        EXPECT_EQ(lpc[static_cast<std::size_t>(k)].results,
                  (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
        EXPECT_TRUE(lpc[static_cast<std::size_t>(k)].flashMatches);
    }
    for (int k = 0; k < kAtmelTargets; ++k) {
        SCOPED_TRACE("Atmel target " + std::to_string(k));
        EXPECT_EQ(atmel[static_cast<std::size_t>(k)].results,
                  (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
        EXPECT_TRUE(atmel[static_cast<std::size_t>(k)].flashMatches);
    }

    // Every object's closing line reached the file, and every entry header
    // is whole.
    std::string text;
    for (const auto& entry : fs::directory_iterator(logFolder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    EXPECT_EQ(Occurrences(text, "CRIDEzer::ProgramDevice() - Programming finished successfully"),
              static_cast<std::size_t>(kLpcTargets));
    EXPECT_EQ(Occurrences(text, "CDIZOvod::ProgramDevice - Programming 0x"),
              static_cast<std::size_t>(kAtmelTargets));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > 28 && line.compare(24, 4, "PID:") == 0) {
            EXPECT_EQ(line.size(), 42u) << line;
        }
    }
}

}  // namespace
