#pragma once

#include <cstddef>
#include <string>

#include "sim/VirtualWire.h"

class AtmelBootLoader;

// The --fault options of atmel-target-sim. A SPEC is one or more faults
// separated by commas:
//   silent                      never echo nor answer
//   silent-after:BYTES          go silent once BYTES characters were received
//   ignore:BYTES                the first BYTES characters vanish unseen
//   answer:C:TIMES[:TYPE]       answer the next TIMES records (of record type
//                               TYPE, two hex digits) with C (X, P, L or .)
//                               instead of carrying them out
//   x:TIMES[:TYPE]              the same as answer:X:TIMES[:TYPE]
//   partial-echo:CHARS:TIMES[:TYPE]
//                               echo only the first CHARS characters of the
//                               next TIMES records (which are carried out)
//   readback:TIMES[:INDEX]      the next TIMES displays report the byte at
//                               start + INDEX (default 0) inverted
//   slow-readback:MS            every display line comes MS ms after the last
//   answer-delay:MS             every answer comes MS ms after its echo
// Returns false with a message for a SPEC it does not understand.
bool ApplyAtmelFaults(const std::string& spec, AtmelBootLoader& model, std::size_t& silentAfter,
                      std::string& error);

// Sits between the pseudo-terminal and the model for the faults that count
// what the host sent.
class FaultingEndpoint : public WireEndpoint {
  public:
    FaultingEndpoint(AtmelBootLoader& model, std::size_t silentAfter);

    void OnHostBytes(const std::uint8_t* data, std::size_t size) override;
    void OnPurge() override;

  private:
    AtmelBootLoader& m_model;
    std::size_t m_silentAfter;  // 0: no such fault
    std::size_t m_received = 0;
};
