// A native thread rather than std::thread: joining a thread of the
// toolchain's pthread layer takes that layer's process-wide locks, which a
// terminated thread (or one ended by ExitProcess) may still hold.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>

#include "support/WatcherThread.h"

namespace {

DWORD WINAPI RunBody(LPVOID parameter) {
    auto* body = static_cast<std::function<void()>*>(parameter);
    (*body)();
    delete body;
    return 0;
}

}  // namespace

struct WatcherThread::State {
    HANDLE thread = nullptr;
};

WatcherThread::WatcherThread() : m_state(std::make_unique<State>()) {}

WatcherThread::~WatcherThread() {
    if (m_state->thread != nullptr) {
        ::CloseHandle(m_state->thread);  // Finish was not called: never block here
    }
}

std::uint32_t WatcherThread::Start(std::function<void()> body) {
    if (m_state->thread != nullptr) {
        return ERROR_BUSY;
    }
    auto* owned = new std::function<void()>(std::move(body));
    const HANDLE thread = ::CreateThread(nullptr, 0, RunBody, owned, 0, nullptr);
    if (thread == nullptr) {
        const DWORD error = ::GetLastError();
        delete owned;
        return error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY;
    }
    m_state->thread = thread;
    return 0;
}

bool WatcherThread::Running() const {
    return m_state->thread != nullptr;
}

WatcherThread::Ending WatcherThread::Finish(std::chrono::milliseconds bound) {
    const HANDLE thread = std::exchange(m_state->thread, nullptr);
    if (thread == nullptr) {
        return Ending::None;
    }
    const DWORD milliseconds = bound.count() < 0 ? 0 : static_cast<DWORD>(bound.count());
    Ending ending = Ending::Ended;
    if (::WaitForSingleObject(thread, milliseconds) == WAIT_TIMEOUT) {
        // Its body, if it was still running, is not freed: the heap may be
        // what the thread held.
        ::TerminateThread(thread, 0);
        ::WaitForSingleObject(thread, milliseconds);  // termination is asynchronous
        ending = Ending::Terminated;
    }
    ::CloseHandle(thread);
    return ending;
}
