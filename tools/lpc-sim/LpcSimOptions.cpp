/*
 * Turns the simulator's command-line words into a part description and into faults for the LPC
 * model. Both part functions read LpcPartTable through the same filter, so a name that is listed
 * can also be found. ParseFault touches no model: it checks the text and stores a callable, which
 * takes effect when the caller runs it on an LpcIspModel. The help text in kFaultSyntax describes
 * the same words, and the two have to be kept in step by hand.
 */
#include "tools/lpc-sim/LpcSimOptions.h"

#include <cctype>
#include <charconv>
#include <cstdint>

#include "lpc/LpcPartTable.h"

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        // toupper is undefined for negative values, and a plain char above 127 can be negative;
        // hence the cast to unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// True only if the whole text is one decimal number from low to high. from_chars takes no leading
// blank or plus sign and reports an overflow through ec; "12x" stops before the end and fails.
// Such a failure can still leave a number in value (12 here), so value counts only after true.
bool ParseCount(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

// Empty pieces are kept: "R::3" gives "R", "" and "3", and an empty text gives one empty piece.
// The result thus has at least one element, and a missing field is left for the caller to reject.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    for (;;) {
        const auto at = text.find(separator, begin);
        parts.push_back(
            text.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
        if (at == std::string::npos) {
            return parts;
        }
        begin = at + 1;
    }
}

// Rows without a part id cannot be told apart by "J"; the flashless parts
// (no sectors) take RAM images.
bool Simulatable(const LpcPartInfo& row) {
    return row.PartId != 0;
}

}  // namespace

const char* const kFaultSyntax =
    "  silent                 the target answers nothing at all\n"
    "  garbage:N              the next N lines (or autobaud '?') get garbage instead of an answer\n"
    "  sync-noise:TEXT        TEXT is sent before every \"Synchronized\"\n"
    "  checksum-resend:N      the next N block checksums are answered with RESEND\n"
    "  read-checksum:N        the next N blocks of a read (R) carry a wrong checksum\n"
    "  refuse:CMD:STATUS[:SKIP]\n"
    "                         the next command CMD (one letter: U J K P E W C M G R), after\n"
    "                         skipping SKIP of them, is refused with ISP status STATUS (0-255)\n"
    "  drop-echo              no echo at all\n"
    "  drop-echo-line:N       the echo of data line N (0 first) is lost\n"
    "  silent-after:N         the target goes silent after N data lines (a pulled cable)\n"
    "  vanish-after:N         the simulator closes its terminal and ends after N data lines\n"
    "                         (an adapter pulled out of its USB socket)\n"
    "  crp                    code read protection is on\n"
    "  boot-version:MAJOR.MINOR\n"
    "                         the boot code version that K reports (default 2.12)\n"
    "  jump:stay|silent       with --app-mode: the application's jump into the boot loader\n"
    "                         keeps the application running, or hangs the target\n"
    "  no-watchdog            with --app-mode: the application does not confirm its watchdog\n"
    "Faults are armed once, at start; counts run on across the host's sessions.\n";

// "LPC2148", "lpc2148" and "2148" all find the same part. The number is compared as text, so
// "02148" finds nothing, and neither does "LPC" alone. If several rows carry the number, the first
// usable one is taken.
std::optional<LpcModelPart> FindSimulatedPart(const std::string& name) {
    std::string wanted = Upper(name);
    if (wanted.rfind("LPC", 0) == 0) {
        wanted = wanted.substr(3);
    }
    // Row 0 is passed over here and in SimulatedPartNames; the two loops must start alike, or a
    // listed name might not be found.
    for (std::size_t r = 1; r < LpcPartTable.size(); ++r) {
        const LpcPartInfo& row = LpcPartTable[r];
        if (!Simulatable(row) || std::to_string(row.LpcNumber) != wanted) {
            continue;
        }
        LpcModelPart part;
        part.name = "LPC" + std::to_string(row.LpcNumber);
        part.partId = row.PartId;
        // KB to bytes in 32-bit unsigned arithmetic: 32 becomes 32768.
        part.ramBytes = static_cast<std::uint32_t>(row.RamKB) * 1024u;
        // Stops at the smaller of SectorCount and SectorEntries, so it does not read beyond the
        // entries the row declares. A row with a null table gives an empty sector list, which is
        // how a part without flash is described.
        for (std::uint32_t k = 0;
             row.SectorSizes != nullptr && k < row.SectorCount && k < row.SectorEntries; ++k) {
            part.sectorSizes.push_back(row.SectorSizes[k]);
        }
        return part;
    }
    return std::nullopt;
}

// Names come in table order and are not checked for duplicates.
std::vector<std::string> SimulatedPartNames() {
    std::vector<std::string> names;
    for (std::size_t r = 1; r < LpcPartTable.size(); ++r) {
        if (Simulatable(LpcPartTable[r])) {
            names.push_back("LPC" + std::to_string(LpcPartTable[r].LpcNumber));
        }
    }
    return names;
}

// On false, error holds the message and fault is unchanged; on true, error is left alone. Names
// are matched exactly, in lower case. The stored lambdas run after this function has returned, so
// they must capture their values by copy, never by reference.
bool ParseFault(const std::string& spec, ModelFault& fault, std::string& error) {
    // Only the first colon separates name and argument: "sync-noise:a:b" has the argument "a:b".
    // Without a colon the whole text is the name.
    const auto colon = spec.find(':');
    const std::string name = spec.substr(0, colon);
    const std::string argument =
        colon == std::string::npos ? std::string() : spec.substr(colon + 1);
    // Kept apart from the argument's text so that "silent:" is refused too, although nothing
    // follows its colon.
    const bool hasArgument = colon != std::string::npos;
    long long n = 0;
    // Leaves the number in n, which may be read only after this has returned true. A missing
    // argument fails like a bad number, with the allowed range in the message.
    const auto needCount = [&](long long low, long long high) {
        if (!ParseCount(argument, low, high, n)) {
            error = "fault '" + spec + "': " + name + " takes a number from " +
                    std::to_string(low) + " to " + std::to_string(high);
            return false;
        }
        return true;
    };
    const auto noArgument = [&]() {
        if (hasArgument) {
            error = "fault '" + spec + "': " + name + " takes no argument";
            return false;
        }
        return true;
    };

    if (name == "silent") {
        if (!noArgument()) {
            return false;
        }
        fault = [](LpcIspModel& model) { model.SetSilent(true); };
    } else if (name == "garbage") {
        if (!needCount(1, 1000000)) {
            return false;
        }
        // The limit of 1000000 keeps the conversion to int from losing anything; the other counts
        // rely on their limits in the same way.
        const int count = static_cast<int>(n);
        fault = [count](LpcIspModel& model) { model.InjectGarbage("#~%garbage%~#\r\n", count); };
    } else if (name == "sync-noise") {
        if (argument.empty()) {
            error = "fault '" + spec + "': sync-noise needs the text to send";
            return false;
        }
        fault = [argument](LpcIspModel& model) { model.SetSyncNoise(argument); };
    } else if (name == "checksum-resend") {
        if (!needCount(1, 1000000)) {
            return false;
        }
        const int count = static_cast<int>(n);
        fault = [count](LpcIspModel& model) { model.AnswerChecksumsWrong(count); };
    } else if (name == "read-checksum") {
        if (!needCount(1, 1000000)) {
            return false;
        }
        const int count = static_cast<int>(n);
        fault = [count](LpcIspModel& model) { model.SendReadChecksumsWrong(count); };
    } else if (name == "refuse") {
        const std::vector<std::string> parts = Split(argument, ':');
        long long status = 0;
        long long skip = 0;
        const std::string letters = "UJKPEWCMGR";
        // The number of pieces is tested first, because the later tests index into them. A bare
        // "refuse" splits into one piece and stops here. skip stays 0 without a third piece, but
        // an empty third piece, as in "refuse:W:9:", is an error. "refuse:w:9:2" becomes W, status
        // 9, skip 2: two W commands pass and the third is refused.
        if (parts.size() < 2 || parts.size() > 3 || parts[0].size() != 1 ||
            letters.find(static_cast<char>(
                std::toupper(static_cast<unsigned char>(parts[0][0])))) == std::string::npos ||
            !ParseCount(parts[1], 0, 255, status) ||
            (parts.size() == 3 && !ParseCount(parts[2], 0, 1000000, skip))) {
            error = "fault '" + spec +
                    "': use refuse:CMD:STATUS[:SKIP] with CMD one of U J K P E W C M G R, "
                    "STATUS 0-255";
            return false;
        }
        const char letter =
            static_cast<char>(std::toupper(static_cast<unsigned char>(parts[0][0])));
        fault = [letter, status, skip](LpcIspModel& model) {
            model.RefuseCommand(letter, static_cast<std::uint8_t>(status), static_cast<int>(skip));
        };
    } else if (name == "drop-echo") {
        if (!noArgument()) {
            return false;
        }
        fault = [](LpcIspModel& model) { model.SetEchoDropped(true); };
    } else if (name == "drop-echo-line") {
        // Zero is allowed because data lines are numbered from 0; the faults that count how often
        // something happens start at 1.
        if (!needCount(0, 1000000)) {
            return false;
        }
        const int index = static_cast<int>(n);
        fault = [index](LpcIspModel& model) { model.DropEchoOfDataLine(index); };
    } else if (name == "silent-after") {
        if (!needCount(0, 1000000)) {
            return false;
        }
        const int count = static_cast<int>(n);
        fault = [count](LpcIspModel& model) { model.SilenceAfterDataLines(count); };
    } else if (name == "vanish-after") {
        if (!needCount(0, 1000000)) {
            return false;
        }
        const int count = static_cast<int>(n);
        fault = [count](LpcIspModel& model) { model.VanishAfterDataLines(count); };
    } else if (name == "crp") {
        if (!noArgument()) {
            return false;
        }
        fault = [](LpcIspModel& model) { model.SetCodeReadProtection(true); };
    } else if (name == "boot-version") {
        const std::vector<std::string> parts = Split(argument, '.');
        long long major = 0;
        long long minor = 0;
        // The two parts are whole numbers, not a decimal fraction: "2.12" is major 2, minor 12,
        // and "2.5" means the same as "2.05". "2" and "2.1.0" fail on the number of pieces.
        if (parts.size() != 2 || !ParseCount(parts[0], 0, 255, major) ||
            !ParseCount(parts[1], 0, 255, minor)) {
            error = "fault '" + spec + "': use boot-version:MAJOR.MINOR (0-255 each)";
            return false;
        }
        fault = [major, minor](LpcIspModel& model) {
            model.SetBootCodeVersion(static_cast<unsigned>(major), static_cast<unsigned>(minor));
        };
    } else if (name == "jump") {
        // A missing argument is an empty string here and ends in the last branch with the other
        // unknown words.
        if (argument == "stay") {
            fault = [](LpcIspModel& model) {
                model.SetJumpOutcome(LpcIspModel::JumpOutcome::StaysInApplication);
            };
        } else if (argument == "silent") {
            fault = [](LpcIspModel& model) {
                model.SetJumpOutcome(LpcIspModel::JumpOutcome::Silent);
            };
        } else {
            error = "fault '" + spec + "': use jump:stay or jump:silent";
            return false;
        }
    } else if (name == "no-watchdog") {
        if (!noArgument()) {
            return false;
        }
        fault = [](LpcIspModel& model) { model.SetWatchdogReply(std::string()); };
    } else {
        error = "unknown fault '" + spec + "'";
        return false;
    }
    return true;
}
