/*
 * Holds the expected identity, registry data, texts and method table of the two servers, as one
 * constant record each. The parameterized tests receive a pointer to a record and compare the live
 * server against it, so a change to a server's public face has to be repeated here. Each record is
 * built on the first call of its function and lives until the program ends, which keeps the
 * pointers valid. The order of the method rows counts: row i is compared with vtable slot 7 + i,
 * besides the dispatch id that the row names.
 */
#include <gtest/gtest.h>

#include "KestovaIdl.h"
#include "MarivelIdl.h"
#include "ServerCases.h"

namespace {

constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kOut = PARAMFLAG_FOUT;
// A return value is an out parameter too, so a test of the FOUT bit alone picks up both kinds.
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// Shared by the rows of both tables whose method reports its outcome as a long. It comes last in a
// row, as a retval parameter must.
const ParamRow kPlRes = {"plRes", kRetval, VT_I4};

}  // namespace

const ServerCase& KestovaCase() {
    // The fields are filled by position. Many neighbours are plain strings, so two swapped lines
    // would still compile and show up only as failing comparisons. Help strings are compared
    // exactly, letter case included.
    static const ServerCase server = {
        "Kestova",
        "Kestova.dll",
        "Kestova.RIDEzer",
        "RIDEzer Class",
        "KESTOVALib",
        "Kestova 1.0 Type Library",
        "IRIDEzer",
        "_IRIDEzerEvents",
        "RIDEzer",
        &CLSID_RIDEzer,
        &IID_IRIDEzer,
        &DIID__IRIDEzerEvents,
        &LIBID_KESTOVALib,
        "1.01.0004",
        "Software\\Korvane\\Kestova\\Log",
        "LPC",
        "CRIDEzer",
        519,
        "Failed to open com port",
        {
            {"ispInit", 1, "method ispInit", {kPlRes}},
            {"ispDeinit", 2, "method ispDeinit", {kPlRes}},
            {"GetErrorText",
             3,
             "method GetErrortext",
             {{"lErr", kIn, VT_I4}, {"bstrText", kRetval, VT_BSTR}}},
            {"GetVersion", 4, "method GetVersion", {{"bstrVersion", kRetval, VT_BSTR}}},
            {"ispParseHexFile",
             5,
             "method ispParseHexFile",
             {{"bstrHexFile", kIn, VT_BSTR}, {"bstrResult", kOut, VT_BSTR}, kPlRes}},
            {"ispOpenPort",
             6,
             "method ispOpenPort",
             {{"bstrPortName", kIn, VT_BSTR}, {"lSpeed", kIn, VT_I4}, kPlRes}},
            {"ispSyncTarget", 7, "method ispSyncTarget", {kPlRes}},
            {"ispSetOscFrequency",
             8,
             "method ispSetOscFrequency",
             {{"lOscFrequency", kIn, VT_I4}, kPlRes}},
            {"ispReadBootloaderVersion",
             9,
             "method ispReadBootloaderVersion",
             {{"bstrBootLoaderVersion", kOut, VT_BSTR}, kPlRes}},
            {"ispReadDeviceId",
             10,
             "method ispReadDeviceId",
             {{"bstrDeviceId", kOut, VT_BSTR}, kPlRes}},
            {"ispEraseDevice", 11, "method ispEraseDevice", {kPlRes}},
            {"ispProgramDevice", 12, "method ispProgramDevice", {kPlRes}},
            {"_CompletionPercentChanged",
             13,
             "method _CompletionPercentChanged",
             {{"lPercent", kIn, VT_I4}}},
            {"ispAsyncCancel", 14, "method ispAsyncCancel", {}},
        },
    };
    return server;
}

const ServerCase& MarivelCase() {
    // The numbers are not shared with the other server: error 519 has another text here, a port
    // that fails to open gives 521, and ispAsyncCancel has id 13 instead of 14.
    static const ServerCase server = {
        "Marivel",
        "Marivel.dll",
        "Marivel.DIZOvod",
        "DIZOvod Class",
        "MARIVELLib",
        "Marivel 1.0 Type Library",
        "IDIZOvod",
        "_IDIZOvodEvents",
        "DIZOvod",
        &CLSID_DIZOvod,
        &IID_IDIZOvod,
        &DIID__IDIZOvodEvents,
        &LIBID_MARIVELLib,
        "1.00.0004",
        "Software\\Korvane\\Marivel\\Log",
        "ATM",
        "CDIZOvod",
        521,
        "Operation canceled by user",
        {
            {"ispInit", 1, "method ispInit", {kPlRes}},
            {"ispDeinit", 2, "method ispDeinit", {kPlRes}},
            {"GetErrorText",
             3,
             "method GetErrorText",
             {{"lErr", kIn, VT_I4}, {"bstrText", kRetval, VT_BSTR}}},
            {"GetVersion", 4, "method GetVersion", {{"bstrVersion", kRetval, VT_BSTR}}},
            {"ispParseHexFile",
             5,
             "method ispParseHexFile",
             {{"bstrHexFile", kIn, VT_BSTR}, {"bstrResult", kOut, VT_BSTR}, kPlRes}},
            {"ispOpenPort",
             6,
             "method ispOpenPort",
             {{"bstrPortName", kIn, VT_BSTR}, {"lSpeed", kIn, VT_I4}, kPlRes}},
            {"ispSyncTarget", 7, "method ispSyncTarget", {kPlRes}},
            {"_CompletionPercentChanged",
             8,
             "method _CompletionPercentChanged",
             {{"lPercent", kIn, VT_I4}}},
            {"ispReadBootloaderVersion",
             9,
             "method ispReadBootloaderVersion",
             {{"bstrBootLoaderVersion", kOut, VT_BSTR}, kPlRes}},
            {"ispEraseDevice", 10, "method ispEraseDevice", {kPlRes}},
            {"ispBlankCheckDevice",
             11,
             "method ispBlankCheckDevice",
             {{"bstrResult", kOut, VT_BSTR}, kPlRes}},
            {"ispProgramDevice", 12, "method ispProgramDevice", {kPlRes}},
            {"ispAsyncCancel", 13, "method ispAsyncCancel", {}},
            {"ispEnterAppliMode", 14, "method ispEnterAppliMode", {kPlRes}},
        },
    };
    return server;
}

// The name becomes the suffix of the test, as in Both/Server.CreatesByProgIdAndByClsid/Kestova. It
// must be unique within a suite and hold only letters, digits and underscores.
std::string PrintServerName(const testing::TestParamInfo<const ServerCase*>& info) {
    return info.param->name;
}
