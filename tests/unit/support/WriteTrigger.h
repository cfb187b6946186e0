#pragma once

#include <functional>
#include <string>
#include <utility>

#include "sim/VirtualWire.h"

// Sits between the virtual wire and a model: hands every host write on to
// the model and, at the chosen write that begins with a prefix, runs an
// action once the model has seen it (to take the port away at an exact
// point of an exchange, for instance). Gives the wire back to the model
// when it goes.
class WriteTrigger : public WireEndpoint {
  public:
    WriteTrigger(VirtualWire& wire, WireEndpoint& model) : m_wire(wire), m_model(model) {
        wire.Attach(this);
    }
    ~WriteTrigger() override { m_wire.Attach(&m_model); }
    WriteTrigger(const WriteTrigger&) = delete;
    WriteTrigger& operator=(const WriteTrigger&) = delete;

    // occurrence counts the writes that begin with prefix, from 1.
    void At(std::string prefix, int occurrence, std::function<void()> action) {
        m_prefix = std::move(prefix);
        m_occurrence = occurrence;
        m_action = std::move(action);
    }
    bool Fired() const { return m_fired; }
    // The write the action ran at.
    const std::string& FiredAt() const { return m_firedAt; }

    void OnHostBytes(const std::uint8_t* data, std::size_t size) override {
        m_model.OnHostBytes(data, size);
        const std::string text(reinterpret_cast<const char*>(data), size);
        if (!m_fired && m_action && text.compare(0, m_prefix.size(), m_prefix) == 0 &&
            ++m_seen == m_occurrence) {
            m_fired = true;
            m_firedAt = text;
            m_action();
        }
    }
    void OnPurge() override { m_model.OnPurge(); }

  private:
    VirtualWire& m_wire;
    WireEndpoint& m_model;
    std::string m_prefix;
    int m_occurrence = 1;
    int m_seen = 0;
    bool m_fired = false;
    std::string m_firedAt;
    std::function<void()> m_action;
};
