#pragma once

#include <cstdio>
#include <mutex>

#include "support/FileLog.h"

// Shows the log of a run on stderr (the tools' --trace), whatever the log
// settings say: levels up to the given mask.
class TerminalTrace : public LogObserver {
  public:
    explicit TerminalTrace(std::uint32_t mask) : m_mask(mask) {}
    void OnLogMessage(std::uint16_t level, const std::string& message) override {
        if ((level & m_mask) == 0) {
            return;
        }
        std::string text = message;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fprintf(stderr, "[%s] %s\n",
                     level == kLogError ? "E" : (level == kLogTrace ? "T" : "P"), text.c_str());
    }

  private:
    std::uint32_t m_mask;
    std::mutex m_mutex;
};
