// Allocation failures, provoked in a child process whose address space is
// capped just above what it already uses.

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/Deliverable.h"
#include "support/FileLog.h"
#include "support/HexImage.h"

#include "HexRecords.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define HEX_IMAGE_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEX_IMAGE_TEST_SANITIZED 1
#endif

namespace {

namespace fs = std::filesystem;

#if defined(__linux__) && !defined(HEX_IMAGE_TEST_SANITIZED)

constexpr std::uintmax_t kMiB = 1024 * 1024;

class LogRecorder : public LogObserver {
  public:
    void OnLogMessage(std::uint16_t level, const std::string& message) override {
        lines.push_back(std::to_string(level) + " " + message);
    }
    std::vector<std::string> lines;
};

bool LimitAddressSpace(std::uintmax_t room) {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    if (!(statm >> pages)) {
        return false;
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

struct MemoryCase {
    const char* name;
    std::uintmax_t fileSize;  // a sparse file of zeros
    std::uintmax_t room;      // address space left to the loader
    bool hexConversion;
    bool loaded;  // the file's first piece was read before Data ran out
};

void PrintTo(const MemoryCase& c, std::ostream* out) {
    *out << c.name;
}

class HexImageMemoryDeathTest : public testing::TestWithParam<MemoryCase> {};

TEST_P(HexImageMemoryDeathTest, OutOfMemoryKeepsPreviousImage) {
    const MemoryCase& c = GetParam();
    std::random_device random;
    const fs::path dir =
        fs::temp_directory_path() / ("hexmem_" + std::string(c.name) + std::to_string(random()));
    fs::create_directories(dir);
    const std::string file = (dir / "zeros.hex").string();
    std::ofstream(file, std::ios::binary).close();
    std::error_code error;
    fs::resize_file(file, c.fileSize, error);
    if (error) {
        fs::remove_all(dir, error);
        GTEST_SKIP() << "no sparse file here";
    }
    std::vector<std::string> expected = {"4 CDIZOvod::ParseHexFile - Parsing hex file " + file};
    if (c.loaded) {
        expected.push_back("4 CDIZOvod::ParseHexFile - Hex file " + file + " loaded " +
                           std::to_string(c.fileSize) + " bytes");
        expected.push_back("4 CDIZOvod::Converting file " + file + " to binary format");
    }
    expected.push_back("1 CDIZOvod::ParseHexFile - Out of memory");

    EXPECT_EXIT(
        {
            LogRecorder recorder;
            CFileLog log("TST");
            log.SetObserver(&recorder);
            FlashImage image;
            image.Data.assign(8, 0xAA);
            image.Length = 8;
            image.Offset = 0x1000;
            image.Start = 0x20;
            if (!LimitAddressSpace(c.room)) {
                std::_Exit(2);
            }
            const ResultCode result =
                ParseHexFile(image, file.c_str(), c.hexConversion, kMarivel, log);
            const bool kept = image.Data == std::vector<std::uint8_t>(8, 0xAA) &&
                              image.Length == 8 && image.Offset == 0x1000 && image.Start == 0x20;
            std::_Exit(result != KestovaCode(Result::NotSpecified) ? 3
                       : !kept                                     ? 4
                       : recorder.lines != expected                ? 5
                                                                   : 0);
        },
        testing::ExitedWithCode(0), "");
    fs::remove_all(dir, error);
}

// (A conversion starts from a small buffer that grows with the records, so
// only the raw bytes of a large file need a large first buffer.)
INSTANTIATE_TEST_SUITE_P(Cases, HexImageMemoryDeathTest,
                         testing::Values(MemoryCase{"DataForRawBytes", 100 * kMiB, 170 * kMiB,
                                                    false, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

class TempFolder {
  public:
    explicit TempFolder(const std::string& name) {
        std::random_device random;
        m_path = fs::temp_directory_path() / (name + std::to_string(random()));
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // A file of the text followed by a hole of zeros up to size bytes;
    // false where the file system has no sparse files.
    bool Write(const std::string& name, const std::string& text, std::uintmax_t size,
               std::string& file) const {
        file = (m_path / name).string();
        std::ofstream(file, std::ios::binary) << text;
        std::error_code error;
        if (size > text.size()) {
            fs::resize_file(file, size, error);
        }
        return !error;
    }

  private:
    fs::path m_path;
};

const std::string kSmallImage = hexrecords::Record(0x00, 0x0000, {1, 2, 3, 4}) + "\r\n" +
                                hexrecords::Record(0x00, 0x0004, {5, 6, 7, 8}) +
                                "\r\n:00000001FF\r\n";

// A gang run loads the file once for every port: four loads of a 1 GiB file
// that holds an image of 8 bytes (then the end record, then nothing the
// loader reads) fit into a few MiB, as the image does.
TEST(HexImageMemoryDeathTest, MemoryFollowsTheImageNotTheFile) {
    TempFolder dir("hexmem_follows");
    std::string file;
    if (!dir.Write("small.hex", kSmallImage, 1024 * kMiB, file)) {
        GTEST_SKIP() << "no sparse file here";
    }
    EXPECT_EXIT(
        {
            CFileLog log("TST");
            std::vector<FlashImage> images(4);
            if (!LimitAddressSpace(16 * kMiB)) {
                std::_Exit(2);
            }
            for (FlashImage& image : images) {
                if (ParseHexFile(image, file.c_str(), true, kKestova, log) != 0) {
                    std::_Exit(3);
                }
                if (image.Length != 8 || image.Data[7] != 8) {
                    std::_Exit(4);
                }
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Data that cannot grow to what a record needs: 512, with the records
// before it converted.
TEST(HexImageMemoryDeathTest, GrowthBeyondTheMemoryIsOutOfMemory) {
    TempFolder dir("hexmem_growth");
    std::string file;
    const std::string text = hexrecords::Record(0x00, 0x0000, {1, 2, 3, 4}) + "\n" +
                             hexrecords::Record(0x04, 0x0000, {0x00, 0x3F}) + "\n" +
                             hexrecords::Record(0x00, 0xFFF0, {5, 6, 7, 8}) + "\n:00000001FF\n";
    ASSERT_TRUE(dir.Write("far.hex", text, 0, file));
    const std::vector<std::string> expected = {
        "4 CRIDEzer::ParseHexFile - Parsing hex file " + file,
        "4 CRIDEzer::ParseHexFile - Hex file " + file + " loaded " + std::to_string(text.size()) +
            " bytes",
        "4 CRIDEzer::Converting file " + file + " to binary format",
        "1 CRIDEzer::ParseHexFile - Out of memory"};
    EXPECT_EXIT(
        {
            LogRecorder recorder;
            CFileLog log("TST");
            log.SetObserver(&recorder);
            FlashImage image;
            // Room for the small buffers, not for the 4 MiB the second record needs.
            if (!LimitAddressSpace(2 * kMiB)) {
                std::_Exit(2);
            }
            const ResultCode result = ParseHexFile(image, file.c_str(), true, kKestova, log);
            const bool first = image.Length == 4 && image.Data.size() >= 4 && image.Data[0] == 1 &&
                               image.Data[3] == 4;
            std::_Exit(result != KestovaCode(Result::NotSpecified) ? 3
                       : !first                                    ? 4
                       : recorder.lines != expected                ? 5
                                                                   : 0);
        },
        testing::ExitedWithCode(0), "");
}

#endif

}  // namespace
