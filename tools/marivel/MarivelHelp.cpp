/*
 * Builds the text of the --help pages as a map from command name to finished page. Option texts
 * that several commands share are constants, which Page puts together with a command's own
 * synopsis and description under the usual headings; a small lambda goes one step further for the
 * commands that differ only in name and description. The program's own page, image and ports have
 * another shape and are written out, sharing the exit status section. The pieces fit together
 * through their leading and trailing newlines, so an edit at the edge of one shows on each page
 * that uses it.
 */
#include "tools/marivel/MarivelHelp.h"

namespace {

// Starts with a newline, because Page writes the OPTIONS heading without one, and ends with a
// newline, so that the board options or the exit status after it are set off by an empty line. The
// text may hold quotes and parentheses, but a closing parenthesis directly followed by a double
// quote would end the raw literal. The result in the JSON object is not the exit status: a verify
// that finds a difference reports 538 there while the program exits with 1.
constexpr const char kPortOptions[] = R"(
  -p, --port PORT
      The serial port: a device path (/dev/ttyUSB0) or a name in /dev (ttyUSB0).
      Repeat the option to work on several targets at once, one thread each.
      Without --port, the port named by MARIVEL_PORT.
  -b, --baud N
      Baud rate of the line, one of the standard rates. Default: MARIVEL_BAUD,
      or 115200.
  --json
      Print one JSON object on stdout instead of the result lines: result
      (0, the code of the first failing step, or 130 when Ctrl-C interrupted
      the run), text, step (the failing or interrupted method), stepResult
      (the code the object answered that step, 519 for a cancel), detail
      (what the target reported beside it, such as verify's first difference
      or the blank check's address, or ""), device
      (always "" for Atmel), bootloaderVersion (null when not read),
      bootloader, bytes, seconds; with several ports, these per port in the
      array "ports". A usage error prints {"result": 2, "text": MESSAGE}.
  --trace, -v, --verbose
      Show the log of the run on stderr (every level), whatever the log
      settings say; the settings file is left as it is.
  -q, --quiet
      No progress, no wait notice and no line for a port that succeeded: only
      errors and warnings (on stderr), and with --json the JSON object.
)";

// FILE and --address of the commands that load a file.
constexpr const char kFileOptions[] = R"(
  FILE
      The image: an Intel HEX file, or raw bytes when the name ends in .bin
      (as objcopy -O binary writes them). It must lie within 0x0000 to 0xFFFF.
  --address A
      Where the bytes of a .bin FILE start, decimal or hexadecimal with 0x
      (default 0). A HEX file carries its own addresses: --address with one
      is a usage error.)";

// The board control options of every device command.
constexpr const char kBoardOptions[] = R"(
  --reset MODE
      Reset the board into its boot loader through the port's DTR and RTS
      before synchronising: MODE is a wiring, 8051 (DTR = RST, RTS = PSEN) or
      lpc, with modifiers after commas: invert-reset, invert-boot, swap,
      reset-ms=N, boot-ms=N (for example 8051,invert-reset). See "Connecting a
      board" in the README. A port without modem lines (a pseudo-terminal)
      fails with error 521 and says so.
  --isp-sequence TEXT
      The line steps that enter the boot loader instead of those of --reset,
      for example 'rts on, dtr on, wait 50 ms, dtr off, wait 100 ms, rts off'
      (steps dtr on|off, rts on|off, wait N ms).
  --run
      After a run that succeeded, reset the board with PSEN released through
      the lines of the --reset wiring (8051 without --reset). The chip then
      starts its application only when its boot loader jump bit selects the
      application: a chip fresh from the factory, whose jump bit still
      selects the boot loader, comes back to the boot loader. start-app (or
      program --start-app) clears the jump bit, sets security level 1 and
      starts the application by a command, with no lines; with --start-app,
      --run resets the board after it.
  --run-sequence TEXT
      The line steps played after a run that succeeded (implies --run).
  --wait SECONDS
      Keep trying to synchronise (with --reset, resetting the board before
      every attempt) until a target answers or SECONDS have passed, for boards
      plugged in one after another; a port that is not there yet (a board with
      its own USB serial chip) is waited for too. "waiting for a target on
      PORT" shows on stderr, with a spinner on a terminal. Ctrl-C stops at
      once. In a run on several ports, a port whose target never answers fails
      on its own.
)";

// Shared by all the pages, in most of them as the last section; the program's page puts it before
// ENVIRONMENT, which works because it begins and ends with a newline. The error numbers of the
// steps are kept apart from the exit status, which has only 8 bits on POSIX systems: 538 would
// reach the shell as 538 - 512 = 26. Of the numbers here, 2 and 130 also appear as results in the
// JSON text of kPortOptions.
constexpr const char kExitStatus[] = R"(
EXIT STATUS
  0    success (on every port)
  1    a port or target operation failed
  2    usage error, or the HEX file cannot be loaded or an output file written
  130  interrupted by Ctrl-C (the port is closed before the program ends)

  A failure is printed as "marivel: error N: TEXT" with the step, followed by
  what to check; when the port vanished during the run (an adapter unplugged),
  by "the serial port went away" with the port's name instead, and the run
  ends at once.
)";

// Joins the parts of a page in man order and closes it with the exit status. The name is a single
// line without indent or newline, as Page adds both. The synopsis and the description bring their
// own two-space indent and must end with a newline, or the empty line before the next heading is
// lost. The options must begin with a newline, or the first of them lands on the heading's line.
std::string Page(const std::string& name, const std::string& synopsis,
                 const std::string& description, const std::string& options) {
    return "NAME\n  " + name + "\n\nSYNOPSIS\n" + synopsis + "\nDESCRIPTION\n" + description +
           "\nOPTIONS" + options + kExitStatus;
}

}  // namespace

namespace marivel {

// Builds the whole map anew on each call and returns it by value, so the caller owns it. The order
// of the assignments has no effect, since the map sorts by key. Each page ends with a newline and
// can be printed as it is. A new command needs an entry here and also a line in both the SYNOPSIS
// and the COMMANDS of the program's page.
std::map<std::string, std::string> HelpPages() {
    std::map<std::string, std::string> pages;
    // Written out instead of going through Page, because it has sections that Page does not know:
    // COMMANDS, ENVIRONMENT and EXAMPLES. It repeats defaults and synopses in short form, such as
    // the 115200 baud of kPortOptions, so a change to one of them has to be made in both places.
    // The exit status is wrapped in std::string because a literal and a character array cannot be
    // added to each other.
    pages[""] = R"(NAME
  marivel - program Atmel 8051-family microcontrollers through their UART boot loader

SYNOPSIS
  marivel program FILE --port PORT [--port PORT ...] [--baud N] [--address A]
                  [--erase] [--blank-check] [--start-app]
                  [--progress auto|bar|plain|none] [--json]
  marivel verify FILE --port PORT [--port PORT ...] [--baud N] [--address A]
                 [--progress auto|bar|plain|none] [--json]
  marivel read --port PORT [--baud N] [--start A] [--length N] -o OUT [--json]
  marivel info --port PORT [--baud N] [--json]
  marivel erase --port PORT [--baud N] [--json]
  marivel blank-check --port PORT [--baud N] [--json]
  marivel start-app --port PORT [--baud N] [--json]
  marivel image FILE [--address A] [--bin OUT]
  marivel ports [--json]
  marivel --version | --help
  (-q, -v and --trace may be added to any command)

DESCRIPTION
  marivel drives the Marivel programmer object (DIZOvod) to write an Intel HEX
  image into the flash of an Atmel 8051-family chip through the boot loader in
  the chip. The target must run its boot loader when the port is opened, or
  be reset into it through DTR and RTS (--reset, see 'marivel program --help').

COMMANDS
  program      load FILE, sync, read the boot loader version, optionally erase
               and blank-check, program with read-back verification, optionally
               start the application
  verify       compare the flash with FILE without writing
  read         read the flash (or a range of it) into a .bin or .hex file
  info         sync and show the boot loader version
  erase        erase the whole flash (this also clears the security level)
  blank-check  check that the whole flash is blank
  start-app    disable the boot loader jump bit, set security level 1 and start
               the application
  image        load FILE as marivel would and show where it lies
  ports        list the serial ports of this machine

  'marivel COMMAND --help' describes each command.

OPTIONS
  -p, --port PORT  the serial port (device commands; repeat it for several)
  -b, --baud N     the baud rate (device commands). Default: 115200
  --version    print the version of the Marivel library and exit
  --trace, -v, --verbose
               show the log of the run on stderr
  -q, --quiet  errors and warnings only: no progress, no result lines
  -h, --help   print this page and exit
)" + std::string(kExitStatus) +
                R"(
ENVIRONMENT
  MARIVEL_PORT
      The port of the device commands when no --port is given (one port).
  MARIVEL_BAUD
      The baud rate when no --baud is given.
  MARIVEL_LOG_SETTINGS
      The log settings file to use instead of /etc/korvane/marivel/log.conf.

  A value from the environment is checked as the option's would be; an empty
  variable counts as unset.

EXAMPLES
  marivel program firmware.hex --port ttyUSB0 --erase
  marivel program firmware.hex --erase -p ttyUSB0 -p ttyUSB1 -p ttyUSB2 --json
  marivel info --port /dev/ttyUSB0 --baud 9600
)";

    // The options run from the command's own to the general: file, programming, port, board.
    // kFileOptions has no newline at its end, so the literal after it starts with one, and the
    // --progress text likewise leaves its line open for the newline that begins kPortOptions. The
    // advice to program an erased chip follows from bits going only from 1 to 0: writing 0x0F over
    // 0xF0 would leave 0x00, which the read-back then reports as a difference.
    pages["program"] = Page(
        "marivel program - write an Intel HEX image into the flash of one or more targets",
        "  marivel program FILE --port PORT [--port PORT ...] [--baud N] [--address A]\n"
        "                  [--erase] [--blank-check] [--start-app] [--progress MODE] [--json]\n"
        "                  [--trace] [-q] [-v]\n"
        "                  [--reset MODE] [--isp-sequence TEXT] [--run] [--run-sequence TEXT]\n"
        "                  [--wait SECONDS]\n",
        R"(  Loads FILE, opens each port, synchronises with the boot loader, reads its
  version, then (with --erase) erases the chip, (with --blank-check) checks it
  is blank, programs the image in blocks of 128 bytes, reading every block back
  and comparing it with the image as it goes (so no separate verify is needed
  after it), and (with --start-app) starts the application. Flash bits only
  go from 1 to 0: program an erased chip.
  Several --port options program the targets in parallel; a summary follows.
  Ctrl-C cancels programming at the next block and closes the port (exit 130).
)",
        std::string(kFileOptions) + R"(
  --erase
      Erase the flash before programming (clears the security level as well).
  --blank-check
      Check that the flash is blank before programming.
  --start-app
      After programming, disable the boot loader jump bit, set security
      level 1 and start the application.
  --progress auto|bar|plain|none
      On stderr: a bar per port with percentage, bytes, rate and remaining
      time (bar), a line per change of percentage (plain), or nothing (none).
      auto (the default): bar on a terminal, plain otherwise.)" +
            std::string(kPortOptions) + kBoardOptions);

    // Page for the device commands that take neither a FILE nor --progress. The caller gives the
    // bare command name, which goes into both the NAME line and the synopsis, and a description
    // that is already indented and ends with a newline, as Page expects.
    const auto devicePage = [](const std::string& name, const std::string& what,
                               const std::string& description) {
        return Page("marivel " + name + " - " + what,
                    "  marivel " + name +
                        " --port PORT [--port PORT ...] [--baud N] [--json] "
                        "[--trace] [-q] [-v]\n"
                        "          [--reset MODE] [--isp-sequence TEXT] [--run] "
                        "[--run-sequence TEXT] [--wait SECONDS]\n",
                    description, std::string(kPortOptions) + kBoardOptions);
    };
    pages["info"] = devicePage("info", "show the boot loader version of a target",
                               "  Synchronises with the boot loader and prints its version.\n");
    // The cleared security level is worth its line here: start-app sets level 1, and an erase is
    // what makes the chip writable again.
    pages["erase"] =
        devicePage("erase", "erase the whole flash of a target",
                   "  Synchronises with the boot loader and erases the whole flash; this also\n"
                   "  clears the security level.\n");
    pages["blank-check"] =
        devicePage("blank-check", "check that the flash of a target is blank",
                   "  Synchronises with the boot loader and checks the whole flash. A flash that\n"
                   "  is not blank fails (error 534) with the first address that is not.\n");
    // The description warns about the next run: after level 1 is set, a plain program is refused,
    // and program --erase is the way back.
    pages["start-app"] =
        devicePage("start-app", "start the application of a target",
                   "  Disables the boot loader jump bit, sets security level 1 (program writes\n"
                   "  are refused until the next erase) and starts the application.\n");

    // Not a devicePage, since it takes a FILE and --progress. A block that differs on the first
    // read and matches on the second counts as equal. The wording of the difference is quoted
    // because it is also the detail of the JSON object, where scripts may look for it.
    pages["verify"] =
        Page("marivel verify - compare the flash of one or more targets with an Intel HEX file",
             "  marivel verify FILE --port PORT [--port PORT ...] [--baud N] [--address A]\n"
             "                 [--progress MODE] [--json] [--trace] [-q] [-v] [--reset MODE]\n"
             "                 [--isp-sequence TEXT] [--run] [--run-sequence TEXT]\n"
             "                 [--wait SECONDS]\n",
             R"(  Loads FILE, opens each port, synchronises with the boot loader, reads its
  version and reads the flash under the image back block by block (display
  records of 128 bytes), comparing it with the image; nothing is written. A
  block that differs is read once more, and only a second difference counts.
  Equal: exit 0. Different: error 538 with the first differing address, as
  "differs at 0x00001234: target 0x12, image 0x34" (also the "detail" of
  --json); exit 1. A security level that refuses reading fails with error
  531.
)",
             std::string(kFileOptions) + R"(
  --progress auto|bar|plain|none
      As for program.)" +
                 std::string(kPortOptions) + kBoardOptions);
    // The port options are the shared ones and speak of repeating --port, so the description has
    // to say that read takes one port only. The range may end exactly at the last address: --start
    // 0xFF00 with --length 0x100 reads up to 0xFFFF and is accepted, while --length 0x101 would go
    // one byte beyond and is a usage error.
    pages["read"] =
        Page("marivel read - read the flash of a target into a file",
             "  marivel read --port PORT [--baud N] [--start A] [--length N] -o OUT [--json]\n"
             "               [--trace] [-q] [-v] [--reset MODE] [--isp-sequence TEXT]\n"
             "               [--run] [--run-sequence TEXT] [--wait SECONDS]\n",
             R"(  Opens the port, synchronises with the boot loader, reads its version, and
  reads the flash from A for N bytes (default: all of 0x0000 to 0xFFFF) with
  display records of 128 bytes into OUT. One port only. A range beyond
  0xFFFF is a usage error (exit 2); a security level that refuses reading
  fails with error 531.
)",
             R"(
  --start A
      The first address, decimal or hexadecimal with 0x. Default: 0x0000.
  --length N
      The number of bytes, decimal or 0x hex. Default: up to the end of the
      flash.
  -o, --output OUT
      The file to write: Intel HEX when its name ends in .hex or .ihx, the
      raw bytes otherwise (.bin). A file OUT (or the file a link OUT leads
      to) is replaced only once the whole range was read and written; a
      device, a FIFO with a reader, or - (standard output) is written as it
      is. Nothing is written when the read fails.)" +
                 std::string(kPortOptions) + kBoardOptions);

    // Works on a file alone, so the port and board options are left out, and --json with them.
    // Gaps count towards Len: a file with 16 bytes at 0x0000 and 16 more at 0x0020 has nothing at
    // 0x0010 to 0x001F, and those 16 bytes become 0xFF in OUT.
    pages["image"] = R"(NAME
  marivel image - load an Intel HEX file and show where its image lies

SYNOPSIS
  marivel image FILE [--address A] [--bin OUT] [--trace]

DESCRIPTION
  Loads FILE with the Marivel loader and prints the result text
  "Offset: ... Start: ... Len: ...". With --bin, writes the image (Len bytes,
  0xFF where the file wrote nothing) to OUT; no OUT is left behind when the
  file cannot be loaded or written. A file without data records is refused
  (exit 2), as program refuses it.

OPTIONS)" + std::string(kFileOptions) +
                     R"(
  --bin OUT   write the image bytes to OUT: a file (or the file a link leads
              to) is replaced once the image is complete; a device, a FIFO
              with a reader, or - (standard output, then the text goes to
              stderr) is written as it is
)" + std::string(kExitStatus);

    // Has its own text for --json, because the object lists ports and has none of the result
    // fields that kPortOptions describes.
    pages["ports"] = R"(NAME
  marivel ports - list the serial ports of this machine

SYNOPSIS
  marivel ports [--json]

DESCRIPTION
  Lists the serial ports with a device behind them (USB adapters, on-board
  UARTs, ACM modems), with their driver and, for USB, vendor and product id,
  manufacturer, product text and serial number, and the adapter's latency
  timer where its driver shows one (received bytes may wait that long before
  the host sees them).

OPTIONS
  --json      print {"ports": [{"path", "driver", "description", "manufacturer",
              "vendor_id", "product_id", "serial", "latency_timer_ms" (where
              known)}, ...]}
)" + std::string(kExitStatus);
    return pages;
}

}  // namespace marivel
