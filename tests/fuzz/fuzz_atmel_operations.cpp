// The Atmel operations ReadSpecialByte, BlankCheckDevice and ProgramDevice
// (with the read-back of VerifyBlock, also called on its own) against a
// target that answers with bytes from the fuzz input (see FuzzedTarget.h).
// ReadSpecialByte gets a buffer of exactly the room it is told, so a byte
// written past it is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FuzzWire.h"
#include "FuzzedTarget.h"
#include "atmel/CDIZOvod.h"
#include "sim/atmel/AtmelBootLoader.h"
#include "tests/unit/support/HexRecords.h"

namespace {

// One block, a short last block, and several blocks.
void WriteImages() {
    const std::string folder = fuzzwire::MakeImageFolder("atmel");
    for (const std::size_t size : {std::size_t{64}, std::size_t{200}, std::size_t{520}}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0x7F);
        }
        fuzzwire::AddImageFile(folder, hexrecords::ImageText(bytes));
    }
}

void Check(const char* operation, ResultCode code, std::initializer_list<ResultCode> allowed) {
    if (std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
        fuzzwire::Fail(operation, code);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteImages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto setup = input.ConsumeIntegral<std::uint8_t>();
    const auto room = input.ConsumeIntegral<std::uint8_t>();
    const auto verifyStart = input.ConsumeIntegral<std::uint16_t>();
    // VerifyBlock takes a block's length: 0 to 128.
    const auto verifyCount = input.ConsumeIntegralInRange<std::uint8_t>(0, 128);

    VirtualClock clock;
    VirtualWire wire(clock);
    CFileLog log("ATM", fuzzwire::NoSettings());
    AtmelBootLoader model(
        [&wire](const std::string& bytes, std::uint32_t delayMs) { wire.Emit(bytes, delayMs); });
    fuzzwire::FuzzedTarget target(wire, input, model);
    CDIZOvod dizovod(log, wire, clock);

    std::int32_t res = -1;
    dizovod.ispInit(&res);
    OutText placement;
    dizovod.ispParseHexFile(fuzzwire::PickedImage(setup), &placement, &res);
    dizovod.ispOpenPort("fuzz", 115200, &res);

    Check("SyncTarget", dizovod.SyncTarget(), {0, MarivelCode(Result::SyncFailed)});

    // Exactly the room the caller names, on the heap, so that ASan sees a
    // byte beyond it.
    const int kinds[] = {0, 2, 4, (setup >> 2) & 7};
    const std::uint8_t limit = room % 12;
    auto bytes = std::make_unique<std::uint8_t[]>(limit == 0 ? 1 : limit);
    std::uint8_t count = limit;
    const int kind = kinds[(setup >> 2) & 3];
    const ResultCode special =
        dizovod.ReadSpecialByte(kind, limit == 0 ? nullptr : bytes.get(), count);
    Check("ReadSpecialByte", special,
          {0, MarivelCode(Result::NotSupported), MarivelCode(Result::SecurityBitSet),
           MarivelCode(Result::ReadSpecialByteFailed)});
    if (count > limit) {
        fuzzwire::Fail("ReadSpecialByte decoded more bytes than there was room for", count);
    }
    OutText version;
    Check("ReadBootloaderVersion", dizovod.ReadBootloaderVersion(version),
          {0, MarivelCode(Result::SecurityBitSet), MarivelCode(Result::ReadSpecialByteFailed)});
    if ((setup & 0x20) != 0) {
        Check("EraseDevice", dizovod.EraseDevice(), {0, MarivelCode(Result::EraseFailed)});
    }
    OutText blank;
    Check("BlankCheckDevice", dizovod.BlankCheckDevice(blank),
          {0, MarivelCode(Result::BlankCheckFailed)});
    Check("ProgramDevice", dizovod.ProgramDevice(),
          {0, MarivelCode(Result::Canceled), MarivelCode(Result::SecurityBitSet),
           MarivelCode(Result::ProgramFailed), MarivelCode(Result::VerifyFailed)});
    Check("VerifyBlock", dizovod.VerifyBlock(verifyStart, verifyCount),
          {0, MarivelCode(Result::SecurityBitSet), MarivelCode(Result::ProgramFailed),
           MarivelCode(Result::VerifyFailed)});
    dizovod.ispDeinit(&res);
    return 0;
}
