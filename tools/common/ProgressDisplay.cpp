/*
 * Shows the progress of several ports on stderr, as bars redrawn in place or as plain lines.
 * Worker threads report through Update and Finish, which change one row under the mutex; Redraw
 * then copies the rows, has LayOutBars turn them into text and writes that over the previous
 * drawing. The layout depends only on its arguments, while the cursor handling stays in Redraw. A
 * resize signal merely sets a flag, and the next drawing reads the new width. If the terminal is
 * too narrow, the display changes to plain lines for good.
 */
#include "tools/common/ProgressDisplay.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

// Matches the exact lower-case words. For any other text it returns false and leaves mode as it
// was.
bool ProgressDisplay::ParseMode(const std::string& text, Mode& mode) {
    if (text == "auto") {
        mode = Mode::Auto;
    } else if (text == "bar") {
        mode = Mode::Bar;
    } else if (text == "plain") {
        mode = Mode::Plain;
    } else if (text == "none") {
        mode = Mode::None;
    } else {
        return false;
    }
    return true;
}

namespace {

// Units step at powers of 1024: 512 gives "512 B" and 1536 gives "1.5 KiB".
std::string Bytes(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    } else if (bytes >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    }
    return text;
}

}  // namespace

namespace {

// Divides the bytes left by the mean rate and rounds to whole seconds: 8192 in total, 4096 done at
// 2048 per second gives "00:02". Minutes do not roll over into hours, so 3700 seconds read
// "61:40". A rate of 0 is caught first, as it would be a division by zero.
std::string Remaining(const BarRow& row, double done, double rate) {
    if (row.percent >= 100) {
        return "00:00";
    }
    if (rate <= 0.0) {
        return "--:--";
    }
    const long left = static_cast<long>((static_cast<double>(row.totalBytes) - done) / rate + 0.5);
    char text[48];
    std::snprintf(text, sizeof text, "%02ld:%02ld", left / 60, left % 60);
    return text;
}

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

// The narrowest bar worth drawing, and the widest one.
constexpr std::size_t kMinBar = 10;
constexpr std::size_t kMaxBar = 30;
// The most a port name takes of the line.
constexpr std::size_t kMaxLabel = 20;

// Set in signal context and cleared by Redraw. The handler does nothing more, because little else
// may be called there.
std::atomic<bool> g_resized{false};

void OnResize(int) {
    g_resized.store(true);
}

// Falls back to 80 columns when stderr is no terminal or reports a width of 0.
int TerminalWidth() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

}  // namespace

// Auto is settled here, so the other methods only meet Bar, Plain or None.
ProgressDisplay::ProgressDisplay(Mode mode, std::vector<std::string> labels) : m_mode(mode) {
    if (m_mode == Mode::Auto) {
        m_mode = isatty(STDERR_FILENO) != 0 ? Mode::Bar : Mode::Plain;
    }
    if (m_mode == Mode::Bar) {
        m_width = TerminalWidth();
        struct sigaction action {};
        action.sa_handler = OnResize;
        sigemptyset(&action.sa_mask);
        // Lets interrupted system calls such as a blocking read resume where the system supports
        // it, so that resizing the window does not make them fail with EINTR.
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, nullptr);
    }
    for (std::string& label : labels) {
        Row row;
        row.label = std::move(label);
        m_rows.push_back(std::move(row));
    }
}

// Keeps the end of a long name, where similar ports tend to differ: "/dev/ttyUSB0" in 6 columns
// becomes "...SB0". With 3 columns or fewer there is no space for the dots.
std::string ShortPortName(const std::string& port, std::size_t room) {
    std::string name = port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
    if (name.size() <= room) {
        return name;
    }
    if (room <= 3) {
        return name.substr(name.size() - room);
    }
    return "..." + name.substr(name.size() - (room - 3));
}

std::vector<std::string> LayOutBars(const std::vector<BarRow>& rows, int width) {
    // What a line may hold: one column less than the terminal has.
    const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
    std::size_t labelWidth = 0;
    for (const BarRow& row : rows) {
        const std::string name = row.label.rfind("/dev/", 0) == 0 ? row.label.substr(5) : row.label;
        labelWidth = std::max(labelWidth, std::min(name.size(), kMaxLabel));
    }
    // The least a line needs: name, " [", the bar, "] ", "100%".
    const std::size_t fixed = 2 + 2 + 4;
    // The smallest room accepted is 10 + 8 + 4 = 22, a terminal of 23 columns. An empty result
    // tells the caller that bars do not fit.
    if (room < kMinBar + fixed + 4) {
        return {};
    }
    // A narrow terminal takes from the names before it takes the bar.
    labelWidth = std::min(labelWidth, room - kMinBar - fixed);
    std::vector<std::string> lines;
    for (const BarRow& row : rows) {
        const std::string label = Padded(ShortPortName(row.label, labelWidth), labelWidth);
        if (!row.finished.empty()) {
            lines.push_back((label + " " + row.finished).substr(0, room));
            continue;
        }
        // The clamp also keeps the filled part within the bar and the text within its small
        // buffer.
        const long percent = std::clamp(row.percent, 0L, 100L);
        const double done =
            static_cast<double>(row.totalBytes) * static_cast<double>(percent) / 100.0;
        // In the first 50 ms the rate counts as 0, since so short a time would give wild figures;
        // the remaining time then shows "--:--".
        const double rate = row.seconds > 0.05 ? done / row.seconds : 0.0;
        char percentText[8];
        std::snprintf(percentText, sizeof percentText, "%3ld%%", percent);
        // What follows the bar, the most first: the rate goes before the
        // remaining time, the bytes next, the percentage stays.
        const std::string percentField = percentText;
        const std::string bytesField =
            " " + Bytes(done) + "/" + Bytes(static_cast<double>(row.totalBytes));
        const std::string rateField = " " + Bytes(rate) + "/s";
        const std::string etaField = " ETA " + Remaining(row, done, rate);
        std::string tail;
        // The last choice always fits: it needs 18 columns beside the label, which was limited to
        // room - 18 above.
        for (const std::string& choice : {" " + percentField + bytesField + rateField + etaField,
                                          " " + percentField + bytesField + etaField,
                                          " " + percentField + bytesField, " " + percentField}) {
            tail = choice;
            if (label.size() + 2 + kMinBar + 1 + tail.size() <= room) {
                break;
            }
        }
        // Cannot wrap below zero, because the chosen tail leaves at least 10 columns. With room
        // 79, a label of 7 and a tail of 41, the bar gets 28 columns, and 50 percent fills 14 of
        // them.
        const std::size_t barWidth = std::min(kMaxBar, room - label.size() - 3 - tail.size());
        const std::size_t filled = static_cast<std::size_t>(percent) * barWidth / 100;
        lines.push_back(label + " [" + std::string(filled, '#') +
                        std::string(barWidth - filled, '-') + "]" + tail);
    }
    return lines;
}

// The caller must hold m_mutex, since rows, mode and cursor state are used without locking here.
void ProgressDisplay::Redraw() {
    // Reads and clears the flag in one step, so a resize arriving meanwhile is kept for the next
    // drawing.
    if (g_resized.exchange(false)) {
        m_width = TerminalWidth();
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<BarRow> rows;
    for (const Row& row : m_rows) {
        BarRow bar;
        bar.label = row.label;
        bar.percent = row.percent;
        bar.totalBytes = row.totalBytes;
        bar.seconds =
            row.startedSet ? std::chrono::duration<double>(now - row.started).count() : 0.0;
        bar.finished = row.finished;
        rows.push_back(std::move(bar));
    }
    const std::vector<std::string> lines = LayOutBars(rows, m_width);
    if (lines.empty()) {
        // Too narrow for a bar: plain lines from here on, below what was drawn.
        m_mode = Mode::Plain;
        if (m_drawn) {
            std::fputs("\n", stderr);
        }
        m_drawn = false;
        return;
    }
    std::string text;
    // After a drawing the cursor stands on the last row, so three rows need a move of two lines
    // up. The first drawing must not move, or it would overwrite earlier output.
    if (m_drawn && m_rows.size() > 1) {
        text += "\x1b[" + std::to_string(m_rows.size() - 1) + "A";
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Each line is erased first, so a shorter text leaves no remains of the longer one.
        text += "\r\x1b[2K" + lines[i];
        if (i + 1 < lines.size()) {
            text += "\n";
        }
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    m_drawn = true;
    m_lastDraw = std::chrono::steady_clock::now();
}

void ProgressDisplay::Update(std::size_t row, long percent, std::uint64_t totalBytes) {
    if (m_mode == Mode::None || row >= m_rows.size()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Row& entry = m_rows[row];
    // A row's clock starts with its first update, so time spent before that does not lower the
    // rate.
    if (!entry.startedSet) {
        entry.started = std::chrono::steady_clock::now();
        entry.startedSet = true;
    }
    const bool changed = entry.percent != percent;
    entry.percent = percent;
    entry.totalBytes = totalBytes;
    if (m_mode == Mode::Plain) {
        if (changed) {
            std::fprintf(stderr, "%s %ld%%\n", entry.label.c_str(), percent);
        }
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Limits drawing to about ten times a second; the first picture and a row at 100 percent are
    // not held back.
    if (!m_drawn || percent >= 100 || now - m_lastDraw > std::chrono::milliseconds(100)) {
        Redraw();
    }
}

// Stores the closing message, which replaces the bar of that row, and draws without regard to the
// time limit so that it is not lost.
void ProgressDisplay::Finish(std::size_t row, const std::string& message) {
    if (m_mode == Mode::None || row >= m_rows.size()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows[row].finished = message;
    if (m_mode == Mode::Plain) {
        std::fprintf(stderr, "%s %s\n", m_rows[row].label.c_str(), message.c_str());
        return;
    }
    Redraw();
    if (m_mode == Mode::Plain) {
        // The terminal became too narrow for the bars.
        std::fprintf(stderr, "%s %s\n", m_rows[row].label.c_str(), message.c_str());
        return;
    }
    bool all = true;
    for (const Row& each : m_rows) {
        all = all && !each.finished.empty();
    }
    // The cursor is still on the last bar, so a newline is needed before other output. Clearing
    // m_drawn keeps a later drawing from moving up over that output.
    if (all) {
        std::fputs("\n", stderr);
        m_drawn = false;
    }
}
