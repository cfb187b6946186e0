// Every method through the vtable of the dual interfaces, without a target.

#include <gtest/gtest.h>

#include "ComTestSupport.h"
#include "KestovaIdl.h"
#include "MarivelIdl.h"

namespace {

TEST(EarlyBound, RidezerMethodsReturnSOkAndTheirResults) {
    ComPtr<IRIDEzer> rid;
    ASSERT_EQ(::CoCreateInstance(CLSID_RIDEzer, nullptr, CLSCTX_INPROC_SERVER, IID_IRIDEzer,
                                 rid.OutVoid()),
              S_OK);
    LONG res = -1;
    EXPECT_EQ(rid->ispInit(&res), S_OK);
    EXPECT_EQ(res, 0);
    Bstr text;
    EXPECT_EQ(rid->GetErrorText(516, text.Out()), S_OK);
    EXPECT_EQ(text.Text(), "Invalid oscillator speed specified");
    EXPECT_EQ(rid->GetVersion(text.Out()), S_OK);
    EXPECT_EQ(text.Text(), "1.01.0004");

    Bstr missing(L"C:\\no such folder\\no such file.hex");
    Bstr placement;
    EXPECT_EQ(rid->ispParseHexFile(missing.Get(), placement.Out(), &res), S_OK);
    EXPECT_EQ(res, 513);
    Bstr image(ISP_EXAMPLES_DIR L"\\blinky-lpc2148.hex");
    EXPECT_EQ(rid->ispParseHexFile(image.Get(), placement.Out(), &res), S_OK);
    EXPECT_EQ(res, 0);
    EXPECT_FALSE(placement.IsNull());
    Bstr port(L"COM99");
    res = -1;
    EXPECT_EQ(rid->ispOpenPort(port.Get(), 38400, &res), S_OK);
    EXPECT_EQ(res, 519);
    const LONG frequencies[] = {5000, 100000, 4999, 100001, 0, -12000};
    for (const LONG frequency : frequencies) {
        res = -1;
        EXPECT_EQ(rid->ispSetOscFrequency(frequency, &res), S_OK);
        EXPECT_EQ(res, 0) << frequency;
    }
    res = 0;
    EXPECT_EQ(rid->ispSyncTarget(&res), S_OK);
    EXPECT_NE(res, 0);  // no target: a result code, not a failed call
    Bstr version;
    EXPECT_EQ(rid->ispReadBootloaderVersion(version.Out(), &res), S_OK);
    EXPECT_EQ(res, 523);
    Bstr id;
    EXPECT_EQ(rid->ispReadDeviceId(id.Out(), &res), S_OK);
    EXPECT_EQ(res, 524);
    EXPECT_EQ(rid->ispEraseDevice(&res), S_OK);
    EXPECT_EQ(res, 526);  // no part identified
    EXPECT_EQ(rid->ispProgramDevice(&res), S_OK);
    EXPECT_EQ(res, 526);
    EXPECT_EQ(rid->_CompletionPercentChanged(50), S_OK);
    EXPECT_EQ(rid->ispAsyncCancel(), S_OK);
    res = -1;
    EXPECT_EQ(rid->ispDeinit(&res), S_OK);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(rid->GetVersion(text.Out()), S_OK);  // also after ispDeinit
    EXPECT_EQ(text.Text(), "1.01.0004");
    EXPECT_EQ(rid->ispInit(nullptr), E_POINTER);
}

TEST(EarlyBound, DizovodMethodsReturnSOkAndTheirResults) {
    ComPtr<IDIZOvod> diz;
    ASSERT_EQ(::CoCreateInstance(CLSID_DIZOvod, nullptr, CLSCTX_INPROC_SERVER, IID_IDIZOvod,
                                 diz.OutVoid()),
              S_OK);
    LONG res = -1;
    EXPECT_EQ(diz->ispInit(&res), S_OK);
    EXPECT_EQ(res, 0);
    Bstr text;
    EXPECT_EQ(diz->GetErrorText(519, text.Out()), S_OK);
    EXPECT_EQ(text.Text(), "Operation canceled by user");
    EXPECT_EQ(diz->GetVersion(text.Out()), S_OK);
    EXPECT_EQ(text.Text(), "1.00.0004");

    Bstr missing(L"C:\\no such folder\\no such file.hex");
    Bstr placement;
    EXPECT_EQ(diz->ispParseHexFile(missing.Get(), placement.Out(), &res), S_OK);
    EXPECT_EQ(res, 513);
    Bstr port(L"COM99");
    EXPECT_EQ(diz->ispOpenPort(port.Get(), 9600, &res), S_OK);
    EXPECT_EQ(res, 521);
    EXPECT_EQ(diz->ispSyncTarget(&res), S_OK);
    EXPECT_EQ(res, 523);
    Bstr version(L"stale");
    EXPECT_EQ(diz->ispReadBootloaderVersion(version.Out(), &res), S_OK);
    EXPECT_NE(res, 0);
    EXPECT_TRUE(version.IsNull());
    EXPECT_EQ(diz->ispEraseDevice(&res), S_OK);
    EXPECT_EQ(res, 533);
    Bstr blank;
    EXPECT_EQ(diz->ispBlankCheckDevice(blank.Out(), &res), S_OK);
    EXPECT_EQ(res, 534);
    EXPECT_EQ(diz->ispProgramDevice(&res), S_OK);  // no image: a result code only
    EXPECT_EQ(diz->ispEnterAppliMode(&res), S_OK);
    EXPECT_NE(res, 0);
    EXPECT_EQ(diz->_CompletionPercentChanged(50), S_OK);

    // A cancel while nothing runs stays pending for the next programming.
    Bstr image(ISP_EXAMPLES_DIR L"\\blinky-at89c51.hex");
    EXPECT_EQ(diz->ispParseHexFile(image.Get(), placement.Out(), &res), S_OK);
    EXPECT_EQ(res, 0);
    EXPECT_FALSE(placement.IsNull());
    EXPECT_EQ(diz->ispAsyncCancel(), S_OK);
    EXPECT_EQ(diz->ispProgramDevice(&res), S_OK);
    EXPECT_EQ(res, 519);
    EXPECT_EQ(diz->ispDeinit(&res), S_OK);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(diz->ispDeinit(&res), S_OK);
    EXPECT_EQ(res, 0);
    EXPECT_EQ(diz->ispDeinit(nullptr), E_POINTER);
}

}  // namespace
