#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One row of the bar display as the layout sees it.
struct BarRow {
    std::string label;  // the port
    long percent = 0;
    std::uint64_t totalBytes = 0;
    double seconds = 0.0;  // since the row started
    std::string finished;  // the row's end message, "" while it runs
};

// The lines of the bar display for a terminal `width` columns wide, each
// shorter than width (a line that fills the last column wraps on some
// terminals): port names shortened to a common width (/dev/ dropped, a
// long name cut to its tail), then the bar and as many of percentage,
// bytes, rate and remaining time as fit. Empty when the terminal is too
// narrow for a bar at all: the display then falls back to plain lines.
std::vector<std::string> LayOutBars(const std::vector<BarRow>& rows, int width);

// A port's name in at most `room` characters: without "/dev/", and a longer
// name as "..." and its tail (/dev/serial/by-id/usb-FTDI_..._A9012-if00-port0
// -> "...A9012-if00-port0").
std::string ShortPortName(const std::string& port, std::size_t room);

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

    Mode m_mode;
    std::vector<Row> m_rows;
    std::mutex m_mutex;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_lastDraw;
    int m_width = 80;  // of the terminal, read again after SIGWINCH
};
