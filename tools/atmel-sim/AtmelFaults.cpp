/*
 * Turns fault texts into settings of the boot loader model and counts the host's bytes for the one
 * fault that depends on them. ApplyAtmelFaults splits a spec at the commas, and ApplyOne splits
 * each fault at the colons and sets up the model at once, so faults ahead of a bad one stay
 * applied. The silent-after count goes to the caller's variable instead, and the caller must pass
 * it to a FaultingEndpoint, which stands in front of the model and silences it when the count is
 * reached.
 */
#include "tools/atmel-sim/AtmelFaults.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "sim/atmel/AtmelBootLoader.h"

namespace {

// Empty pieces are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty piece, so
// parts[0] exists for every input.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

// The whole text must be a number: "12x" fails because from_chars stops before the x, and a sign,
// a space or an overflow fails too.
bool Number(const std::string& text, unsigned long& value, int base = 10) {
    if (text.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// The optional record type (two hex digits) at parts[index].
bool RecordType(const std::vector<std::string>& parts, std::size_t index,
                AtmelBootLoader::RecordMatch& match) {
    if (parts.size() <= index) {
        match = AtmelBootLoader::RecordMatch::Any();
        return true;
    }
    unsigned long type = 0;
    // The type must be the last part, so anything after it is refused.
    if (parts.size() != index + 1 || !Number(parts[index], type, 16) || type > 0xFF) {
        return false;
    }
    match = AtmelBootLoader::RecordMatch::OfType(static_cast<int>(type));
    return true;
}

bool ApplyOne(const std::string& fault, AtmelBootLoader& model, std::size_t& silentAfter) {
    std::vector<std::string> parts = Split(fault, ':');
    const std::string name = parts[0];  // a copy: parts may grow below
    unsigned long first = 0;
    unsigned long second = 0;
    AtmelBootLoader::RecordMatch match;

    if (name == "silent" && parts.size() == 1) {
        model.SetSilent(true);
        return true;
    }
    // "x:3:01" becomes "x:X:3:01" here and is then handled by the answer branch below.
    if (name == "x" && parts.size() >= 2 && parts.size() <= 3) {
        parts.insert(parts.begin() + 1, "X");
    }
    if ((name == "answer" || name == "x") && parts.size() >= 3) {
        const std::string& answer = parts[1];
        if (answer.size() != 1 || std::string("XPL.").find(answer[0]) == std::string::npos ||
            !Number(parts[2], first) || first == 0 || !RecordType(parts, 3, match)) {
            return false;
        }
        model.AnswerWith(answer[0], static_cast<int>(first), match);
        return true;
    }
    if (name == "partial-echo" && parts.size() >= 3) {
        if (!Number(parts[1], first) || !Number(parts[2], second) || second == 0 ||
            !RecordType(parts, 3, match)) {
            return false;
        }
        model.EchoOnly(first, static_cast<int>(second), match);
        return true;
    }
    // Without INDEX, second keeps its 0 and the byte at the start is the one reported wrong.
    if (name == "readback" && (parts.size() == 2 || parts.size() == 3)) {
        if (!Number(parts[1], first) || first == 0 ||
            (parts.size() == 3 && !Number(parts[2], second))) {
            return false;
        }
        model.CorruptReadBack(static_cast<int>(first), second);
        return true;
    }
    // Every fault from here on takes exactly one number.
    if (parts.size() != 2 || !Number(parts[1], first)) {
        return false;
    }
    if (name == "silent-after") {
        // Zero is refused because the endpoint reads it as no such fault.
        silentAfter = first;
        return first > 0;
    }
    if (name == "ignore") {
        model.IgnoreNextBytes(first);
        return true;
    }
    if (name == "slow-readback") {
        model.SetReadBackLineDelay(static_cast<std::uint32_t>(first));
        return true;
    }
    if (name == "answer-delay") {
        model.SetAnswerDelay(static_cast<std::uint32_t>(first));
        return true;
    }
    return false;
}

}  // namespace

bool ApplyAtmelFaults(const std::string& spec, AtmelBootLoader& model, std::size_t& silentAfter,
                      std::string& error) {
    for (const std::string& fault : Split(spec, ',')) {
        if (!ApplyOne(fault, model, silentAfter)) {
            error = "unknown fault '" + fault + "' (see atmel-target-sim --help)";
            return false;
        }
    }
    return true;
}

FaultingEndpoint::FaultingEndpoint(AtmelBootLoader& model, std::size_t silentAfter)
    : m_model(model), m_silentAfter(silentAfter) {}

// With a limit of 10 and 8 bytes received, a chunk of 5 leaves room for 2: the model gets those 2,
// the count becomes 13, and only then is the model silenced.
void FaultingEndpoint::OnHostBytes(const std::uint8_t* data, std::size_t size) {
    std::size_t pass = size;
    if (m_silentAfter > 0) {
        const std::size_t left = m_received < m_silentAfter ? m_silentAfter - m_received : 0;
        pass = std::min(size, left);
    }
    m_received += size;
    if (pass > 0) {
        m_model.OnHostBytes(data, pass);
    }
    if (m_silentAfter > 0 && m_received >= m_silentAfter) {
        m_model.SetSilent(true);
    }
}

// The count of received bytes is kept, so silent-after runs on across purges.
void FaultingEndpoint::OnPurge() {
    m_model.OnPurge();
}
