// A COM port that carries no modem lines refuses DTR and RTS with an error
// that says so, never silently, and stays open and usable. Under Wine a COM
// port that is a pty of a target simulator is such a port.
//   win-control-lines COMn
// Succeeds (0) when every switch of either line was refused as a port
// without modem lines and the port was not taken for lost.

#include <cstdio>
#include <memory>
#include <string>

#include "support/ControlLines.h"
#include "support/SerialDevice.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: win-control-lines COMn\n");
        return 2;
    }
    const std::unique_ptr<SerialDevice> device = MakeSystemSerialDevice();
    if (const long error = device->Open(argv[1]); error != 0) {
        std::printf("%s does not open: error %ld\n", argv[1], error);
        return 1;
    }
    int failures = 0;
    for (const ControlLine line : {ControlLine::Dtr, ControlLine::Rts}) {
        for (const bool on : {true, false}) {
            const long error = device->SetControlLine(line, on);
            std::printf("%s %s: error %ld\n", ControlLineName(line), on ? "on" : "off", error);
            if (error == 0) {
                std::printf("  switched without an error on a port without modem lines\n");
                ++failures;
            } else if (!NoControlLinesError(error)) {
                std::printf("  not told as a port without modem lines\n");
                ++failures;
            }
        }
    }
    if (device->Lost()) {
        std::printf("the port was taken for lost (error %ld)\n", device->LostError());
        ++failures;
    }
    device->Close();
    return failures == 0 ? 0 : 1;
}
