#include "sim/TargetPins.h"

TargetPins::TargetPins(const ControlWiring& wiring, bool resetActiveHigh)
    : m_wiring(wiring), m_resetActiveHigh(resetActiveHigh) {}

void TargetPins::SetLine(ControlLine line, bool on) {
    (line == ControlLine::Dtr ? m_dtr : m_rts) = on;
}
