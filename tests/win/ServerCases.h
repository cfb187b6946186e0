#pragma once

// What the tests expect of each of the two servers.

#include <string>
#include <vector>

#include "ComTestSupport.h"

struct ParamRow {
    const char* name;
    USHORT flags;  // PARAMFLAG_FIN / FOUT / FRETVAL
    VARTYPE type;  // VT_I4, VT_BSTR; by pointer for outs
};

struct MethodRow {
    const char* name;
    DISPID id;
    const char* help;
    std::vector<ParamRow> params;
};

struct ServerCase {
    const char* name;           // Kestova
    const char* dll;            // Kestova.dll
    const char* progId;         // Kestova.RIDEzer
    const char* className;      // RIDEzer Class
    const char* libName;        // KESTOVALib
    const char* libHelp;        // Kestova 1.0 Type Library
    const char* interfaceName;  // IRIDEzer
    const char* eventsName;     // _IRIDEzerEvents
    const char* coclassName;    // RIDEzer
    const CLSID* clsid;
    const IID* iid;
    const IID* diid;
    const GUID* libid;
    const char* version;    // GetVersion
    const char* logKey;     // below HKLM
    const char* logPrefix;  // default file prefix
    const char* logClass;   // CRIDEzer
    long openPortFailed;    // 519 / 521
    const char* text519;
    std::vector<MethodRow> methods;
};

const ServerCase& KestovaCase();
const ServerCase& MarivelCase();
std::string PrintServerName(const testing::TestParamInfo<const ServerCase*>& info);
