#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A receiver of an object's progress events.
class CompletionSink {
  public:
    virtual ~CompletionSink() = default;
    virtual void CompletionPercentChanged(long lPercent) = 0;
};

// The per-object list of connected sinks: slots that are never moved, a new
// sink in the first empty slot, each connection named by a non-zero cookie.
// Sinks may connect and disconnect at any time, also from inside a handler.
class CEventSinkList {
  public:
    // The cookie of the new connection, or 0 when the sink is null.
    std::uint32_t Connect(std::shared_ptr<CompletionSink> sink);
    // False for a cookie that names no connection.
    bool Disconnect(std::uint32_t cookie);
    // Calls every sink connected in a slot that existed when the firing began,
    // in slot order. A sink that throws neither stops the others nor reaches
    // the caller.
    void Fire(long lPercent);
    // The connections with their cookies, as a copy.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<CompletionSink>>> Connections() const;
    void Clear() { m_slots.clear(); }
    std::size_t SlotCount() const { return m_slots.size(); }

  private:
    std::vector<std::shared_ptr<CompletionSink>> m_slots;
};
