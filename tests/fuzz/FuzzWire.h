#pragma once

// The image files of a fuzz target: written once per process into a fresh
// folder below /tmp, and picked for each input by its setup byte.

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzedTarget.h"

namespace fuzzwire {

inline std::vector<std::string>& ImageFiles() {
    static std::vector<std::string> files;
    return files;
}

// A new folder /tmp/isp-fuzz-<family>-XXXXXX for the target's images.
inline std::string MakeImageFolder(const std::string& family) {
    std::string folder = "/tmp/isp-fuzz-" + family + "-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        Fail("no temporary folder", 0);
    }
    return folder;
}

// Writes hexText as the next image file of folder.
inline void AddImageFile(const std::string& folder, const std::string& hexText) {
    const std::string name = folder + "/image" + std::to_string(ImageFiles().size()) + ".hex";
    std::ofstream(name, std::ios::binary) << hexText;
    ImageFiles().push_back(name);
}

// The image the low two bits of setup pick.
inline const std::string& PickedImage(std::uint8_t setup) {
    return ImageFiles()[(setup & 3) % ImageFiles().size()];
}

}  // namespace fuzzwire
