// The two servers as a client sees them: registry, type library, creation,
// QueryInterface, aggregation, the class object and the lock count, every
// method late-bound, the connection point and the log settings.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "ComTestSupport.h"
#include "ServerCases.h"

namespace {

// The fixture has no SetUp: a test creates just the objects it needs, because several tests check
// that the module can be unloaded and an instance made in advance would spoil that count. The
// helpers find the server through the registry, so it must be registered beforehand.
class Server : public testing::TestWithParam<const ServerCase*> {
  protected:
    const ServerCase& S() const { return *GetParam(); }
    std::string ClassKey() const { return std::string("CLSID\\") + GuidText(*S().clsid); }

    // A new instance by CLSID, asked for its dual interface as IDispatch.
    void Create(ComPtr<IDispatch>& object) const {
        // The dual interface derives from IDispatch, so its pointer may be stored as one. A failed
        // ASSERT leaves only this helper, not the calling test, and it is also the reason why the
        // result comes back through a parameter: ASSERT needs a function that returns void.
        ASSERT_EQ(::CoCreateInstance(*S().clsid, nullptr, CLSCTX_INPROC_SERVER, *S().iid,
                                     object.OutVoid()),
                  S_OK);
    }

    // The server module as COM loaded it, from the path it was registered with.
    HMODULE Module() const {
        std::string path;
        // EXPECT and not ASSERT, since the function returns a value. If the read fails, the load
        // that follows fails as well and the caller sees a null module.
        EXPECT_TRUE(
            ReadRegistryString(HKEY_CLASSES_ROOT, ClassKey() + "\\InprocServer32", nullptr, &path));
        // Loading a DLL that is already in the process only adds a reference to it. The caller
        // owns that reference and gives it back with FreeLibrary.
        return ::LoadLibraryA(path.c_str());
    }

    template <class Function>
    Function Export(HMODULE module, const char* name) const {
        // The name may also be an ordinal wrapped by MAKEINTRESOURCEA; GetProcAddress tells the
        // two apart. A missing export comes back as null.
        return reinterpret_cast<Function>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
    }
};

INSTANTIATE_TEST_SUITE_P(Both, Server, testing::Values(&KestovaCase(), &MarivelCase()),
                         PrintServerName);

// --- registry ---------------------------------------------------------------

TEST_P(Server, RegistryHoldsTheEntriesOfTheTable) {
    const std::string clsid = GuidText(*S().clsid);
    const std::string versioned = std::string(S().progId) + ".1";
    struct Entry {
        std::string key;
        const char* name;
        std::string value;
    };
    // A null name stands for the default value of the key. The DLL path is left out because it
    // depends on where the server was registered from; it is checked separately below.
    const Entry entries[] = {
        {versioned, nullptr, S().className},
        {versioned + "\\CLSID", nullptr, clsid},
        {S().progId, nullptr, S().className},
        {std::string(S().progId) + "\\CLSID", nullptr, clsid},
        {std::string(S().progId) + "\\CurVer", nullptr, versioned},
        {ClassKey(), nullptr, S().className},
        {ClassKey() + "\\ProgID", nullptr, versioned},
        {ClassKey() + "\\VersionIndependentProgID", nullptr, S().progId},
        {ClassKey() + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {ClassKey() + "\\TypeLib", nullptr, GuidText(*S().libid)},
    };
    for (const Entry& entry : entries) {
        // A fresh string for each row, so that a failed read cannot be hidden by the value of the
        // row before.
        std::string value;
        EXPECT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, entry.key, entry.name, &value))
            << entry.key;
        EXPECT_EQ(value, entry.value) << entry.key;
    }
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, ClassKey() + "\\Programmable"));

    std::string server;
    ASSERT_TRUE(
        ReadRegistryString(HKEY_CLASSES_ROOT, ClassKey() + "\\InprocServer32", nullptr, &server));
    // The leading backslash makes the whole file name count: a path ending in \OldKestova.dll does
    // not end in \Kestova.dll. For Kestova the last 12 characters are compared, without regard to
    // case, as Windows treats file names.
    const std::string tail = std::string("\\") + S().dll;
    // Without this check a path shorter than the tail would make the unsigned subtraction below
    // wrap round, and substr would throw.
    ASSERT_GE(server.size(), tail.size());
    EXPECT_EQ(::lstrcmpiA(server.substr(server.size() - tail.size()).c_str(), tail.c_str()), 0)
        << server;
    EXPECT_NE(::GetFileAttributesA(server.c_str()), INVALID_FILE_ATTRIBUTES) << server;

    // The class key holds exactly the subkeys of the table.
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_CLASSES_ROOT, ClassKey().c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // A set, because the order in which the registry lists subkeys is not part of the expectation.
    std::set<std::string> subkeys;
    // A key name has at most 255 characters, so this buffer also has room for the terminating
    // zero.
    char name[256];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExA takes the buffer size in this variable and returns the name length in it,
        // so it must be set again in each round. Left at 6 after ProgID, it would be too small for
        // Programmable, and the loop would end early.
        DWORD length = sizeof name;
        if (::RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        subkeys.insert(name);
    }
    ::RegCloseKey(key);
    EXPECT_EQ(subkeys, (std::set<std::string>{"InprocServer32", "ProgID", "Programmable", "TypeLib",
                                              "VersionIndependentProgID"}));
}

// --- type library -----------------------------------------------------------

TEST_P(Server, TypeLibraryCarriesTheIdentityAndTheMethodTable) {
    ComPtr<ITypeLib> library;
    // The library is found by its id and version 1.0 through the registry, so this call tests the
    // registration of the library along with its content.
    ASSERT_EQ(::LoadRegTypeLib(*S().libid, 1, 0, LOCALE_NEUTRAL, library.Out()), S_OK);
    TLIBATTR* libraryAttributes = nullptr;
    // The attribute block belongs to the library and has to go back through ReleaseTLibAttr. The
    // checks in between are EXPECTs, so a mismatch does not skip the release. The type and
    // function descriptions below follow the same pattern.
    ASSERT_EQ(library->GetLibAttr(&libraryAttributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(libraryAttributes->guid, *S().libid))
        << GuidText(libraryAttributes->guid);
    EXPECT_EQ(libraryAttributes->wMajorVerNum, 1);
    EXPECT_EQ(libraryAttributes->wMinorVerNum, 0);
    library->ReleaseTLibAttr(libraryAttributes);
    {
        Bstr name, help;
        // Index -1 asks for the documentation of the library itself instead of one of its types.
        ASSERT_EQ(library->GetDocumentation(-1, name.Out(), help.Out(), nullptr, nullptr), S_OK);
        EXPECT_EQ(name.Text(), S().libName);
        EXPECT_EQ(help.Text(), S().libHelp);
    }

    // The class: dual interface as default, events as default source.
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*S().clsid, coclass.Out()), S_OK);
    TYPEATTR* classAttributes = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&classAttributes), S_OK);
    EXPECT_EQ(classAttributes->typekind, TKIND_COCLASS);
    EXPECT_NE(classAttributes->wTypeFlags & TYPEFLAG_FCANCREATE, 0);
    EXPECT_EQ(classAttributes->cImplTypes, 2);
    coclass->ReleaseTypeAttr(classAttributes);
    {
        Bstr name, help;
        ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, name.Out(), help.Out(), nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(name.Text(), S().coclassName);
        EXPECT_EQ(help.Text(), S().className);
    }
    // The order matters: entry i is compared with implemented type i of the class. The source flag
    // marks the event interface as one that the object calls and does not implement.
    const struct {
        const IID* iid;
        int flags;
    } implemented[] = {{S().iid, IMPLTYPEFLAG_FDEFAULT},
                       {S().diid, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    for (UINT i = 0; i < 2; ++i) {
        INT flags = 0;
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        EXPECT_EQ(flags, implemented[i].flags) << i;
        HREFTYPE reference = 0;
        // An implemented type is reached in two steps: first a reference handle, then the type
        // information that the handle stands for.
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &reference), S_OK);
        ComPtr<ITypeInfo> type;
        ASSERT_EQ(coclass->GetRefTypeInfo(reference, type.Out()), S_OK);
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(type->GetTypeAttr(&attributes), S_OK);
        EXPECT_TRUE(IsEqualGUID(attributes->guid, *implemented[i].iid)) << i;
        type->ReleaseTypeAttr(attributes);
    }

    // The dual interface, vtable side: 14 methods after the 7 of IDispatch.
    ComPtr<ITypeInfo> dispatchSide;
    // For a dual interface this lookup gives the dispatch half. It hides the HRESULT and turns the
    // retval parameter into the return type, so the method table cannot be checked on it.
    ASSERT_EQ(library->GetTypeInfoOfGuid(*S().iid, dispatchSide.Out()), S_OK);
    {
        TYPEATTR* attributes = nullptr;
        ASSERT_EQ(dispatchSide->GetTypeAttr(&attributes), S_OK);
        EXPECT_NE(attributes->wTypeFlags & TYPEFLAG_FDUAL, 0);
        dispatchSide->ReleaseTypeAttr(attributes);
        Bstr name, help;
        ASSERT_EQ(
            dispatchSide->GetDocumentation(MEMBERID_NIL, name.Out(), help.Out(), nullptr, nullptr),
            S_OK);
        EXPECT_EQ(name.Text(), S().interfaceName);
        EXPECT_EQ(help.Text(), std::string(S().interfaceName) + " Interface");
    }
    HREFTYPE vtableReference = 0;
    // Index -1 has a special meaning on a dual interface: it leads from the dispatch half to the
    // vtable half, where the parameters appear as declared.
    ASSERT_EQ(dispatchSide->GetRefTypeOfImplType(static_cast<UINT>(-1), &vtableReference), S_OK);
    ComPtr<ITypeInfo> vtableSide;
    ASSERT_EQ(dispatchSide->GetRefTypeInfo(vtableReference, vtableSide.Out()), S_OK);
    TYPEATTR* interfaceAttributes = nullptr;
    ASSERT_EQ(vtableSide->GetTypeAttr(&interfaceAttributes), S_OK);
    EXPECT_EQ(interfaceAttributes->typekind, TKIND_INTERFACE);
    EXPECT_NE(interfaceAttributes->wTypeFlags & TYPEFLAG_FDUAL, 0);
    EXPECT_NE(interfaceAttributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION, 0);
    // The vtable half counts only the interface's own functions, not the inherited ones. ASSERT,
    // because the loop below uses the row number as the function index.
    ASSERT_EQ(interfaceAttributes->cFuncs, S().methods.size());
    vtableSide->ReleaseTypeAttr(interfaceAttributes);
    for (UINT i = 0; i < S().methods.size(); ++i) {
        const MethodRow& row = S().methods[i];
        FUNCDESC* function = nullptr;
        ASSERT_EQ(vtableSide->GetFuncDesc(i, &function), S_OK);
        EXPECT_EQ(function->memid, row.id) << row.name;
        EXPECT_EQ(function->invkind, INVOKE_FUNC) << row.name;
        // oVft is an offset in bytes. With 8-byte pointers the first method is at 7 * 8 = 56 and
        // the fourteenth at 20 * 8 = 160.
        EXPECT_EQ(function->oVft, static_cast<SHORT>((7 + i) * sizeof(void*))) << row.name;
        // The parameter count includes the retval. A mismatch must stop the test here, as the loop
        // below indexes the parameter array by the rows of the table.
        ASSERT_EQ(function->cParams, static_cast<SHORT>(row.params.size())) << row.name;
        // Room for the method name and seven parameters; the longest row has three. Starting from
        // null lets the clean-up loop pass over the unused places, because SysFreeString ignores
        // null.
        BSTR names[8] = {};
        UINT count = 0;
        // The first name returned is that of the method and the parameters follow in order, so
        // parameter p is names[p + 1]. For ispOpenPort that makes 4 names: the method,
        // bstrPortName, lSpeed and plRes.
        ASSERT_EQ(vtableSide->GetNames(function->memid, names, 8, &count), S_OK);
        ASSERT_EQ(count, row.params.size() + 1) << row.name;
        EXPECT_EQ(Narrow(names[0]), row.name);
        for (std::size_t p = 0; p < row.params.size(); ++p) {
            const ParamRow& param = row.params[p];
            const ELEMDESC& element = function->lprgelemdescParam[p];
            EXPECT_EQ(Narrow(names[p + 1]), param.name) << row.name;
            // Only the three direction bits are compared; other flags on a parameter would not
            // matter.
            EXPECT_EQ(element.paramdesc.wParamFlags &
                          (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL),
                      param.flags)
                << row.name << " " << param.name;
            // True for retval parameters as well, since kRetval contains the FOUT bit.
            const bool byPointer = (param.flags & PARAMFLAG_FOUT) != 0;
            if (byPointer) {
                // An out parameter is described in two levels: plRes is VT_PTR, and the
                // description behind it says VT_I4. lptdesc may be followed only once VT_PTR is
                // confirmed, as it shares its storage with other members.
                ASSERT_EQ(element.tdesc.vt, VT_PTR) << row.name << " " << param.name;
                EXPECT_EQ(element.tdesc.lptdesc->vt, param.type) << row.name << " " << param.name;
            } else {
                EXPECT_EQ(element.tdesc.vt, param.type) << row.name << " " << param.name;
            }
        }
        for (BSTR name : names) {
            ::SysFreeString(name);
        }
        vtableSide->ReleaseFuncDesc(function);
        Bstr name, help;
        // The id is enough here, because the member ids were compared with the table above.
        ASSERT_EQ(vtableSide->GetDocumentation(row.id, name.Out(), help.Out(), nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(help.Text(), row.help);
    }

    // The event dispinterface: CompletionPercentChanged, dispatch id 1.
    ComPtr<ITypeInfo> events;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*S().diid, events.Out()), S_OK);
    TYPEATTR* eventAttributes = nullptr;
    ASSERT_EQ(events->GetTypeAttr(&eventAttributes), S_OK);
    EXPECT_EQ(eventAttributes->typekind, TKIND_DISPATCH);
    // Exactly one event, so a new one in the interface has to be entered here too.
    EXPECT_EQ(eventAttributes->cFuncs, 1);
    events->ReleaseTypeAttr(eventAttributes);
    {
        Bstr name, help;
        ASSERT_EQ(events->GetDocumentation(MEMBERID_NIL, name.Out(), help.Out(), nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(name.Text(), S().eventsName);
        EXPECT_EQ(help.Text(), std::string(S().eventsName) + " Interface");
        Bstr method, methodHelp;
        // The 1 is the dispatch id of the event, the same number that the sinks later receive as
        // the member.
        ASSERT_EQ(events->GetDocumentation(1, method.Out(), methodHelp.Out(), nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(method.Text(), "CompletionPercentChanged");
        EXPECT_EQ(methodHelp.Text(), "method CompletionPercentChanged");
    }
}

// --- creation, interfaces, aggregation, class object ------------------------

TEST_P(Server, CreatesByProgIdAndByClsid) {
    // Both program ids must lead to the same class: the plain one and the one with .1 at the end.
    CLSID fromProgId{};
    ASSERT_EQ(::CLSIDFromProgID(Wide(S().progId).c_str(), &fromProgId), S_OK);
    EXPECT_TRUE(IsEqualCLSID(fromProgId, *S().clsid));
    CLSID fromVersioned{};
    ASSERT_EQ(::CLSIDFromProgID(Wide(std::string(S().progId) + ".1").c_str(), &fromVersioned),
              S_OK);
    EXPECT_TRUE(IsEqualCLSID(fromVersioned, *S().clsid));
    ComPtr<IUnknown> byProgId;
    EXPECT_EQ(::CoCreateInstance(fromProgId, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 byProgId.OutVoid()),
              S_OK);
    ComPtr<IDispatch> byClsid;
    Create(byClsid);
}

TEST_P(Server, AnswersQueryInterfaceForItsInterfacesOnly) {
    ComPtr<IDispatch> object;
    Create(object);
    const struct {
        // The event interface is refused although the type library lists it for the class: the
        // object only calls it. The connection point is refused as well, because it is reached
        // through the container and is not an interface of the object itself.
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_IDispatch, S_OK},
        {S().iid, S_OK},
        {&IID_ISupportErrorInfo, S_OK},
        {&IID_IConnectionPointContainer, S_OK},
        {S().diid, E_NOINTERFACE},
        {&IID_IConnectionPoint, E_NOINTERFACE},
        {&IID_IClassFactory, E_NOINTERFACE},
        {&IID_IPersist, E_NOINTERFACE},
        {&IID_IProvideClassInfo, E_NOINTERFACE},
        {&IID_IMarshal, E_NOINTERFACE},
        {&IID_IErrorInfo, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        ComPtr<IUnknown> answer;
        EXPECT_EQ(object->QueryInterface(*c.iid, answer.OutVoid()), c.expected) << GuidText(*c.iid);
        // The pointer has to agree with the code: set on S_OK, still null on E_NOINTERFACE.
        EXPECT_EQ(static_cast<bool>(answer), c.expected == S_OK) << GuidText(*c.iid);
    }
    // IDispatch is the dual interface; IUnknown is one identity.
    ComPtr<IUnknown> dual, dispatch, unknownA, unknownB;
    ASSERT_EQ(object->QueryInterface(*S().iid, dual.OutVoid()), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
    EXPECT_EQ(dual.Get(), dispatch.Get());
    // COM compares objects by their IUnknown, so asking for it through any interface has to give
    // the same address. The dual interface and the container are two starting points for this
    // check.
    ASSERT_EQ(dual->QueryInterface(IID_IUnknown, unknownA.OutVoid()), S_OK);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
    ASSERT_EQ(container->QueryInterface(IID_IUnknown, unknownB.OutVoid()), S_OK);
    EXPECT_EQ(unknownA.Get(), unknownB.Get());
}

TEST_P(Server, SupportsErrorInfoForTheDualInterfaceOnly) {
    ComPtr<IDispatch> object;
    Create(object);
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, support.OutVoid()), S_OK);
    // Compared with the exact codes, because S_FALSE, the answer for an interface without error
    // information, also counts as success for SUCCEEDED.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(*S().iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IConnectionPointContainer), S_FALSE);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(*S().diid), S_FALSE);
}

TEST_P(Server, CanBeAggregatedWithIUnknownOnly) {
    OuterObject outer;
    ComPtr<IUnknown> refused;
    // An aggregated object must be asked for IUnknown at creation. Only then does the outer object
    // get the inner object's own IUnknown, the one that does not delegate; any other request has
    // to be refused.
    EXPECT_EQ(
        ::CoCreateInstance(*S().clsid, &outer, CLSCTX_INPROC_SERVER, *S().iid, refused.OutVoid()),
        CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(refused);

    ComPtr<IUnknown> inner;
    ASSERT_EQ(
        ::CoCreateInstance(*S().clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, inner.OutVoid()),
        S_OK);
    // A plain pointer: the ComPtr inner keeps the reference and has to stay alive for as long as
    // outer may pass requests on to it.
    outer.inner = inner.Get();
    // The inner object's interfaces hand their IUnknown to the outer object.
    IDispatch* dual = nullptr;
    ASSERT_EQ(outer.QueryInterface(*S().iid, reinterpret_cast<void**>(&dual)), S_OK);
    // The count is compared with its value just before AddRef, so the test does not depend on how
    // many references the creation left behind.
    const ULONG before = outer.References();
    dual->AddRef();
    EXPECT_EQ(outer.References(), before + 1);
    dual->Release();
    IUnknown* identity = nullptr;
    ASSERT_EQ(dual->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // The cast picks the IUnknown part of outer, so that two addresses of the same type are
    // compared.
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    // The aggregate works as the object.
    Bstr text;
    VARIANT result;
    ::VariantInit(&result);
    // A late-bound call through the delegating interface shows that the methods also work without
    // the object being its own identity.
    EXPECT_EQ(CallByName(dual, L"GetVersion", {}, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_EQ(Narrow(V_BSTR(&result)), S().version);
    ::VariantClear(&result);
    // This reference is counted on outer, as shown above. It has to be given back before outer
    // goes out of scope at the end of the test.
    dual->Release();
    // Cleared while the ComPtr still holds the inner object, so outer is not left with a dangling
    // pointer once that is released.
    outer.inner = nullptr;
}

TEST_P(Server, ClassObjectAndLockCountGovernUnloading) {
    const HMODULE module = Module();
    ASSERT_NE(module, nullptr);
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(WINAPI*)();
    const auto getClassObject = Export<GetClassObject>(module, "DllGetClassObject");
    const auto canUnloadNow = Export<CanUnloadNow>(module, "DllCanUnloadNow");
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    // The ordinals 1 to 4 name the same entry points.
    EXPECT_EQ(reinterpret_cast<void*>(Export<CanUnloadNow>(module, MAKEINTRESOURCEA(1))),
              reinterpret_cast<void*>(canUnloadNow));
    EXPECT_EQ(reinterpret_cast<void*>(Export<GetClassObject>(module, MAKEINTRESOURCEA(2))),
              reinterpret_cast<void*>(getClassObject));
    // The cast to CanUnloadNow only gives the template a type: the two registration entries are
    // compared by address here and not called.
    EXPECT_EQ(reinterpret_cast<void*>(Export<CanUnloadNow>(module, MAKEINTRESOURCEA(3))),
              reinterpret_cast<void*>(Export<CanUnloadNow>(module, "DllRegisterServer")));
    EXPECT_EQ(reinterpret_cast<void*>(Export<CanUnloadNow>(module, MAKEINTRESOURCEA(4))),
              reinterpret_cast<void*>(Export<CanUnloadNow>(module, "DllUnregisterServer")));

    // A null result pointer has to be reported, not written through.
    EXPECT_EQ(getClassObject(*S().clsid, IID_IClassFactory, nullptr), E_POINTER);
    // Starts as a value other than null, so the check below proves that the server clears the
    // result on failure. IID_IDispatch serves as a class id that the server does not have.
    void* foreign = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(IID_IDispatch, IID_IClassFactory, &foreign),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(foreign, nullptr);

    ::CoFreeUnusedLibraries();
    // The starting point must be a count of zero. If an earlier test had left something alive, the
    // S_FALSE answers below would prove nothing. The reference taken by Module() keeps the DLL
    // mapped throughout, whatever the answer is.
    ASSERT_EQ(canUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(*S().clsid, IID_IClassFactory, factory.OutVoid()), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // a client holds the class object
    ComPtr<IClassFactory> again;
    // The result is asked for as IUnknown but stored as IClassFactory; it is only compared by
    // address and then released.
    ASSERT_EQ(getClassObject(*S().clsid, IID_IUnknown, again.OutVoid()), S_OK);
    EXPECT_EQ(again.Get(), factory.Get());  // created once, then cached
    again.Reset();

    // The lock is taken and the class object released at once, so the next S_FALSE can come from
    // the lock alone.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // the server lock
    // The unlock needs a class object, and the reference to the first one is gone, so it is
    // fetched again. The server must still hand it out while it is locked.
    ASSERT_EQ(getClassObject(*S().clsid, IID_IClassFactory, factory.OutVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);

    ComPtr<IUnknown> instance;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, instance.OutVoid()), S_OK);
    ComPtr<IUnknown> refused;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, refused.OutVoid()),
              E_NOINTERFACE);
    // Together with the refused interface just above, this also tests the clean-up: if a failed
    // creation left a counted object behind, the last check of this test would not get S_OK.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // Dropped first, so that only the instance can hold the module during the next check.
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE);  // the live instance
    instance.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
    ::FreeLibrary(module);
}

TEST_P(Server, ConnectedSinksAreReleasedBeforeTheInstanceLockGoes) {
    const HMODULE module = Module();
    ASSERT_NE(module, nullptr);
    using CanUnloadNow = HRESULT(WINAPI*)();
    const auto canUnloadNow = Export<CanUnloadNow>(module, "DllCanUnloadNow");
    ASSERT_NE(canUnloadNow, nullptr);
    ::CoFreeUnusedLibraries();
    // Without a zero count at the start, an S_FALSE during the release could come from some other
    // object.
    ASSERT_EQ(canUnloadNow(), S_OK);

    // Declared outside the block, so the sink outlives the object that calls it and its count can
    // be read afterwards.
    RecordingSink sink(S().diid);
    {
        ComPtr<IDispatch> object;
        Create(object);
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
        ComPtr<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(*S().diid, point.Out()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        // E_FAIL is neither of the two answers expected of DllCanUnloadNow. If the sink never
        // reaches zero, the value stays and the comparison below fails.
        HRESULT whileReleased = E_FAIL;
        // Runs inside the object's destruction, at the moment the sink is let go. It asks whether
        // the module may be unloaded: an S_OK there would allow COM to unmap code that is still
        // running.
        sink.onRelease = [&](ULONG refs) {
            if (refs == 0) {
                whileReleased = canUnloadNow();
            }
        };
        // The point and the container refer to the same object and would keep it alive, so they go
        // first and the release of object becomes the last one.
        point.Reset();
        container.Reset();
        object.Reset();  // the last reference: the connected sink is released
        // The callback refers to local variables of this block, so it is removed before they
        // disappear.
        sink.onRelease = nullptr;
        EXPECT_EQ(whileReleased, S_FALSE);  // the instance still counted
    }
    EXPECT_EQ(sink.References(), 0u);
    EXPECT_EQ(canUnloadNow(), S_OK);
    ::FreeLibrary(module);
}

// --- methods, late-bound --------------------------------------------------

TEST_P(Server, NamesGiveTheDispatchIdsOfTheTable) {
    ComPtr<IDispatch> object;
    Create(object);
    for (const MethodRow& row : S().methods) {
        // A copy that can be written to, because GetIDsOfNames takes its names as non-const
        // pointers.
        std::wstring name = Wide(row.name);
        LPOLESTR names[1] = {name.data()};
        // Starts as an id that is not in the table, so a call that succeeds without storing
        // anything is noticed.
        DISPID id = DISPID_UNKNOWN;
        ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
            << row.name;
        EXPECT_EQ(id, row.id) << row.name;
    }
    std::wstring unknown = L"ispFormatDisk";
    LPOLESTR names[1] = {unknown.data()};
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
              DISP_E_UNKNOWNNAME);
}

TEST_P(Server, LateBoundCallsReturnTheirResults) {
    ComPtr<IDispatch> object;
    Create(object);
    VARIANT result;
    ::VariantInit(&result);

    // Calls a method that returns a long and hands back that value. With another result type it
    // returns -1; the comparisons with 0 by EXPECT_NE would accept that, but the type check has
    // then already failed the test. Arguments are given in the declared order of the parameters.
    auto callLong = [&](const wchar_t* name, std::vector<VARIANTARG> arguments) -> long {
        ::VariantClear(&result);
        EXPECT_EQ(CallByName(object.Get(), name, std::move(arguments), &result), S_OK)
            << Narrow(name);
        EXPECT_EQ(V_VT(&result), VT_I4) << Narrow(name);
        return V_VT(&result) == VT_I4 ? V_I4(&result) : -1;
    };

    EXPECT_EQ(callLong(L"ispInit", {}), 0);

    ::VariantClear(&result);
    // The same number asks each server for a different text, so a mix-up of the two error tables
    // shows here.
    ASSERT_EQ(CallByName(object.Get(), L"GetErrorText", {I4Arg(519)}, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_EQ(Narrow(V_BSTR(&result)), S().text519);

    ::VariantClear(&result);
    ASSERT_EQ(CallByName(object.Get(), L"GetVersion", {}, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_EQ(Narrow(V_BSTR(&result)), S().version);

    // An out-string by reference, as typed clients pass it.
    Bstr missing(L"C:\\no such folder\\no such file.hex");
    BSTR placement = nullptr;
    // The call itself gives S_OK and the error 513 arrives as the result: a failed operation is
    // not a failed call.
    EXPECT_EQ(callLong(L"ispParseHexFile", {BstrArg(missing.Get()), BstrRefArg(&placement)}), 513);
    ::SysFreeString(placement);

    Bstr port(L"COM99");
    // The same failure has a different number in each server, 519 or 521, hence the value from the
    // table.
    EXPECT_EQ(callLong(L"ispOpenPort", {BstrArg(port.Get()), I4Arg(115200)}), S().openPortFailed);

    // Without a target: the operations fail through plRes, never the call.
    EXPECT_NE(callLong(L"ispSyncTarget", {}), 0);
    // An address that must not be used. An out parameter is for writing only, so the server has to
    // overwrite it with null without reading or freeing what was there.
    BSTR version = reinterpret_cast<BSTR>(1);
    EXPECT_NE(callLong(L"ispReadBootloaderVersion", {BstrRefArg(&version)}), 0);
    EXPECT_EQ(version, nullptr);  // no text on failure
    EXPECT_NE(callLong(L"ispEraseDevice", {}), 0);

    ::VariantClear(&result);
    // 250 is no percentage, and no sink is connected. The call still has to succeed.
    EXPECT_EQ(CallByName(object.Get(), L"_CompletionPercentChanged", {I4Arg(250)}, &result), S_OK);
    ::VariantClear(&result);
    // Called directly and not through callLong, because this method has no retval and so gives no
    // VT_I4.
    EXPECT_EQ(CallByName(object.Get(), L"ispAsyncCancel", {}, &result), S_OK);
    EXPECT_EQ(callLong(L"ispDeinit", {}), 0);
    // A second ispDeinit without a new ispInit also reports 0, so clients may repeat it.
    EXPECT_EQ(callLong(L"ispDeinit", {}), 0);
    ::VariantClear(&result);
}

TEST_P(Server, ScriptStyleOutStringsAreAccepted) {
    ComPtr<IDispatch> object;
    Create(object);
    VARIANT result;
    ::VariantInit(&result);

    // A script variable that held a number before the call.
    VARIANT target;
    ::VariantInit(&target);
    // The type before the call does not match the string that will be stored, as scripts do not
    // declare types. Afterwards the variant must have become VT_BSTR.
    V_VT(&target) = VT_I4;
    V_I4(&target) = 7;
    Bstr missing(L"C:\\no such folder\\no such file.hex");
    ASSERT_EQ(CallByName(object.Get(), L"ispParseHexFile",
                         {BstrArg(missing.Get()), VariantRefArg(&target)}, &result),
              S_OK);
    EXPECT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(V_I4(&result), 513);
    EXPECT_EQ(V_VT(&target), VT_BSTR);
    ::VariantClear(&target);

    // The input string as a variant by reference too, as scripts pass variables.
    VARIANT name;
    ::VariantInit(&name);
    V_VT(&name) = VT_BSTR;
    // From here the variant owns the string, and the VariantClear at the end frees it.
    V_BSTR(&name) = ::SysAllocString(L"C:\\no such folder\\no such file.hex");
    ::VariantClear(&result);
    // This time target is VT_EMPTY, since it was just cleared: a variable without a value has to
    // be accepted as well as one that held a number.
    ASSERT_EQ(CallByName(object.Get(), L"ispParseHexFile",
                         {VariantRefArg(&name), VariantRefArg(&target)}, &result),
              S_OK);
    EXPECT_EQ(V_I4(&result), 513);
    EXPECT_EQ(V_VT(&target), VT_BSTR);
    ::VariantClear(&target);
    ::VariantClear(&name);

    // A null out-string reaches the script as a string variant holding null.
    ::VariantClear(&result);
    ASSERT_EQ(
        CallByName(object.Get(), L"ispReadBootloaderVersion", {VariantRefArg(&target)}, &result),
        S_OK);
    EXPECT_NE(V_I4(&result), 0);
    EXPECT_EQ(V_VT(&target), VT_BSTR);
    // A null BSTR counts as an empty string, so the script can use the variable although the call
    // produced no text.
    EXPECT_EQ(V_BSTR(&target), nullptr);
    ::VariantClear(&target);
    ::VariantClear(&result);
}

// --- events -----------------------------------------------------------------

class Events : public Server {
  protected:
    // Gives each event test a live object and its connection point. The container is needed only
    // for the lookup and is released when SetUp returns.
    void SetUp() override {
        Create(m_object);
        ComPtr<IConnectionPointContainer> container;
        ASSERT_EQ(m_object->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()),
                  S_OK);
        ASSERT_EQ(container->FindConnectionPoint(*S().diid, m_point.Out()), S_OK);
    }
    // Raises the event through the object's own method. The tests read the journal directly after
    // it, so they rely on the sinks being called before the method returns.
    void Fire(long percent) {
        VARIANT result;
        ::VariantInit(&result);
        EXPECT_EQ(
            CallByName(m_object.Get(), L"_CompletionPercentChanged", {I4Arg(percent)}, &result),
            S_OK);
    }
    DWORD Advise(RecordingSink& sink) {
        DWORD cookie = 0;
        EXPECT_EQ(m_point->Advise(&sink, &cookie), S_OK);
        // Zero is kept to mean no connection, so a valid cookie must differ from it.
        EXPECT_NE(cookie, 0u);
        return cookie;
    }

    ComPtr<IDispatch> m_object;
    ComPtr<IConnectionPoint> m_point;
};

// Deriving from Server does not bring its instantiation along, so this suite needs its own. It
// runs only the tests declared with Events.
INSTANTIATE_TEST_SUITE_P(Both, Events, testing::Values(&KestovaCase(), &MarivelCase()),
                         PrintServerName);

TEST_P(Events, ContainerHasExactlyOneConnectionPoint) {
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(m_object->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
    ComPtr<IConnectionPoint> other;
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, other.Out()), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(container->FindConnectionPoint(*S().iid, other.Out()), CONNECT_E_NOCONNECTION);

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Out()), S_OK);
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    // Two are asked for and one exists, so the answer is S_FALSE with a count of 1. Asking for
    // just one would not show whether there are more.
    EXPECT_EQ(points->Next(2, found, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    // Both ways to the connection point have to lead to the same object.
    EXPECT_EQ(found[0], m_point.Get());
    IID iid{};
    EXPECT_EQ(found[0]->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, *S().diid));
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(found[0]->GetConnectionPointContainer(back.Out()), S_OK);
    EXPECT_EQ(back.Get(), container.Get());
    // Next returned a counted pointer into a plain array, so no ComPtr releases it.
    found[0]->Release();
}

TEST_P(Events, SinksAreCalledInSlotOrderAndSlotsAreReused) {
    // Shared by the three sinks, so it records the order between them. It is declared first and so
    // outlives the sinks that point to it.
    std::vector<std::string> journal;
    RecordingSink first(S().diid, &journal, "first");
    RecordingSink second(S().diid, &journal, "second");
    RecordingSink third(S().diid, &journal, "third");
    const DWORD firstCookie = Advise(first);
    const DWORD secondCookie = Advise(second);
    EXPECT_NE(firstCookie, secondCookie);
    EXPECT_EQ(first.References(), 1u);  // one reference while connected

    Fire(42);
    EXPECT_EQ(journal, (std::vector<std::string>{"first", "second"}));
    ASSERT_EQ(first.calls.size(), 1u);
    // The whole call is checked as the sink saw it: event id 1, a single long argument and a plain
    // method call.
    const SinkCall& call = first.calls[0];
    EXPECT_EQ(call.member, 1);
    EXPECT_EQ(call.type, VT_I4);
    EXPECT_EQ(call.value, 42);
    EXPECT_EQ(call.locale, static_cast<LCID>(0x0400));
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_EQ(call.argumentCount, 1u);

    ASSERT_EQ(m_point->Unadvise(firstCookie), S_OK);
    EXPECT_EQ(first.References(), 0u);
    const DWORD thirdCookie = Advise(third);
    // The cookie belongs to the slot, so third gets the number that first had. It is then called
    // before second, although it connected later.
    EXPECT_EQ(thirdCookie, firstCookie);  // the first empty slot
    journal.clear();
    Fire(-5);  // outside 0 to 100: delivered unchanged
    EXPECT_EQ(journal, (std::vector<std::string>{"third", "second"}));
    // Checked access: if the event did not arrive, at() throws instead of reading past the end.
    EXPECT_EQ(third.calls.at(0).value, -5);

    // Picks a number other than the cookie that third now holds: if that is 1, 77 is tried,
    // because 1 would disconnect it.
    EXPECT_EQ(m_point->Unadvise(firstCookie == 1 ? 77 : 1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(m_point->Unadvise(0), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(m_point->Unadvise(secondCookie), S_OK);
    // A cookie is spent after one use, as long as no new sink has taken the slot.
    EXPECT_EQ(m_point->Unadvise(secondCookie), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(m_point->Unadvise(thirdCookie), S_OK);
}

TEST_P(Events, AdviseNeedsTheEventInterface) {
    RecordingSink plain(nullptr);
    // A value other than 0, so the check below shows that a refused connection clears the cookie.
    DWORD cookie = 5;
    EXPECT_EQ(m_point->Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    // The server may have touched the sink to ask for the interface, but must not keep a reference
    // to it.
    EXPECT_EQ(plain.References(), 0u);
    // Firing proves that the refused sink did not end up in the list all the same.
    Fire(1);
    EXPECT_TRUE(plain.calls.empty());
}

TEST_P(Events, EnumConnectionsIsACopy) {
    RecordingSink first(S().diid);
    RecordingSink second(S().diid);
    const DWORD firstCookie = Advise(first);
    const DWORD secondCookie = Advise(second);
    ComPtr<IEnumConnections> connections;
    ASSERT_EQ(m_point->EnumConnections(connections.Out()), S_OK);
    // Disconnected after the enumerator was made. It still has to be listed, because the
    // enumerator works on the state at its creation.
    ASSERT_EQ(m_point->Unadvise(firstCookie), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Three are asked for and two exist, which gives S_FALSE and a count of 2.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(data[0].dwCookie, firstCookie);
    EXPECT_EQ(data[1].dwCookie, secondCookie);
    EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(&first));
    EXPECT_EQ(data[1].pUnk, static_cast<IUnknown*>(&second));
    for (ULONG i = 0; i < fetched; ++i) {
        // Next adds a reference for the caller to each entry that it returns.
        data[i].pUnk->Release();
    }
    connections.Reset();
    // The connection and the fetched entry are gone already, so the enumerator's copy held the
    // last reference to first.
    EXPECT_EQ(first.References(), 0u);
    ASSERT_EQ(m_point->Unadvise(secondCookie), S_OK);
}

TEST_P(Events, HandlersMayDisconnectFailAndCancel) {
    std::vector<std::string> journal;
    RecordingSink leaving(S().diid, &journal, "leaving");
    RecordingSink failing(S().diid, &journal, "failing");
    RecordingSink cancelling(S().diid, &journal, "cancelling");
    const DWORD leavingCookie = Advise(leaving);
    Advise(failing);
    Advise(cancelling);
    failing.answer = E_FAIL;
    // The sink removes itself while the server is still going through its list; those behind it
    // must be called all the same.
    leaving.onCall = [&] { EXPECT_EQ(m_point->Unadvise(leavingCookie), S_OK); };
    // Calls back into the same object in the middle of an event, as a client does that cancels
    // from its progress handler. This must neither fail nor block.
    cancelling.onCall = [&] {
        VARIANT result;
        ::VariantInit(&result);
        EXPECT_EQ(CallByName(m_object.Get(), L"ispAsyncCancel", {}, &result), S_OK);
    };
    Fire(10);
    Fire(20);
    // The first event reaches all three. By the second, leaving has gone, while failing stays
    // connected despite its E_FAIL. Fire also expects S_OK, so a sink's error must not reach the
    // caller of the event.
    EXPECT_EQ(journal, (std::vector<std::string>{"leaving", "failing", "cancelling", "failing",
                                                 "cancelling"}));
    // The object is released with sinks still connected: it lets them go.
    m_point.Reset();
    // The connection point was released just before, since it would keep the object alive. This is
    // the last reference, and the two sinks are let go with it.
    m_object.Reset();
    EXPECT_EQ(failing.References(), 0u);
    EXPECT_EQ(cancelling.References(), 0u);
}

// --- log settings -----------------------------------------------------------

DWORD ReadDword(const std::string& key, const char* name, bool* found) {
    HKEY handle = nullptr;
    *found = false;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        // A missing key also gives 0, which is a possible setting, so the caller has to look at
        // found.
        return 0;
    }
    DWORD value = 0;
    // Passes the buffer size in, so a value longer than four bytes makes the query fail. A shorter
    // one of another type is turned down by the check of the type.
    DWORD size = sizeof value;
    DWORD type = 0;
    *found = ::RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                &size) == ERROR_SUCCESS &&
             type == REG_DWORD;
    ::RegCloseKey(handle);
    return value;
}

void WriteSetting(const std::string& key, const char* name, DWORD type, const void* data,
                  DWORD size) {
    // Opens an existing key and does not create one, so the server must have made it already.
    // Writing below HKEY_LOCAL_MACHINE takes administrator rights.
    HKEY handle = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_WRITE, &handle),
              ERROR_SUCCESS);
    // For REG_SZ the size has to include the terminating zero, which is why the callers pass
    // size() + 1.
    ASSERT_EQ(::RegSetValueExA(handle, name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    ::RegCloseKey(handle);
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps CR LF as it is in the file, which the line-end checks need. A file that
    // does not exist yet gives an empty string, and the waiting loops count on that.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST_P(Server, LogSettingsHaveDefaultsAndChangesTakeEffectWhileRunning) {
    ComPtr<IDispatch> object;
    Create(object);  // the library is loaded: its log has read the settings
    bool found = false;
    const std::string key = S().logKey;
    std::string path, prefix;
    // Only the presence of the level is checked; its value may have been changed on this machine.
    ReadDword(key, "level", &found);
    EXPECT_TRUE(found);
    EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, key, "path", &path));
    EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, key, "fileprefix", &prefix));

    char temp[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathA(MAX_PATH, temp), 0u);
    // GetTempPathA returns a path that ends in a backslash, so the folder name can follow
    // directly, as in ...\KestovaLog.
    const std::string folder = std::string(temp) + S().name + "Log";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    // A prefix of its own keeps the test's file apart from real logs: LPC becomes TLPC.
    const std::string testPrefix = std::string("T") + S().logPrefix;
    WriteSetting(key, "path", REG_SZ, folder.c_str(), static_cast<DWORD>(folder.size() + 1));
    WriteSetting(key, "fileprefix", REG_SZ, testPrefix.c_str(),
                 static_cast<DWORD>(testPrefix.size() + 1));
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char date[32];
    // Rebuilds the file name that the server is expected to use: the prefix, then the local date
    // as eight digits, then .LOG.
    std::snprintf(date, sizeof date, "%04d%02d%02d.LOG", now.wYear, now.wMonth, now.wDay);
    const std::string file = folder + "\\" + testPrefix + date;
    ::DeleteFileA(file.c_str());

    Bstr port(L"COM98");
    VARIANT result;
    ::VariantInit(&result);
    // An open that fails gives the server something to log without any device attached. Its
    // failure is only in the result, so the call returns S_OK.
    auto failOpen = [&] {
        EXPECT_EQ(
            CallByName(object.Get(), L"ispOpenPort", {BstrArg(port.Get()), I4Arg(9600)}, &result),
            S_OK);
    };

    // The watcher re-reads the key on its own thread: wait for the effect,
    // with a bounded number of attempts.
    const DWORD all = 0xFFFF;
    // Written after the path and the prefix, so that by the time everything is logged the file
    // already has its test name.
    WriteSetting(key, "level", REG_DWORD, &all, sizeof all);
    std::string content;
    // At most 200 rounds with 25 ms of waiting, about 5 seconds plus the calls. The open is
    // repeated in each round, because a message sent before the watcher has seen the change does
    // not reach the file.
    for (int attempt = 0; attempt < 200 && content.empty(); ++attempt) {
        failOpen();
        content = ReadFile(file);
        if (content.empty()) {
            ::Sleep(25);
        }
    }
    ASSERT_FALSE(content.empty()) << file;
    EXPECT_NE(content.find("\r\n"), std::string::npos);
    EXPECT_NE(content.find(std::string(S().logClass) + "::"), std::string::npos) << content;
    EXPECT_EQ(content.find("\n\n"), std::string::npos);  // every line end is CR LF

    const DWORD none = 0;
    WriteSetting(key, "level", REG_DWORD, &none, sizeof none);
    bool quiet = false;
    for (int attempt = 0; attempt < 200 && !quiet; ++attempt) {
        // The size is taken before each new attempt: no growth means that level 0 is in effect.
        // Early rounds may still log, until the watcher has read the new value.
        const std::size_t before = ReadFile(file).size();
        failOpen();
        quiet = ReadFile(file).size() == before;
        if (!quiet) {
            ::Sleep(25);
        }
    }
    EXPECT_TRUE(quiet);
    // Path and prefix go back to the values read at the start, so the server no longer writes to
    // the test folder.
    WriteSetting(key, "path", REG_SZ, path.c_str(), static_cast<DWORD>(path.size() + 1));
    WriteSetting(key, "fileprefix", REG_SZ, prefix.c_str(), static_cast<DWORD>(prefix.size() + 1));
}

}  // namespace
