#include "support/ControlLines.h"

#include <cctype>
#include <charconv>

#include "support/Clock.h"

// A device that cannot drive modem lines says so rather than doing nothing.
long SerialDevice::SetControlLine(ControlLine, bool) {
    return NoControlLinesErrorNumber();
}

const char kNoControlLinesText[] = "this port has no modem control lines (a pseudo-terminal?)";

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Trim(const std::string& text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

bool ParseMilliseconds(const std::string& text, std::uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value <= kMaxControlWaitMs;
}

// One step of the text form; false with what is wrong with it.
bool ParseStep(const std::string& text, ControlStep& step, std::string& problem) {
    std::vector<std::string> words = Words(Lower(text));
    if (words.front() == "dtr" || words.front() == "rts") {
        const ControlLine line = words.front() == "dtr" ? ControlLine::Dtr : ControlLine::Rts;
        if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) {
            problem = words.front() + " takes on or off";
            return false;
        }
        step = ControlStep::Set(line, words[1] == "on");
        return true;
    }
    if (words.front() == "wait") {
        // "wait 50 ms", "wait 50ms", "wait 50".
        std::string number = words.size() >= 2 ? words[1] : std::string();
        bool unitOk = words.size() == 2 || (words.size() == 3 && words[2] == "ms");
        if (words.size() == 2 && number.size() > 2 &&
            number.compare(number.size() - 2, 2, "ms") == 0) {
            number.resize(number.size() - 2);
        }
        std::uint32_t milliseconds = 0;
        if (!unitOk || !ParseMilliseconds(number, milliseconds)) {
            problem = "wait takes a number of milliseconds from 0 to " +
                      std::to_string(kMaxControlWaitMs) + " (wait N ms)";
            return false;
        }
        step = ControlStep::Wait(milliseconds);
        return true;
    }
    problem = "unknown step; use dtr on|off, rts on|off or wait N ms";
    return false;
}

}  // namespace

const char* ControlLineName(ControlLine line) {
    return line == ControlLine::Dtr ? "DTR" : "RTS";
}

bool ParseControlSequence(const std::string& text, ControlSequence& sequence, std::string& error) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == ',' || c == ';' || c == '\n') {
            pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces.push_back(piece);
    // A separator at the very end ("dtr on,") is allowed.
    if (pieces.size() > 1 && Trim(pieces.back()).empty()) {
        pieces.pop_back();
    }
    if (pieces.size() == 1 && Trim(pieces.front()).empty()) {
        error = "the control line sequence has no steps";
        return false;
    }
    ControlSequence parsed;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string step = Trim(pieces[i]);
        const std::string where = "control line step " + std::to_string(i + 1);
        if (step.empty()) {
            error = where + " is empty";
            return false;
        }
        ControlStep parsedStep;
        std::string problem;
        if (!ParseStep(step, parsedStep, problem)) {
            error = where + " ('" + step + "'): " + problem;
            return false;
        }
        parsed.push_back(parsedStep);
    }
    sequence = std::move(parsed);
    return true;
}

std::string ControlStepText(const ControlStep& step) {
    if (step.kind == ControlStep::Kind::Wait) {
        return "wait " + std::to_string(step.milliseconds) + " ms";
    }
    return std::string(step.line == ControlLine::Dtr ? "dtr" : "rts") + (step.on ? " on" : " off");
}

std::string ControlSequenceText(const ControlSequence& sequence) {
    std::string text;
    for (const ControlStep& step : sequence) {
        text += (text.empty() ? "" : ", ") + ControlStepText(step);
    }
    return text;
}

ControlSequenceResult RunControlSequence(const ControlSequence& sequence,
                                         const std::function<long(ControlLine, bool)>& setLine,
                                         Clock& clock) {
    ControlSequenceResult result;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const ControlStep& step = sequence[i];
        if (step.kind == ControlStep::Kind::Wait) {
            clock.Sleep(step.milliseconds);
            continue;
        }
        const long error = setLine(step.line, step.on);
        if (error != 0) {
            result.error = error;
            result.failedStep = i;
            return result;
        }
    }
    return result;
}

ControlSequenceResult RunControlSequence(const ControlSequence& sequence, SerialDevice& device,
                                         Clock& clock) {
    return RunControlSequence(
        sequence, [&device](ControlLine line, bool on) { return device.SetControlLine(line, on); },
        clock);
}

std::optional<ControlWiring> FindControlWiring(const std::string& name) {
    const std::string wanted = Lower(name);
    ControlWiring wiring;
    wiring.reset = {ControlLine::Dtr, false};
    wiring.boot = {ControlLine::Rts, false};
    if (wanted == "lpc") {
        wiring.name = "lpc";
        return wiring;
    }
    if (wanted == "8051") {
        wiring.name = "8051";
        return wiring;
    }
    return std::nullopt;
}

std::vector<std::string> ControlWiringNames() {
    return {"lpc", "8051"};
}

bool ParseControlWiring(const std::string& text, ControlWiring& wiring, std::string& error) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == ',') {
            parts.push_back(Trim(part));
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(Trim(part));
    std::optional<ControlWiring> found = FindControlWiring(parts.front());
    if (!found) {
        std::string names;
        for (const std::string& name : ControlWiringNames()) {
            names += (names.empty() ? "" : ", ") + name;
        }
        error = "unknown wiring '" + parts.front() + "'; use one of: " + names;
        return false;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string modifier = Lower(parts[i]);
        const auto equals = modifier.find('=');
        const std::string key = modifier.substr(0, equals);
        if (equals != std::string::npos && (key == "reset-ms" || key == "boot-ms")) {
            std::uint32_t value = 0;
            if (!ParseMilliseconds(modifier.substr(equals + 1), value)) {
                error = "wiring '" + text + "': " + key + " takes milliseconds from 0 to " +
                        std::to_string(kMaxControlWaitMs);
                return false;
            }
            (key == "reset-ms" ? found->resetPulseMs : found->bootHoldMs) = value;
        } else if (modifier == "invert-reset") {
            found->reset.inverted = !found->reset.inverted;
        } else if (modifier == "invert-boot" || modifier == "invert-isp") {
            found->boot.inverted = !found->boot.inverted;
        } else if (modifier == "swap") {
            std::swap(found->reset.line, found->boot.line);
        } else {
            error = "wiring '" + text + "': unknown modifier '" + parts[i] +
                    "'; use invert-reset, invert-boot, swap, reset-ms=N or boot-ms=N";
            return false;
        }
    }
    wiring = *found;
    return true;
}

ControlSequence EnterBootLoaderSequence(const ControlWiring& wiring) {
    return {
        ControlStep::Set(wiring.boot.line, wiring.boot.LevelFor(true)),
        ControlStep::Set(wiring.reset.line, wiring.reset.LevelFor(true)),
        ControlStep::Wait(wiring.resetPulseMs),
        ControlStep::Set(wiring.reset.line, wiring.reset.LevelFor(false)),
        ControlStep::Wait(wiring.bootHoldMs),
        ControlStep::Set(wiring.boot.line, wiring.boot.LevelFor(false)),
    };
}

ControlSequence RunApplicationSequence(const ControlWiring& wiring) {
    return {
        ControlStep::Set(wiring.boot.line, wiring.boot.LevelFor(false)),
        ControlStep::Set(wiring.reset.line, wiring.reset.LevelFor(true)),
        ControlStep::Wait(wiring.resetPulseMs),
        ControlStep::Set(wiring.reset.line, wiring.reset.LevelFor(false)),
    };
}
