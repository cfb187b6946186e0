#pragma once

// The target end of a fuzzed virtual wire. Every host write is answered as
// the next step of the fuzz input says: by the boot loader model, by bytes
// taken from the input (with or without the echo of the write), or by both.
// Once the input is used up the model answers alone, so every input runs
// its operations to an end the model would give.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/VirtualWire.h"
#include "support/FileLog.h"
#include "support/SettingsStore.h"

namespace fuzzwire {

class FuzzedTarget : public WireEndpoint {
  public:
    FuzzedTarget(VirtualWire& wire, FuzzedDataProvider& input, WireEndpoint& model)
        : m_wire(wire), m_input(input), m_model(model) {
        wire.Attach(this);
    }
    ~FuzzedTarget() override { m_wire.Attach(nullptr); }

    FuzzedTarget(const FuzzedTarget&) = delete;
    FuzzedTarget& operator=(const FuzzedTarget&) = delete;

    void OnHostBytes(const std::uint8_t* data, std::size_t size) override {
        if (m_input.remaining_bytes() == 0) {
            m_model.OnHostBytes(data, size);
            return;
        }
        // Low two bits: who answers; the rest: how late the input's bytes come.
        const auto step = m_input.ConsumeIntegral<std::uint8_t>();
        const std::uint32_t delayMs = step >> 2;
        switch (step & 3) {
            case 0:
                m_model.OnHostBytes(data, size);
                break;
            case 1:
                m_wire.Emit(data, size);
                EmitFromInput(delayMs);
                break;
            case 2:
                EmitFromInput(delayMs);
                break;
            default:
                m_model.OnHostBytes(data, size);
                EmitFromInput(delayMs);
                break;
        }
    }
    void OnPurge() override { m_model.OnPurge(); }

  private:
    void EmitFromInput(std::uint32_t delayMs) {
        const auto count = m_input.ConsumeIntegral<std::uint8_t>();
        const std::vector<std::uint8_t> bytes = m_input.ConsumeBytes<std::uint8_t>(count);
        if (!bytes.empty()) {
            m_wire.Emit(bytes.data(), bytes.size(), delayMs);
        }
    }

    VirtualWire& m_wire;
    FuzzedDataProvider& m_input;
    WireEndpoint& m_model;
};

// A log without settings: it stays closed, writes nothing and costs nothing.
inline CFileLog::StoreFactory NoSettings() {
    return [](const std::string&) { return std::unique_ptr<SettingsStore>(); };
}

// A finding that is no sanitizer report: name it and stop.
[[noreturn]] inline void Fail(const char* what, long value) {
    std::fprintf(stderr, "fuzz check failed: %s (%ld)\n", what, value);
    std::abort();
}

}  // namespace fuzzwire
