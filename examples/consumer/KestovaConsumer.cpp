// The smallest host of the Kestova object: its version and an error text.
#include <kestova/Kestova.h>

#include <cstdio>

int main() {
    CRIDEzer object;
    std::int32_t result = 0;
    object.ispInit(&result);
    OutText version;
    object.GetVersion(&version);
    OutText text;
    object.GetErrorText(519, &text);
    std::printf("Kestova %s; 519: %s\n", version.value_or("").c_str(), text.value_or("").c_str());
    object.ispDeinit(&result);
    return 0;
}
