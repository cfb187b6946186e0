/*
 * Keeps log messages in arrival order so that a test can look them up afterwards. The callback and
 * the readers share one vector under one mutex, and readers work on a copy of it.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/FileLog.h"

// Collects every message handed to a log, with its level.
class LogCapture : public LogObserver {
  public:
    void OnLogMessage(std::uint16_t level, const std::string& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(level, message);
    }
    std::vector<std::pair<std::uint16_t, std::string>> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Has(std::uint16_t level, const std::string& message) const {
        // Lines() takes the lock itself, so this loop must not hold m_mutex: one thread can't lock
        // a std::mutex twice.
        for (const auto& line : Lines()) {
            if (line.first == level && line.second == message) {
                return true;
            }
        }
        return false;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::uint16_t, std::string>> m_lines;
};
