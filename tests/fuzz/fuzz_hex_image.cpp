// The Intel HEX loader on arbitrary bytes, with the address rules of both
// deliverables. Besides what the sanitizers see, a successful conversion
// must leave an image the programmers can use as it is.

#include <cstddef>
#include <cstdint>

#include "FuzzedTarget.h"
#include "support/Deliverable.h"
#include "support/HexImage.h"

namespace {

void Convert(const char* text, std::size_t size, const Deliverable& deliverable, CFileLog& log) {
    FlashImage image;
    const ResultCode result = ConvertHexText(image, text, size, deliverable, log);
    switch (result) {
        case 0:
            break;
        case KestovaCode(Result::NotSpecified):
        case KestovaCode(Result::HexFileSizeFailed):
        case KestovaCode(Result::HexFileFormatError):
            return;
        case MarivelCode(Result::ImageTooLarge):
            if (deliverable.maxImageLength == 0) {
                fuzzwire::Fail("529 without a length limit", result);
            }
            return;
        default:
            fuzzwire::Fail("result code outside the loader's set", result);
    }
    if (image.Length % 4 != 0) {
        fuzzwire::Fail("length not a multiple of 4", static_cast<long>(image.Length));
    }
    if (deliverable.maxImageLength != 0 && image.Length > deliverable.maxImageLength) {
        fuzzwire::Fail("length beyond the deliverable's limit", static_cast<long>(image.Length));
    }
    // Every byte the programmers may ask for is readable, bounded or not.
    volatile std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < image.Length && i < image.Data.size(); ++i) {
        sum = sum + image.ByteAt(i);
    }
    (void)FormatImagePlacement(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CFileLog kestovaLog("LPC", fuzzwire::NoSettings());
    static CFileLog marivelLog("ATM", fuzzwire::NoSettings());
    const auto* text = reinterpret_cast<const char*>(data);
    Convert(text, size, kKestova, kestovaLog);
    Convert(text, size, kMarivel, marivelLog);
    return 0;
}
