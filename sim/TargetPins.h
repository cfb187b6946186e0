#pragma once

#include "support/ControlLines.h"

// The reset and boot-selection pins of a target board as a programming
// adapter's DTR and RTS drive them: the wiring says which line is which
// signal and with which polarity (ControlWiring, as the programmer's
// presets describe boards), the part says which pin level a signal has
// while asserted. The lines start off, as a port opens.
class TargetPins {
  public:
    // resetActiveHigh: the part is held in reset while its reset pin is high
    // (8051 RST) rather than low (LPC2xxx nRESET). The boot selection is
    // active low on both (P0.14, PSEN).
    TargetPins(const ControlWiring& wiring, bool resetActiveHigh);
    static TargetPins Lpc(const ControlWiring& wiring) { return {wiring, false}; }
    static TargetPins At89(const ControlWiring& wiring) { return {wiring, true}; }

    // A line changed its level (on: switched on).
    void SetLine(ControlLine line, bool on);

    bool ResetPinHigh() const { return ResetAsserted() == m_resetActiveHigh; }
    bool BootPinHigh() const { return !BootSelected(); }
    bool ResetAsserted() const { return Asserted(m_wiring.reset); }
    bool BootSelected() const { return Asserted(m_wiring.boot); }

  private:
    bool Asserted(const LineRole& role) const {
        const bool level = role.line == ControlLine::Dtr ? m_dtr : m_rts;
        return level != role.inverted;
    }

    ControlWiring m_wiring;
    bool m_resetActiveHigh;
    bool m_dtr = false;
    bool m_rts = false;
};
