#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// A thread that is told to stop by its own means (an event, a flag) and is
// then waited for, but only so long: whoever stops it must return in bounded
// time even when the thread is stuck in a system call.
//
// The body must hold nothing that the stopping side needs after Finish: on
// Windows a thread that has not ended in time is terminated (when a library
// is unloaded the loader lock is held, and a thread cannot finish ending
// before it is released); on POSIX it is left to end on its own. Either way
// the body should keep what it uses alive itself (a shared_ptr it owns).
class WatcherThread {
  public:
    enum class Ending {
        None,        // there was no thread
        Ended,       // it ended within the bound
        Terminated,  // Windows: it was terminated after the bound
        LeftBehind,  // POSIX: it still runs, detached
    };

    WatcherThread();
    ~WatcherThread();
    WatcherThread(const WatcherThread&) = delete;
    WatcherThread& operator=(const WatcherThread&) = delete;

    // Starts the body. 0, or the platform's error when no thread could be made.
    std::uint32_t Start(std::function<void()> body);
    bool Running() const;
    // Waits up to the bound for the body to end, then lets go of the thread.
    Ending Finish(std::chrono::milliseconds bound);

  private:
    struct State;
    std::unique_ptr<State> m_state;
};
