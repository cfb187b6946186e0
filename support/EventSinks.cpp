#include "support/EventSinks.h"

std::uint32_t CEventSinkList::Connect(std::shared_ptr<CompletionSink> sink) {
    if (!sink) {
        return 0;
    }
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i]) {
            m_slots[i] = std::move(sink);
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    m_slots.push_back(std::move(sink));
    return static_cast<std::uint32_t>(m_slots.size());
}

bool CEventSinkList::Disconnect(std::uint32_t cookie) {
    if (cookie == 0 || cookie > m_slots.size() || !m_slots[cookie - 1]) {
        return false;
    }
    m_slots[cookie - 1].reset();
    return true;
}

void CEventSinkList::Fire(long lPercent) {
    const std::size_t count = m_slots.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= m_slots.size() || !m_slots[i]) {
            continue;
        }
        // Our own reference for the call: the handler may disconnect itself.
        std::shared_ptr<CompletionSink> sink = m_slots[i];
        try {
            sink->CompletionPercentChanged(lPercent);
        } catch (...) {
            // A failing sink is ignored.
        }
    }
}

std::vector<std::pair<std::uint32_t, std::shared_ptr<CompletionSink>>> CEventSinkList::Connections()
    const {
    std::vector<std::pair<std::uint32_t, std::shared_ptr<CompletionSink>>> result;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i]) {
            result.emplace_back(static_cast<std::uint32_t>(i + 1), m_slots[i]);
        }
    }
    return result;
}
