// The smallest host of the Marivel object: its version, an error text and a
// HEX file loaded into the image, all through the method layer.
#include <marivel/Marivel.h>

#include <cstdio>

int main(int argc, char** argv) {
    CDIZOvod object;
    std::int32_t result = 0;
    object.ispInit(&result);

    OutText version;
    object.GetVersion(&version);
    OutText text;
    object.GetErrorText(519, &text);
    std::printf("Marivel %s; 519: %s\n", version.value_or("").c_str(), text.value_or("").c_str());

    if (argc > 1) {
        OutText placement;
        object.ispParseHexFile(argv[1], &placement, &result);
        std::printf("%s: %d %s\n", argv[1], result, placement.value_or("").c_str());
    }
    object.ispDeinit(&result);
    return result == 0 ? 0 : 1;
}
