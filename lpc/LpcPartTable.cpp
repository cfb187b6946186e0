#include "lpc/LpcPartTable.h"

namespace {

constexpr std::uint32_t k4K = 4096;
constexpr std::uint32_t k8K = 8192;
constexpr std::uint32_t k32K = 32768;
constexpr std::uint32_t k64K = 65536;

// A: 15 x 8 kB.
constexpr std::uint32_t kLayoutA[15] = {k8K, k8K, k8K, k8K, k8K, k8K, k8K, k8K,
                                        k8K, k8K, k8K, k8K, k8K, k8K, k8K};
// B: 8 x 4 kB.
constexpr std::uint32_t kLayoutB[8] = {k4K, k4K, k4K, k4K, k4K, k4K, k4K, k4K};
// C: 8 x 8 kB.
constexpr std::uint32_t kLayoutC[8] = {k8K, k8K, k8K, k8K, k8K, k8K, k8K, k8K};
// D: 8 x 8 kB, 2 x 64 kB, 7 x 8 kB.
constexpr std::uint32_t kLayoutD[17] = {k8K,  k8K, k8K, k8K, k8K, k8K, k8K, k8K, k64K,
                                        k64K, k8K, k8K, k8K, k8K, k8K, k8K, k8K};
// E: 8 x 4 kB, 14 x 32 kB, 6 x 4 kB.
constexpr std::uint32_t kLayoutE[28] = {k4K,  k4K,  k4K,  k4K,  k4K,  k4K,  k4K,  k4K,  k32K, k32K,
                                        k32K, k32K, k32K, k32K, k32K, k32K, k32K, k32K, k32K, k32K,
                                        k32K, k32K, k4K,  k4K,  k4K,  k4K,  k4K,  k4K};

#define LAYOUT(name) name, static_cast<std::uint32_t>(sizeof(name) / sizeof(name[0]))

}  // namespace

// Rows as the parts are: the uneven ones (LPC2138/2148 with 27 sectors,
// LPC2367 with 15, the flashless LPC2210/2460/2470) are deliberate.
const std::array<LpcPartInfo, kLpcPartRows> LpcPartTable = {{
    {0x00000000u, 0, 0, 0, 0, 0, nullptr, 0},
    {0x0004FF11u, 2103, 32, 8, 8, 4096, LAYOUT(kLayoutB)},
    {0xFFF0FF12u, 2104, 128, 16, 15, 8192, LAYOUT(kLayoutA)},
    {0xFFF0FF22u, 2105, 128, 32, 15, 8192, LAYOUT(kLayoutA)},
    {0xFFF0FF32u, 2106, 128, 64, 15, 8192, LAYOUT(kLayoutA)},
    {0x0201FF01u, 2109, 64, 8, 8, 4096, LAYOUT(kLayoutC)},
    {0x0101FF12u, 2114, 128, 16, 15, 8192, LAYOUT(kLayoutA)},
    {0x0201FF12u, 2119, 128, 16, 15, 8192, LAYOUT(kLayoutA)},
    {0x0101FF13u, 2124, 256, 16, 17, 8192, LAYOUT(kLayoutD)},
    {0x0201FF13u, 2129, 256, 16, 17, 8192, LAYOUT(kLayoutD)},
    {0x0002FF01u, 2131, 32, 8, 8, 4096, LAYOUT(kLayoutE)},
    {0x0002FF11u, 2132, 64, 16, 9, 4096, LAYOUT(kLayoutE)},
    {0x0002FF12u, 2134, 128, 16, 11, 4096, LAYOUT(kLayoutE)},
    {0x0002FF23u, 2136, 256, 32, 15, 4096, LAYOUT(kLayoutE)},
    {0x0002FF25u, 2138, 512, 32, 27, 4096, LAYOUT(kLayoutE)},
    {0x0402FF01u, 2141, 32, 8, 8, 4096, LAYOUT(kLayoutE)},
    {0x0402FF11u, 2142, 64, 16, 9, 4096, LAYOUT(kLayoutE)},
    {0x0402FF12u, 2144, 128, 16, 11, 4096, LAYOUT(kLayoutE)},
    {0x0402FF23u, 2146, 256, 40, 15, 4096, LAYOUT(kLayoutE)},
    {0x0402FF25u, 2148, 512, 40, 27, 4096, LAYOUT(kLayoutE)},
    {0x0301FF13u, 2194, 256, 16, 17, 8192, LAYOUT(kLayoutD)},
    {0x0301FF12u, 2210, 0, 16, 0, 8192, LAYOUT(kLayoutA)},
    {0x0401FF12u, 2212, 128, 16, 15, 8192, LAYOUT(kLayoutA)},
    {0x0601FF13u, 2214, 256, 16, 17, 8192, LAYOUT(kLayoutD)},
    {0x0401FF13u, 2292, 256, 16, 17, 8192, LAYOUT(kLayoutD)},
    {0x0501FF13u, 2294, 256, 16, 17, 8192, LAYOUT(kLayoutD)},
    {0x00000000u, 2361, 128, 34, 11, 4096, LAYOUT(kLayoutE)},
    {0x00000000u, 2362, 128, 34, 11, 4096, LAYOUT(kLayoutE)},
    {0x1600F902u, 2364, 128, 34, 11, 4096, LAYOUT(kLayoutE)},
    {0x1600E823u, 2365, 256, 58, 15, 4096, LAYOUT(kLayoutE)},
    {0x1600F923u, 2366, 256, 58, 15, 4096, LAYOUT(kLayoutE)},
    {0x1600E825u, 2367, 512, 58, 15, 4096, LAYOUT(kLayoutE)},
    {0x1600F925u, 2368, 512, 58, 28, 4096, LAYOUT(kLayoutE)},
    {0x1700E825u, 2377, 512, 58, 28, 4096, LAYOUT(kLayoutE)},
    {0x1700FD25u, 2378, 512, 58, 28, 4096, LAYOUT(kLayoutE)},
    {0x1800F935u, 2387, 512, 98, 28, 4096, LAYOUT(kLayoutE)},
    {0x1800FF35u, 2388, 512, 98, 28, 4096, LAYOUT(kLayoutE)},
    {0x1500FF35u, 2458, 512, 98, 28, 4096, LAYOUT(kLayoutE)},
    {0x1600FF30u, 2460, 0, 98, 0, 4096, LAYOUT(kLayoutE)},
    {0x1600FF35u, 2468, 512, 98, 28, 4096, LAYOUT(kLayoutE)},
    {0x1701FF30u, 2470, 0, 98, 0, 4096, LAYOUT(kLayoutE)},
    {0x1701FF35u, 2478, 512, 98, 28, 4096, LAYOUT(kLayoutE)},
}};

#undef LAYOUT

std::uint32_t LpcBytesCovered(const LpcPartInfo& part) {
    std::uint32_t total = 0;
    for (std::uint32_t k = 0; k < part.SectorCount && k < part.SectorEntries; ++k) {
        total += part.SectorSizes[k];
    }
    return total;
}

std::int32_t LpcFindPartRow(std::uint32_t partId) {
    if (partId == 0) {
        return 0;
    }
    for (std::int32_t row = static_cast<std::int32_t>(kLpcPartRows) - 1; row >= 1; --row) {
        if (LpcPartTable[static_cast<std::size_t>(row)].PartId == partId) {
            return row;
        }
    }
    return 0;
}

LpcLayout LpcLayoutA() {
    return {kLayoutA, 15};
}
LpcLayout LpcLayoutB() {
    return {kLayoutB, 8};
}
LpcLayout LpcLayoutC() {
    return {kLayoutC, 8};
}
LpcLayout LpcLayoutD() {
    return {kLayoutD, 17};
}
LpcLayout LpcLayoutE() {
    return {kLayoutE, 28};
}
