#include "support/ErrorText.h"

namespace {

const std::string kNotFound = "_not_found_";

}  // namespace

CErrorText::CErrorText(const Deliverable& deliverable) {
    for (const ResultRow& row : kResultRows) {
        const std::uint16_t key = ColumnCode(row, deliverable.column);
        if (key != 0) {
            m_rows[key] = row.text;
        }
    }
}

const std::string& CErrorText::GetText(std::uint16_t number) const {
    const auto it = m_rows.find(number);
    return it == m_rows.end() ? kNotFound : it->second;
}

const CErrorText& CErrorText::For(const Deliverable& deliverable) {
    static const CErrorText kestova(kKestova);
    static const CErrorText marivel(kMarivel);
    return deliverable.column == ResultColumn::Marivel ? marivel : kestova;
}
