#include "sim/VirtualWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

void VirtualWire::Emit(const void* data, std::size_t size, std::uint32_t delayMs) {
    if (m_disconnected) {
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

long VirtualWire::Open(const std::string& portName) {
    if (m_openError != 0) {
        return m_openError;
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
    return 0;
}

long VirtualWire::Write(const void* data, std::size_t size) {
    if (!m_open) {
        return -1;
    }
    if (m_disconnected) {
        return static_cast<long>(size);
    }
    m_hostBytes.append(static_cast<const char*>(data), size);
    if (m_endpoint != nullptr) {
        m_endpoint->OnHostBytes(static_cast<const std::uint8_t*>(data), size);
    }
    return static_cast<long>(size);
}

std::size_t VirtualWire::Read(void* buffer, std::size_t maxSize) {
    ++m_reads;
    std::size_t count = 0;
    if (m_open) {
        const std::uint32_t now = m_clock.TickCount();
        std::size_t limit = maxSize;
        if (m_readChunk != 0) {
            limit = std::min(limit, m_readChunk);
        }
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (count < limit && !m_pending.empty() &&
               static_cast<std::int32_t>(m_pending.front().due - now) <= 0) {
            out[count++] = m_pending.front().byte;
            m_pending.pop_front();
        }
    }
    if (count == 0) {
        ++m_emptyReads;
        m_clock.Advance(1);
    }
    return count;
}

void VirtualWire::Purge() {
    ++m_purges;
    m_pending.clear();
    if (m_endpoint != nullptr) {
        m_endpoint->OnPurge();
    }
}
