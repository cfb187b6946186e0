// How the POSIX settings store notices a change of its file: every poll
// interval it looks at the file and compares what it sees with the last look.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/SettingsStore.h"

namespace fs = std::filesystem;

namespace {

using WaitResult = SettingsStore::WaitResult;

constexpr std::chrono::milliseconds kInterval{2};
// Long enough for any change to be seen, even on a loaded machine.
constexpr std::chrono::milliseconds kPatience{5000};
// Twenty looks at the file, to be sure that a wait tells nothing.
constexpr std::chrono::milliseconds kQuietSpell = 20 * kInterval;

// A temporary folder holding the settings file in a folder of its own.
class StoreFolder {
  public:
    StoreFolder() {
        char pattern[] = "/tmp/isp-store-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~StoreFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    fs::path File() const { return m_path / "etc" / "log.conf"; }

  private:
    fs::path m_path;
};

// Rewrites the file itself, as an editor that saves in place does.
void WriteInPlace(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

void Append(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
}

// Puts a new file in place with a rename, as the store and most editors do.
void Replace(const fs::path& file, const std::string& text) {
    const fs::path temporary = file.string() + ".new";
    WriteInPlace(temporary, text);
    fs::rename(temporary, file);
}

// One wait on another thread, stopped when it has not ended within patience.
WaitResult WaitAtMost(SettingsStore& store, std::chrono::milliseconds patience) {
    auto waiting = std::async(std::launch::async, [&store] { return store.WaitForChangeOrStop(); });
    if (waiting.wait_for(patience) != std::future_status::ready) {
        store.RequestStop();
    }
    return waiting.get();
}

using Action = std::function<void(const fs::path& file)>;

const std::string kSettings = "level=dword:1\n";

TEST(FileSettingsStoreChanges, EachKindOfChangeIsToldOnce) {
    struct Case {
        const char* name;
        Action before;                // done before the store is armed
        std::vector<Action> changes;  // each told as one change
    };
    const std::string big(70 * 1024, '#');  // over what is compared by content
    const Case cases[] = {
        {"rewritten in place, same size",
         [](const fs::path& file) { Replace(file, kSettings); },
         {[](const fs::path& file) { WriteInPlace(file, "level=dword:2\n"); }}},
        {"rewritten in place, other size",
         [](const fs::path& file) { Replace(file, kSettings); },
         {[](const fs::path& file) { WriteInPlace(file, "level=dword:13\n"); }}},
        {"appended to",
         [](const fs::path& file) { Replace(file, kSettings); },
         {[](const fs::path& file) { Append(file, "path=sz:/tmp\n"); }}},
        {"emptied",
         [](const fs::path& file) { Replace(file, kSettings); },
         {[](const fs::path& file) { WriteInPlace(file, ""); }}},
        {"replaced by a rename",
         [](const fs::path& file) { Replace(file, kSettings); },
         {[](const fs::path& file) { Replace(file, "level=dword:5\n"); }}},
        // Another file, even with the same content.
        {"replaced by a rename, same content",
         [](const fs::path& file) { Replace(file, kSettings); },
         {[](const fs::path& file) { Replace(file, kSettings); }}},
        {"deleted",
         [](const fs::path& file) { Replace(file, kSettings); },
         {[](const fs::path& file) { fs::remove(file); }}},
        {"created where it was missing",
         [](const fs::path& file) { fs::remove(file); },
         {[](const fs::path& file) { WriteInPlace(file, kSettings); }}},
        {"its folder removed, then made again",
         [](const fs::path& file) { Replace(file, kSettings); },
         {[](const fs::path& file) { fs::remove_all(file.parent_path()); },
          [](const fs::path& file) {
              fs::create_directories(file.parent_path());
              WriteInPlace(file, kSettings);
          }}},
        {"over 64 KiB, grown in place",
         [&big](const fs::path& file) { Replace(file, big); },
         {[](const fs::path& file) { Append(file, "level=dword:1\n"); }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFolder folder;
        auto store = MakeFileSettingsStore(folder.File().string(), kInterval);
        ASSERT_EQ(store->Open(), 0);
        c.before(folder.File());
        ASSERT_EQ(store->ArmChangeNotification(), 0);
        for (std::size_t i = 0; i < c.changes.size(); ++i) {
            SCOPED_TRACE("change " + std::to_string(i + 1));
            c.changes[i](folder.File());
            ASSERT_EQ(store->ArmChangeNotification(), 0);  // as the watcher does each round
            EXPECT_EQ(WaitAtMost(*store, kPatience), WaitResult::Changed);
        }
        // The new state is what later looks compare with: nothing more to tell.
        EXPECT_EQ(WaitAtMost(*store, kQuietSpell), WaitResult::Stop);
        store->Close();
    }
}

TEST(FileSettingsStoreChanges, WhatLeavesTheFileAsItWasIsNoChange) {
    struct Case {
        const char* name;
        Action before;  // done before the store is armed
        Action action;  // done after the arming, before the wait
    };
    const Case cases[] = {
        {"nothing done", [](const fs::path&) {}, [](const fs::path&) {}},
        {"the file read", [](const fs::path& file) { Replace(file, kSettings); },
         [](const fs::path& file) {
             std::ifstream in(file, std::ios::binary);
             std::string line;
             std::getline(in, line);
         }},
        // What another store's Open does to an existing file.
        {"the file opened by another store", [](const fs::path& file) { Replace(file, kSettings); },
         [](const fs::path& file) {
             auto other = MakeFileSettingsStore(file.string(), kInterval);
             EXPECT_EQ(other->Open(), 0);
             other->Close();
         }},
        {"another file of the folder written and deleted",
         [](const fs::path& file) { Replace(file, kSettings); },
         [](const fs::path& file) {
             const fs::path other = file.parent_path() / "other.conf";
             Replace(other, "level=dword:9\n");
             Append(other, "path=sz:/tmp\n");
             fs::remove(other);
         }},
        {"a missing file still missing", [](const fs::path& file) { fs::remove(file); },
         [](const fs::path&) {}},
        {"a missing folder still missing",
         [](const fs::path& file) { fs::remove_all(file.parent_path()); }, [](const fs::path&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFolder folder;
        auto store = MakeFileSettingsStore(folder.File().string(), kInterval);
        ASSERT_EQ(store->Open(), 0);
        c.before(folder.File());
        ASSERT_EQ(store->ArmChangeNotification(), 0);
        c.action(folder.File());
        EXPECT_EQ(WaitAtMost(*store, kQuietSpell), WaitResult::Stop);
        store->Close();
    }
}

// Open arms before its first read and the watcher arms again when it
// starts: a change between the two must still be told.
TEST(FileSettingsStoreChanges, ArmingAgainKeepsAChangeMadeSinceTheFirstArming) {
    StoreFolder folder;
    auto store = MakeFileSettingsStore(folder.File().string(), kInterval);
    ASSERT_EQ(store->Open(), 0);
    ASSERT_EQ(store->ArmChangeNotification(), 0);
    Replace(folder.File(), kSettings);
    ASSERT_EQ(store->ArmChangeNotification(), 0);
    EXPECT_EQ(WaitAtMost(*store, kPatience), WaitResult::Changed);
    store->Close();
}

TEST(FileSettingsStoreStop, AStopEndsTheWaitInProgressAndEveryLaterOne) {
    StoreFolder folder;
    // So long an interval that only the stop can end the wait.
    auto store = MakeFileSettingsStore(folder.File().string(), std::chrono::hours(1));
    ASSERT_EQ(store->Open(), 0);
    ASSERT_EQ(store->ArmChangeNotification(), 0);
    WaitResult result = WaitResult::Failed;
    std::thread waiter([&] { result = store->WaitForChangeOrStop(); });
    store->RequestStop();
    waiter.join();
    EXPECT_EQ(result, WaitResult::Stop);
    Replace(folder.File(), kSettings);
    EXPECT_EQ(store->WaitForChangeOrStop(), WaitResult::Stop);
    store->Close();
}

TEST(FileSettingsStoreStop, AWaitNeedsAnOpenAndArmedStore) {
    StoreFolder folder;
    auto store = MakeFileSettingsStore(folder.File().string(), kInterval);
    EXPECT_EQ(store->WaitForChangeOrStop(), WaitResult::Failed);  // not open
    ASSERT_EQ(store->Open(), 0);
    EXPECT_EQ(store->WaitForChangeOrStop(), WaitResult::Failed);  // not armed
    store->Close();
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Settings are three short values: a huge file is neither read as settings
// nor rewritten.
TEST(FileSettingsStoreFile, ALargeFileIsNeitherReadNorRewritten) {
    StoreFolder folder;
    auto store = MakeFileSettingsStore(folder.File().string(), kInterval);
    ASSERT_EQ(store->Open(), 0);
    std::string big;
    while (big.size() < 1024 * 1024) {
        big += "# a comment line of the settings file\n";
    }
    Replace(folder.File(), big + "level=dword:5\n");
    EXPECT_EQ(store->Query("level", 4).kind, SettingValue::Kind::Error);
    EXPECT_NE(store->SetString("path", "/logs"), 0);
    EXPECT_NE(store->WriteDefaultString("path", "/logs"), 0);
    EXPECT_EQ(ReadText(folder.File()), big + "level=dword:5\n");
    store->Close();
}

// A default is written back only where the value is still missing when the
// file is written: a value put there meanwhile by someone else stays.
TEST(FileSettingsStoreFile, ADefaultNeverReplacesAValueWrittenMeanwhile) {
    StoreFolder folder;
    auto store = MakeFileSettingsStore(folder.File().string(), kInterval);
    ASSERT_EQ(store->Open(), 0);
    EXPECT_EQ(store->Query("level", 4).kind, SettingValue::Kind::Missing);
    Replace(folder.File(), "# admin\nlevel=dword:5\n");
    EXPECT_EQ(store->WriteDefaultDword("level", 0), 0);
    EXPECT_EQ(store->WriteDefaultString("path", "/tmp/"), 0);
    EXPECT_EQ(ReadText(folder.File()), "# admin\nlevel=dword:5\npath=sz:/tmp/\n");
    // An explicit write replaces it.
    EXPECT_EQ(store->SetDword("level", 1), 0);
    EXPECT_EQ(ReadText(folder.File()), "# admin\nlevel=dword:1\npath=sz:/tmp/\n");
    store->Close();
}

// A write puts a new file in place: it keeps the permissions of the file it
// replaces and, where this process may give it away (as root), its owner.
TEST(FileSettingsStoreFile, AWriteKeepsTheFilesOwnerAndPermissions) {
    StoreFolder folder;
    fs::create_directories(folder.File().parent_path());
    WriteInPlace(folder.File(), "# admin\n");
    ASSERT_EQ(::chmod(folder.File().c_str(), 0600), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(folder.File().c_str(), 12345, 23456), 0);
    }
    auto store = MakeFileSettingsStore(folder.File().string(), kInterval);
    ASSERT_EQ(store->Open(), 0);
    ASSERT_EQ(store->WriteDefaultDword("level", 1), 0);
    ASSERT_EQ(store->SetString("path", "/logs/"), 0);
    store->Close();
    EXPECT_EQ(ReadText(folder.File()), "# admin\nlevel=dword:1\npath=sz:/logs/\n");
    struct stat status {};
    ASSERT_EQ(::stat(folder.File().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(status.st_uid, 12345u);
        EXPECT_EQ(status.st_gid, 23456u);
    } else {
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
}

}  // namespace
