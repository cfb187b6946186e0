// A host that loads a server library while another of its threads keeps
// changing the library's log settings in the registry, and then ends in the
// middle of those changes:
//   SettingsChurnHost exit DLL KEY MS     ExitProcess after MS milliseconds
//   SettingsChurnHost unload DLL KEY MS   FreeLibrary after MS milliseconds, then return
// The log's watcher is then busy re-reading the settings when the process ends
// or the library goes; the host must still end. Exit code 0, or 2 when the
// library or the key could not be had.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HKEY g_key = nullptr;
volatile LONG g_stop = 0;

// Every change makes the watcher re-read; a deleted value also makes it write
// the default back.
DWORD WINAPI ChangeSettings(LPVOID /*unused*/) {
    DWORD round = 0;
    while (::InterlockedCompareExchange(&g_stop, 0, 0) == 0) {
        const DWORD level = (round & 1) != 0 ? 5 : 0;
        ::RegSetValueExA(g_key, "level", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level),
                         sizeof level);
        ::RegDeleteValueA(g_key, "fileprefix");
        const char prefix[] = "CHURN";
        ::RegSetValueExA(g_key, "fileprefix", 0, REG_SZ, reinterpret_cast<const BYTE*>(prefix),
                         sizeof prefix);
        ++round;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (std::strcmp(argv[1], "exit") != 0 && std::strcmp(argv[1], "unload") != 0)) {
        std::fprintf(stderr, "usage: SettingsChurnHost exit|unload DLL KEY MS\n");
        return 2;
    }
    const bool unload = std::strcmp(argv[1], "unload") == 0;
    // A little more each run, so that runs end at different points of a re-read.
    const DWORD delay =
        static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)) + ::GetCurrentProcessId() % 37;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[3], 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &g_key, nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot open HKLM\\%s\n", argv[3]);
        return 2;
    }
    // The path stays where no file is written: only the settings matter here.
    const char folder[] = "Z:\\nonexistent-isp-log-folder";
    ::RegSetValueExA(g_key, "path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                     sizeof folder);

    const HMODULE library = ::LoadLibraryA(argv[2]);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %lu\n", argv[2], ::GetLastError());
        return 2;
    }
    const HANDLE changer = ::CreateThread(nullptr, 0, ChangeSettings, nullptr, 0, nullptr);
    if (changer == nullptr) {
        return 2;
    }
    ::Sleep(delay);
    std::fflush(nullptr);
    if (!unload) {
        ::ExitProcess(0);  // ends the changer and the watcher wherever they are
    }
    ::FreeLibrary(library);
    ::InterlockedExchange(&g_stop, 1);
    ::WaitForSingleObject(changer, INFINITE);
    ::CloseHandle(changer);
    ::RegCloseKey(g_key);
    return 0;
}
