#pragma once

// Pieces of the fault-injection campaigns: a seeded generator, a line
// between the wire and a model that loses and garbles characters and arms
// the model's fault hooks at chosen points, a port that stops a run which
// does not end in bounded virtual time, the tally of outcomes, and what
// every seeded run of an object against its model does alike.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/VirtualWire.h"
#include "support/Automation.h"
#include "support/FileLog.h"
#include "support/SerialDevice.h"
#include "support/SettingsStore.h"

namespace faults {

// SplitMix64: the same numbers on every platform and standard library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. bound - 1 (bound > 0).
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }
    bool OneIn(std::uint32_t n) { return Below(n) == 0; }

  private:
    std::uint64_t m_state;
};

// Thrown by BoundedPort when a run goes on past its virtual time budget.
struct RunawayRun : std::runtime_error {
    RunawayRun() : std::runtime_error("run exceeded its virtual time budget") {}
};

// The object's port: the virtual wire, with a budget of virtual time after
// which every read throws, so a run that would never end is reported
// instead of hanging the test.
class BoundedPort : public SerialDevice {
  public:
    BoundedPort(VirtualWire& wire, std::uint32_t budgetMs) : m_wire(wire), m_budgetMs(budgetMs) {}

    long Open(const std::string& portName) override { return m_wire.Open(portName); }
    long Configure(std::int32_t baudRate) override { return m_wire.Configure(baudRate); }
    void Close() override { m_wire.Close(); }
    bool IsOpen() const override { return m_wire.IsOpen(); }
    long Write(const void* data, std::size_t size) override { return m_wire.Write(data, size); }
    std::size_t Read(void* buffer, std::size_t maxSize) override {
        if (m_wire.GetClock().TickCount() > m_budgetMs) {
            throw RunawayRun();
        }
        return m_wire.Read(buffer, maxSize);
    }
    void Purge() override { m_wire.Purge(); }
    long LostError() const override { return m_wire.LostError(); }

  private:
    VirtualWire& m_wire;
    const std::uint32_t m_budgetMs;
};

// What a run's log said, with levels.
class LogLines : public LogObserver {
  public:
    void OnLogMessage(std::uint16_t level, const std::string& message) override {
        lines.emplace_back(level, message);
    }
    bool HasErrorStartingWith(const std::string& prefix) const {
        for (const auto& [level, text] : lines) {
            if (level == kLogError && text.compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::pair<std::uint16_t, std::string>> lines;
};

inline CFileLog::StoreFactory NoSettings() {
    return [](const std::string&) { return std::unique_ptr<SettingsStore>(); };
}

// The line between the wire and a model. Host bytes go to the model through
// OnHostBytes, the model's bytes come back through FromTarget; on the way a
// character at a chosen position is lost or has a bit flipped, and actions
// (arming a model hook, pulling the cable) run when the host has sent a
// chosen number of line ends or writes.
class FaultyLine : public WireEndpoint {
  public:
    using Action = std::function<void()>;
    // Sees every complete host line (without CR LF) before its last byte
    // reaches the model.
    using LineHook = std::function<void(const std::string& line)>;

    explicit FaultyLine(VirtualWire& wire) : m_wire(wire) { wire.Attach(this); }
    ~FaultyLine() override { m_wire.Attach(nullptr); }
    FaultyLine(const FaultyLine&) = delete;
    FaultyLine& operator=(const FaultyLine&) = delete;

    void SetModel(WireEndpoint* model) { m_model = model; }
    void SetLineHook(LineHook hook) { m_lineHook = std::move(hook); }

    // Host bytes and target bytes are counted from 0; mask 0 loses the byte.
    void HostByteFault(std::uint64_t index, std::uint8_t mask) { m_hostFaults[index] = mask; }
    void TargetByteFault(std::uint64_t index, std::uint8_t mask) { m_targetFaults[index] = mask; }
    // Runs action once the host has sent count line feeds ('\n').
    void AtHostLine(std::uint64_t count, Action action) {
        m_lineActions.emplace(count, std::move(action));
    }
    // Runs action just before the host's write number count (from 0) arrives.
    void AtHostWrite(std::uint64_t count, Action action) {
        m_writeActions.emplace(count, std::move(action));
    }

    // The model's output, on its way to the host.
    void FromTarget(const std::string& bytes, std::uint32_t delayMs = 0) {
        std::string out;
        out.reserve(bytes.size());
        for (const char c : bytes) {
            const auto fault = m_targetFaults.find(m_targetBytes++);
            if (fault == m_targetFaults.end()) {
                out.push_back(c);
            } else if (fault->second != 0) {
                out.push_back(static_cast<char>(c ^ static_cast<char>(fault->second)));
            }
        }
        if (!out.empty()) {
            m_wire.Emit(out, delayMs);
        }
    }

    void OnHostBytes(const std::uint8_t* data, std::size_t size) override {
        Run(m_writeActions, m_writes++);
        for (std::size_t i = 0; i < size; ++i) {
            std::uint8_t byte = data[i];
            const auto fault = m_hostFaults.find(m_hostBytes++);
            if (fault != m_hostFaults.end()) {
                if (fault->second == 0) {
                    continue;
                }
                byte ^= fault->second;
            }
            if (byte == '\n') {
                if (m_lineHook) {
                    std::string line = m_line;
                    if (!line.empty() && line.back() == '\r') {
                        line.pop_back();
                    }
                    m_lineHook(line);
                }
                m_line.clear();
            } else if (m_line.size() < 512) {
                m_line.push_back(static_cast<char>(byte));
            }
            if (m_model != nullptr) {
                m_model->OnHostBytes(&byte, 1);
            }
            if (byte == '\n') {
                Run(m_lineActions, ++m_hostLines);
            }
        }
    }
    void OnPurge() override {
        if (m_model != nullptr) {
            m_model->OnPurge();
        }
    }

    std::uint64_t HostBytes() const { return m_hostBytes; }

  private:
    static void Run(std::multimap<std::uint64_t, Action>& actions, std::uint64_t at) {
        const auto range = actions.equal_range(at);
        std::vector<Action> due;
        for (auto it = range.first; it != range.second; ++it) {
            due.push_back(it->second);
        }
        actions.erase(range.first, range.second);
        for (const Action& action : due) {
            action();
        }
    }

    VirtualWire& m_wire;
    WireEndpoint* m_model = nullptr;
    LineHook m_lineHook;
    std::map<std::uint64_t, std::uint8_t> m_hostFaults;
    std::map<std::uint64_t, std::uint8_t> m_targetFaults;
    std::multimap<std::uint64_t, Action> m_lineActions;
    std::multimap<std::uint64_t, Action> m_writeActions;
    std::string m_line;
    std::uint64_t m_hostBytes = 0;
    std::uint64_t m_targetBytes = 0;
    std::uint64_t m_hostLines = 0;
    std::uint64_t m_writes = 0;
};

// Outcomes by name, and the runs that broke a rule.
class Tally {
  public:
    void Count(const std::string& outcome) { ++m_outcomes[outcome]; }
    void Defect(std::uint64_t seed, const std::string& what, const std::string& faults) {
        std::ostringstream text;
        text << "seed " << seed << ": " << what << " [faults: " << faults << "]";
        m_defects.push_back(text.str());
    }
    void NoteVirtualTime(std::uint32_t ms) {
        if (ms > m_longestMs) {
            m_longestMs = ms;
        }
    }
    std::string Report(const std::string& title) const {
        std::ostringstream text;
        text << title << " - outcomes:\n";
        for (const auto& [outcome, count] : m_outcomes) {
            text << "  " << outcome << ": " << count << "\n";
        }
        text << "  longest run: " << m_longestMs << " ms of virtual time\n";
        return text.str();
    }
    const std::vector<std::string>& Defects() const { return m_defects; }

  private:
    std::map<std::string, int> m_outcomes;
    std::vector<std::string> m_defects;
    std::uint32_t m_longestMs = 0;
};

// Runs seeds 1 to runs, each through runOne(seed, tally), which gives that
// run's outcome, and counts the outcomes.
template <typename RunOne>
Tally RunSeeds(std::uint64_t runs, RunOne runOne) {
    Tally tally;
    for (std::uint64_t seed = 1; seed <= runs; ++seed) {
        tally.Count(runOne(seed, tally));
    }
    return tally;
}

// What one seeded run has besides the object and its model: the generator,
// the virtual clock and wire, the object's bounded port, the faulty line to
// the model, the log with its lines, and the faults the run was given.
// Operation has a name and codes; each of its codes has Matches(code) and a
// linePrefix (empty: the code comes without a log line).
template <typename Operation>
class CampaignRun {
  protected:
    // One operation of the host's sequence and the call that runs it.
    struct Step {
        const Operation* operation;
        std::function<std::int32_t()> call;
    };

    CampaignRun(std::uint64_t seed, const char* logName, std::uint32_t budgetMs)
        : m_random(seed),
          m_budgetMs(budgetMs),
          m_port(m_wire, budgetMs),
          m_line(m_wire),
          m_log(logName, NoSettings()) {
        m_log.SetObserver(&m_lines);
    }
    ~CampaignRun() { m_log.SetObserver(nullptr); }
    CampaignRun(const CampaignRun&) = delete;
    CampaignRun& operator=(const CampaignRun&) = delete;

    // Loads the image and opens the port; false (with the defect noted) when
    // the image does not load.
    template <typename Object>
    bool LoadAndOpen(Object& object, const std::string& imageFile, const char* portName,
                     Tally& tally, std::uint64_t seed) {
        std::int32_t res = -1;
        object.ispInit(&res);
        OutText placement;
        object.ispParseHexFile(imageFile, &placement, &res);
        if (res != 0) {
            tally.Defect(seed, "image did not load", m_faults);
            return false;
        }
        object.ispOpenPort(portName, 115200, &res);
        return true;
    }

    // Runs the steps up to the first that fails or runs away and checks its
    // code and log line; that step's outcome, or none when every step
    // returned 0. The run's virtual time is noted either way, unless it ran
    // away.
    std::optional<std::string> RunSteps(const std::vector<Step>& steps, Tally& tally,
                                        std::uint64_t seed) {
        for (const Step& step : steps) {
            m_lines.lines.clear();
            std::int32_t code = 0;
            try {
                code = step.call();
            } catch (const RunawayRun&) {
                tally.Defect(seed,
                             std::string(step.operation->name) + " did not end in " +
                                 std::to_string(m_budgetMs) + " ms",
                             m_faults);
                return std::string(step.operation->name) + " runaway";
            }
            if (code != 0) {
                CheckFailure(*step.operation, code, tally, seed);
                return std::string(step.operation->name) + " " + std::to_string(code);
            }
        }
        tally.NoteVirtualTime(m_clock.TickCount());
        return std::nullopt;
    }

    // Adds a fault to the run's list.
    void Note(const std::string& fault) {
        if (!m_faults.empty()) {
            m_faults += ", ";
        }
        m_faults += fault;
    }

    Random m_random;
    const std::uint32_t m_budgetMs;
    VirtualClock m_clock;
    VirtualWire m_wire{m_clock};
    BoundedPort m_port;
    FaultyLine m_line;
    LogLines m_lines;
    CFileLog m_log;
    std::string m_faults;

  private:
    void CheckFailure(const Operation& operation, std::int32_t code, Tally& tally,
                      std::uint64_t seed) {
        tally.NoteVirtualTime(m_clock.TickCount());
        for (const auto& e : operation.codes) {
            if (e.Matches(code)) {
                if (e.linePrefix[0] != '\0' && !m_lines.HasErrorStartingWith(e.linePrefix)) {
                    tally.Defect(seed,
                                 std::string(operation.name) + " " + std::to_string(code) +
                                     " without its log line '" + e.linePrefix + "'",
                                 m_faults);
                }
                return;
            }
        }
        tally.Defect(seed,
                     std::string(operation.name) + " returned " + std::to_string(code) +
                         ", not one of its codes",
                     m_faults);
    }
};

}  // namespace faults
