#include "tools/common/ProgressDisplay.h"

#include <unistd.h>

#include <cstdio>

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

ProgressDisplay::ProgressDisplay(Mode mode, std::vector<std::string> labels) : m_mode(mode) {
    if (m_mode == Mode::Auto) {
        m_mode = isatty(STDERR_FILENO) != 0 ? Mode::Bar : Mode::Plain;
    }
    for (std::string& label : labels) {
        Row row;
        row.label = std::move(label);
        m_rows.push_back(std::move(row));
    }
}

namespace {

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

std::string ProgressDisplay::BarLine(const Row& row) const {
    if (!row.finished.empty()) {
        return row.label + " " + row.finished;
    }
    const long percent = row.percent < 0 ? 0 : (row.percent > 100 ? 100 : row.percent);
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(percent * kWidth / 100);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar += std::string(static_cast<std::size_t>(kWidth - filled), '-');
    const double done = static_cast<double>(row.totalBytes) * static_cast<double>(percent) / 100.0;
    const double seconds =
        row.startedSet
            ? std::chrono::duration<double>(std::chrono::steady_clock::now() - row.started).count()
            : 0.0;
    const double rate = seconds > 0.05 ? done / seconds : 0.0;
    std::string remaining = "--:--";
    if (rate > 0.0 && percent < 100) {
        const long left =
            static_cast<long>((static_cast<double>(row.totalBytes) - done) / rate + 0.5);
        char text[48];
        std::snprintf(text, sizeof text, "%02ld:%02ld", left / 60, left % 60);
        remaining = text;
    } else if (percent >= 100) {
        remaining = "00:00";
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s [%s] %3ld%% %s/%s %s/s ETA %s", row.label.c_str(),
                  bar.c_str(), percent, Bytes(done).c_str(),
                  Bytes(static_cast<double>(row.totalBytes)).c_str(), Bytes(rate).c_str(),
                  remaining.c_str());
    return line;
}

void ProgressDisplay::Redraw() {
    std::string text;
    if (m_drawn && m_rows.size() > 1) {
        text += "\x1b[" + std::to_string(m_rows.size() - 1) + "A";
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        text += "\r\x1b[2K" + BarLine(m_rows[i]);
        if (i + 1 < m_rows.size()) {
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
    if (!m_drawn || percent >= 100 || now - m_lastDraw > std::chrono::milliseconds(100)) {
        Redraw();
    }
}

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
    bool all = true;
    for (const Row& each : m_rows) {
        all = all && !each.finished.empty();
    }
    if (all) {
        std::fputs("\n", stderr);
        m_drawn = false;
    }
}
