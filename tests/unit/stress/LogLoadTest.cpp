// The log under load: many threads writing while its settings file is
// rewritten every few milliseconds. Every entry must reach a file whole,
// none interleaved with another, and nothing may crash.

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FileLog.h"
#include "support/SettingsStore.h"

namespace fs = std::filesystem;

namespace {

void WriteSettings(const fs::path& file, const std::string& prefix, const fs::path& folder) {
    const fs::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "level=dword:13\npath=sz:" << folder.string() << "\nfileprefix=sz:" << prefix
            << "\n";
    }
    fs::rename(temporary, file);
}

TEST(LogUnderLoad, SixteenThreadsOfTenThousandEntriesWhileTheSettingsChange) {
    char pattern[] = "/tmp/isp-logload-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path settings = folder / "log.conf";
    WriteSettings(settings, "A", folder);

    // Looked at every millisecond, so that the watcher re-reads the settings
    // about as often as they change, under the load of the writers.
    CFileLog log("LPC", [&](const std::string&) {
        return MakeFileSettingsStore(settings, std::chrono::milliseconds(1));
    });
    ASSERT_EQ(log.Open("Software\\Korvane\\Kestova\\Log"), 0u);

    constexpr int kThreads = 16;
    constexpr int kEntries = 10000;
    std::atomic<bool> writing{true};
    std::thread changer([&] {
        // The prefix alternates, so entries land in two files and every
        // change is a real one for the watcher to apply.
        for (int i = 0; writing.load(); ++i) {
            WriteSettings(settings, i % 2 == 0 ? "B" : "A", folder);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEntries; ++i) {
                log.Log(kLogProgress, "load %02d %05d %s", t, i,
                        "................................");
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    writing.store(false);
    changer.join();
    log.Close();

    std::set<std::string> seen;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".LOG") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::string header;
        std::string message;
        std::string blank;
        while (std::getline(in, header)) {
            ASSERT_TRUE(std::getline(in, message));
            ASSERT_TRUE(std::getline(in, blank));
            ASSERT_EQ(header.size(), 42u) << header;
            ASSERT_EQ(blank, "") << entry.path();
            ASSERT_EQ(message.rfind("   load ", 0), 0u) << message;
            ASSERT_EQ(message.size(), 3 + 5 + 3 + 6 + 32u) << message;
            ASSERT_TRUE(seen.insert(message).second) << "twice: " << message;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEntries));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
