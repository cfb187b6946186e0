#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Progress of one or more programming runs on stderr: a bar per port with
// percentage, bytes, rate and remaining time on a terminal, plain
// percentage lines otherwise, or nothing.
class ProgressDisplay {
  public:
    enum class Mode { Auto, Bar, Plain, None };

    static bool ParseMode(const std::string& text, Mode& mode);

    ProgressDisplay(Mode mode, std::vector<std::string> labels);

    // Row `row` has reached percent of totalBytes.
    void Update(std::size_t row, long percent, std::uint64_t totalBytes);
    // Row `row` ended; the message replaces its bar.
    void Finish(std::size_t row, const std::string& message);

  private:
    struct Row {
        std::string label;
        long percent = -1;
        std::uint64_t totalBytes = 0;
        std::chrono::steady_clock::time_point started;
        bool startedSet = false;
        std::string finished;
    };

    void Redraw();
    std::string BarLine(const Row& row) const;

    Mode m_mode;
    std::vector<Row> m_rows;
    std::mutex m_mutex;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_lastDraw;
};
