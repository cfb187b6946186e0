#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "support/Deliverable.h"

// The table from result code to text of one deliverable, built from its
// column of kResultRows. Built once, then
// only read, so lookups from any thread are safe.
class CErrorText {
  public:
    explicit CErrorText(const Deliverable& deliverable);
    virtual ~CErrorText() = default;

    // The text of the row with that key, or "_not_found_".
    const std::string& GetText(std::uint16_t number) const;

    // GetErrorText of the method layer: only the low 16 bits of the code count.
    const std::string& Lookup(std::int32_t lErr) const {
        return GetText(static_cast<std::uint16_t>(lErr & 0xFFFF));
    }

    std::size_t RowCount() const { return m_rows.size(); }

    // The process-wide table of a deliverable.
    static const CErrorText& For(const Deliverable& deliverable);

  private:
    std::map<std::uint16_t, std::string> m_rows;
};
