// The LPC operations SyncTarget, ReadBootloaderVersion, ReadDeviceId and
// ProgramDevice against a target that answers with bytes from the fuzz
// input (see FuzzedTarget.h). The first input byte picks the image, the part
// and the target's mode; the object must come back from every operation
// with a code of its set, whatever it was told.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzWire.h"
#include "FuzzedTarget.h"
#include "lpc/CRIDEzer.h"
#include "sim/lpc/LpcIspModel.h"
#include "tests/unit/support/HexRecords.h"

namespace {

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * seed + (i >> 7)) % 251);
    }
    return bytes;
}

// Images written once per process: small (sector 0 only), two sectors with
// a blank stretch, and a RAM image.
void WriteImages() {
    const std::string folder = fuzzwire::MakeImageFolder("lpc");
    std::vector<std::uint8_t> twoSectors = Pattern(4096 + 700, 7);
    std::fill(twoSectors.begin() + 1000, twoSectors.begin() + 3000, 0xFF);
    const std::pair<std::vector<std::uint8_t>, std::uint32_t> images[] = {
        {Pattern(300, 3), 0},
        {twoSectors, 0},
        {Pattern(1200, 5), 0x40000000},
    };
    for (const auto& [bytes, address] : images) {
        fuzzwire::AddImageFile(folder, hexrecords::ImageText(bytes, address, "\n", true));
    }
}

// What a reply without a status number gives: status 255 on the status base.
constexpr ResultCode kNoStatus = KestovaCode(Result::IspCmdSuccess) + 255;

bool InLpcSet(std::int32_t code) {
    return code == 0 ||
           (code >= KestovaCode(Result::SetTimeoutFailed) &&
            code <= KestovaCode(Result::BlockChecksumFailed)) ||
           (code >= KestovaCode(Result::IspCmdSuccess) && code <= kNoStatus);
}

void Check(const char* operation, std::int32_t code) {
    if (!InLpcSet(code)) {
        fuzzwire::Fail(operation, code);
    }
}

LpcModelPart PartFor(unsigned choice) {
    switch (choice % 3) {
        case 0:
            return LpcModelPart::Lpc2148();
        case 1:
            return LpcModelPart::Lpc2104();
        default:
            return LpcModelPart::Lpc2210();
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

    VirtualClock clock;
    VirtualWire wire(clock);
    CFileLog log("LPC", fuzzwire::NoSettings());
    LpcIspModel model([&wire](const std::string& bytes) { wire.Emit(bytes); }, PartFor(setup >> 2));
    model.SetApplicationMode((setup & 0x20) != 0);
    fuzzwire::FuzzedTarget target(wire, input, model);
    CRIDEzer rid(log, wire, clock);

    std::int32_t res = -1;
    rid.ispInit(&res);
    OutText text;
    rid.ispParseHexFile(fuzzwire::PickedImage(setup), &text, &res);
    rid.ispOpenPort("fuzz", 115200, &res);
    rid.ispSetOscFrequency(12000, &res);

    Check("SyncTarget", rid.SyncTarget());
    OutText version;
    Check("ReadBootloaderVersion", rid.ReadBootloaderVersion(version));
    OutText device;
    Check("ReadDeviceId", rid.ReadDeviceId(device));
    if ((setup & 0x40) != 0) {
        Check("EraseDevice", rid.EraseDevice());
    }
    Check("ProgramDevice", rid.ProgramDevice());
    if ((setup & 0x80) != 0) {
        Check("ProgramDevice again", rid.ProgramDevice());
    }
    rid.ispDeinit(&res);
    return 0;
}
