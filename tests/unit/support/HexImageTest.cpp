/*
 * Checks the loader's resulting image, result code and exact log lines, with record text converted
 * from memory and read from files. Small helpers build records and the log lines expected for
 * them, and tables of cases combine both with the spans of bytes that should be written; all other
 * bytes must be 0xFF. An observer attached to the log collects its lines, and the class prefix is
 * added to the expected ones just before the comparison. Later tests use the in-memory conversion
 * as the reference for file reading, damage the text at random, and compare raw binary files with
 * equivalent records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// The defaulted comparison covers level and text, so whole vectors of lines can be compared with
// one EXPECT_EQ, order and count included.
struct LogLine {
    std::uint16_t level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// Found by GoogleTest through argument-dependent lookup, so a failed comparison shows level and
// text instead of a dump of raw bytes.
void PrintTo(const LogLine& line, std::ostream* out) {
    *out << "{" << line.level << ", \"" << line.text << "\"}";
}

class LogRecorder : public LogObserver {
  public:
    void OnLogMessage(std::uint16_t level, const std::string& message) override {
        lines.push_back({level, message});
    }
    std::vector<LogLine> lines;
};

// An unopened log: writes no file, but the observer sees every line.
struct ObservedLog {
    // Attached in the constructor body, when both members exist. The log keeps a pointer to the
    // recorder, so an ObservedLog must not be copied or moved to another place.
    ObservedLog() { log.SetObserver(&recorder); }
    // Members are destroyed in reverse order, the recorder before the log. Detaching here, before
    // either goes, keeps the log from holding a pointer to a dead observer.
    ~ObservedLog() { log.SetObserver(nullptr); }
    CFileLog log{"TST"};
    LogRecorder recorder;
};

// --- Records -------------------------------------------------------------

using hexrecords::HexByte;
using hexrecords::Record;

std::string Data(unsigned address, const std::vector<std::uint8_t>& bytes) {
    return Record(0x00, address, bytes);
}
// The value goes in high byte first, and bits above 16 are cut off. The loader shifts it left by
// 4: Segment(0x1000) puts the data that follows at 0x10000 plus its own address.
std::string Segment(unsigned value) {
    return Record(0x02, 0,
                  {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}
// The value becomes the upper 16 bits of the address: Linear(0x0041) stands for 0x00410000.
std::string Linear(unsigned value) {
    return Record(0x04, 0,
                  {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}
std::string StartLinear(std::uint32_t value) {
    return Record(0x05, 0,
                  {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}
// Has no line end, so a case can put it last as it is or let Lines add one.
const std::string kEnd = ":00000001FF";

// The record with its checksum one too high.
std::string WithWrongChecksum(const std::string& record) {
    // Expects the checksum to be the last two characters, so this has to be applied before a line
    // end is added. For kWord at address 0 the bytes sum to 0xAE, the right checksum is 0x52, and
    // the result ends in 53.
    const unsigned checksum =
        static_cast<unsigned>(std::stoul(record.substr(record.size() - 2), nullptr, 16));
    return record.substr(0, record.size() - 2) + HexByte(checksum + 1);
}

// Each record followed by the line end.
std::string Lines(const std::vector<std::string>& records, const std::string& lineEnd = "\r\n") {
    std::string text;
    for (const std::string& record : records) {
        // The last record gets a line end as well, and an empty string in the list becomes a blank
        // line, which the line number cases rely on.
        text += record + lineEnd;
    }
    return text;
}

// --- Expected log lines, without the "<Class>::" prefix --------------------

std::string Hex32(std::uint32_t value) {
    // Exactly enough for "0x", eight digits and the terminating zero.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// The length here is the one before padding, in decimal. Five bytes give Converted(5) followed by
// Padded(5, 8).
LogLine Converted(long length) {
    return {4, "ParseHexFile - Converted to resulting image size : " + std::to_string(length)};
}
LogLine Padded(unsigned long from, unsigned long to) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "ParseHexFile - Warning:  data not aligned to 32 bits, padded (length was %lX, "
                  "now %lX)",
                  from, to);
    return {1, text};
}
// Unlike Converted, this carries the padded length: an image of 0xFFFD bytes is reported as
// 0x10000, written in decimal.
LogLine TooLarge(long length) {
    return {1, "ParseHexFile - Hexfile content to large: " + std::to_string(length)};
}
// The cast to unsigned char matters for characters above 0x7F: where char is signed, '\xEF' would
// otherwise reach HexByte as a negative number turned into a huge one.
LogLine Nibble(char character) {
    return {1, std::string("Ascii2Hex - Wrong Hex-Nibble ") + character + " (" +
                   HexByte(static_cast<unsigned char>(character)) + ")"};
}
LogLine WrongStart(char character) {
    return {1, std::string("ParseHexFile - Missing start of record (':') wrong byte ") + character +
                   " / " + HexByte(static_cast<unsigned char>(character))};
}
const LogLine kCutShort = {1, "ParseHexFile - Record cut short at end of file"};
// Logged at level 1 like the errors, yet the conversion goes on and can still return 0.
const LogLine kNoEnd = {
    1, "ParseHexFile - Warning: no end-of-file record [01]; the file may be truncated"};
// Lines count from 1 and include blank ones. found is the checksum as read from the text, with a
// wrong digit counting as 0; expected is the one computed from the record's bytes.
LogLine Checksum(unsigned long line, unsigned found, unsigned expected) {
    return {1, "ParseHexFile - Checksum error in line " + std::to_string(line) + ": found " +
                   HexByte(found) + ", expected " + HexByte(expected)};
}
// Followed in the log by WindowAddresses, which names the start of the current window and the
// address that left it. Cases list the two as a pair.
const LogLine kWindowLeft = {
    1, "ParseHexFile - New Extended Linear Address Record [04] out of memory range"};
LogLine WindowAddresses(std::uint32_t offset, std::uint32_t upper) {
    return {1, "ParseHexFile - Current Memory starts at: " + Hex32(offset) +
                   ", new Address is: " + Hex32(upper)};
}
// The first argument is the full address of the record, base included: under Segment(0x0100), data
// at 0x0010 is reported as 0x00001010.
LogLine BelowStart(std::uint32_t address, std::uint32_t offset) {
    return {1, "ParseHexFile - Data record at " + Hex32(address) + " below memory start " +
                   Hex32(offset)};
}
LogLine OutOfRange(std::uint32_t address) {
    return {1, "ParseHexFile - Data record at " + Hex32(address) + " out of memory range"};
}

// The loader puts the class name of the deliverable in front of its messages. Keeping it out of
// the tables lets the same line helpers serve both deliverables.
std::vector<LogLine> WithClass(const Deliverable& deliverable, std::vector<LogLine> lines) {
    for (LogLine& line : lines) {
        line.text = std::string(deliverable.className) + "::" + line.text;
    }
    return lines;
}

// --- The image -------------------------------------------------------------

struct Span {
    // Counts from the start of Data, not from flash address 0: with an Offset of 0x00400000, index
    // 0x10 is the byte at 0x00400010.
    std::uint32_t index;
    std::vector<std::uint8_t> bytes;
};

// Data holds the spans and 0xFF everywhere else, and is never shorter than Length.
void ExpectImage(const FlashImage& image, std::uint32_t length, std::uint32_t offset,
                 std::uint32_t start, const std::vector<Span>& written) {
    EXPECT_EQ(image.Length, length);
    EXPECT_EQ(image.Offset, offset);
    EXPECT_EQ(image.Start, start);
    // Has to be fatal, because the callers and the comparison below treat Length as a part of Data
    // that exists.
    ASSERT_GE(image.Data.size(), image.Length);
    // Sized like Data rather than like Length, so bytes in the buffer behind the image are
    // required to be 0xFF as well.
    std::vector<std::uint8_t> expected(image.Data.size(), 0xFF);
    for (const Span& span : written) {
        // Keeps the copy inside expected when Data came out shorter than the case needs; the test
        // then fails here and not by writing past the end.
        ASSERT_LE(span.index + span.bytes.size(), expected.size());
        std::copy(span.bytes.begin(), span.bytes.end(), expected.begin() + span.index);
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (image.Data[i] != expected[i]) {
            ADD_FAILURE() << "Data[0x" << std::hex << i << "] is 0x" << unsigned{image.Data[i]}
                          << ", expected 0x" << unsigned{expected[i]};
            // Stops at the first difference, since one shifted record could otherwise report
            // thousands of bytes.
            return;
        }
    }
}

std::string UniqueName() {
    std::random_device random;
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The suite and test names of a parameterised test both contain '/', which is replaced below
    // so that one folder is created and not a chain of them. The random number separates runs that
    // happen at the same time.
    std::string name = std::string("hex_") + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(random());
    for (char& character : name) {
        if (character == '/') {
            character = '_';
        }
    }
    return name;
}

class TempDir {
  public:
    // The name is taken from the running test, so a TempDir can be created only inside a test body
    // or fixture, not at namespace scope.
    TempDir() : m_path(fs::temp_directory_path() / UniqueName()) { fs::create_directories(m_path); }
    ~TempDir() {
        std::error_code ignored;
        // This overload reports failures through the error code instead of throwing out of a
        // destructor. A leftover folder does not fail a test.
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }
    std::string Write(const std::string& name, const std::string& content) const {
        const fs::path file = m_path / name;
        // Binary mode keeps CR and LF exactly as given. The temporary stream closes at the end of
        // the statement, so the file is complete when its name is returned. Writing the same name
        // again replaces the content.
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }

  private:
    fs::path m_path;
};

// --- Conversion of record text, in memory and from a file ----------------

struct ConvertCase {
    // length is the padded image length. In failing cases the image fields describe what the
    // records before the failure left behind, since the conversion keeps those.
    std::string name;
    const Deliverable* deliverable;
    std::string text;
    ResultCode result;
    std::uint32_t length;
    std::uint32_t offset;
    std::uint32_t start;
    std::vector<Span> written;
    std::vector<LogLine> log;  // lines of the conversion itself, after the class prefix
};

const Deliverable* const K = &kKestova;
const Deliverable* const M = &kMarivel;

// The four bytes sum to 0xAA. Together with the length byte 04 that is 0xAE at address 0, hence
// the checksum 0x52 that several cases expect.
const std::vector<std::uint8_t> kWord = {0x11, 0x22, 0x33, 0x44};

// One case a line or two; the table reads better unwrapped.
// clang-format off
std::vector<ConvertCase> ConvertCases() {
    // Two rules explain many rows. Kestova windows are 4 MiB, so Linear(0x0001) keeps Offset 0 and
    // puts data at index 0x10000, while a Marivel window is 64 KiB and the same record makes
    // Offset 0x10000. Marivel also accepts at most 0xFFFC bytes after padding: data ending at
    // 0xFFFC pads to 0x10000 and is refused, though its bytes stay in the image. In
    // NonHexDigitCountsAsZero, BX is read as B0, the bytes sum to 0x32E, and the checksum D2
    // therefore matches.
    return {
        // Empty and minimal images.
        {"EmptyText", K, "", 0, 0, 0, 0, {}, {kNoEnd, Converted(0)}},
        {"EmptyTextMarivel", M, "", 0, 0, 0, 0, {}, {kNoEnd, Converted(0)}},
        {"OnlyEndRecord", K, Lines({kEnd}), 0, 0, 0, 0, {}, {Converted(0)}},
        {"OneWord", K, Lines({Data(0x0000, kWord), kEnd}), 0, 4, 0, 0, {{0, kWord}}, {Converted(4)}},
        {"EmptyDataRecordExtendsImage", K, Lines({Data(0x0010, {}), kEnd}), 0, 0x10, 0, 0, {},
         {Converted(0x10)}},
        // Line structure.
        {"FinalLineWithoutLineFeed", K, Lines({Data(0x0000, kWord)}) + kEnd, 0, 4, 0, 0,
         {{0, kWord}}, {Converted(4)}},
        {"NoEndRecordLoadsWithWarning", K, Data(0x0000, kWord), 0, 4, 0, 0, {{0, kWord}},
         {kNoEnd, Converted(4)}},
        {"NoEndRecordAfterLineEndMarivel", M, Lines({Data(0x0000, kWord)}, "\n\n"), 0, 4, 0, 0,
         {{0, kWord}}, {kNoEnd, Converted(4)}},
        {"FinalLineWithoutChecksumIsCutShort", K, ":0400000011223344", KestovaCode(Result::HexFileFormatError), 0, 0, 0, {},
         {kCutShort}},
        {"TrailingCharactersIgnored", K, Data(0x0000, kWord) + " \t;junk\r\n" + kEnd, 0, 4, 0, 0,
         {{0, kWord}}, {Converted(4)}},
        {"RecordsAfterEndNotLookedAt", K, Lines({Data(0x0000, kWord), kEnd, " garbage", ":1"}), 0,
         4, 0, 0, {{0, kWord}}, {Converted(4)}},
        {"BareCarriageReturnEndsLine", K,
         Data(0x0000, kWord) + "\r" + Data(0x0004, kWord) + "\r\n" + kEnd, 0, 8, 0, 0,
         {{0, kWord}, {4, kWord}}, {Converted(8)}},
        {"CarriageReturnOnly", M, Lines({Data(0x0000, kWord), Data(0x0004, kWord), kEnd}, "\r"), 0,
         8, 0, 0, {{0, kWord}, {4, kWord}}, {Converted(8)}},
        {"CarriageReturnEndsTrailingCharacters", K,
         Data(0x0000, kWord) + "junk\r" + Data(0x0004, kWord) + "\r" + kEnd, 0, 8, 0, 0,
         {{0, kWord}, {4, kWord}}, {Converted(8)}},
        {"LineStartingWithSpace", K, Lines({Data(0x0000, kWord), " " + Data(0x0004, kWord), kEnd}),
         KestovaCode(Result::HexFileFormatError), 4, 0, 0, {{0, kWord}}, {WrongStart(' ')}},
        {"LineStartingWithTab", M, Lines({"\t" + Data(0x0000, kWord)}), KestovaCode(Result::HexFileFormatError), 0, 0, 0, {},
         {WrongStart('\t')}},
        {"ByteOrderMark", K, "\xEF\xBB\xBF" + Lines({Data(0x0000, kWord)}), KestovaCode(Result::HexFileFormatError), 0, 0, 0, {},
         {WrongStart('\xEF')}},
        {"BinaryGarbage", M, std::string("\x01\x02\x03", 3), KestovaCode(Result::HexFileFormatError), 0, 0, 0, {}, {WrongStart('\x01')}},
        // Digits and checksums.
        {"WrongChecksumRejected", K, ":0400000011223344AB\r\n", KestovaCode(Result::HexFileFormatError), 0, 0, 0, {},
         {Checksum(1, 0xAB, 0x52)}},
        {"WrongChecksumMarivel", M, Lines({WithWrongChecksum(Data(0x0000, kWord)), kEnd}), KestovaCode(Result::HexFileFormatError), 0,
         0, 0, {}, {Checksum(1, 0x53, 0x52)}},
        // The records before the damaged one stay; the damaged one is not used.
        {"WrongChecksumKeepsEarlierRecordsOnly", K,
         Lines({Data(0x0000, kWord), Data(0x0004, kWord),
                WithWrongChecksum(Data(0x0000, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9})), kEnd}),
         KestovaCode(Result::HexFileFormatError), 8, 0, 0, {{0, kWord}, {4, kWord}}, {Checksum(3, 0x9D, 0x9C)}},
        {"WrongChecksumOfAddressRecord", K,
         Lines({Data(0x0000, kWord), WithWrongChecksum(Linear(0x0001)), Data(0x0004, kWord), kEnd}),
         KestovaCode(Result::HexFileFormatError), 4, 0, 0, {{0, kWord}}, {Checksum(2, 0xFA, 0xF9)}},
        {"WrongChecksumOfStartRecord", K,
         Lines({WithWrongChecksum(StartLinear(0x00000100)), kEnd}), KestovaCode(Result::HexFileFormatError), 0, 0, 0, {},
         {Checksum(1, 0xF7, 0xF6)}},
        {"WrongChecksumOfEndRecord", K, Lines({Data(0x0000, kWord), ":00000001FE"}), KestovaCode(Result::HexFileFormatError), 4, 0, 0,
         {{0, kWord}}, {Checksum(2, 0xFE, 0xFF)}},
        {"WrongChecksumOfSkippedType", M, Lines({Data(0x0000, kWord), ":0400000300000100F7"}), KestovaCode(Result::HexFileFormatError),
         4, 0, 0, {{0, kWord}}, {Checksum(2, 0xF7, 0xF8)}},
        {"NonHexDigitInChecksum", K, ":0400000011223344 52\r\n", KestovaCode(Result::HexFileFormatError), 0, 0, 0, {},
         {Nibble(' '), Checksum(1, 0x05, 0x52)}},
        // The line of a damaged record, with every kind of line end.
        {"ChecksumLineAfterCrLf", K,
         Lines({Data(0x0000, kWord), "", Data(0x0004, kWord), WithWrongChecksum(Data(0x0008, kWord))},
               "\r\n"),
         KestovaCode(Result::HexFileFormatError), 8, 0, 0, {{0, kWord}, {4, kWord}}, {Checksum(4, 0x4B, 0x4A)}},
        {"ChecksumLineAfterLf", K,
         Lines({Data(0x0000, kWord), "", Data(0x0004, kWord), WithWrongChecksum(Data(0x0008, kWord))},
               "\n"),
         KestovaCode(Result::HexFileFormatError), 8, 0, 0, {{0, kWord}, {4, kWord}}, {Checksum(4, 0x4B, 0x4A)}},
        {"ChecksumLineAfterCr", K,
         Lines({Data(0x0000, kWord), "", Data(0x0004, kWord), WithWrongChecksum(Data(0x0008, kWord))},
               "\r"),
         KestovaCode(Result::HexFileFormatError), 8, 0, 0, {{0, kWord}, {4, kWord}}, {Checksum(4, 0x4B, 0x4A)}},
        // LF CR is two line ends, CR LF one.
        {"ChecksumLineAfterMixedLineEnds", K,
         Data(0x0000, kWord) + "\n\r" + Data(0x0004, kWord) + "\r\n\n" +
             WithWrongChecksum(Data(0x0008, kWord)),
         KestovaCode(Result::HexFileFormatError), 8, 0, 0, {{0, kWord}, {4, kWord}}, {Checksum(5, 0x4B, 0x4A)}},
        {"LowerCaseDigits", K, ":04000c00deadbeefb8\n" + kEnd, 0, 0x10, 0, 0,
         {{0x0C, {0xDE, 0xAD, 0xBE, 0xEF}}}, {Converted(0x10)}},
        // The checksum covers the bytes as read, a wrong digit counting as 0.
        {"NonHexDigitCountsAsZero", K, ":04000000DEADBXEFD2\n" + kEnd, 0, 4, 0, 0,
         {{0, {0xDE, 0xAD, 0xB0, 0xEF}}}, {Nibble('X'), Converted(4)}},
        // AAAA "001G" reads as 0010.
        {"NonHexDigitInAddress", K, ":04001G00DEADBEEFB4\n" + kEnd, 0, 0x14, 0, 0,
         {{0x10, {0xDE, 0xAD, 0xBE, 0xEF}}}, {Nibble('G'), Converted(0x14)}},
        {"NonHexDigitChangesByte", K, ":04000000DEADBGEFC4\n" + kEnd, KestovaCode(Result::HexFileFormatError), 0, 0, 0, {},
         {Nibble('G'), Checksum(1, 0xC4, 0xD2)}},
        // Records cut short by the end of the text.
        {"ColonAtEnd", K, Lines({Data(0x0000, kWord)}) + ":", KestovaCode(Result::HexFileFormatError), 4, 0, 0, {{0, kWord}},
         {kCutShort}},
        {"HeaderCutShort", K, Lines({Data(0x0000, kWord)}) + ":0400", KestovaCode(Result::HexFileFormatError), 4, 0, 0, {{0, kWord}},
         {kCutShort}},
        {"DataCutShort", K, ":04000000DEAD", KestovaCode(Result::HexFileFormatError), 0, 0, 0, {}, {kCutShort}},
        {"DataCutShortByLineEnd", M, ":04000000DEAD\r\n", KestovaCode(Result::HexFileFormatError), 0, 0, 0, {}, {kCutShort}},
        {"ChecksumCutShort", M, ":04000000DEADBEEF4", KestovaCode(Result::HexFileFormatError), 0, 0, 0, {}, {kCutShort}},
        {"AddressRecordCutShort", K, ":02000004", KestovaCode(Result::HexFileFormatError), 0, 0, 0, {}, {kCutShort}},
        {"SkippedTypeCutShort", K, ":04000003", KestovaCode(Result::HexFileFormatError), 0, 0, 0, {}, {kCutShort}},
        // A short record that is not at the end reads on into the next line,
        // and its checksum then does not match.
        {"ShortRecordReadsIntoNextLine", K, ":04000000DEAD\n:0400000001020304\n", KestovaCode(Result::HexFileFormatError), 0, 0, 0, {},
         {Nibble('\n'), Nibble(':'), Checksum(1, 0x00, 0x6D)}},
        // Gaps, overlaps, padding.
        {"GapIsErased", K, Lines({Data(0x0000, kWord), Data(0x000C, kWord), kEnd}), 0, 0x10, 0, 0,
         {{0, kWord}, {0x0C, kWord}}, {Converted(0x10)}},
        {"LaterRecordWins", K, Lines({Data(0x0000, kWord), Data(0x0002, {0x99, 0x98}), kEnd}), 0, 4, 0,
         0, {{0, {0x11, 0x22, 0x99, 0x98}}}, {Converted(4)}},
        {"FiveBytesPaddedToEight", K, Lines({Data(0x0000, {1, 2, 3, 4, 5}), kEnd}), 0, 8, 0, 0,
         {{0, {1, 2, 3, 4, 5}}}, {Converted(5), Padded(5, 8)}},
        {"StartsWithDataAtHighAddress", K, Lines({Data(0x1000, kWord), kEnd}), 0, 0x1004, 0, 0,
         {{0x1000, kWord}}, {Converted(0x1004)}},
        // Record types 02, 03, 05 and the unknown ones.
        {"SegmentAddress", K, Lines({Segment(0x1000), Data(0x0020, kWord), kEnd}), 0, 0x10024, 0,
         0, {{0x10020, kWord}}, {Converted(0x10024)}},
        {"SegmentAddressMarivelTooLarge", M, Lines({Segment(0x1000), Data(0x0020, kWord), kEnd}),
         MarivelCode(Result::ImageTooLarge), 0x10024, 0, 0, {{0x10020, kWord}}, {Converted(0x10024), TooLarge(0x10024)}},
        {"StartLinearAddress", K, Lines({Data(0x0000, kWord), StartLinear(0x00000100), kEnd}), 0,
         4, 0, 0x100, {{0, kWord}}, {Converted(4)}},
        {"StartLinearAddressAlone", M, Lines({StartLinear(0x12345678), kEnd}), 0, 0, 0, 0x12345678, {},
         {Converted(0)}},
        {"SkippedTypes", K,
         Lines({Record(0x03, 0, {0, 0, 1, 0}), Data(0x0000, kWord), Record(0x06, 0, {7}),
                ":02000007ZZZZF7", Record(0xFF, 0x10, {1, 2}), kEnd}),
         0, 4, 0, 0, {{0, kWord}}, {Nibble('Z'), Nibble('Z'), Nibble('Z'), Nibble('Z'), Converted(4)}},
        // Type 04 and the memory window.
        {"SameWindowKestova", K,
         Lines({Linear(0x0000), Data(0x0100, kWord), Linear(0x0001), Data(0x0000, kWord), kEnd}),
         0, 0x10004, 0, 0, {{0x100, kWord}, {0x10000, kWord}}, {Converted(0x10004)}},
        {"SameWindowMarivel", M,
         Lines({Linear(0x0000), Data(0x0100, kWord), Linear(0x0001), Data(0x0000, kWord), kEnd}),
         KestovaCode(Result::HexFileFormatError), 0x104, 0, 0, {{0x100, kWord}}, {kWindowLeft, WindowAddresses(0, 0x10000)}},
        {"SameAddressAgainMarivel", M,
         Lines({Linear(0x0001), Data(0x0000, kWord), Linear(0x0001), Data(0x0004, kWord), kEnd}),
         0, 8, 0x10000, 0, {{0, kWord}, {4, kWord}}, {Converted(8)}},
        {"WindowStartKestova", K, Lines({Linear(0x0040), Data(0x0010, kWord), kEnd}), 0, 0x14,
         0x00400000, 0, {{0x10, kWord}}, {Converted(0x14)}},
        {"WindowStartMarivel", M, Lines({Linear(0x0001), Data(0x0010, kWord), kEnd}), 0, 0x14,
         0x00010000, 0, {{0x10, kWord}}, {Converted(0x14)}},
        {"FirstLinearInsideWindowKestova", K, Lines({Linear(0x0001), Data(0x0000, kWord), kEnd}), 0,
         0x10004, 0, 0, {{0x10000, kWord}}, {Converted(0x10004)}},
        {"LaterLinearBeforeDataMovesStart", K,
         Lines({Linear(0x0040), Linear(0x0080), Data(0x0000, kWord), kEnd}), 0, 4, 0x00800000, 0,
         {{0, kWord}}, {Converted(4)}},
        {"LaterLinearBeforeDataMovesStartMarivel", M,
         Lines({Linear(0x0001), Linear(0x0002), Data(0x0000, kWord), kEnd}), 0, 4, 0x00020000, 0,
         {{0, kWord}}, {Converted(4)}},
        {"LinearLeavesWindowAfterData", K,
         Lines({Linear(0x0000), Data(0x0000, kWord), Linear(0x0040), Data(0x0000, kWord)}), KestovaCode(Result::HexFileFormatError), 4,
         0, 0, {{0, kWord}}, {kWindowLeft, WindowAddresses(0, 0x00400000)}},
        {"LinearJumpsOutOfHighWindow", K,
         Lines({Linear(0x0041), Data(0x0010, kWord), Linear(0x007F), Data(0xFFF0, kWord),
                Linear(0x0080), Data(0x0000, kWord)}),
         KestovaCode(Result::HexFileFormatError), 0x3FFFF4, 0x00400000, 0, {{0x10010, kWord}, {0x3FFFF0, kWord}},
         {kWindowLeft, WindowAddresses(0x00400000, 0x00800000)}},
        {"LinearBelowWindowAfterData", K,
         Lines({Linear(0x0040), Data(0x0000, kWord), Linear(0x003F)}), KestovaCode(Result::HexFileFormatError), 4, 0x00400000, 0,
         {{0, kWord}}, {kWindowLeft, WindowAddresses(0x00400000, 0x003F0000)}},
        // Data below the memory start.
        {"DataBelowStartKestova", K, Lines({Linear(0x0040), Segment(0x1000), Data(0x0000, kWord)}),
         KestovaCode(Result::HexFileFormatError), 0, 0x00400000, 0, {}, {BelowStart(0x00010000, 0x00400000)}},
        {"DataBelowStartMarivel", M, Lines({Linear(0x0001), Segment(0x0100), Data(0x0010, kWord)}),
         KestovaCode(Result::HexFileFormatError), 0, 0x00010000, 0, {}, {BelowStart(0x00001010, 0x00010000)}},
        // Huge addresses.
        {"TopOfAddressSpaceKestova", K, Lines({Linear(0xFFFF), Data(0xFFFC, kWord), kEnd}), 0,
         0x400000, 0xFFC00000, 0, {{0x3FFFFC, kWord}}, {Converted(0x400000)}},
        {"TopOfAddressSpaceMarivel", M, Lines({Linear(0xFFFF), Data(0xFFF8, kWord), kEnd}), 0,
         0xFFFC, 0xFFFF0000, 0, {{0xFFF8, kWord}}, {Converted(0xFFFC)}},
        {"RecordBeyondTopOfAddressSpace", K, Lines({Linear(0xFFFF), Data(0xFFFE, kWord), kEnd}), 0,
         0x400004, 0xFFC00000, 0, {{0x3FFFFE, kWord}},
         {Converted(0x400002), Padded(0x400002, 0x400004)}},
        {"LongSegmentValueOutOfRange", K, Lines({":040000020FFFFFFFEE", Data(0x0000, kWord)}), KestovaCode(Result::HexFileFormatError),
         0, 0, 0, {}, {OutOfRange(0xFFFFFFF0)}},
        {"HighestSegmentAddress", K, Lines({Segment(0xFFFF), Data(0xFFFF, {0xAB}), kEnd}), 0,
         0x10FFF0, 0, 0, {{0x10FFEF, {0xAB}}}, {Converted(0x10FFF0)}},
        // The Marivel size limit.
        {"MarivelLastByteAtFFFB", M, Lines({Data(0xFFF8, kWord), kEnd}), 0, 0xFFFC, 0, 0,
         {{0xFFF8, kWord}}, {Converted(0xFFFC)}},
        {"MarivelLastByteAtFFFC", M, Lines({Data(0xFFF9, kWord), kEnd}), MarivelCode(Result::ImageTooLarge), 0x10000, 0, 0,
         {{0xFFF9, kWord}}, {Converted(0xFFFD), Padded(0xFFFD, 0x10000), TooLarge(0x10000)}},
        {"MarivelLastByteAtFFFF", M, Lines({Data(0xFFFC, kWord), kEnd}), MarivelCode(Result::ImageTooLarge), 0x10000, 0, 0,
         {{0xFFFC, kWord}}, {Converted(0x10000), TooLarge(0x10000)}},
        {"KestovaLastByteAtFFFC", K, Lines({Data(0xFFF9, kWord), kEnd}), 0, 0x10000, 0, 0,
         {{0xFFF9, kWord}}, {Converted(0xFFFD), Padded(0xFFFD, 0x10000)}},
    };
}
// clang-format on

void PrintTo(const ConvertCase& c, std::ostream* out) {
    *out << c.name;
}

enum class Entry { Memory, File };

class HexImageConvertTest : public testing::TestWithParam<std::tuple<ConvertCase, Entry>> {};

// Runs each row through one of the two entry points. The expected image and conversion lines are
// the same for both; the file entry only puts its own lines in front.
TEST_P(HexImageConvertTest, BuildsImageAndLog) {
    const auto& [c, entry] = GetParam();
    const Deliverable& deliverable = *c.deliverable;
    ObservedLog observed;
    FlashImage image;
    std::vector<LogLine> expectedLog;
    ResultCode result = 0;
    if (entry == Entry::Memory) {
        result = ConvertHexText(image, c.text.data(), c.text.size(), deliverable, observed.log);
    } else {
        // The folder disappears at the end of this block, before the image is checked, so the
        // result cannot depend on the file still being there.
        TempDir dir;
        const std::string file = dir.Write("image.hex", c.text);
        result = ParseHexFile(image, file.c_str(), true, deliverable, observed.log);
        // These lines come before those of the conversion, also when the conversion then fails.
        // The size is that of the text on disk, line ends included.
        expectedLog = {{4, "ParseHexFile - Parsing hex file " + file},
                       {4, "ParseHexFile - Hex file " + file + " loaded " +
                               std::to_string(c.text.size()) + " bytes"},
                       {4, "Converting file " + file + " to binary format"}};
    }
    // Appending the conversion lines to an empty list or to the three file lines gives one exact
    // comparison for either entry, so an extra line fails the test too.
    expectedLog.insert(expectedLog.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(result, c.result);
    ExpectImage(image, c.length, c.offset, c.start, c.written);
    EXPECT_EQ(observed.recorder.lines, WithClass(deliverable, expectedLog));
    // The flag goes with the warning line.
    EXPECT_EQ(image.MissingEndRecord, std::find(c.log.begin(), c.log.end(), kNoEnd) != c.log.end());
}

INSTANTIATE_TEST_SUITE_P(Cases, HexImageConvertTest,
                         testing::Combine(testing::ValuesIn(ConvertCases()),
                                          testing::Values(Entry::Memory, Entry::File)),
                         [](const auto& caseInfo) {
                             // The suffix is needed because each row appears twice and GoogleTest
                             // requires unique names within a suite.
                             return std::get<0>(caseInfo.param).name +
                                    (std::get<1>(caseInfo.param) == Entry::Memory ? "_Memory"
                                                                                  : "_File");
                         });

// Blank lines and the mix of CR LF, LF and CR change nothing.
struct LineEndCase {
    std::string name;
    std::string text;
};

void PrintTo(const LineEndCase& c, std::ostream* out) {
    *out << c.name;
}

class HexImageLineEndTest : public testing::TestWithParam<LineEndCase> {};

// Namespace-scope objects of one file are initialised from top to bottom, so this has to stay
// below kWord and kEnd. The records write indexes 0 to 3 and, through segment 0x0010, 0x103 to
// 0x105. That leaves a gap, and the 0x106 bytes are padded to 0x108.
const std::vector<std::string> kLineEndRecords = {Linear(0x0000), Data(0x0000, kWord),
                                                  Segment(0x0010), Data(0x0003, {5, 6, 7}), kEnd};

TEST_P(HexImageLineEndTest, ConvertsLikeCrLf) {
    ObservedLog reference;
    FlashImage expected;
    const std::string crLf = Lines(kLineEndRecords, "\r\n");
    // Fatal, because the comparison below would mean nothing without a valid reference image.
    ASSERT_EQ(ConvertHexText(expected, crLf.data(), crLf.size(), kKestova, reference.log), 0);

    ObservedLog observed;
    FlashImage image;
    const std::string& text = GetParam().text;
    EXPECT_EQ(ConvertHexText(image, text.data(), text.size(), kKestova, observed.log), 0);
    EXPECT_EQ(image.Length, expected.Length);
    EXPECT_EQ(image.Offset, expected.Offset);
    EXPECT_EQ(image.Start, expected.Start);
    ASSERT_GE(image.Data.size(), image.Length);
    // Compares the bytes up to Length only; the Length check above makes the range valid for the
    // expected image as well.
    EXPECT_TRUE(
        std::equal(image.Data.begin(), image.Data.begin() + image.Length, expected.Data.begin()));
    // Equal logs also show that no variant brings in a wrong digit, a missing ':' or a different
    // padding warning.
    EXPECT_EQ(observed.recorder.lines, reference.recorder.lines);
}

std::vector<LineEndCase> LineEndCases() {
    // Short name for the records that the mixed rows join by hand. The rows vary the line ends
    // around five fixed records, so each text must give the same image.
    const auto& r = kLineEndRecords;
    return {
        {"LineFeedOnly", Lines(r, "\n")},
        {"BlankLinesCrLf", "\r\n\r\n" + Lines(r, "\r\n\r\n")},
        {"BlankLinesLf", "\n" + Lines(r, "\n\n\n")},
        {"Mixed", r[0] + "\n" + r[1] + "\r\n\n" + r[2] + "\r\n\r\n" + r[3] + "\n\r\n" + r[4]},
        {"CarriageReturnsBetweenRecords",
         r[0] + "\r\r\n\r\r" + r[1] + "\n\r" + r[2] + "\n" + r[3] + "\n" + r[4] + "\r\n"},
        {"CarriageReturnOnly", Lines(r, "\r")},
        {"BlankLinesCr", "\r" + Lines(r, "\r\r")},
    };
}

INSTANTIATE_TEST_SUITE_P(Variants, HexImageLineEndTest, testing::ValuesIn(LineEndCases()),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// --- File handling -----------------------------------------------------

// The image a parse starts from; failures before the conversion keep it.
FlashImage PreviousImage() {
    // The values differ from those of a fresh load: 0xAA is not the erased 0xFF, and Offset and
    // Start are not 0. An image that was partly overwritten or reset therefore shows up in the
    // checks.
    FlashImage image;
    image.Data.assign(8, 0xAA);
    image.Length = 8;
    image.Offset = 0x1000;
    image.Start = 0x20;
    return image;
}

struct FileCase {
    std::string name;
    const Deliverable* deliverable;
    // Written creates the file with content, Missing names a file that is not there, Empty passes
    // "" and Null passes a null pointer.
    enum class Name { Written, Missing, Empty, Null } fileName;
    std::string content;
    bool hexConversion;
    ResultCode result;
    // When set, the test expects the PreviousImage values and does not look at length and written,
    // which are 0 and empty in those rows.
    bool keepsPrevious;
    std::uint32_t length;
    std::vector<Span> written;
    // Lines after the class prefix; "@" stands for the file name.
    std::vector<LogLine> log;
};

std::vector<FileCase> FileCases() {
    using N = FileCase::Name;
    const LogLine parsing = {4, "ParseHexFile - Parsing hex file @"};
    const LogLine cantOpen = {1, "ParseHexFile - Can't open file @"};
    const LogLine converting = {4, "Converting file @ to binary format"};
    // Builds the line from the byte count of the file, which is also right for raw data: the size
    // is logged before any padding.
    auto loaded = [](std::size_t size) {
        return LogLine{4, "ParseHexFile - Hex file @ loaded " + std::to_string(size) + " bytes"};
    };
    // Five bytes are chosen because they are not a multiple of 4, so the raw path has to pad as
    // the conversion does.
    const std::string raw = "ABCDE";
    const std::vector<std::uint8_t> rawBytes(raw.begin(), raw.end());
    // Serves both ways of loading. Converted, it is an image of 4 bytes; taken raw, it is its own
    // 34 characters, 21 for the data line and 13 for the end line, padded to 36.
    const std::string hex = Lines({Data(0x0000, kWord), kEnd});
    // Without conversion no line about converting and no missing end record warning is expected,
    // even for an empty file. The raw Marivel row shows that the size limit holds there too, with
    // the bytes kept in the image.
    return {
        {"MissingFile",
         K,
         N::Missing,
         "",
         true,
         KestovaCode(Result::HexFileOpenFailed),
         true,
         0,
         {},
         {parsing, cantOpen}},
        {"MissingFileMarivel",
         M,
         N::Missing,
         "",
         true,
         KestovaCode(Result::HexFileOpenFailed),
         true,
         0,
         {},
         {parsing, cantOpen}},
        {"EmptyName",
         K,
         N::Empty,
         "",
         true,
         KestovaCode(Result::HexFileOpenFailed),
         true,
         0,
         {},
         {parsing, cantOpen}},
        {"NullName",
         M,
         N::Null,
         "",
         true,
         KestovaCode(Result::HexFileOpenFailed),
         true,
         0,
         {},
         {parsing, cantOpen}},
        {"EmptyFile",
         K,
         N::Written,
         "",
         true,
         0,
         false,
         0,
         {},
         {parsing, loaded(0), converting, kNoEnd, Converted(0)}},
        {"HexFile",
         M,
         N::Written,
         hex,
         true,
         0,
         false,
         4,
         {{0, kWord}},
         {parsing, loaded(hex.size()), converting, Converted(4)}},
        {"RawBytesPadded",
         K,
         N::Written,
         raw,
         false,
         0,
         false,
         8,
         {{0, rawBytes}},
         {parsing, loaded(5), Converted(5), Padded(5, 8)}},
        {"RawSingleByte",
         K,
         N::Written,
         "\x7F",
         false,
         0,
         false,
         4,
         {{0, {0x7F}}},
         {parsing, loaded(1), Converted(1), Padded(1, 4)}},
        {"RawEmptyFile",
         M,
         N::Written,
         "",
         false,
         0,
         false,
         0,
         {},
         {parsing, loaded(0), Converted(0)}},
        {"RawTooLargeMarivel",
         M,
         N::Written,
         std::string(0x10000, 'x'),
         false,
         MarivelCode(Result::ImageTooLarge),
         false,
         0x10000,
         {{0, std::vector<std::uint8_t>(0x10000, 'x')}},
         {parsing, loaded(0x10000), Converted(0x10000), TooLarge(0x10000)}},
        {"RawHexTextKeptAsIs",
         K,
         N::Written,
         hex,
         false,
         0,
         false,
         static_cast<std::uint32_t>(hex.size() + 3) & ~3u,
         {{0, std::vector<std::uint8_t>(hex.begin(), hex.end())}},
         {parsing, loaded(hex.size()), Converted(static_cast<long>(hex.size())),
          Padded(hex.size(), (hex.size() + 3) & ~3ul)}},
    };
}

void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

std::string ReplaceAt(std::string text, const std::string& fileName) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, fileName);
        // Continues behind the inserted name, so an '@' in the path itself is not replaced again,
        // which would otherwise never end.
        at += fileName.size();
    }
    return text;
}

class HexImageFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(HexImageFileTest, LoadsOrKeepsPreviousImage) {
    const FileCase& c = GetParam();
    TempDir dir;
    std::string fileName;
    const char* argument = nullptr;
    // Empty and Null leave fileName empty. The '@' in their expected lines then becomes nothing,
    // so a null name has to be logged like an empty one.
    switch (c.fileName) {
        case FileCase::Name::Written:
            fileName = dir.Write("image.hex", c.content);
            argument = fileName.c_str();
            break;
        case FileCase::Name::Missing:
            // The folder exists and the file does not, so opening fails because of the name alone.
            fileName = (dir.Path() / "missing.hex").string();
            argument = fileName.c_str();
            break;
        case FileCase::Name::Empty:
            argument = "";
            break;
        // argument keeps its null value from above.
        case FileCase::Name::Null:
            break;
    }
    ObservedLog observed;
    FlashImage image = PreviousImage();
    EXPECT_EQ(ParseHexFile(image, argument, c.hexConversion, *c.deliverable, observed.log),
              c.result);
    // A failure to open must leave the old image whole, and the placement text must still describe
    // it. Otherwise the new image replaces it, with Offset and Start back at 0 because no case
    // here has a linear address or start record.
    if (c.keepsPrevious) {
        ExpectImage(image, 8, 0x1000, 0x20, {{0, std::vector<std::uint8_t>(8, 0xAA)}});
        EXPECT_EQ(FormatImagePlacement(image),
                  "Offset: 0x00001000 Start: 0x00000020 Len: 0x00000008");
    } else {
        ExpectImage(image, c.length, 0, 0, c.written);
    }
    std::vector<LogLine> expected = c.log;
    // Works on a copy, since the parameter is const and shared with the test framework.
    for (LogLine& line : expected) {
        line.text = ReplaceAt(line.text, fileName);
    }
    EXPECT_EQ(observed.recorder.lines, WithClass(*c.deliverable, expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, HexImageFileTest, testing::ValuesIn(FileCases()),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

TEST(HexImageFileEdgeTest, FolderIsRefusedAndKeepsPreviousImage) {
    TempDir dir;
    ObservedLog observed;
    FlashImage image = PreviousImage();
    const std::string folder = dir.Path().string();
    const ResultCode result = ParseHexFile(image, folder.c_str(), true, kKestova, observed.log);
    // Whether a folder fails to open, to seek or to read depends on the file system.
    EXPECT_TRUE(result == KestovaCode(Result::HexFileOpenFailed) ||
                result == KestovaCode(Result::HexFileSizeFailed))
        << result;
    ExpectImage(image, 8, 0x1000, 0x20, {{0, std::vector<std::uint8_t>(8, 0xAA)}});
    // The first line announces the file, and the second is the error, whichever step refused the
    // folder. Its text is left open, but its level has to be 1.
    ASSERT_EQ(observed.recorder.lines.size(), 2u);
    EXPECT_EQ(observed.recorder.lines[1].level, 1);
}

TEST(HexImageFileEdgeTest, FileBeyond2GiBIsAnIllegalSize) {
    TempDir dir;
    const std::string file = dir.Write("huge.hex", "");
    std::error_code error;
    // 0x80000000 bytes is one more than a signed 32-bit number can hold. Extending the file leaves
    // a hole where the file system supports it, so the test needs hardly any disk space; elsewhere
    // it is skipped.
    fs::resize_file(file, 0x80000000ull, error);
    if (error) {
        GTEST_SKIP() << "no sparse file of 2 GiB here: " << error.message();
    }
    ObservedLog observed;
    FlashImage image = PreviousImage();
    EXPECT_EQ(ParseHexFile(image, file.c_str(), true, kMarivel, observed.log),
              MarivelCode(Result::HexFileSizeFailed));
    // The size is refused before the image is touched, so no buffer of 2 GiB is ever expected
    // here.
    ExpectImage(image, 8, 0x1000, 0x20, {{0, std::vector<std::uint8_t>(8, 0xAA)}});
    EXPECT_EQ(observed.recorder.lines,
              WithClass(kMarivel, {{4, "ParseHexFile - Parsing hex file " + file},
                                   {1, "ParseHexFile - Illegal file size"}}));
}

TEST(HexImageFileEdgeTest, FileNameIsNeverAFormat) {
    TempDir dir;
    // The name holds printf conversions and the file is not created, so both log lines that carry
    // a name are exercised. Each must show it character for character; a name taken as a format
    // would not come out unchanged.
    const std::string file = (dir.Path() / "%s%n%d.hex").string();
    ObservedLog observed;
    FlashImage image;
    EXPECT_EQ(ParseHexFile(image, file.c_str(), true, kKestova, observed.log),
              KestovaCode(Result::HexFileOpenFailed));
    EXPECT_EQ(observed.recorder.lines,
              WithClass(kKestova, {{4, "ParseHexFile - Parsing hex file " + file},
                                   {1, "ParseHexFile - Can't open file " + file}}));
}

// Each parse builds a new image in place of the previous one.
TEST(HexImageFileEdgeTest, SecondParseReplacesImage) {
    ObservedLog observed;
    FlashImage image;
    // Sets Offset to 0x00400000, Start to 0x10 and four bytes of data, all of which the second
    // text must clear. Neither text has an end record, which gives a warning but still a result of
    // 0.
    const std::string first = Lines({Linear(0x0040), Data(0x0000, kWord), StartLinear(0x10)});
    ASSERT_EQ(ConvertHexText(image, first.data(), first.size(), kKestova, observed.log), 0);
    const std::string second = Lines({Data(0x0002, {1, 2})});
    ASSERT_EQ(ConvertHexText(image, second.data(), second.size(), kKestova, observed.log), 0);
    // Indexes 0 and 1 must be 0xFF again and not the 0x11 and 0x22 of the first image. The two new
    // bytes end at 4, so no padding is needed.
    ExpectImage(image, 4, 0, 0, {{2, {1, 2}}});
}

// --- Placement text and digits ------------------------------------------

struct PlacementCase {
    std::uint32_t offset;
    std::uint32_t start;
    std::uint32_t length;
    const char* text;
};

class HexImagePlacementTest : public testing::TestWithParam<PlacementCase> {};

// Only the three numbers are set and Data stays empty, so the text depends on the fields alone.
// Each number is printed with eight upper-case digits, leading zeros included.
TEST_P(HexImagePlacementTest, Formats) {
    FlashImage image;
    image.Offset = GetParam().offset;
    image.Start = GetParam().start;
    image.Length = GetParam().length;
    EXPECT_EQ(FormatImagePlacement(image), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HexImagePlacementTest,
    testing::Values(PlacementCase{0, 0, 0, "Offset: 0x00000000 Start: 0x00000000 Len: 0x00000000"},
                    PlacementCase{0x00400000, 0x00000100, 0x00000008,
                                  "Offset: 0x00400000 Start: 0x00000100 Len: 0x00000008"},
                    PlacementCase{0xFFFFFFFF, 0xABCDEF01, 0x7FFFFFFC,
                                  "Offset: 0xFFFFFFFF Start: 0xABCDEF01 Len: 0x7FFFFFFC"}));

TEST(Ascii2HexTest, DigitsInBothCases) {
    ObservedLog observed;
    const std::string digits = "0123456789ABCDEFabcdef";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The first 16 characters have their index as value. The lower-case letters start at index
        // 16, so 'a' is 16 - 6 = 10 and 'f' is 21 - 6 = 15.
        const unsigned expected = i < 16 ? static_cast<unsigned>(i) : static_cast<unsigned>(i - 6);
        EXPECT_EQ(Ascii2Hex(digits[i], kKestova, observed.log), expected) << digits[i];
    }
    // A valid digit in either case must not produce a log line.
    EXPECT_TRUE(observed.recorder.lines.empty());
}

class Ascii2HexWrongTest : public testing::TestWithParam<std::tuple<char, const Deliverable*>> {};

TEST_P(Ascii2HexWrongTest, LogsAndGivesZero) {
    const auto [character, deliverable] = GetParam();
    ObservedLog observed;
    // The returned 0 is the same as for the character '0', so only the log line tells a wrong
    // digit from a real zero.
    EXPECT_EQ(Ascii2Hex(character, *deliverable, observed.log), 0);
    EXPECT_EQ(observed.recorder.lines, WithClass(*deliverable, {Nibble(character)}));
}

// The characters '/', ':', '@', 'G', '`' and 'g' are the direct neighbours of the three digit
// ranges, where a comparison off by one would show. The last three are negative where char is
// signed. With both deliverables this makes 22 tests.
INSTANTIATE_TEST_SUITE_P(Characters, Ascii2HexWrongTest,
                         testing::Combine(testing::Values('G', 'g', '/', ':', '@', '`', ' ', '\r',
                                                          '\xEF', '\x80', '\xFF'),
                                          testing::Values(K, M)));

}  // namespace

namespace {

// --- Bounded reads on broken text ----------------------------------------

const std::string kAllTypes =
    Lines({Linear(0x0000), Data(0x0000, {1, 2, 3}), Segment(0x0010), Record(0x03, 0, {0, 0, 1, 0}),
           Data(0x0004, {4, 5, 6, 7, 8}), StartLinear(0x100), Record(0x07, 0, {9})},
          "\n") +
    kEnd;

// The text in a buffer of exactly its size, so that a sanitizer sees any
// read beyond it.
ResultCode ConvertExact(FlashImage& image, const std::string& text, const Deliverable& deliverable,
                        CFileLog& log) {
    // A copy without the terminating zero that std::string keeps behind its text; reading one
    // character too far would otherwise go unnoticed. An empty text is passed as a null pointer
    // with size 0, which the conversion has to accept.
    const std::vector<char> exact(text.begin(), text.end());
    return ConvertHexText(image, exact.empty() ? nullptr : exact.data(), exact.size(), deliverable,
                          log);
}

TEST(HexImageBrokenTextTest, EveryTruncationConvertsOrIsCutShort) {
    // Runs from the empty text to the complete one, both included, so a cut falls at every place
    // of every record type.
    for (std::size_t size = 0; size <= kAllTypes.size(); ++size) {
        ObservedLog observed;
        FlashImage image;
        const ResultCode result =
            ConvertExact(image, kAllTypes.substr(0, size), kKestova, observed.log);
        ASSERT_GE(image.Data.size(), image.Length) << size;
        // A cut between records or in a line end converts with result 0. A cut inside a record
        // removes at least one checksum digit, so the only failure allowed is the cut-short line,
        // and never a checksum error.
        if (result != 0) {
            ASSERT_EQ(result, KestovaCode(Result::HexFileFormatError)) << size;
            ASSERT_FALSE(observed.recorder.lines.empty());
            EXPECT_EQ(observed.recorder.lines.back(), WithClass(kKestova, {kCutShort}).front())
                << size;
        }
    }
}

// Random damage: any outcome of the loader's list, never a read out of bounds.
TEST(HexImageBrokenTextTest, RandomDamageStaysInBounds) {
    // The fixed seed makes each run produce the same texts.
    std::mt19937 random(20240601);
    // Mixes valid digits, record and line marks, and characters that are no digits. The escape
    // \xFF ends at G only because G is not a hex digit; a digit in that place would be read as
    // part of it.
    const std::string alphabet = "0123456789ABCDEFabcdef:\r\n \xFFG";
    for (int round = 0; round < 2000; ++round) {
        std::string text = kAllTypes;
        // One to four changes. Two may hit the same place, or put back the character that was
        // there, so some rounds are damaged less.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            text[random() % text.size()] = alphabet[random() % alphabet.size()];
        }
        // The new size lies between 0 and the full length, so empty and uncut texts occur as well.
        text.resize(random() % (text.size() + 1));
        for (const Deliverable* deliverable : {K, M}) {
            CFileLog log("TST");
            FlashImage image;
            // No exact result is expected, because damage can cancel out or hit a skipped
            // character. The test holds the code to the known ones and the buffer to its limits.
            const ResultCode result = ConvertExact(image, text, *deliverable, log);
            EXPECT_TRUE(result == 0 || result == KestovaCode(Result::HexFileFormatError) ||
                        result == MarivelCode(Result::ImageTooLarge))
                << result;
            ASSERT_GE(image.Data.size(), image.Length);
            // Any digits in a type 02 record stay below the bound of the index.
            ASSERT_LE(image.Data.size(), 16u * 1024 * 1024);
        }
    }
}

}  // namespace

namespace {

// --- Files read in pieces ------------------------------------------------

// Records of every length from 1 to 255 bytes, back to back from address 0,
// with a type 04 record at each 64 KiB, one record a line, and LF and CR LF
// line ends (or lineEnd after every record): a text of several pieces of the
// file reader, whose piece ends fall at every place of a record.
std::string ManyRecords(std::uint32_t imageBytes, const std::string& lineEnd = "") {
    std::string text;
    // No address shifted right by 16 can equal this value, so the first record is preceded by a
    // type 04 record as well.
    std::uint32_t segment = 0xFFFFFFFF;
    for (std::uint32_t address = 0, i = 0; address < imageBytes; ++i) {
        // 37 and 255 share no factor, so any 255 records in a row have each length from 1 to 255
        // once: 1, 38, 75 and so on. The count is cut at the end of the image but not at a 64 KiB
        // border.
        const std::uint32_t count =
            std::min<std::uint32_t>(1 + (i * 37) % 255, imageBytes - address);
        if (address >> 16 != segment) {
            segment = address >> 16;
            text += Linear(segment) + (lineEnd.empty() ? "\r\n" : lineEnd);
        }
        std::vector<std::uint8_t> bytes(count);
        for (std::uint32_t b = 0; b < count; ++b) {
            // Adding i makes the pattern depend on the record as well as the address, so bytes
            // taken from the wrong record show. ManyRecordsGiveTheirBytes repeats this formula and
            // the one for count; they have to be changed together.
            bytes[b] = static_cast<std::uint8_t>((address + b) * 7 + i);
        }
        // Without a given lineEnd, every third record ends in LF and the others in CR LF.
        text += Data(address & 0xFFFF, bytes) + (!lineEnd.empty() ? lineEnd
                                                 : i % 3 == 0     ? "\n"
                                                                  : "\r\n");
        address += count;
    }
    return text;
}

// The index of the first record start at or after position at.
std::size_t RecordStartFrom(const std::string& text, std::size_t at) {
    // Gives npos when no ':' follows. The caller uses the result as an index, so the position must
    // lie before the last record.
    return text.find(':', at);
}

struct PieceCase {
    std::string name;
    std::string text;
    ResultCode result;
};

std::vector<PieceCase> PieceCases() {
    // 100 KiB of data is at least 204800 digits, so the text reaches well past 131072, the highest
    // position damaged below.
    const std::string many = ManyRecords(100 * 1024);
    std::vector<PieceCase> cases = {
        {"ManyRecords", many + kEnd + "\r\n", 0},
        {"ManyRecordsWithoutEndRecord", many, 0},
        {"ManyRecordsCarriageReturnOnly", ManyRecords(100 * 1024, "\r") + kEnd, 0},
        // What follows a record's checksum is skipped up to the line end,
        // here across more than two pieces.
        {"LongTailWithoutLineFeed",
         Data(0x0000, {1, 2, 3, 4}) + std::string(150000, 'z') + "\n" + Data(0x0004, {5, 6, 7, 8}) +
             "\n" + kEnd,
         0},
        {"EndRecordThenGarbage",
         Data(0x0000, kWord) + "\n" + kEnd + "\n" + std::string(200000, '#'), 0},
        {"CutShortInTheLastPiece", many.substr(0, many.size() - 5),
         KestovaCode(Result::HexFileFormatError)},
    };
    // A wrong digit and a missing ':' right at and around the end of the
    // first pieces.
    for (const std::size_t at : {65535ul, 65536ul, 65537ul, 131071ul, 131072ul}) {
        std::string digit = many;
        std::size_t place = at;
        // Moves on to a digit, so that the change makes a wrong digit and neither a missing ':'
        // nor a joined line.
        while (digit[place] == ':' || digit[place] == '\r' || digit[place] == '\n') {
            ++place;
        }
        // The checksum covers the digit as read (0); only a 0 it replaced
        // leaves the record whole.
        const ResultCode result = digit[place] == '0' ? 0 : KestovaCode(Result::HexFileFormatError);
        digit[place] = 'G';
        cases.push_back({"WrongDigitAt" + std::to_string(at), digit + kEnd, result});
        std::string colon = many;
        // With 'x' in place of the ':' the line no longer starts a record, which is refused
        // whatever follows.
        colon[RecordStartFrom(colon, at)] = 'x';
        cases.push_back({"MissingColonFrom" + std::to_string(at), colon,
                         KestovaCode(Result::HexFileFormatError)});
    }
    return cases;
}

void PrintTo(const PieceCase& c, std::ostream* out) {
    *out << c.name;
}

class HexImagePieceTest : public testing::TestWithParam<PieceCase> {};

// The file gives the image, the code and the log lines of the same text
// converted in memory, after its three lines of reading.
TEST_P(HexImagePieceTest, FileConvertsLikeTheTextInMemory) {
    const PieceCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.Write("pieces.hex", c.text);

    ObservedLog fromMemory;
    FlashImage memoryImage;
    // The memory result is checked against the case first. Two paths that agree on a wrong code
    // would otherwise pass.
    ASSERT_EQ(ConvertHexText(memoryImage, c.text.data(), c.text.size(), kKestova, fromMemory.log),
              c.result);
    ObservedLog fromFile;
    FlashImage fileImage;
    ASSERT_EQ(ParseHexFile(fileImage, file.c_str(), true, kKestova, fromFile.log), c.result);

    EXPECT_EQ(fileImage.Length, memoryImage.Length);
    EXPECT_EQ(fileImage.Offset, memoryImage.Offset);
    EXPECT_EQ(fileImage.Start, memoryImage.Start);
    ASSERT_GE(fileImage.Data.size(), fileImage.Length);
    ASSERT_GE(memoryImage.Data.size(), memoryImage.Length);
    EXPECT_TRUE(std::equal(fileImage.Data.begin(), fileImage.Data.begin() + fileImage.Length,
                           memoryImage.Data.begin()));
    // The reading lines contain the path and the size, which the memory conversion cannot know, so
    // they are built here and its own lines are added behind them. Line numbers in error messages
    // must then agree as well.
    std::vector<LogLine> expected =
        WithClass(kKestova, {{4, "ParseHexFile - Parsing hex file " + file},
                             {4, "ParseHexFile - Hex file " + file + " loaded " +
                                     std::to_string(c.text.size()) + " bytes"},
                             {4, "Converting file " + file + " to binary format"}});
    expected.insert(expected.end(), fromMemory.recorder.lines.begin(),
                    fromMemory.recorder.lines.end());
    EXPECT_EQ(fromFile.recorder.lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, HexImagePieceTest, testing::ValuesIn(PieceCases()),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

// Random damage near piece ends: the file still converts like the text in
// memory, whatever the outcome.
TEST(HexImagePieceEdgeTest, RandomDamageNearPieceEndsConvertsLikeMemory) {
    // At least 307200 digits, so all four piece ends used below, up to 262144, lie inside the
    // text.
    const std::string many = ManyRecords(150 * 1024) + kEnd;
    const std::string alphabet = "0123456789ABCDEF:\r\n G";
    std::mt19937 random(7351);
    TempDir dir;
    for (int round = 0; round < 40; ++round) {
        std::string text = many;
        for (int i = 0, changes = 1 + static_cast<int>(random() % 3); i < changes; ++i) {
            const std::size_t pieceEnd = 65536 * (1 + random() % 4);
            // From 600 characters before the piece end to 599 after it. The longest record here
            // has 255 bytes, or 521 characters, so damage can hit a record that spans two pieces
            // at either side.
            const std::size_t at = pieceEnd - 600 + random() % 1200;
            if (at < text.size()) {
                text[at] = alphabet[random() % alphabet.size()];
            }
        }
        if (random() % 4 == 0) {
            // One round in four is cut within 300 characters of a piece end. The new size is at
            // most 262443 and so always shortens the text.
            text.resize(65536 * (1 + random() % 4) - 300 + random() % 600);
        }
        // Each round replaces the file of the round before.
        const std::string file = dir.Write("damaged.hex", text);
        for (const Deliverable* deliverable : {K, M}) {
            ObservedLog fromMemory;
            FlashImage memoryImage;
            // The outcome in memory is the reference for the file. The round number in the
            // messages, together with the fixed seed, is enough to find the text again.
            const ResultCode memoryResult =
                ConvertHexText(memoryImage, text.data(), text.size(), *deliverable, fromMemory.log);
            ObservedLog fromFile;
            FlashImage fileImage;
            ASSERT_EQ(ParseHexFile(fileImage, file.c_str(), true, *deliverable, fromFile.log),
                      memoryResult)
                << round;
            ASSERT_EQ(fileImage.Length, memoryImage.Length) << round;
            ASSERT_TRUE(std::equal(fileImage.Data.begin(),
                                   fileImage.Data.begin() + fileImage.Length,
                                   memoryImage.Data.begin()))
                << round;
            // Has to hold before the comparison below, which skips three lines and then reads as
            // many as the memory log has.
            ASSERT_EQ(fromFile.recorder.lines.size(), fromMemory.recorder.lines.size() + 3)
                << round;
            EXPECT_TRUE(std::equal(fromMemory.recorder.lines.begin(),
                                   fromMemory.recorder.lines.end(),
                                   fromFile.recorder.lines.begin() + 3))
                << round;
        }
    }
}

// The line of a damaged record far into a file: CR, LF and CR LF each end
// one line, also where a CR LF is split between two pieces.
TEST(HexImagePieceEdgeTest, LineNumbersCountAcrossPieces) {
    TempDir dir;
    for (const std::string lineEnd : {"\r\n", "\n", "\r"}) {
        std::string text = ManyRecords(150 * 1024, lineEnd);
        // Blank lines in front move a CR LF to the end of the first piece.
        std::size_t blankLines = 0;
        if (lineEnd == "\r\n") {
            // Finds the last CR LF that starts at or before 65535 and counts how far it is from
            // there. If it starts at 65500, 35 line feeds in front move its CR to 65535 and its LF
            // to 65536, the first character of the next piece.
            blankLines = 65535 - text.rfind("\r\n", 65535);
            text = std::string(blankLines, '\n') + text;
            ASSERT_EQ(text.substr(65535, 2), "\r\n");
        }
        // One record stands on each line and the blank lines hold no ':', so this count is the
        // number of record lines, type 04 records included.
        const auto records = static_cast<std::size_t>(std::count(text.begin(), text.end(), ':'));
        text += WithWrongChecksum(Data(0x0000, kWord)) + lineEnd + kEnd + lineEnd;
        const std::string file = dir.Write("lines.hex", text);
        ObservedLog observed;
        FlashImage image;
        ASSERT_EQ(ParseHexFile(image, file.c_str(), true, kKestova, observed.log),
                  KestovaCode(Result::HexFileFormatError));
        ASSERT_FALSE(observed.recorder.lines.empty());
        // The damaged record stands behind the blank lines and all counted records, hence the + 1.
        // A CR LF counted twice at the piece border would make the number one too high.
        EXPECT_EQ(observed.recorder.lines.back(),
                  WithClass(kKestova, {Checksum(blankLines + records + 1, 0x53, 0x52)}).front())
            << testing::PrintToString(lineEnd);
    }
}

// The image buffer follows the records, not the size of the file: a large
// file can hold a small image (here an end record, then 256 MiB of nothing
// the loader reads).
TEST(HexImageFileEdgeTest, BufferFollowsTheImageNotTheFile) {
    TempDir dir;
    const std::string small =
        dir.Write("small.hex", Lines({Data(0x0000, kWord), Data(0x0004, kWord), kEnd}));
    std::error_code error;
    // Adds zeros behind the end record. Reading stops at that record, so they are neither taken
    // for a line without ':' nor given room in the buffer.
    fs::resize_file(small, 256ull * 1024 * 1024, error);
    if (error) {
        GTEST_SKIP() << "no sparse file here: " << error.message();
    }
    ObservedLog observed;
    FlashImage image;
    ASSERT_EQ(ParseHexFile(image, small.c_str(), true, kKestova, observed.log), 0);
    ExpectImage(image, 8, 0, 0, {{0, kWord}, {4, kWord}});
    // The capacity is checked rather than the size, because memory that was reserved for the file
    // size would show only there.
    EXPECT_LE(image.Data.capacity(), 4096u);

    // A larger image grows the buffer by doubling, to less than twice its length.
    const std::string many = dir.Write("many.hex", ManyRecords(100 * 1024) + kEnd);
    ASSERT_EQ(ParseHexFile(image, many.c_str(), true, kKestova, observed.log), 0);
    ASSERT_EQ(image.Length, 100u * 1024);
    // The same image object is used again, so this also covers a small buffer that has to grow for
    // the next file.
    EXPECT_LT(image.Data.capacity(), 2u * image.Length);

    // Growth stops at the furthest end a record can reach.
    const std::string far = dir.Write(
        "far.hex", Lines({Data(0x0000, kWord), Linear(0x003F), Data(0xFFF0, kWord), kEnd}));
    ASSERT_EQ(ParseHexFile(image, far.c_str(), true, kKestova, observed.log), 0);
    ASSERT_EQ(image.Length, 0x3FFFF4u);
    // The far record ends at 0x3F0000 + 0xFFF0 + 4 = 0x3FFFF4. The limit lies just above that and
    // well below the 0x7FFFE8 that doubling the length would give.
    EXPECT_LE(image.Data.capacity(), 0x410100u);
}

// The image of the record text itself, byte for byte, so that a fault both
// paths share shows too.
TEST(HexImagePieceEdgeTest, ManyRecordsGiveTheirBytes) {
    TempDir dir;
    const std::string file = dir.Write("many.hex", ManyRecords(100 * 1024) + kEnd);
    ObservedLog observed;
    FlashImage image;
    ASSERT_EQ(ParseHexFile(image, file.c_str(), true, kKestova, observed.log), 0);
    ASSERT_EQ(image.Length, 100u * 1024);
    std::uint32_t address = 0;
    for (std::uint32_t i = 0; address < image.Length; ++i) {
        // Repeats the lengths of ManyRecords; image.Length stands for its imageBytes, which the
        // assertion above has confirmed as 100 KiB.
        const std::uint32_t count =
            std::min<std::uint32_t>(1 + (i * 37) % 255, image.Length - address);
        // address runs on across records, so it already includes the b that the generator adds.
        for (std::uint32_t b = 0; b < count; ++b, ++address) {
            ASSERT_EQ(image.Data[address], static_cast<std::uint8_t>(address * 7 + i)) << address;
        }
    }
}

// --- Raw bytes placed at an address --------------------------------------

struct BinaryCase {
    std::string name;
    const Deliverable* deliverable;
    std::uint32_t address;
    std::size_t size;
};

void PrintTo(const BinaryCase& c, std::ostream* out) {
    *out << c.name;
}

class HexImageBinaryTest : public testing::TestWithParam<BinaryCase> {};

// A .bin at an address loads as the HEX file of its bytes at that address
// would: the same Offset, Length and bytes, erased flash in front.
TEST_P(HexImageBinaryTest, LoadsAsTheRecordsOfItsBytesWould) {
    const BinaryCase& c = GetParam();
    std::vector<std::uint8_t> bytes(c.size);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Stepping by 7 passes through all 256 values before it repeats, so a shift by any smaller
        // distance changes the bytes.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    TempDir dir;
    const std::string file = dir.Write("image.bin", std::string(bytes.begin(), bytes.end()));
    ObservedLog observed;
    // Starts from an old image, so a Start of 0x20 or bytes of 0xAA that survive the load would
    // fail the checks below.
    FlashImage fromBinary = PreviousImage();
    ASSERT_EQ(ParseBinaryFile(fromBinary, file.c_str(), c.address, *c.deliverable, observed.log),
              kSuccess);
    // The same bytes at the same address as record text. The conversion of that text supplies the
    // expected Offset and Length, so no window arithmetic is repeated here.
    const std::string text = hexrecords::ImageText(bytes, c.address, "\r\n", true);
    FlashImage fromHex;
    ASSERT_EQ(ConvertHexText(fromHex, text.data(), text.size(), *c.deliverable, observed.log),
              kSuccess);
    EXPECT_EQ(fromBinary.Offset, fromHex.Offset);
    EXPECT_EQ(fromBinary.Length, fromHex.Length);
    EXPECT_EQ(fromBinary.Start, 0u);
    // A raw file has no end record to miss, so the flag must stay clear.
    EXPECT_FALSE(fromBinary.MissingEndRecord);
    ASSERT_GE(fromBinary.Data.size(), fromBinary.Length);
    ASSERT_GE(fromHex.Data.size(), fromHex.Length);
    // Covers the range from Offset to the padded end, so the erased bytes before the address are
    // compared too. For 33 bytes at 0x40012345, 0x12345 of them come first.
    EXPECT_TRUE(std::equal(fromBinary.Data.begin(), fromBinary.Data.begin() + fromBinary.Length,
                           fromHex.Data.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HexImageBinaryTest,
    testing::Values(BinaryCase{"FlashAtZero", K, 0, 3000}, BinaryCase{"FlashAbove", K, 0x1000, 300},
                    BinaryCase{"RamAfterTheBootLoadersRam", K, 0x40000200, 1000},
                    BinaryCase{"OddAddressInTheWindow", K, 0x40012345, 33},
                    BinaryCase{"AcrossASegment", K, 0x0000FFF0, 64},
                    BinaryCase{"MarivelAtZero", M, 0, 200},
                    BinaryCase{"MarivelAbove", M, 0x0100, 200}),
    [](const auto& caseInfo) { return caseInfo.param.name; });

// Bytes that would end beyond 0xFFFFFFFF have no place: a format error, and
// the previous image stays; so does it for a file that does not open.
TEST(HexImageBinaryEdgeTest, RefusalsKeepThePreviousImage) {
    TempDir dir;
    const std::string file = dir.Write("image.bin", "\x01\x02");
    const std::string missing = (dir.Path() / "missing.bin").string();
    // The names are held by reference, so file and missing must outlive the table. In the first
    // row the two bytes would take 0xFFFFFFFF and one address beyond it, which 32 bits cannot
    // hold.
    const struct {
        const std::string& file;
        std::uint32_t address;
        ResultCode result;
    } cases[] = {
        {file, 0xFFFFFFFFu, KestovaCode(Result::HexFileFormatError)},
        {missing, 0, KestovaCode(Result::HexFileOpenFailed)},
    };
    for (const auto& c : cases) {
        ObservedLog observed;
        FlashImage image = PreviousImage();
        EXPECT_EQ(ParseBinaryFile(image, c.file.c_str(), c.address, kKestova, observed.log),
                  c.result);
        ExpectImage(image, 8, 0x1000, 0x20, {{0, std::vector<std::uint8_t>(8, 0xAA)}});
        ASSERT_FALSE(observed.recorder.lines.empty());
        // Only the level of the last line is fixed; its text is printed when the check fails.
        EXPECT_EQ(observed.recorder.lines.back().level, 1) << observed.recorder.lines.back().text;
    }
    // An empty file is an empty image, also at an address.
    {
        const std::string empty = dir.Write("empty.bin", "");
        ObservedLog observedEmpty;
        FlashImage image = PreviousImage();
        EXPECT_EQ(ParseBinaryFile(image, empty.c_str(), 0x40000200u, kKestova, observedEmpty.log),
                  kSuccess);
        // An address alone makes no image: without bytes there is no erased stretch in front
        // either, and the old length of 8 is replaced.
        EXPECT_EQ(image.Length, 0u);
    }
    // The last byte of the address space is still a place.
    ObservedLog observed;
    FlashImage image;
    EXPECT_EQ(ParseBinaryFile(image, file.c_str(), 0xFFFFFFFEu, kKestova, observed.log), kSuccess);
    EXPECT_EQ(image.Offset, 0xFFC00000u);
    // The address 0xFFFFFFFE minus the Offset 0xFFC00000 is 0x3FFFFE, so the two bytes fill the
    // last places of the topmost 4 MiB window.
    EXPECT_EQ(image.ByteAt(0x3FFFFE), 0x01);
    EXPECT_EQ(image.ByteAt(0x3FFFFF), 0x02);
}

}  // namespace
