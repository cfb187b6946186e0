// hexload: the HEX loader of both programmers on its own, for the loader
// benchmark. Loads FILE with the Kestova address rules, as `kestova image`
// does, and writes the image's bytes to OUT, as `objcopy -O binary` does, so
// that both are timed doing the same job. The log stays closed: a loader
// benchmark is not to measure log writing.
//
//   hexload FILE OUT       prints {"bytes":N,"parseSeconds":S,"writeSeconds":S}

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/Deliverable.h"
#include "support/FileLog.h"
#include "support/HexImage.h"

namespace {

double Seconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hexload FILE OUT\n");
        return 2;
    }
    CFileLog log("LPC");
    FlashImage image;
    const double began = Seconds();
    const ResultCode result = ParseHexFile(image, argv[1], true, kKestova, log);
    const double parsed = Seconds();
    if (result != 0) {
        std::fprintf(stderr, "hexload: %s: load failed with %ld\n", argv[1],
                     static_cast<long>(result));
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(image.Data.data(), 1, image.Length, out) != image.Length ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "hexload: cannot write %s\n", argv[2]);
        return 1;
    }
    const double written = Seconds();
    std::printf("{\"bytes\":%u,\"parseSeconds\":%.6f,\"writeSeconds\":%.6f}\n",
                static_cast<unsigned>(image.Length), parsed - began, written - parsed);
    return 0;
}
