#include "sim/VirtualWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

void VirtualWire::Emit(const void* data, std::size_t size, std::uint32_t delayMs) {
    if (m_disconnected || m_gone) {
        return;
    }
    // Bytes keep their order: a byte is never due before the one queued ahead of it.
    std::uint32_t due = m_clock.TickCount() + delayMs;
    if (!m_pending.empty()) {
        due = std::max(due, m_pending.back().due);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        m_pending.push_back({due, bytes[i]});
    }
}

void VirtualWire::LosePort(long error) {
    m_gone = true;
    m_lossError = error != 0 ? error : EIO;
    m_lostHandle = m_open;
    m_lostAt = m_clock.TickCount();
    m_pending.clear();
    m_loseAfterHostBytes.reset();
    m_loseAfterTargetBytes.reset();
    m_loseAtTick.reset();
}

void VirtualWire::LosePortAfterHostBytes(std::uint64_t hostBytes, long error) {
    m_loseAfterHostBytes = m_hostByteCount + hostBytes;
    m_scheduledError = error;
}

void VirtualWire::LosePortAfterTargetBytes(std::uint64_t targetBytes, long error) {
    m_loseAfterTargetBytes = m_targetByteCount + targetBytes;
    m_scheduledError = error;
}

void VirtualWire::LosePortAt(std::uint32_t tick, long error) {
    m_loseAtTick = tick;
    m_scheduledError = error;
}

void VirtualWire::RestorePort() {
    m_gone = false;
    m_loseAfterHostBytes.reset();
    m_loseAfterTargetBytes.reset();
    m_loseAtTick.reset();
}

void VirtualWire::CheckScheduledLoss() {
    const bool due =
        (m_loseAtTick && static_cast<std::int32_t>(m_clock.TickCount() - *m_loseAtTick) >= 0) ||
        (m_loseAfterHostBytes && m_hostByteCount >= *m_loseAfterHostBytes) ||
        (m_loseAfterTargetBytes && m_targetByteCount >= *m_loseAfterTargetBytes);
    if (due && !m_gone) {
        LosePort(m_scheduledError);
    }
}

long VirtualWire::Open(const std::string& portName) {
    if (m_openError != 0) {
        return m_openError;
    }
    if (m_gone) {
        return ENOENT;
    }
    if (m_open) {
        return EBUSY;
    }
    m_name = portName;
    m_open = true;
    return 0;
}

long VirtualWire::Configure(std::int32_t baudRate) {
    if (m_configureError != 0) {
        return m_configureError;
    }
    m_baud = baudRate;
    ChangeLine(ControlLine::Dtr, false);
    ChangeLine(ControlLine::Rts, false);
    return 0;
}

long VirtualWire::SetControlLine(ControlLine line, bool on) {
    if (!m_open) {
        return EBADF;
    }
    if (m_lostHandle) {
        return m_lossError;
    }
    CheckScheduledLoss();
    if (m_lostHandle) {
        return m_lossError;
    }
    if (m_controlLineError != 0) {
        return m_controlLineError;
    }
    ChangeLine(line, on);
    return 0;
}

void VirtualWire::ChangeLine(ControlLine line, bool on) {
    bool& level = line == ControlLine::Dtr ? m_dtr : m_rts;
    if (level == on) {
        return;
    }
    level = on;
    const ControlLineChange change{m_clock.TickCount(), line, on};
    m_lineChanges.push_back(change);
    if (m_endpoint != nullptr) {
        m_endpoint->OnControlLine(line, on);
    }
    if (m_lineObserver) {
        m_lineObserver(change);
    }
}

long VirtualWire::Write(const void* data, std::size_t size) {
    if (!m_open) {
        return -1;
    }
    if (m_lostHandle) {
        ++m_writesAfterLoss;
        return -1;
    }
    CheckScheduledLoss();
    if (m_lostHandle) {
        return -1;
    }
    if (m_disconnected) {
        return static_cast<long>(size);
    }
    // A loss due within this write lets the bytes before it through.
    std::size_t passed = size;
    if (m_loseAfterHostBytes) {
        passed = static_cast<std::size_t>(
            std::min<std::uint64_t>(size, *m_loseAfterHostBytes - m_hostByteCount));
    }
    m_hostBytes.append(static_cast<const char*>(data), passed);
    m_hostByteCount += passed;
    if (m_endpoint != nullptr && passed > 0) {
        m_endpoint->OnHostBytes(static_cast<const std::uint8_t*>(data), passed);
    }
    CheckScheduledLoss();
    if (m_lostHandle && passed < size) {
        return -1;
    }
    return static_cast<long>(size);
}

std::size_t VirtualWire::Read(void* buffer, std::size_t maxSize) {
    ++m_reads;
    if (m_open && m_lostHandle) {
        // The loss was there to see before this read. It fails at once; the
        // clock still moves, so a caller that keeps reading a lost port runs
        // into its budget.
        ++m_readsAfterLoss;
        m_clock.Advance(1);
        return 0;
    }
    if (m_open) {
        CheckScheduledLoss();
        if (m_lostHandle) {
            return 0;  // the read that meets the loss
        }
    }
    std::size_t count = 0;
    if (m_open) {
        const std::uint32_t now = m_clock.TickCount();
        std::size_t limit = maxSize;
        if (m_readChunk != 0) {
            limit = std::min(limit, m_readChunk);
        }
        if (m_loseAfterTargetBytes) {
            limit = static_cast<std::size_t>(
                std::min<std::uint64_t>(limit, *m_loseAfterTargetBytes - m_targetByteCount));
        }
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (count < limit && !m_pending.empty() &&
               static_cast<std::int32_t>(m_pending.front().due - now) <= 0) {
            out[count++] = m_pending.front().byte;
            m_pending.pop_front();
        }
        m_targetByteCount += count;
        // The bytes of this read arrived; the port goes right after them.
        CheckScheduledLoss();
    }
    if (count == 0) {
        ++m_emptyReads;
        m_clock.Advance(1);
    }
    return count;
}

void VirtualWire::Purge() {
    if (m_open && m_lostHandle) {
        return;
    }
    ++m_purges;
    m_pending.clear();
    if (m_endpoint != nullptr) {
        m_endpoint->OnPurge();
    }
}
