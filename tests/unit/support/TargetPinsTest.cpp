#include "sim/TargetPins.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PinCase {
    const char* wiring;
    bool resetActiveHigh;
    bool dtr;
    bool rts;
    bool resetPinHigh;
    bool bootPinHigh;
};

// The pin levels a board sees for each level of the lines, by wiring and
// by the part's reset polarity (boot selection is active low on both).
TEST(TargetPins, MapLineLevelsToPinLevelsByWiringAndPart) {
    const PinCase cases[] = {
        // LPC2xxx: nRESET low holds the part in reset, P0.14 low selects ISP.
        {"lpc", false, false, false, true, true},
        {"lpc", false, true, false, false, true},
        {"lpc", false, false, true, true, false},
        {"lpc,invert-reset", false, false, false, false, true},
        {"lpc,invert-reset", false, true, false, true, true},
        {"lpc,invert-boot", false, false, false, true, false},
        {"lpc,swap", false, true, false, true, false},
        {"lpc,swap", false, false, true, false, true},
        // 8051: RST high holds the part in reset, PSEN low selects the boot loader.
        {"8051", true, false, false, false, true},
        {"8051", true, true, true, true, false},
        {"8051,invert-reset", true, false, false, true, true},
        {"8051,invert-reset,invert-boot", true, true, true, false, true},
    };
    for (const PinCase& c : cases) {
        ControlWiring wiring;
        std::string error;
        ASSERT_TRUE(ParseControlWiring(c.wiring, wiring, error)) << error;
        TargetPins pins(wiring, c.resetActiveHigh);
        pins.SetLine(ControlLine::Dtr, c.dtr);
        pins.SetLine(ControlLine::Rts, c.rts);
        const std::string where = std::string(c.wiring) + " dtr " + (c.dtr ? "on" : "off") +
                                  " rts " + (c.rts ? "on" : "off");
        EXPECT_EQ(pins.ResetPinHigh(), c.resetPinHigh) << where;
        EXPECT_EQ(pins.BootPinHigh(), c.bootPinHigh) << where;
        EXPECT_EQ(pins.ResetAsserted(), c.resetPinHigh == c.resetActiveHigh) << where;
        EXPECT_EQ(pins.BootSelected(), !c.bootPinHigh) << where;
    }
}

}  // namespace
