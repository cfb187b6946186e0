/*
 * Checks that a version text of comma-separated numbers is shown as first, second and fourth, the
 * last two padded to two and four digits, with missing or unreadable numbers as 0.
 */
#include "support/Version.h"

#include <gtest/gtest.h>

namespace {

TEST(FileVersion, ShowsFirstSecondAndFourthNumber) {
    struct Case {
        const char* value;
        const char* text;
    };
    const Case cases[] = {
        {"1, 1, 0, 4", "1.01.0004"},
        {"1, 0, 0, 4", "1.00.0004"},
        {"2,3,4,5", "2.03.0005"},
        {"1, 1", "1.01.0000"},
        {"", "0.00.0000"},
        {"7", "7.00.0000"},
        {"  12 ,x, 9, 123", "12.00.0123"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFileVersion(c.value), c.text) << c.value;
    }
    EXPECT_EQ(FormatFileVersion(nullptr), "");
}

}  // namespace
