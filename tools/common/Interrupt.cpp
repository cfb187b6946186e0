#include "tools/common/Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_interrupts{0};
// Made before the handler is installed: the handler may only write() it.
char g_notice[256];
std::size_t g_noticeLength = 0;
// The same for the JSON of a quit; its length is published after its text.
char g_quitJson[512];
std::atomic<std::size_t> g_quitJsonLength{0};

void OnSignal(int) {
    if (g_interrupts.fetch_add(1) >= 1) {
        if (const std::size_t length = g_quitJsonLength.load(); length != 0) {
            const ssize_t written = write(STDOUT_FILENO, g_quitJson, length);
            (void)written;
        }
        _exit(130);
    }
    if (g_noticeLength != 0) {
        const ssize_t written = write(STDERR_FILENO, g_notice, g_noticeLength);
        (void)written;
    }
}

}  // namespace

void InstallInterruptHandler(const std::string& program) {
    // On a terminal the notice starts on a line of its own, below a
    // progress bar that is being drawn.
    const std::string notice = std::string(isatty(STDERR_FILENO) != 0 ? "\n" : "") + program +
                               ": interrupting after the current step; Ctrl-C again to quit now\n";
    g_noticeLength = std::min(notice.size(), sizeof g_notice);
    std::memcpy(g_notice, notice.data(), g_noticeLength);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() {
    return g_interrupts.load() > 0;
}

void SetQuitJson(const std::string& json) {
    g_quitJsonLength.store(0);
    const std::string line = json + "\n";
    if (line.size() > sizeof g_quitJson) {
        return;  // never cut: no object rather than half of one
    }
    std::memcpy(g_quitJson, line.data(), line.size());
    g_quitJsonLength.store(line.size());
}

void ClearQuitJson() {
    g_quitJsonLength.store(0);
}
