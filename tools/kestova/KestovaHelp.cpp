/*
 * Builds the text of the help pages from string fragments, so that an option shared by several
 * commands is worded once. A page is a body made of its own NAME, SYNOPSIS and DESCRIPTION text,
 * with the shared option fragments appended under its OPTIONS heading. Page closes a body with the
 * exit status section, and DevicePage puts the environment section in between. HelpPages assembles
 * the lot into a map keyed by command. The texts are literals: the numbers, error codes and JSON
 * keys in them are not taken from the code that uses them, so a change there has to be repeated
 * here by hand.
 */
#include "tools/kestova/KestovaHelp.h"

namespace {

const char* const kCommon =
    "    --port PORT, -p PORT\n"
    "        The serial port: a device path (/dev/ttyUSB0) or a name in /dev (ttyUSB0).\n"
    "        The port is opened for exclusive use, raw 8N1, DTR and RTS off. Without\n"
    "        --port, the port named by KESTOVA_PORT.\n"
    "    --baud N, -b N\n"
    "        Baud rate, a standard termios rate (default KESTOVA_BAUD, or 115200).\n"
    "    --osc KHZ\n"
    "        The target's crystal frequency in kHz, 5000 to 100000 (default KESTOVA_OSC,\n"
    "        or 12000); a 14.7456 MHz crystal is --osc 14746.\n";

// FILE and --address of the commands that load a file.
const char* const kFile =
    "    FILE\n"
    "        The image: an Intel HEX file, or raw bytes when the name ends in .bin (as\n"
    "        objcopy -O binary writes them).\n"
    "    --address A\n"
    "        Where the bytes of a .bin FILE start, decimal or hexadecimal with 0x\n"
    "        (default 0): 0x40000000 or above makes a RAM image, as a HEX file there\n"
    "        would. A HEX file carries its own addresses: --address with one is a\n"
    "        usage error.\n";

// The board control options of every device command.
const char* const kBoard =
    "    --reset MODE\n"
    "        Reset the board into ISP through the port's DTR and RTS before synchronising:\n"
    "        MODE is a wiring, lpc (DTR = nRESET, RTS = P0.14) or 8051, with modifiers\n"
    "        after commas: invert-reset, invert-boot, swap, reset-ms=N, boot-ms=N (for\n"
    "        example lpc,invert-reset). See \"Connecting a board\" in the README. A port\n"
    "        without modem lines (a pseudo-terminal) fails with error 519 and says so.\n"
    "    --isp-sequence TEXT\n"
    "        The line steps that enter ISP instead of those of --reset, for example\n"
    "        'rts on, dtr on, wait 50 ms, dtr off, wait 100 ms, rts off' (steps\n"
    "        dtr on|off, rts on|off, wait N ms).\n"
    "    --run\n"
    "        After a run that succeeded, reset the board with P0.14 released through the\n"
    "        lines of the --reset wiring (lpc without --reset): the boot code starts the\n"
    "        programmed application.\n"
    "    --run-sequence TEXT\n"
    "        The line steps played after a run that succeeded (implies --run).\n"
    "    --wait SECONDS\n"
    "        Keep trying to synchronise (with --reset, resetting the board before every\n"
    "        attempt) until a target answers or SECONDS have passed, for boards plugged\n"
    "        in one after another; a port that is not there yet (a board with its own\n"
    "        USB serial chip) is waited for too. \"waiting for a target on PORT\" shows\n"
    "        on stderr, with a spinner on a terminal. Ctrl-C stops at once. In a run on\n"
    "        several ports, a port whose target never answers fails on its own.\n";

// Closes the OPTIONS section of the pages that append it: the program's own page, the device
// commands and image. The ports and parts pages spell out their options themselves. Since it comes
// last in a body, its final newline is what lets Page put exactly one blank line before the next
// section.
const char* const kGlobal =
    "    --trace, -v, --verbose\n"
    "        Show the run's log (errors, progress and the command exchange) on stderr,\n"
    "        whatever the log settings say; the settings are not changed.\n"
    "    -q, --quiet\n"
    "        No progress, no wait notice and no line for a port that succeeded: only\n"
    "        errors and warnings (on stderr), and with --json the JSON object.\n"
    "    --help, -h\n"
    "        Show this page.\n";

// A section of its own, heading included, unlike the option fragments, so it must be placed after
// a complete body and not inside OPTIONS. DevicePage is its one user. The fallbacks that apply
// when a variable is unset too, such as 115200 baud and 12000 kHz, are given in kCommon.
const char* const kEnvironment =
    "ENVIRONMENT\n"
    "    KESTOVA_PORT\n"
    "        The port of the device commands when no --port is given (one port).\n"
    "    KESTOVA_BAUD\n"
    "        The baud rate when no --baud is given.\n"
    "    KESTOVA_OSC\n"
    "        The crystal frequency in kHz when no --osc is given.\n"
    "    KESTOVA_LOG_SETTINGS\n"
    "        The log settings file to use instead of /etc/korvane/kestova/log.conf.\n"
    "\n"
    "    A value from the environment is checked as the option's would be; an empty\n"
    "    variable counts as unset.\n";

// Ends every page, through Page. The exit status is coarser than the codes that are printed or put
// into the JSON object: a verify that finds a difference reports error 535 but exits with 1.
// Scripts that need the reason have to read the message or the JSON result, not the status.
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

// Describes the JSON object of one run, for the five device commands; ports and parts print other
// objects and document them on their own pages. The keys are an interface for scripts, so they
// must match what the code emits: part, flashKiB, ramKiB and bootCode come from Identity, which
// writes null instead of leaving a key out. The literal that ends after "bootCode " has no
// newline, so it joins the next one into a single printed line.
const char* const kJson =
    "    --json\n"
    "        Print one JSON object on stdout: result (0, the code of the first failing\n"
    "        step, or 130 when Ctrl-C interrupted the run), text, step (the failing or\n"
    "        interrupted method), stepResult (the code the object answered that step),\n"
    "        detail (what the target reported beside it, such as verify's first\n"
    "        difference, or \"\"), device (the object's text), part, flashKiB, ramKiB and bootCode "
    "(read from\n"
    "        the identification; null when not known), bootloader, bytes (image length),\n"
    "        seconds. With several ports: the same per port in the array \"ports\" (each\n"
    "        with its \"port\"), and a top-level result that is 0 only when every port\n"
    "        succeeded. A usage error prints {\"result\": 2, \"text\": MESSAGE}.\n";

// The body must end with a newline: the one added here then shows as a blank line before EXIT
// STATUS. With a body lacking it, the heading would follow the last option line directly.
std::string Page(const std::string& body) {
    return body + "\n" + kExit;
}

// The page of a command whose options the environment can give.
std::string DevicePage(const std::string& body) {
    // The inner text becomes the body for Page, which gives the order body, ENVIRONMENT, EXIT
    // STATUS. kEnvironment ends with a newline, so the rule Page has for its body holds here as
    // well.
    return Page(body + "\n" + kEnvironment);
}

}  // namespace

namespace kestova {

// Composes all pages anew on each call and returns them by value, so the caller owns the strings
// and can look up or change them freely. A new command needs an entry here under the name the user
// types, and a line in the COMMANDS list of the program's own page.
std::map<std::string, std::string> HelpPages() {
    std::map<std::string, std::string> pages;
    // The program's own page uses DevicePage although it is not a device command, because it is
    // where a reader looks for the variables first. Adjacent literals are joined before + applies,
    // so the whole text is one operand. The std::string around kGlobal is needed, as two character
    // pointers cannot be added.
    pages[""] = DevicePage(
        "NAME\n"
        "    kestova - program NXP LPC2xxx microcontrollers through their UART ISP boot loader\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova program FILE --port PORT [--port PORT ...] [--baud N] [--osc KHZ]\n"
        "                         [--address A] [--erase] [--progress auto|bar|plain|none]\n"
        "                         [--json]\n"
        "    kestova verify FILE --port PORT [--port PORT ...] [--baud N] [--osc KHZ]\n"
        "                        [--address A] [--progress auto|bar|plain|none] [--json]\n"
        "    kestova read --port PORT [--baud N] [--osc KHZ] [--start A] [--length N]\n"
        "                 -o OUT [--json]\n"
        "    kestova info --port PORT [--baud N] [--osc KHZ] [--json]\n"
        "    kestova erase --port PORT [--baud N] [--osc KHZ] [--json]\n"
        "    kestova image FILE [--address A] [--bin OUT]\n"
        "    kestova ports [--json]\n"
        "    kestova parts [--json]\n"
        "    kestova --version | --help | COMMAND --help\n"
        "    (-q, -v and --trace may be added to any command)\n"
        "\n"
        "DESCRIPTION\n"
        "    kestova drives the RIDEzer programmer object of libkestova: it loads an Intel\n"
        "    HEX file, opens the serial port, synchronises with the boot loader (also out of\n"
        "    a running application that understands the hand-over, or after a reset into\n"
        "    ISP through DTR and RTS with --reset), identifies the part, and erases and\n"
        "    programs its flash sector by sector.\n"
        "\n"
        "COMMANDS\n"
        "    program   write FILE into the flash of the target on every --port\n"
        "    verify    compare the flash with FILE without writing\n"
        "    read      read the flash (or a range of it) into a .bin or .hex file\n"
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
    // The DESCRIPTION follows the order of steps in ProgramJob, so the two must change together.
    // The RAM figures belong together: 512 bytes are 0x200, hence an image at 0x40000000 is sent
    // from 0x40000200 on. In the concatenation, wrapping kFile in std::string makes the first sum
    // a string, and the plain pointers after it can then be appended. kFile goes before kCommon so
    // that the argument FILE is explained ahead of the options.
    pages["program"] = DevicePage(
        "NAME\n"
        "    kestova program - write an Intel HEX file into LPC2xxx flash\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova program FILE --port PORT [--port PORT ...] [--baud N] [--osc KHZ]\n"
        "                         [--address A] [--erase] [--progress auto|bar|plain|none]\n"
        "                         [--json] [--trace] [-q] [-v]\n"
        "                         [--reset MODE] [--isp-sequence TEXT] [--run]\n"
        "                         [--run-sequence TEXT] [--wait SECONDS]\n"
        "\n"
        "DESCRIPTION\n"
        "    Loads FILE, opens the port, sets the crystal frequency, synchronises, reads the\n"
        "    boot code version and the part, optionally erases the whole flash, programs,\n"
        "    and closes the port. The programmer writes the vector checksum into the word at\n"
        "    0x14 of the image, as the boot loader requires for a valid user program.\n"
        "    An image at 0x40000000 or above is loaded into the target's RAM instead, from\n"
        "    0x40000200 on (its first 512 bytes, the boot loader's RAM, are not sent); it is\n"
        "    lost at reset.\n"
        "    Every chunk copied into flash is compared with its copy in RAM by the boot\n"
        "    loader (M) before the next one goes, so no separate verify is needed after it.\n"
        "    Several --port options program the targets in parallel, one line of progress\n"
        "    each, and end with a summary. Ctrl-C cancels programming at its next step and\n"
        "    closes the port (a second Ctrl-C ends at once).\n"
        "\n"
        "OPTIONS\n" +
        std::string(kFile) + kCommon +
        "    --erase\n"
        "        Erase the whole flash before programming (otherwise each sector written is\n"
        "        erased on its own).\n"
        "    --progress auto|bar|plain|none\n"
        "        A bar with percentage, bytes, rate and remaining time (on stderr), plain\n"
        "        percentage lines, or nothing. auto (default): the bar when stderr is a\n"
        "        terminal, plain lines otherwise.\n" +
        kJson + kBoard + kGlobal);
    // The comparison starts at byte 64, which is address 0x40, so a checksum word patched at 0x14
    // cannot show up as a difference. An image of 64 bytes or fewer from address 0 leaves nothing
    // to compare, and Hint has a separate explanation for that failure. --progress refers to the
    // program page, so its wording there has to stay general enough for both commands.
    pages["verify"] = DevicePage(
        "NAME\n"
        "    kestova verify - compare LPC2xxx flash with an Intel HEX file\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova verify FILE --port PORT [--port PORT ...] [--baud N] [--osc KHZ]\n"
        "                        [--address A] [--progress auto|bar|plain|none] [--json]\n"
        "                        [--trace] [-q] [-v]\n"
        "                        [--reset MODE] [--isp-sequence TEXT] [--run]\n"
        "                        [--run-sequence TEXT] [--wait SECONDS]\n"
        "\n"
        "DESCRIPTION\n"
        "    Loads FILE, opens the port, synchronises, reads the boot code version and the\n"
        "    part, and reads the flash under the image back (R) from byte 64 on to compare\n"
        "    it with the image. While the boot loader runs, the boot block maps its own\n"
        "    vectors over the first 64 bytes (the vector table, with the checksum word at\n"
        "    0x14), so those cannot be compared, and an image within them cannot be\n"
        "    verified (error 535). Nothing is written. Equal: exit 0. Different: error 535\n"
        "    with the first differing address, as \"differs at 0x00001234: target 0x12,\n"
        "    image 0x34\" (also the \"detail\" of --json); exit 1. Under code read\n"
        "    protection the part refuses to be read (error 558).\n"
        "\n"
        "OPTIONS\n" +
        std::string(kFile) + kCommon +
        "    --progress auto|bar|plain|none\n"
        "        As for program.\n" +
        kJson + kBoard + kGlobal);
    // Takes no kFile, since this command writes a file instead of loading one; kCommon is
    // therefore the first operand and carries the std::string. The 500 KiB for an LPC2148 are the
    // part's sectors and are less than the 512 kB ROM in the identification text, so the two
    // figures should not be made equal. The remark on 0x00 to 0x3F corresponds to the detail that
    // ReadJob sets.
    pages["read"] = DevicePage(
        "NAME\n"
        "    kestova read - read LPC2xxx flash into a file\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova read --port PORT [--baud N] [--osc KHZ] [--start A] [--length N]\n"
        "                 -o OUT [--json] [--trace] [-q] [-v] [--reset MODE]\n"
        "                 [--isp-sequence TEXT] [--run] [--run-sequence TEXT] [--wait SECONDS]\n"
        "\n"
        "DESCRIPTION\n"
        "    Opens the port, synchronises, reads the boot code version and the part, and\n"
        "    reads the flash from A for N bytes with the boot loader's read command (R)\n"
        "    into OUT. The default range is the whole flash the part's sectors cover\n"
        "    (500 KiB on an LPC2148); a range beyond it is a usage error (exit 2). The\n"
        "    bytes are the flash as it is, but for 0x00 to 0x3F: while the boot loader\n"
        "    runs, the boot block maps its own vectors over them, so they read as those\n"
        "    (the result line and --json's detail say so). One port only. Under code read\n"
        "    protection the part refuses (error 558).\n"
        "\n"
        "OPTIONS\n" +
        std::string(kCommon) +
        "    --start A\n"
        "        The first address, decimal or hexadecimal with 0x (default 0).\n"
        "    --length N\n"
        "        The number of bytes, decimal or 0x hex (default: to the end of the flash).\n"
        "    -o OUT, --output OUT\n"
        "        The file to write: Intel HEX when its name ends in .hex or .ihx, the raw\n"
        "        bytes otherwise (.bin). A file OUT (or the file a link OUT leads to) is\n"
        "        replaced only once the whole range was read and written; a device, a FIFO\n"
        "        with a reader, or - (standard output) is written as it is. Nothing is\n"
        "        written when the read fails.\n" +
        kJson + kBoard + kGlobal);
    // Consists of shared fragments after the synopsis, as info has no options of its own. The
    // order kCommon, kJson, kBoard, kGlobal is the same as on the other device pages.
    pages["info"] = DevicePage(
        "NAME\n"
        "    kestova info - show the boot code version and the part of an LPC2xxx target\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova info --port PORT [--baud N] [--osc KHZ] [--json] [--trace]\n"
        "                 [-q] [-v] [--reset MODE] [--isp-sequence TEXT] [--run]\n"
        "                 [--run-sequence TEXT] [--wait SECONDS]\n"
        "\n"
        "OPTIONS\n" +
        std::string(kCommon) + kJson + kBoard + kGlobal);
    // Has the same fragments as info. The command takes no range: erasing single sectors happens
    // as part of programming, as the --erase text of the program page explains. EraseJob
    // identifies the part but does not ask for the boot code version.
    pages["erase"] = DevicePage(
        "NAME\n"
        "    kestova erase - erase the whole flash of an LPC2xxx target\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova erase --port PORT [--baud N] [--osc KHZ] [--json] [--trace]\n"
        "                  [-q] [-v] [--reset MODE] [--isp-sequence TEXT] [--run]\n"
        "                  [--run-sequence TEXT] [--wait SECONDS]\n"
        "\n"
        "OPTIONS\n" +
        std::string(kCommon) + kJson + kBoard + kGlobal);
    // Uses Page and leaves out kCommon, kJson and kBoard, because the command works on the file
    // alone and opens no port. The DESCRIPTION stresses that the image is unpatched: bytes written
    // with --bin can differ from the programmed flash in the checksum word at 0x14. Len spans gaps
    // between records too, which is why a fill value of 0xFF is mentioned.
    pages["image"] = Page(
        "NAME\n"
        "    kestova image - load an Intel HEX file as the programmer does\n"
        "\n"
        "SYNOPSIS\n"
        "    kestova image FILE [--address A] [--bin OUT] [--trace]\n"
        "\n"
        "DESCRIPTION\n"
        "    Prints the loader's result (\"Offset: ... Start: ... Len: ...\"). The image is\n"
        "    the loaded file as it stands, before programming patches its vector checksum.\n"
        "    A file without data records is refused (exit 2), as program refuses it.\n"
        "\n"
        "OPTIONS\n" +
        std::string(kFile) +
        "    --bin OUT\n"
        "        Also write the image's Len bytes to OUT (0xFF where the file wrote nothing).\n"
        "        A file OUT (or the file a link OUT leads to) is replaced only when the\n"
        "        whole image was written; a device, a FIFO with a reader, or - (standard\n"
        "        output, then the text goes to stderr) is written as it is.\n" +
        kGlobal);
    // Needs no port, so none of the connection variables apply and Page is enough. --json is
    // described here in place of kJson, whose result, step and seconds fields belong to a run on a
    // target.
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
    // Documents the output of PrintParts: the five JSON keys are those it adds for each row, in
    // the same order. The sizes are labelled kB in the text output and KiB in the key names, but
    // both print the same table values.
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
