// The Windows path of the programming benchmarks: one programming job through
// the registered automation server (Kestova.dll or Marivel.dll), early-bound,
// with the same steps as `kestova program` and `marivel program --erase`.
//
//   win-program.exe lpc|atmel HEXFILE COMn BAUD
//
// Prints one JSON object: the result code, the seconds of the whole job in
// this process (from creating the object to its release, the loading of the
// DLL included) and of the programming step alone, and the process's CPU time
// at the end (user and kernel, as Windows reports it).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include "KestovaIdl.h"
#include "MarivelIdl.h"

namespace {

// Seconds from an arbitrary origin, so only the difference of two calls means anything. The
// counter's frequency is fixed while the system runs and is therefore queried once.
double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// User plus kernel time of the whole process so far, or 0 when Windows does not supply the times.
double ProcessCpuSeconds() {
    FILETIME created;
    FILETIME ended;
    FILETIME kernel;
    FILETIME user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user)) {
        return 0;
    }
    const auto seconds = [](const FILETIME& time) {
        // FILETIME counts units of 100 ns in two 32-bit halves: high 0 and low 156250 make
        // 0.015625 s. The high half is widened before the shift, since a 32-bit value cannot be
        // shifted by 32.
        return static_cast<double>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime) *
               1e-7;
    };
    return seconds(kernel) + seconds(user);
}

// Converts an argument from the ANSI code page to UTF-16, as the BSTR parameters need it.
std::wstring Wide(const char* text) {
    // With length -1 the size includes the terminating zero: "COM3" gives 5, and the resize below
    // cuts the string back to 4 characters. A failed conversion gives 0; the one-character minimum
    // then keeps size() - 1 from wrapping, and the result is an empty string.
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 1, L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    wide.resize(wide.size() - 1);
    return wide;
}

// Starts out as a failure, so a job that ends before its first step still reports -1. step stays
// empty on success and otherwise points to a string literal, which is why copying the struct is
// enough.
struct Outcome {
    long result = -1;
    const char* step = "";
    double programSeconds = 0;
};

// Each step's code; the first that is not 0 ends the job (after ispDeinit).
// call(LONG* res) makes the automation call.
template <class Call>
bool Step(Outcome& outcome, const char* name, Call call) {
    // Preset so that a call that fails without storing a code is reported as -1 rather than as an
    // indeterminate value.
    LONG res = -1;
    if (FAILED(call(&res)) || res != 0) {
        outcome.result = res;
        outcome.step = name;
        return false;
    }
    return true;
}

// A step with a text out-parameter, which is freed at once.
template <class Call>
bool TextStep(Outcome& outcome, const char* name, Call call) {
    // The caller owns a returned BSTR, so it is freed here whether or not the step succeeded.
    // SysFreeString accepts null, which covers a call that returned no text.
    return Step(outcome, name, [&](LONG* res) {
        BSTR text = nullptr;
        const HRESULT status = call(&text, res);
        ::SysFreeString(text);
        return status;
    });
}

// The steps both programmers share, up to the open port. It is a template because the two
// interfaces are separate types that merely have these methods in common.
template <class Object>
bool Prepare(Outcome& outcome, Object* object, const std::wstring& hexFile,
             const std::wstring& port, long baud) {
    // The && chain stops at the first failing step, so the step recorded in outcome is the one
    // that ended the job.
    return Step(outcome, "ispInit", [&](LONG* res) { return object->ispInit(res); }) &&
           Step(outcome, "ispParseHexFile",
                [&](LONG* res) {
                    // Strings passed in remain the caller's, so the file name is freed after the
                    // call along with the placement text, which is not used.
                    BSTR file = ::SysAllocString(hexFile.c_str());
                    BSTR placement = nullptr;
                    const HRESULT status = object->ispParseHexFile(file, &placement, res);
                    ::SysFreeString(placement);
                    ::SysFreeString(file);
                    return status;
                }) &&
           Step(outcome, "ispOpenPort", [&](LONG* res) {
               BSTR name = ::SysAllocString(port.c_str());
               const HRESULT status = object->ispOpenPort(name, baud, res);
               ::SysFreeString(name);
               return status;
           });
}

// Times the programming call alone; the duration is stored even when the step fails.
template <class Object>
bool Program(Outcome& outcome, Object* object) {
    const double began = Now();
    const bool done =
        Step(outcome, "ispProgramDevice", [&](LONG* res) { return object->ispProgramDevice(res); });
    outcome.programSeconds = Now() - began;
    return done;
}

// Runs the whole LPC job on an object of its own. Only a chain that gets through its last step
// sets result to 0; otherwise outcome keeps what the failing step stored.
Outcome RunLpc(const std::wstring& hexFile, const std::wstring& port, long baud) {
    Outcome outcome;
    IRIDEzer* rid = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_RIDEzer, nullptr, CLSCTX_INPROC_SERVER, IID_IRIDEzer,
                                  reinterpret_cast<void**>(&rid)))) {
        outcome.step = "CoCreateInstance";
        return outcome;
    }
    if (Prepare(outcome, rid, hexFile, port, baud) &&
        Step(outcome, "ispSetOscFrequency",
             [&](LONG* res) { return rid->ispSetOscFrequency(12000, res); }) &&
        Step(outcome, "ispSyncTarget", [&](LONG* res) { return rid->ispSyncTarget(res); }) &&
        TextStep(outcome, "ispReadBootloaderVersion",
                 [&](BSTR* text, LONG* res) { return rid->ispReadBootloaderVersion(text, res); }) &&
        TextStep(outcome, "ispReadDeviceId",
                 [&](BSTR* text, LONG* res) { return rid->ispReadDeviceId(text, res); }) &&
        Program(outcome, rid)) {
        outcome.result = 0;
    }
    // Runs after success and failure alike. The code goes into a separate variable, so a failing
    // ispDeinit does not replace the job's result.
    LONG res = -1;
    rid->ispDeinit(&res);
    rid->Release();
    return outcome;
}

// Same frame as RunLpc, with no oscillator or device id step but with an erase of its own, which
// has to come before programming.
Outcome RunAtmel(const std::wstring& hexFile, const std::wstring& port, long baud) {
    Outcome outcome;
    IDIZOvod* diz = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_DIZOvod, nullptr, CLSCTX_INPROC_SERVER, IID_IDIZOvod,
                                  reinterpret_cast<void**>(&diz)))) {
        outcome.step = "CoCreateInstance";
        return outcome;
    }
    if (Prepare(outcome, diz, hexFile, port, baud) &&
        Step(outcome, "ispSyncTarget", [&](LONG* res) { return diz->ispSyncTarget(res); }) &&
        TextStep(outcome, "ispReadBootloaderVersion",
                 [&](BSTR* text, LONG* res) { return diz->ispReadBootloaderVersion(text, res); }) &&
        Step(outcome, "ispEraseDevice", [&](LONG* res) { return diz->ispEraseDevice(res); }) &&
        Program(outcome, diz)) {
        outcome.result = 0;
    }
    LONG res = -1;
    diz->ispDeinit(&res);
    diz->Release();
    return outcome;
}

}  // namespace

// Exits with 2 for wrong arguments or when COM cannot start, with 1 for a failed job and with 0
// for a complete one.
int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "lpc") != 0 && std::strcmp(argv[1], "atmel") != 0)) {
        std::fprintf(stderr, "usage: win-program.exe lpc|atmel HEXFILE COMn BAUD\n");
        return 2;
    }
    // A single-threaded apartment, as a script host's.
    if (FAILED(::CoInitialize(nullptr))) {
        return 2;
    }
    const bool lpc = std::strcmp(argv[1], "lpc") == 0;
    const std::wstring hexFile = Wide(argv[2]);
    const std::wstring port = Wide(argv[3]);
    // Text that does not start with a number becomes 0 and is handed to ispOpenPort as it is.
    const long baud = std::strtol(argv[4], nullptr, 10);
    // The clock starts after COM is initialized and the arguments are converted, and stops before
    // CoUninitialize, so it covers the object from creation to release. The object must be
    // released by then, since COM may unload its DLL afterwards.
    const double began = Now();
    const Outcome outcome = lpc ? RunLpc(hexFile, port, baud) : RunAtmel(hexFile, port, baud);
    const double seconds = Now() - began;
    ::CoUninitialize();
    // The step names are plain literals without quotes or backslashes, so they need no JSON
    // escaping. The CPU time is taken here and thus also includes process start and
    // CoUninitialize, which seconds leaves out.
    std::printf(
        "{\"result\": %ld, \"step\": \"%s\", \"seconds\": %.6f, \"programSeconds\": %.6f, "
        "\"cpuSeconds\": %.6f}\n",
        outcome.result, outcome.step, seconds, outcome.programSeconds, ProcessCpuSeconds());
    return outcome.result == 0 ? 0 : 1;
}
