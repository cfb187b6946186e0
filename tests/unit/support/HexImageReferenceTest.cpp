// The loader against GNU objcopy on generated images. objcopy knows nothing
// of the erased state: its binary starts at the lowest address written and
// fills gaps with 0x00, so only written bytes are compared with it; every
// other byte of Data must be 0xFF.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/Deliverable.h"
#include "support/FileLog.h"
#include "support/HexImage.h"

#include "HexRecords.h"

namespace {

namespace fs = std::filesystem;

using hexrecords::HexByte;
using hexrecords::Record;

// Puts the most significant byte first, the order in which records carry addresses: size 2 turns
// 0x0041 into {0x00, 0x41}, and size 4 starts with a shift of 24. Bits above the chosen size are
// dropped. size must not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
std::vector<std::uint8_t> BigEndian(std::uint32_t value, int size) {
    std::vector<std::uint8_t> bytes;
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return bytes;
}

// The map is ordered by address, so begin() and rbegin() give the lowest and highest written byte,
// from which the checks below derive sizes and indexes.
struct GeneratedImage {
    std::string text;
    std::map<std::uint32_t, std::uint8_t> bytes;  // address: the last byte written there
    std::uint32_t offset = 0;
    std::uint32_t start = 0;
    std::size_t overlappingRecords = 0;
};

// Random images that both readers must take the same way. objcopy adds the
// type 02 and type 04 bases where the loader keeps only the last one, so
// before switching kind the other base is set to 0 first.
class ImageGenerator {
  public:
    // The seed fixes the whole sequence of choices, so a failing case can be rebuilt from its test
    // name. Adding or reordering a Chance or Pick call changes the image behind a seed.
    ImageGenerator(const Deliverable& deliverable, unsigned seed, bool overlaps)
        : m_strict(deliverable.strictLinearAddress), m_random(seed), m_overlaps(overlaps) {}

    GeneratedImage Make() {
        GeneratedImage image;
        m_image = &image;
        // The window: 0, or somewhere up in the 32-bit space.
        std::uint32_t base = 0;
        if (Chance(2)) {
            // A strict deliverable gets a multiple of 64 KiB, the other one a multiple of 4 MiB: a
            // Pick of 3 gives 0x00030000 or 0x00C00000. The highest values, 0xFFFF0000 and
            // 0xFFC00000, still fit into 32 bits.
            base = m_strict ? Pick(1, 0xFFFF) << 16 : Pick(1, 0x3FF) << 22;
        }
        image.offset = base;
        m_baseValue = base >> 16;
        // A type 02 base replaces the type 04 base in the loader and reaches 0xFFFF0 at most.
        // Under a higher window the data would then lie below the memory start and be refused.
        m_segmentsAllowed = base == 0;

        // No blank line before the first record: objcopy recognises the
        // format by its first character.
        if (base != 0 || Chance(2)) {
            SetLinear(LinearValue());
        }
        const int clusters = static_cast<int>(Pick(1, 5));
        for (int cluster = 0; cluster < clusters; ++cluster) {
            // Kind 0 sets a segment where that is allowed and otherwise falls through to a linear
            // address, as kind 1 does. Kind 2 continues with the address in force, except in the
            // first cluster, which gets a linear record instead.
            const unsigned kind = Pick(0, 2);
            if (kind == 0 && m_segmentsAllowed) {
                SetSegment(Pick(0, m_strict ? 0x0FFF : 0xFFFF));
            } else if (kind != 2 || cluster == 0) {
                SetLinear(LinearValue());
            }
            const int records = static_cast<int>(Pick(1, 6));
            for (int i = 0; i < records; ++i) {
                AddData();
            }
            if (Chance(4)) {
                Emit(Record(0x03, 0, BigEndian(Pick(0, 0xFFFF), 4)));
            }
            if (Chance(4)) {
                // A later type 05 record overwrites an earlier one, so start ends up as the value
                // of the last record emitted.
                image.start = static_cast<std::uint32_t>(m_random());
                Emit(Record(0x05, 0, BigEndian(image.start, 4)));
            }
        }
        const std::string end = ":00000001FF";
        image.text += Chance(3) ? end : end + LineEnd();
        return image;
    }

  private:
    bool Chance(unsigned oneIn) { return m_random() % oneIn == 0; }
    std::uint32_t Pick(std::uint32_t low, std::uint32_t high) {
        // Both ends are included. The full range 0 to 0xFFFFFFFF is not allowed: its size wraps to
        // 0 and the modulo would divide by it.
        return low + static_cast<std::uint32_t>(m_random() % (high - low + 1));
    }
    std::string LineEnd() { return Chance(2) ? "\r\n" : "\n"; }
    void Blank() {
        while (Chance(5)) {
            m_image->text += LineEnd();
        }
    }
    void Emit(std::string record) {
        if (Chance(4)) {
            for (char& character : record) {
                if (character >= 'A' && character <= 'F') {
                    // Changing the case leaves the value of each digit alone, so the checksum
                    // stays right.
                    character = static_cast<char>(character - 'A' + 'a');
                }
            }
        }
        m_image->text += record + LineEnd();
        Blank();
    }
    // A strict deliverable must repeat its base, since another upper half leaves the window once
    // data is written. The other one may move through the 64 segments of its 4 MiB window: 0xFFC0
    // + 0x3F is 0xFFFF, still 16 bits.
    std::uint32_t LinearValue() { return m_strict ? m_baseValue : m_baseValue + Pick(0, 0x3F); }
    void SetLinear(std::uint32_t value) {
        if (m_segment != 0) {
            // After segment 0x1000, linear 0x0001 would mean 0x10000 to the loader but 0x20000 to
            // objcopy, which still adds the old segment base.
            Emit(Record(0x02, 0, {0, 0}));
        }
        Emit(Record(0x04, 0, BigEndian(value, 2)));
        m_segment = 0;
        m_upper = value << 16;
    }
    void SetSegment(std::uint32_t value) {
        // A nonzero m_upper with no segment means that a type 04 base is in force. If a segment is
        // in force already, its own SetSegment call has cleared the type 04 base.
        if (m_upper != 0 && m_segment == 0) {
            Emit(Record(0x04, 0, {0, 0}));
        }
        Emit(Record(0x02, 0, BigEndian(value, 2)));
        m_segment = value << 4;
        m_upper = m_segment;
    }
    bool Written(std::uint32_t field, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (m_image->bytes.count(m_upper + field + static_cast<std::uint32_t>(i)) != 0) {
                return true;
            }
        }
        return false;
    }
    void AddData() {
        // Odd lengths too; records stay inside their 64 KiB segment.
        const std::size_t count = Pick(1, 32);
        const std::uint32_t last = 0x10000 - static_cast<std::uint32_t>(count);
        std::uint32_t field = Pick(0, last);
        if (m_overlaps && m_previousCount != 0 && Chance(2)) {
            // The check for a previous count keeps Pick from seeing 0 - 1. The start falls inside
            // the previous record only if no address record came in between, so Written below
            // decides whether bytes really overlap.
            field = std::min(last, m_previousField + Pick(0, m_previousCount - 1));
        } else if (Chance(2)) {
            // Often right behind the previous record, as linkers write them.
            field = std::min(last, m_previousField + m_previousCount);
        }
        const bool overlapping = Written(field, count);
        // The first data record cannot overlap anything, so skipping here never leaves an image
        // without bytes, which ExpectLoaded requires.
        if (overlapping && !m_overlaps) {
            return;
        }
        m_image->overlappingRecords += overlapping ? 1 : 0;
        std::vector<std::uint8_t> bytes(count);
        for (std::size_t i = 0; i < count; ++i) {
            bytes[i] = static_cast<std::uint8_t>(m_random());
            m_image->bytes[m_upper + field + static_cast<std::uint32_t>(i)] = bytes[i];
        }
        Emit(Record(0x00, field, bytes));
        m_previousField = field;
        m_previousCount = static_cast<std::uint32_t>(count);
    }

    const bool m_strict;
    std::mt19937 m_random;
    const bool m_overlaps;
    GeneratedImage* m_image = nullptr;
    std::uint32_t m_baseValue = 0;
    bool m_segmentsAllowed = false;
    std::uint32_t m_upper = 0;    // what the loader adds to AAAA
    std::uint32_t m_segment = 0;  // objcopy's type 02 base; its type 04 base is m_upper - m_segment
    std::uint32_t m_previousField = 0;
    std::uint32_t m_previousCount = 0;
};

// Data against the generator's own record of the written bytes.
void ExpectLoaded(const GeneratedImage& generated, const Deliverable& deliverable,
                  const FlashImage& image, ResultCode result) {
    ASSERT_FALSE(generated.bytes.empty());
    const std::uint32_t highest = generated.bytes.rbegin()->first;
    // Rounds the byte count up to a multiple of 4: a highest address 4 above the offset is 5
    // bytes, and (5 + 3) & ~3 makes 8. The size limit applies to this rounded length.
    const std::uint32_t length = (highest - generated.offset + 1 + 3) & ~3u;
    const bool tooLarge = deliverable.maxImageLength != 0 && length > deliverable.maxImageLength;
    EXPECT_EQ(result, tooLarge ? deliverable.Code(Result::ImageTooLarge) : 0);
    EXPECT_EQ(image.Offset, generated.offset);
    EXPECT_EQ(image.Start, generated.start);
    ASSERT_EQ(image.Length, length);
    ASSERT_GE(image.Data.size(), image.Length);
    // Plain loops: a gtest assertion per byte of a 4 MiB image is slow.
    std::vector<std::uint8_t> expected(image.Data.size(), 0xFF);
    for (const auto& [address, byte] : generated.bytes) {
        expected[address - image.Offset] = byte;
    }
    // Compares the whole buffer, so the padding and any spare bytes behind Length must be 0xFF
    // too. Only the first difference is reported.
    const auto mismatch = std::mismatch(image.Data.begin(), image.Data.end(), expected.begin());
    if (mismatch.first != image.Data.end()) {
        const auto index = static_cast<std::size_t>(mismatch.first - image.Data.begin());
        ADD_FAILURE() << "Data[0x" << std::hex << index << "] is 0x" << unsigned{*mismatch.first}
                      << ", expected 0x" << unsigned{*mismatch.second};
    }
}

std::string UniqueDirName() {
    std::random_device random;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("hexref_") + info->name() + "_" + std::to_string(random());
    for (char& character : name) {
        // The name of a parameterised test contains a '/', which would otherwise turn the folder
        // name into a nested path.
        if (character == '/') {
            character = '_';
        }
    }
    return name;
}

class HexImageObjcopyTest
    : public testing::TestWithParam<std::tuple<const Deliverable*, unsigned>> {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / UniqueDirName();
        fs::create_directories(m_dir);
        const std::string probe =
            "objcopy --version > \"" + (m_dir / "version.txt").string() + "\" 2>&1";
        // The shell returns a nonzero status when the program is missing. Skipping in SetUp keeps
        // the test body from running, while TearDown still removes the folder.
        if (std::system(probe.c_str()) != 0) {
            GTEST_SKIP() << "objcopy (binutils) is not installed";
        }
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    fs::path m_dir;
};

TEST_P(HexImageObjcopyTest, SameBytesAsObjcopy) {
    const auto [deliverable, seed] = GetParam();
    const GeneratedImage generated = ImageGenerator(*deliverable, seed, true).Make();
    const fs::path hexFile = m_dir / "in.hex";
    const fs::path binFile = m_dir / "out.bin";
    // The temporary stream is closed at the end of this statement, so the text is complete on disk
    // before objcopy opens it. Binary mode keeps the chosen line ends.
    std::ofstream(hexFile, std::ios::binary) << generated.text;

    const fs::path errorFile = m_dir / "objcopy.txt";
    const std::string command = "objcopy -I ihex -O binary \"" + hexFile.string() + "\" \"" +
                                binFile.string() + "\" 2> \"" + errorFile.string() + "\"";
    if (std::system(command.c_str()) != 0) {
        std::ifstream errors(errorFile);
        FAIL() << command << "\n"
               << std::string(std::istreambuf_iterator<char>(errors), {}) << generated.text;
    }
    std::vector<std::uint8_t> reference(static_cast<std::size_t>(fs::file_size(binFile)));
    std::ifstream(binFile, std::ios::binary)
        .read(reinterpret_cast<char*>(reference.data()),
              static_cast<std::streamsize>(reference.size()));
    const std::uint32_t lowest = generated.bytes.begin()->first;
    // Guards the index address - lowest in the loop below. It also shows that objcopy wrote
    // nothing outside the generated range.
    ASSERT_EQ(reference.size(), generated.bytes.rbegin()->first - lowest + 1);
    // objcopy agrees with the generator on every written byte, later records
    // winning over earlier ones ...
    for (const auto& [address, byte] : generated.bytes) {
        ASSERT_EQ(reference[address - lowest], byte) << "objcopy at 0x" << std::hex << address;
    }

    // ... and so does the loader, with 0xFF everywhere else.
    CFileLog log("TST");
    FlashImage image;
    const ResultCode result =
        ParseHexFile(image, hexFile.string().c_str(), true, *deliverable, log);
    ExpectLoaded(generated, *deliverable, image, result);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HexImageObjcopyTest,
                         testing::Combine(testing::Values(&kKestova, &kMarivel),
                                          testing::Range(1u, 31u)),
                         [](const auto& caseInfo) {
                             return std::string(std::get<0>(caseInfo.param)->name) + "_" +
                                    std::to_string(std::get<1>(caseInfo.param));
                         });

// The generator must really produce what the comparison is about.
TEST(HexImageGeneratorTest, CoversOverlapsGapsAndAddressRecords) {
    std::size_t overlaps = 0;
    bool segments = false;
    bool linear = false;
    bool lowerCase = false;
    bool bareLineFeed = false;
    // These are the seeds and the overlap flag of the objcopy comparison, so the findings hold for
    // the very texts compared there.
    for (unsigned seed = 1; seed < 31; ++seed) {
        for (const Deliverable* deliverable : {&kKestova, &kMarivel}) {
            const GeneratedImage image = ImageGenerator(*deliverable, seed, true).Make();
            overlaps += image.overlappingRecords;
            segments = segments || image.text.find("000002") != std::string::npos;
            linear = linear || image.text.find("000004") != std::string::npos;
            lowerCase = lowerCase || image.text.find_first_of("abcdef") != std::string::npos;
            // A line feed straight after a digit, or after another line feed, has no carriage
            // return in front of it.
            bareLineFeed = bareLineFeed || image.text.find("F\n") != std::string::npos ||
                           image.text.find("\n\n") != std::string::npos;
        }
    }
    EXPECT_GT(overlaps, 10u);
    EXPECT_TRUE(segments);
    EXPECT_TRUE(linear);
    EXPECT_TRUE(lowerCase);
    EXPECT_TRUE(bareLineFeed);
}

}  // namespace
