#include "support/HexImage.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "support/FileLog.h"

namespace {

constexpr std::uint8_t kErasedByte = 0xFF;

// Kestova keeps the image inside the 4 MiB window of its first type 04 record.
constexpr std::uint32_t kWindowMask = 0x003FFFFF;

// One past the last byte a 32-bit address reaches.
constexpr std::uint64_t kAddressSpaceEnd = 0x100000000u;

// Anything the size cannot describe as a positive 32-bit long is refused.
constexpr long kMaxFileSize = 0x7FFFFFFF;

// A file is read in pieces of this size into one window, which stays in the
// cache while the records in it are converted. The longest record (255 data
// bytes: 519 characters up to its checksum) fits many times over.
constexpr std::size_t kReadPiece = 64 * 1024;

// The furthest a data record can end from Offset with 16-bit address records:
// the 4 MiB window, one 64 KiB segment above its last upper address and one
// record. Only a type 02 record with more than four digits gets beyond it;
// refusing that bounds the growth of Data.
constexpr std::uint64_t kMaxRecordEnd = 0x00400000u + 0x00010000u + 0x100u;

// LL, AAAA and TT.
constexpr std::size_t kHeaderDigits = 8;
// CC, the two's complement of the sum of the record's other bytes.
constexpr std::size_t kChecksumDigits = 2;
// The largest data field: LL is one byte.
constexpr std::size_t kMaxRecordBytes = 255;

// The first image buffer holds at most this much; Data grows by doubling as
// records demand, so that memory follows the image, not the file.
constexpr std::uint64_t kFirstCapacity = 4 * 1024;

// Resizes to count bytes of fill; false (and data unchanged) when the memory
// is not there.
template <typename Byte>
bool TryResize(std::vector<Byte>& data, std::uint64_t count, Byte fill) {
    if (count > data.max_size()) {
        return false;
    }
    try {
        data.resize(static_cast<std::size_t>(count), fill);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// Doubles the size until it holds needed bytes, but never beyond the
// furthest end a record can reach; the new bytes are erased flash. Content
// is kept, also when the memory is not there.
bool GrowTo(std::vector<std::uint8_t>& data, std::uint64_t needed) {
    if (needed <= data.size()) {
        return true;
    }
    std::uint64_t size = data.empty() ? 1 : data.size();
    while (size < needed) {
        size *= 2;
    }
    if (size > kMaxRecordEnd && needed <= kMaxRecordEnd) {
        size = kMaxRecordEnd;
    }
    return TryResize(data, size, kErasedByte);
}

ResultCode OutOfMemory(const Deliverable& deliverable, CFileLog& log) noexcept {
    try {
        log.Log(kLogError, "%s::ParseHexFile - Out of memory", deliverable.className);
    } catch (...) {
        // Nothing left to report with; the code says it all.
    }
    return deliverable.Code(Result::NotSpecified);
}

unsigned CodeOf(char character) {
    return static_cast<unsigned char>(character);
}

// The value of every hex digit, 0xFF for any other character: the scanner
// looks digits up here and leaves only the others to Ascii2Hex, which logs
// them. A 10 MB file is 20 million digits.
struct NibbleTable {
    std::uint8_t value[256];
    constexpr NibbleTable() : value() {
        for (unsigned c = 0; c < 256; ++c) {
            value[c] = c >= '0' && c <= '9'   ? static_cast<std::uint8_t>(c - '0')
                       : c >= 'A' && c <= 'F' ? static_cast<std::uint8_t>(c - 'A' + 10)
                       : c >= 'a' && c <= 'f' ? static_cast<std::uint8_t>(c - 'a' + 10)
                                              : 0xFF;
        }
    }
};
constexpr NibbleTable kNibbles;

// Where the scanner's characters come from: a text in memory, taken whole,
// or a file read piece by piece into a window of its own. The file's size is
// known beforehand; no more than that many characters are read, and a file
// that ends sooner (or fails to read) counts as one that cannot be read.
class TextSource {
  public:
    TextSource(const char* text, std::size_t size) : m_window(text), m_size(size) {}
    TextSource(std::FILE* file, std::uint64_t fileSize, std::unique_ptr<char[]> buffer,
               std::size_t capacity)
        : m_file(file),
          m_unread(fileSize),
          m_buffer(std::move(buffer)),
          m_capacity(capacity),
          m_window(m_buffer.get()) {}

    const char* Window() const { return m_window; }
    std::size_t Size() const { return m_size; }
    bool Failed() const { return m_failed; }

    // Moves the characters from index `from` on to the front of the window
    // and reads more behind them. False when nothing more came: at the end
    // of the text, or after a read failure (then Failed()).
    bool Refill(std::size_t from) {
        if (m_file == nullptr || m_unread == 0 || m_failed) {
            return false;
        }
        const std::size_t kept = m_size - from;
        if (kept > 0 && from > 0) {
            std::memmove(m_buffer.get(), m_buffer.get() + from, kept);
        }
        m_size = kept;
        const std::size_t room = m_capacity - kept;
        const std::size_t wanted = m_unread < room ? static_cast<std::size_t>(m_unread) : room;
        const std::size_t got =
            wanted == 0 ? 0 : std::fread(m_buffer.get() + kept, 1, wanted, m_file);
        if (got == 0) {
            m_failed = true;
            return false;
        }
        m_size += got;
        m_unread -= got;
        return true;
    }

  private:
    std::FILE* m_file = nullptr;
    std::uint64_t m_unread = 0;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    const char* m_window = nullptr;
    std::size_t m_size = 0;
    bool m_failed = false;
};

// Step through the records of one text. Every read is bounded by the checks
// on the remaining characters made before the fields are taken; a check asks
// the source for more characters first, so that a record may straddle two
// pieces of a file.
class RecordScanner {
  public:
    RecordScanner(FlashImage& image, TextSource& source, const Deliverable& deliverable,
                  CFileLog& log)
        : m_image(image),
          m_source(source),
          m_text(source.Window()),
          m_size(source.Size()),
          m_deliverable(deliverable),
          m_log(log) {}

    // 0, NotSpecified, HexFileFormatError, or HexFileOpenFailed when the file
    // could not be read to its end.
    ResultCode Run() {
        while (Need(1)) {
            const char character = m_text[m_pos];
            if (character == '\r' || character == '\n') {
                // CR, LF and CR LF each end one line.
                if (character == '\r' || !m_afterCarriageReturn) {
                    ++m_line;
                }
                m_afterCarriageReturn = character == '\r';
                ++m_pos;
                continue;
            }
            m_afterCarriageReturn = false;
            if (character != ':') {
                m_log.Log(kLogError,
                          "%s::ParseHexFile - Missing start of record (':') wrong byte %c / %02X",
                          m_deliverable.className, static_cast<int>(CodeOf(character)),
                          CodeOf(character));
                return m_deliverable.Code(Result::HexFileFormatError);
            }
            ++m_pos;

            // A record must hold every character its header announces, up
            // to its checksum; only the line end may be missing on the last
            // line.
            if (!Need(kHeaderDigits)) {
                return CutShort();
            }
            const std::uint32_t count = ReadValue(2);
            const std::uint32_t field = ReadValue(4);
            const std::uint32_t type = ReadValue(2);
            if (!Need(2 * static_cast<std::size_t>(count) + kChecksumDigits)) {
                return CutShort();
            }
            std::uint8_t bytes[kMaxRecordBytes];
            ReadBytes(bytes, count);

            // A damaged record is not used at all: not even its type is
            // trusted before its checksum.
            std::uint32_t sum = count + (field >> 8) + (field & 0xFFu) + type;
            for (std::uint32_t i = 0; i < count; ++i) {
                sum += bytes[i];
            }
            const std::uint32_t found = ReadValue(kChecksumDigits);
            const std::uint32_t expected = (0x100u - (sum & 0xFFu)) & 0xFFu;
            if (found != expected) {
                m_log.Log(kLogError,
                          "%s::ParseHexFile - Checksum error in line %lu: found %02X, expected "
                          "%02X",
                          m_deliverable.className, static_cast<unsigned long>(m_line),
                          static_cast<unsigned>(found), static_cast<unsigned>(expected));
                return m_deliverable.Code(Result::HexFileFormatError);
            }

            switch (type) {
                case 0x00: {
                    const ResultCode result = StoreData(bytes, count, field);
                    if (result != kSuccess) {
                        return result;
                    }
                    break;
                }
                case 0x01:
                    // Whatever follows the end record is not looked at.
                    return kSuccess;
                case 0x02:
                    m_upper = ValueOf(bytes, count) << 4;
                    break;
                case 0x04: {
                    const ResultCode result = SetLinearAddress(ValueOf(bytes, count) << 16);
                    if (result != kSuccess) {
                        return result;
                    }
                    break;
                }
                case 0x05:
                    m_image.Start = ValueOf(bytes, count);
                    break;
                default:
                    // Start segment address (03) and unknown types carry nothing we use.
                    break;
            }
            SkipLine();
        }
        if (m_source.Failed()) {
            return m_deliverable.Code(Result::HexFileOpenFailed);
        }
        // Loaded all the same, with a warning: the file may be a download
        // that was cut short.
        m_image.MissingEndRecord = true;
        m_log.Log(kLogError,
                  "%s::ParseHexFile - Warning: no end-of-file record [01]; the file may be "
                  "truncated",
                  m_deliverable.className);
        return kSuccess;
    }

  private:
    std::size_t Remaining() const { return m_size - m_pos; }

    // True when count characters from m_pos on are in the window, after
    // reading more where needed; pointers into the window from before a
    // call are stale after it.
    bool Need(std::size_t count) {
        while (Remaining() < count) {
            if (!m_source.Refill(m_pos)) {
                return false;
            }
            m_text = m_source.Window();
            m_size = m_source.Size();
            m_pos = 0;
        }
        return true;
    }

    ResultCode CutShort() {
        if (m_source.Failed()) {
            return m_deliverable.Code(Result::HexFileOpenFailed);
        }
        m_log.Log(kLogError, "%s::ParseHexFile - Record cut short at end of file",
                  m_deliverable.className);
        return m_deliverable.Code(Result::HexFileFormatError);
    }

    // Most significant digit first.
    std::uint32_t ReadValue(std::size_t digits) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            value = (value << 4) | Nibble(m_text[m_pos++]);
        }
        return value;
    }

    std::uint32_t Nibble(char character) const {
        const std::uint8_t value = kNibbles.value[CodeOf(character)];
        return value <= 0x0F ? value : Ascii2Hex(character, m_deliverable, m_log);
    }

    // The value of an address record's data field, most significant byte
    // first; longer fields keep their last 32 bits.
    static std::uint32_t ValueOf(const std::uint8_t* bytes, std::uint32_t count) {
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            value = value << 8 | bytes[i];
        }
        return value;
    }

    // The count data bytes from m_pos on.
    void ReadBytes(std::uint8_t* out, std::uint32_t count) {
        const char* digit = m_text + m_pos;
        // Decoded without a test per digit; a table value above 0x0F marks a
        // character that is not a hex digit, and such a record is decoded
        // again digit by digit, which logs every such character in order.
        std::uint8_t marks = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t high = kNibbles.value[CodeOf(digit[2 * i])];
            const std::uint8_t low = kNibbles.value[CodeOf(digit[2 * i + 1])];
            marks |= static_cast<std::uint8_t>(high | low);
            out[i] = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
        }
        if (marks > 0x0F) {
            for (std::uint32_t i = 0; i < count; ++i, digit += 2) {
                const std::uint32_t high = Nibble(digit[0]);  // in this order, for the log
                out[i] = static_cast<std::uint8_t>(high << 4 | Nibble(digit[1]));
            }
        }
        m_pos += 2 * static_cast<std::size_t>(count);
    }

    ResultCode StoreData(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t field) {
        // 32-bit address arithmetic, as the target sees it.
        const std::uint32_t address = m_upper + field;
        // Only a type 02 record after a type 04 that moved Offset gets here;
        // such bytes have no place in the image.
        if (address < m_image.Offset) {
            m_log.Log(kLogError,
                      "%s::ParseHexFile - Data record at 0x%08X below memory start 0x%08X",
                      m_deliverable.className, static_cast<unsigned>(address),
                      static_cast<unsigned>(m_image.Offset));
            return m_deliverable.Code(Result::HexFileFormatError);
        }
        m_dataSeen = true;
        const std::uint64_t index = address - m_image.Offset;
        const std::uint64_t end = index + count;
        if (end > kMaxRecordEnd) {
            m_log.Log(kLogError, "%s::ParseHexFile - Data record at 0x%08X out of memory range",
                      m_deliverable.className, static_cast<unsigned>(address));
            return m_deliverable.Code(Result::HexFileFormatError);
        }
        if (!GrowTo(m_image.Data, end)) {
            return OutOfMemory(m_deliverable, m_log);
        }
        // Also an empty record extends the image.
        if (end > m_image.Length) {
            m_image.Length = static_cast<std::uint32_t>(end);
        }
        // A later record over the same addresses overwrites these bytes.
        if (count != 0) {
            std::memcpy(m_image.Data.data() + static_cast<std::size_t>(index), bytes, count);
        }
        return kSuccess;
    }

    ResultCode SetLinearAddress(std::uint32_t newUpper) {
        const std::uint32_t memoryStart =
            m_deliverable.strictLinearAddress ? newUpper : newUpper & ~kWindowMask;
        if (!m_dataSeen) {
            // Until the first data record the image may still move.
            m_image.Offset = memoryStart;
        } else if (memoryStart != m_image.Offset) {
            m_log.Log(kLogError,
                      "%s::ParseHexFile - New Extended Linear Address Record [04] out of memory "
                      "range",
                      m_deliverable.className);
            m_log.Log(kLogError,
                      "%s::ParseHexFile - Current Memory starts at: 0x%08X, new Address is: 0x%08X",
                      m_deliverable.className, static_cast<unsigned>(m_image.Offset),
                      static_cast<unsigned>(newUpper));
            return m_deliverable.Code(Result::HexFileFormatError);
        }
        m_upper = newUpper;
        return kSuccess;
    }

    // Anything after the checksum up to the line end, which Run counts.
    void SkipLine() {
        for (;;) {
            const char* at = m_text + m_pos;
            const char* const end = m_text + m_size;
            while (at != end && *at != '\r' && *at != '\n') {
                ++at;
            }
            m_pos = static_cast<std::size_t>(at - m_text);
            if (at != end || !Need(1)) {
                return;  // at the line end, the end of the text, or a read failure Run reports
            }
        }
    }

    FlashImage& m_image;
    TextSource& m_source;
    const char* m_text;
    std::size_t m_size;
    const Deliverable& m_deliverable;
    CFileLog& m_log;
    std::size_t m_pos = 0;
    std::uint32_t m_upper = 0;
    bool m_dataSeen = false;
    std::uint64_t m_line = 1;  // of the character at m_pos, for the log
    bool m_afterCarriageReturn = false;
};

// Length to a whole number of 32-bit words, and the deliverable's size limit.
ResultCode FinishImage(FlashImage& image, const Deliverable& deliverable, CFileLog& log) {
    log.Log(kLogProgress, "%s::ParseHexFile - Converted to resulting image size : %ld",
            deliverable.className, static_cast<long>(image.Length));
    std::uint32_t length = image.Length;
    if (length % 4 != 0) {
        const std::uint32_t padded = (length + 3) & ~std::uint32_t{3};
        log.Log(kLogError,
                "%s::ParseHexFile - Warning:  data not aligned to 32 bits, padded (length was "
                "%lX, now %lX)",
                deliverable.className, static_cast<unsigned long>(length),
                static_cast<unsigned long>(padded));
        length = padded;
    }
    // Tiny images can end beyond the buffer sized from the text; the padding
    // is erased flash like every byte no record wrote.
    if (!GrowTo(image.Data, length)) {
        return OutOfMemory(deliverable, log);
    }
    image.Length = length;
    if (deliverable.maxImageLength != 0 && image.Length > deliverable.maxImageLength) {
        log.Log(kLogError, "%s::ParseHexFile - Hexfile content to large: %ld",
                deliverable.className, static_cast<long>(image.Length));
        return deliverable.Code(Result::ImageTooLarge);
    }
    return kSuccess;
}

// The first buffer for the image of a text of size characters: twice the
// size of a small text, so that an image shorter than the vector table (the
// first 32 bytes) still has room for the vector checksum word, which the
// programmer stores beyond Length; never more than kFirstCapacity. The size
// of a file says little about its image (records after the end record are
// never read), so Data grows with the records instead.
std::uint64_t InitialCapacity(std::size_t size) {
    const std::uint64_t twice = 2 * static_cast<std::uint64_t>(size);
    return twice < kFirstCapacity ? twice : kFirstCapacity;
}

// A new erased buffer of capacity bytes, swapped in only when it exists, so
// that a failed allocation leaves the previous image whole.
bool ReplaceData(FlashImage& image, std::uint64_t capacity) {
    std::vector<std::uint8_t> data;
    if (!TryResize(data, capacity, kErasedByte)) {
        return false;
    }
    image.Data.swap(data);
    image.Length = 0;
    image.Offset = 0;
    image.Start = 0;
    image.MissingEndRecord = false;
    return true;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The file, opened and measured. fopen shares the file with other programs.
// (A mapping of the file would save reading it, but a program truncating
// the file while it is mapped would end this process with SIGBUS.)
ResultCode OpenFile(const char* fileName, std::unique_ptr<std::FILE, FileCloser>& file,
                    std::uint64_t& size, const Deliverable& deliverable, CFileLog& log) {
    if (fileName[0] != '\0') {
        file.reset(std::fopen(fileName, "rb"));
    }
    if (!file) {
        log.Log(kLogError, "%s::ParseHexFile - Can't open file %s", deliverable.className,
                fileName);
        return deliverable.Code(Result::HexFileOpenFailed);
    }
    long end = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        end = std::ftell(file.get());
    }
    if (end < 0 || end > kMaxFileSize || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        log.Log(kLogError, "%s::ParseHexFile - Illegal file size", deliverable.className);
        return deliverable.Code(Result::HexFileSizeFailed);
    }
    size = static_cast<std::uint64_t>(end);
    return kSuccess;
}

// A file that opens but cannot be read (a folder, a failing device, a file
// cut short while it is read) is as good as one that does not open.
ResultCode CantRead(const char* fileName, const Deliverable& deliverable, CFileLog& log) {
    log.Log(kLogError, "%s::ParseHexFile - Can't open file %s", deliverable.className, fileName);
    return deliverable.Code(Result::HexFileOpenFailed);
}

// The file's bytes as the image, read straight into a new erased buffer of
// twice their number, which replaces Data only once they are all there.
//
// The bytes go where data records at address would put them: the image
// starts where the loader lets memory start for address's upper half (the
// upper address itself, or the start of its 4 MiB window) and is erased up
// to address.
ResultCode LoadRawFile(FlashImage& image, std::FILE* file, std::uint64_t size, const char* fileName,
                       std::uint32_t address, const Deliverable& deliverable, CFileLog& log) {
    if (std::uint64_t{address} + size > kAddressSpaceEnd) {
        log.Log(kLogError,
                "%s::ParseHexFile - %u bytes at 0x%08X end beyond the 32-bit address space",
                deliverable.className, static_cast<unsigned>(size), static_cast<unsigned>(address));
        return deliverable.Code(Result::HexFileFormatError);
    }
    const std::uint32_t upper = address & 0xFFFF0000u;
    const std::uint32_t memoryStart =
        deliverable.strictLinearAddress ? upper : upper & ~kWindowMask;
    // An empty file is an empty image wherever it was meant to go.
    const std::uint64_t index = size != 0 ? address - memoryStart : 0;
    std::vector<std::uint8_t> data;
    if (!TryResize(data, index + 2 * size, kErasedByte)) {
        return OutOfMemory(deliverable, log);
    }
    if (size != 0 &&
        std::fread(data.data() + index, 1, static_cast<std::size_t>(size), file) != size) {
        return CantRead(fileName, deliverable, log);
    }
    image.Data.swap(data);
    image.Offset = memoryStart;
    image.Start = 0;
    image.MissingEndRecord = false;
    image.Length = static_cast<std::uint32_t>(index + size);
    log.Log(kLogProgress, "%s::ParseHexFile - Hex file %s loaded %u bytes", deliverable.className,
            fileName, static_cast<unsigned>(size));
    return FinishImage(image, deliverable, log);
}

ResultCode ParseFile(FlashImage& image, const char* fileName, bool hexConversion,
                     const Deliverable& deliverable, CFileLog& log) {
    log.Log(kLogProgress, "%s::ParseHexFile - Parsing hex file %s", deliverable.className,
            fileName);
    std::unique_ptr<std::FILE, FileCloser> file;
    std::uint64_t size = 0;
    if (const ResultCode result = OpenFile(fileName, file, size, deliverable, log);
        result != kSuccess) {
        return result;
    }
    if (!hexConversion) {
        return LoadRawFile(image, file.get(), size, fileName, 0, deliverable, log);
    }

    // The window, left uninitialised: the reads fill it. Its first piece is
    // read before the image is touched, so a file that cannot be read at all
    // leaves the previous image as it was.
    const std::size_t capacity =
        size < kReadPiece ? static_cast<std::size_t>(size) + 1 : kReadPiece;
    std::unique_ptr<char[]> window;
    try {
        window = std::make_unique_for_overwrite<char[]>(capacity);
    } catch (const std::bad_alloc&) {
        return OutOfMemory(deliverable, log);
    }
    TextSource source(file.get(), size, std::move(window), capacity);
    if (size != 0 && !source.Refill(0)) {
        return CantRead(fileName, deliverable, log);
    }
    log.Log(kLogProgress, "%s::ParseHexFile - Hex file %s loaded %u bytes", deliverable.className,
            fileName, static_cast<unsigned>(size));
    log.Log(kLogProgress, "%s::Converting file %s to binary format", deliverable.className,
            fileName);
    if (!ReplaceData(image, InitialCapacity(static_cast<std::size_t>(size)))) {
        return OutOfMemory(deliverable, log);
    }
    const ResultCode scanResult = RecordScanner(image, source, deliverable, log).Run();
    if (scanResult == deliverable.Code(Result::HexFileOpenFailed)) {
        return CantRead(fileName, deliverable, log);
    }
    if (scanResult != kSuccess) {
        return scanResult;
    }
    return FinishImage(image, deliverable, log);
}

}  // namespace

std::uint8_t Ascii2Hex(char character, const Deliverable& deliverable, CFileLog& log) {
    if (character >= '0' && character <= '9') {
        return static_cast<std::uint8_t>(character - '0');
    }
    if (character >= 'A' && character <= 'F') {
        return static_cast<std::uint8_t>(character - 'A' + 10);
    }
    if (character >= 'a' && character <= 'f') {
        return static_cast<std::uint8_t>(character - 'a' + 10);
    }
    log.Log(kLogError, "%s::Ascii2Hex - Wrong Hex-Nibble %c (%02X)", deliverable.className,
            static_cast<int>(CodeOf(character)), CodeOf(character));
    return 0;
}

ResultCode ParseHexFile(FlashImage& image, const char* fileName, bool hexConversion,
                        const Deliverable& deliverable, CFileLog& log) {
    try {
        return ParseFile(image, fileName != nullptr ? fileName : "", hexConversion, deliverable,
                         log);
    } catch (const std::bad_alloc&) {
        return OutOfMemory(deliverable, log);
    } catch (...) {
        // Nothing crosses the loader's boundary; NotSpecified is the catch-all.
        return deliverable.Code(Result::NotSpecified);
    }
}

ResultCode ParseBinaryFile(FlashImage& image, const char* fileName, std::uint32_t address,
                           const Deliverable& deliverable, CFileLog& log) {
    try {
        const char* name = fileName != nullptr ? fileName : "";
        log.Log(kLogProgress, "%s::ParseHexFile - Loading binary file %s at 0x%08X",
                deliverable.className, name, static_cast<unsigned>(address));
        std::unique_ptr<std::FILE, FileCloser> file;
        std::uint64_t size = 0;
        if (const ResultCode result = OpenFile(name, file, size, deliverable, log);
            result != kSuccess) {
            return result;
        }
        return LoadRawFile(image, file.get(), size, name, address, deliverable, log);
    } catch (const std::bad_alloc&) {
        return OutOfMemory(deliverable, log);
    } catch (...) {
        return deliverable.Code(Result::NotSpecified);
    }
}

ResultCode ConvertHexText(FlashImage& image, const char* text, std::size_t size,
                          const Deliverable& deliverable, CFileLog& log) {
    try {
        if (text == nullptr) {
            size = 0;
        }
        if (!ReplaceData(image, InitialCapacity(size))) {
            return OutOfMemory(deliverable, log);
        }
        TextSource source(text, size);
        const ResultCode scanResult = RecordScanner(image, source, deliverable, log).Run();
        if (scanResult != kSuccess) {
            return scanResult;
        }
        return FinishImage(image, deliverable, log);
    } catch (const std::bad_alloc&) {
        return OutOfMemory(deliverable, log);
    } catch (...) {
        return deliverable.Code(Result::NotSpecified);
    }
}

std::string FormatImagePlacement(const FlashImage& image) {
    char text[64];
    std::snprintf(text, sizeof text, "Offset: 0x%08X Start: 0x%08X Len: 0x%08X",
                  static_cast<unsigned>(image.Offset), static_cast<unsigned>(image.Start),
                  static_cast<unsigned>(image.Length));
    return text;
}
