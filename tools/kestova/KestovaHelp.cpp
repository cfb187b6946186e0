#include "tools/kestova/KestovaHelp.h"

namespace {

const char* const kCommon =
    "    --port PORT, -p PORT\n"
    "        The serial port: a device path (/dev/ttyUSB0) or a name in /dev (ttyUSB0).\n"
    "        The port is opened for exclusive use, raw 8N1, DTR and RTS off.\n"
    "    --baud N, -b N\n"
    "        Baud rate, a standard termios rate (default 115200).\n"
    "    --osc KHZ\n"
    "        The target's crystal frequency in kHz, 5000 to 100000 (default 12000); a\n"
    "        14.7456 MHz crystal is --osc 14746.\n";

const char* const kGlobal =
    "    --trace\n"
    "        Show the run's log (errors, progress and the command exchange) on stderr,\n"
    "        whatever the log settings say; the settings are not changed.\n"
    "    --help, -h\n"
    "        Show this page.\n";

const char* const kExit =
    "EXIT STATUS\n"
    "    0    success\n"
    "    1    a port or target operation failed\n"
    "    2    usage error, or the HEX file cannot be loaded\n"
    "    130  interrupted by Ctrl-C (the run is cancelled and the port closed)\n"
    "\n"
    "    Every failure is printed as \"kestova: error N: TEXT\" with the step, followed by\n"
    "    what to check, or by \"the serial port went away (PORT)\" when the port vanished\n"
    "    during the run (an adapter unplugged); the run then ends at once.\n";

const char* const kJson =
    "    --json\n"
    "        Print one JSON object on stdout: result (0, the code of the first failing\n"
    "        step, or 130 when Ctrl-C interrupted the run), text, step (the failing or\n"
    "        interrupted method), stepResult (the code the object answered that step),\n"
    "        device (the object's text), part, flashKiB, ramKiB and bootCode (read from\n"
    "        the identification; null when not known), bootloader, bytes (image length),\n"
    "        seconds. With several ports: the same per port in the array \"ports\" (each\n"
    "        with its \"port\"), and a top-level result that is 0 only when every port\n"
    "        succeeded. A usage error prints {\"result\": 2, \"text\": MESSAGE}.\n";

std::string Page(const std::string& body) {
    return body + "\n" + kExit;
}

}  // namespace

namespace kestova {

std::map<std::string, std::string> HelpPages() {
    std::map<std::string, std::string> pages;
    pages[""] = Page(
        "NAME\n"
        "    kestova - program NXP LPC2xxx microcontrollers through their UART ISP boot loader\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova program FILE --port PORT [--port PORT ...] [--baud N] [--osc KHZ]\n"
        "                         [--erase] [--progress auto|bar|plain|none] [--json]\n"
        "    kestova info --port PORT [--baud N] [--osc KHZ] [--json]\n"
        "    kestova erase --port PORT [--baud N] [--osc KHZ] [--json]\n"
        "    kestova image FILE [--bin OUT]\n"
        "    kestova ports [--json]\n"
        "    kestova parts [--json]\n"
        "    kestova --version | --help | COMMAND --help\n"
        "\n"
        "DESCRIPTION\n"
        "    kestova drives the RIDEzer programmer object of libkestova: it loads an Intel\n"
        "    HEX file, opens the serial port, synchronises with the boot loader (also out of\n"
        "    a running application that understands the hand-over), identifies the part,\n"
        "    and erases and programs its flash sector by sector.\n"
        "\n"
        "COMMANDS\n"
        "    program   write FILE into the flash of the target on every --port\n"
        "    info      show the boot code version and the part\n"
        "    erase     erase the whole flash of the part\n"
        "    image     show where FILE lies and optionally write it as raw bytes\n"
        "    ports     list the serial ports of this machine\n"
        "    parts     list the LPC2xxx parts kestova knows\n"
        "\n"
        "OPTIONS\n"
        "    --version\n"
        "        Print the version of libkestova (its GetVersion text).\n" +
        std::string(kGlobal));
    pages["program"] = Page(
        "NAME\n"
        "    kestova program - write an Intel HEX file into LPC2xxx flash\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova program FILE --port PORT [--port PORT ...] [--baud N] [--osc KHZ]\n"
        "                         [--erase] [--progress auto|bar|plain|none] [--json] [--trace]\n"
        "\n"
        "DESCRIPTION\n"
        "    Loads FILE, opens the port, sets the crystal frequency, synchronises, reads the\n"
        "    boot code version and the part, optionally erases the whole flash, programs,\n"
        "    and closes the port. The programmer writes the vector checksum into the word at\n"
        "    0x14 of the image, as the boot loader requires for a valid user program.\n"
        "    An image at 0x40000000 or above is loaded into the target's RAM instead, from\n"
        "    0x40000200 on (its first 512 bytes, the boot loader's RAM, are not sent); it is\n"
        "    lost at reset.\n"
        "    Several --port options program the targets in parallel, one line of progress\n"
        "    each, and end with a summary. Ctrl-C cancels programming at its next step and\n"
        "    closes the port (a second Ctrl-C ends at once).\n"
        "\n"
        "OPTIONS\n" +
        std::string(kCommon) +
        "    --erase\n"
        "        Erase the whole flash before programming (otherwise each sector written is\n"
        "        erased on its own).\n"
        "    --progress auto|bar|plain|none\n"
        "        A bar with percentage, bytes, rate and remaining time (on stderr), plain\n"
        "        percentage lines, or nothing. auto (default): the bar when stderr is a\n"
        "        terminal, plain lines otherwise.\n" +
        kJson + kGlobal);
    pages["info"] = Page(
        "NAME\n"
        "    kestova info - show the boot code version and the part of an LPC2xxx target\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova info --port PORT [--baud N] [--osc KHZ] [--json] [--trace]\n"
        "\n"
        "OPTIONS\n" +
        std::string(kCommon) + kJson + kGlobal);
    pages["erase"] = Page(
        "NAME\n"
        "    kestova erase - erase the whole flash of an LPC2xxx target\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova erase --port PORT [--baud N] [--osc KHZ] [--json] [--trace]\n"
        "\n"
        "OPTIONS\n" +
        std::string(kCommon) + kJson + kGlobal);
    pages["image"] = Page(
        "NAME\n"
        "    kestova image - load an Intel HEX file as the programmer does\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova image FILE [--bin OUT] [--trace]\n"
        "\n"
        "DESCRIPTION\n"
        "    Prints the loader's result (\"Offset: ... Start: ... Len: ...\"). The image is\n"
        "    the loaded file as it stands, before programming patches its vector checksum.\n"
        "    A file without data records is refused (exit 2), as program refuses it.\n"
        "\n"
        "OPTIONS\n"
        "    --bin OUT\n"
        "        Also write the image's Len bytes to OUT (0xFF where the file wrote nothing).\n"
        "        A file OUT (or the file a link OUT leads to) is replaced only when the\n"
        "        whole image was written; a device, a FIFO with a reader, or - (standard\n"
        "        output, then the text goes to stderr) is written as it is.\n" +
        std::string(kGlobal));
    pages["ports"] = Page(
        "NAME\n"
        "    kestova ports - list the serial ports of this machine\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova ports [--json]\n"
        "\n"
        "DESCRIPTION\n"
        "    One line per port: its path, driver, and for USB adapters the vendor and\n"
        "    product id, manufacturer, product text and serial number, and the adapter's\n"
        "    latency timer where the driver shows one (received bytes may wait that long).\n"
        "\n"
        "OPTIONS\n"
        "    --json\n"
        "        Print one JSON object with the array \"ports\" (latency_timer_ms where\n"
        "        known).\n");
    pages["parts"] = Page(
        "NAME\n"
        "    kestova parts - list the LPC2xxx parts kestova knows\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova parts [--json]\n"
        "\n"
        "DESCRIPTION\n"
        "    One line per part that the identification recognises: its LPC number, the\n"
        "    part id its boot loader answers, its flash and RAM in kB and the number of\n"
        "    flash sectors that ISP programs. A part that answers another id fails with\n"
        "    error 525.\n"
        "\n"
        "OPTIONS\n"
        "    --json\n"
        "        Print one JSON object with the array \"parts\" (part, id, flashKiB,\n"
        "        ramKiB, sectors).\n");
    return pages;
}

}  // namespace kestova
