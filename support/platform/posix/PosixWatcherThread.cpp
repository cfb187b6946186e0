#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/WatcherThread.h"

namespace {

// What the thread and its owner share; the thread keeps it alive when it is
// left behind.
struct Done {
    std::mutex mutex;
    std::condition_variable signal;
    bool ended = false;
};

}  // namespace

struct WatcherThread::State {
    std::thread thread;
    std::shared_ptr<Done> done;
};

WatcherThread::WatcherThread() : m_state(std::make_unique<State>()) {}

WatcherThread::~WatcherThread() {
    if (m_state->thread.joinable()) {
        m_state->thread.detach();  // Finish was not called: never block here
    }
}

std::uint32_t WatcherThread::Start(std::function<void()> body) {
    if (m_state->thread.joinable()) {
        return EBUSY;
    }
    auto done = std::make_shared<Done>();
    try {
        m_state->thread = std::thread([done, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> lock(done->mutex);
            done->ended = true;
            done->signal.notify_all();
        });
    } catch (const std::system_error& error) {
        return static_cast<std::uint32_t>(error.code().value() != 0 ? error.code().value()
                                                                    : EAGAIN);
    }
    m_state->done = std::move(done);
    return 0;
}

bool WatcherThread::Running() const {
    return m_state->thread.joinable();
}

WatcherThread::Ending WatcherThread::Finish(std::chrono::milliseconds bound) {
    if (!m_state->thread.joinable()) {
        return Ending::None;
    }
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(m_state->done->mutex);
        ended = m_state->done->signal.wait_for(lock, bound, [&] { return m_state->done->ended; });
    }
    m_state->done.reset();
    if (ended) {
        m_state->thread.join();  // past its last step: returns at once
        return Ending::Ended;
    }
    m_state->thread.detach();
    return Ending::LeftBehind;
}
