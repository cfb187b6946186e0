// The vector checksum word and the bytes programming sends, without a wire.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lpc/VectorChecksum.h"

namespace {

FlashImage ImageOf(std::vector<std::uint8_t> data, std::uint32_t length) {
    FlashImage image;
    image.Data = std::move(data);
    image.Length = length;
    return image;
}

void PutWord(FlashImage& image, std::uint32_t at, std::uint32_t word) {
    for (std::uint32_t k = 0; k < 4; ++k) {
        image.Data[at + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
}

std::uint32_t WordAt(const FlashImage& image, std::uint32_t at) {
    std::uint32_t word = 0;
    for (std::uint32_t k = 0; k < 4; ++k) {
        word |= static_cast<std::uint32_t>(LpcProgrammedByte(image, at + k)) << (8 * k);
    }
    return word;
}

std::uint32_t VectorSum(const FlashImage& image) {
    std::uint32_t sum = 0;
    for (std::uint32_t at = 0; at < 32; at += 4) {
        sum += WordAt(image, at);
    }
    return sum;
}

TEST(LpcVectorChecksum, WordsOfTheVectorTable) {
    struct Case {
        const char* name;
        std::uint32_t fill;      // every word but the sixth
        std::uint32_t old;       // what the sixth held before
        std::uint32_t expected;  // the patched word
    };
    const Case cases[] = {
        {"seven words 0x11111111", 0x11111111u, 0, 0x88888889u},
        {"the old word does not count", 0x11111111u, 0xDEADBEEFu, 0x88888889u},
        {"erased vectors", 0xFFFFFFFFu, 0xFFFFFFFFu, 7u},
        {"zero vectors", 0, 0x12345678u, 0},
    };
    for (const auto& c : cases) {
        FlashImage image = ImageOf(std::vector<std::uint8_t>(64, 0xFF), 64);
        for (std::uint32_t at = 0; at < 32; at += 4) {
            PutWord(image, at, at == kVectorChecksumAt ? c.old : c.fill);
        }
        EXPECT_EQ(LpcVectorChecksum(image), c.expected) << c.name;
        EXPECT_EQ(LpcPatchVectorChecksum(image), c.expected) << c.name;
        EXPECT_EQ(WordAt(image, kVectorChecksumAt), c.expected) << c.name;
        EXPECT_EQ(VectorSum(image), 0u) << c.name;
        // Patching again stores the same word.
        EXPECT_EQ(LpcPatchVectorChecksum(image), c.expected) << c.name;
        EXPECT_EQ(WordAt(image, kVectorChecksumAt), c.expected) << c.name;
    }
}

TEST(LpcVectorChecksum, ImagesShorterThanTheVectorTable) {
    // Eight loaded bytes in a buffer of 32: the words beyond Length count as
    // erased flash, and the patched word is sent although it lies beyond.
    FlashImage image = ImageOf(std::vector<std::uint8_t>(32, 0xFF), 8);
    PutWord(image, 0, 0x11111111u);
    PutWord(image, 4, 0x22222222u);
    image.Data[0x18] = 0x00;  // beyond Length: not sent, not counted
    const std::uint32_t expected = 0u - (0x11111111u + 0x22222222u + 5u * 0xFFFFFFFFu);
    EXPECT_EQ(LpcPatchVectorChecksum(image), expected);
    EXPECT_EQ(WordAt(image, kVectorChecksumAt), expected);
    EXPECT_EQ(VectorSum(image), 0u);
    EXPECT_EQ(LpcProgrammedByte(image, 0x13), 0xFF);
    EXPECT_EQ(LpcProgrammedByte(image, 0x18), 0xFF);

    // A buffer that ends before the word: nothing is stored, nothing sent.
    FlashImage tiny = ImageOf(std::vector<std::uint8_t>(16, 0x00), 16);
    EXPECT_EQ(LpcPatchVectorChecksum(tiny), 0u - 3u * 0xFFFFFFFFu);  // words 4, 6 and 7 erased
    EXPECT_EQ(tiny.Data.size(), 16u);
    EXPECT_EQ(WordAt(tiny, kVectorChecksumAt), 0xFFFFFFFFu);

    // No buffer at all: every byte is erased flash.
    const FlashImage none;
    EXPECT_EQ(LpcProgrammedByte(none, 0), 0xFF);
    EXPECT_EQ(LpcVectorChecksum(none), 7u);
}

TEST(LpcVectorChecksum, ProgrammedBytes) {
    FlashImage image = ImageOf({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 4);
    EXPECT_EQ(LpcProgrammedByte(image, 0), 0x01);
    EXPECT_EQ(LpcProgrammedByte(image, 3), 0x04);
    EXPECT_EQ(LpcProgrammedByte(image, 4), 0xFF);  // beyond Length
    EXPECT_EQ(LpcProgrammedByte(image, 8), 0xFF);  // beyond the buffer
    EXPECT_EQ(LpcProgrammedByte(image, 0xFFFFFFFFFull), 0xFF);
}

}  // namespace
