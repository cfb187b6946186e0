#include "tools/common/PortRun.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tools/common/CommandLine.h"

namespace {

// An interrupted run has not succeeded, whatever its last step answered: its
// result is the exit status of an interrupt.
std::int32_t JsonResult(const PortRun& run) {
    return run.outcome == PortRun::Outcome::Interrupted ? kExitInterrupted : run.result;
}

}  // namespace

JsonObject PortRunJson(const PortRun& run, bool withPort, const IdentityJson& identity) {
    JsonObject object;
    if (withPort) {
        object.Add("port", run.port);
    }
    const bool interrupted = run.outcome == PortRun::Outcome::Interrupted;
    object.Add("result", static_cast<long long>(JsonResult(run)))
        .Add("text", interrupted ? std::string("interrupted") : run.text)
        .Add("step", run.step)
        .Add("stepResult", static_cast<long long>(run.result))
        .Add("detail", run.detail)
        .Add("device", run.device);
    if (identity) {
        object.Append(identity(run));
    }
    object.Add("bootloader", run.bootloader)
        .Add("bytes", static_cast<long long>(run.bytes))
        .Add("seconds", run.seconds);
    return object;
}

std::string RunsJson(const std::vector<PortRun>& runs, double seconds,
                     const IdentityJson& identity) {
    if (runs.size() == 1) {
        return PortRunJson(runs.front(), false, identity).Text();
    }
    // The first failing port speaks for the command.
    PortRun top;
    for (const PortRun& run : runs) {
        top.bytes = top.bytes == 0 ? run.bytes : top.bytes;
        if (run.Failed() && !top.Failed()) {
            top.outcome = run.outcome;
            top.result = run.result;
            top.text = run.text;
            top.step = run.step;
        }
    }
    top.seconds = seconds;
    std::vector<JsonObject> ports;
    for (const PortRun& run : runs) {
        ports.push_back(PortRunJson(run, true, identity));
    }
    JsonObject object = PortRunJson(top, false, identity);
    object.Add("ports", ports);
    return object.Text();
}

std::vector<PortRun> RunOnPorts(
    const std::vector<std::string>& ports,
    const std::function<PortRun(std::size_t, const std::string&)>& job) {
    std::vector<PortRun> runs(ports.size());
    if (ports.size() == 1) {
        runs[0] = job(0, ports[0]);
        return runs;
    }
    std::vector<std::thread> threads;
    threads.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        threads.emplace_back([&runs, &ports, &job, i] { runs[i] = job(i, ports[i]); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return runs;
}

void PrintFailure(const std::string& program, const PortRun& run, const std::string& hint,
                  bool withPort) {
    std::string where;
    if (!run.step.empty()) {
        where = run.step;
    }
    if (withPort && !run.port.empty()) {
        where += (where.empty() ? "" : " on ") + run.port;
    }
    std::string line = program + ": error " + std::to_string(run.result) + ": " + run.text;
    if (!run.detail.empty()) {
        line += " (" + run.detail + ")";
    }
    if (!where.empty()) {
        line += " [" + where + "]";
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    if (run.portLost) {
        // Whatever the step's code suggests, the line was not the trouble.
        std::fprintf(stderr,
                     "  the serial port went away (%s): check its adapter and cable, then run "
                     "again\n",
                     run.port.c_str());
    } else if (!hint.empty()) {
        std::fprintf(stderr, "  check: %s\n", hint.c_str());
    }
}

void PrintSummary(const std::vector<PortRun>& runs) {
    std::size_t succeeded = 0;
    std::string failures;
    for (const PortRun& run : runs) {
        if (!run.Failed()) {
            ++succeeded;
            continue;
        }
        failures += (failures.empty() ? "" : ", ") + run.port;
        failures += run.outcome == PortRun::Outcome::Interrupted
                        ? std::string(" (interrupted)")
                        : " (error " + std::to_string(run.result) + ")";
    }
    std::fprintf(stderr, "summary: %zu of %zu ports succeeded%s%s\n", succeeded, runs.size(),
                 failures.empty() ? "" : "; failed: ", failures.c_str());
}

int ExitStatusOf(const std::vector<PortRun>& runs) {
    int status = kExitSuccess;
    for (const PortRun& run : runs) {
        switch (run.outcome) {
            case PortRun::Outcome::Interrupted:
                return kExitInterrupted;
            case PortRun::Outcome::InputFailure:
                status = kExitUsage;
                break;
            case PortRun::Outcome::TargetFailure:
                status = status == kExitUsage ? status : kExitFailure;
                break;
            case PortRun::Outcome::Success:
                break;
        }
    }
    return status;
}

std::string PortErrorText(long error) {
    if (error == ENOTTY || error == EISDIR) {
        return "not a serial port";
    }
    // strerror_r, as runs on several ports fail in parallel.
    char buffer[128] = {};
    const char* text = strerror_r(static_cast<int>(error), buffer, sizeof buffer);
    return text != nullptr && text[0] != '\0' ? std::string(text)
                                              : "system error " + std::to_string(error);
}

std::int64_t NowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SecondsSince(std::int64_t startNanos) {
    return static_cast<double>(NowNanos() - startNanos) / 1e9;
}
