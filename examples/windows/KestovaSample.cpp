// KestovaSample: programs an NXP LPC2xxx target through the Kestova automation
// server, early-bound, with a progress event sink.
//
//   KestovaSample.exe FILE.HEX COMn [BAUD] [OSCILLATOR_KHZ]
//
// It creates "Kestova.RIDEzer" by its ProgID, loads the HEX file, opens the
// COM port, synchronises with the boot loader, identifies the part, erases
// it and programs it while a sink connected to the object's connection point
// prints the progress events. Exit code: 0 when every step succeeded, 1 when
// a step failed (its result code and text are printed), 2 for wrong
// arguments, 3 when the server cannot be created (not registered?).
//
// Build (mingw-w64; KestovaIdl.h and KestovaIdl_i.c are in the include folder):
//   i686-w64-mingw32-g++ -O2 -static -I../include KestovaSample.cpp ../include/KestovaIdl_i.c
//       -lole32 -loleaut32 -luuid -o KestovaSample.exe

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KestovaIdl.h"  // IRIDEzer, _IRIDEzerEvents and their GUIDs (from Kestova.idl)

namespace {

// An automation string as ANSI text.
std::string Narrow(BSTR text) {
    if (text == nullptr) {
        return std::string();
    }
    const int size = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return std::string();
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(size - 1));
    return narrow;
}

// An ANSI command-line argument as an automation string (the caller frees it).
BSTR ToBstr(const char* text) {
    const int size = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    return ::SysAllocString(wide.c_str());
}

// The event sink: a plain IDispatch that answers for _IRIDEzerEvents and
// takes CompletionPercentChanged (dispatch id 1, one long) in Invoke.
class ProgressSink final : public IDispatch {
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, DIID__IRIDEzerEvents)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ::InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG refs = ::InterlockedDecrement(&m_refs);
        if (refs == 0) {
            delete this;
        }
        return static_cast<ULONG>(refs);
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*,
                        EXCEPINFO*, UINT*) override {
        if (member != 1 || parameters == nullptr || parameters->cArgs != 1) {
            return DISP_E_MEMBERNOTFOUND;
        }
        VARIANT percent;
        ::VariantInit(&percent);
        if (FAILED(::VariantChangeType(&percent, &parameters->rgvarg[0], 0, VT_I4))) {
            return DISP_E_TYPEMISMATCH;
        }
        std::printf("progress: %3ld %%\n", static_cast<long>(V_I4(&percent)));
        std::fflush(stdout);
        ++m_events;
        return S_OK;
    }

    long Events() const { return m_events; }

  private:
    LONG m_refs = 1;
    long m_events = 0;
};

class Programmer {
  public:
    explicit Programmer(IRIDEzer* rid) : m_rid(rid) {}

    // Prints a step's outcome; true when it succeeded. The result is taken
    // by reference so that it is read after the call that fills it.
    bool Step(const char* what, HRESULT status, const LONG& res) {
        if (FAILED(status)) {
            std::printf("%-28s call failed (HRESULT 0x%08lX)\n", what,
                        static_cast<unsigned long>(status));
            return false;
        }
        if (res != 0) {
            BSTR text = nullptr;
            m_rid->GetErrorText(res, &text);
            std::printf("%-28s error %ld: %s\n", what, static_cast<long>(res),
                        Narrow(text).c_str());
            ::SysFreeString(text);
            return false;
        }
        std::printf("%-28s ok\n", what);
        return true;
    }

  private:
    IRIDEzer* m_rid;
};

int Run(const char* hexFile, const char* portName, long baud, long oscillatorKhz) {
    CLSID clsid;
    HRESULT status = ::CLSIDFromProgID(L"Kestova.RIDEzer", &clsid);
    if (FAILED(status)) {
        std::printf("Kestova.RIDEzer is not registered (0x%08lX): run register.cmd first.\n",
                    static_cast<unsigned long>(status));
        return 3;
    }
    IRIDEzer* rid = nullptr;
    status = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IRIDEzer,
                                reinterpret_cast<void**>(&rid));
    if (FAILED(status)) {
        std::printf("cannot create Kestova.RIDEzer (0x%08lX)\n",
                    static_cast<unsigned long>(status));
        return 3;
    }

    Programmer programmer(rid);
    LONG res = -1;
    BSTR version = nullptr;
    rid->GetVersion(&version);
    std::printf("Kestova %s\n", Narrow(version).c_str());
    ::SysFreeString(version);

    bool ok = programmer.Step("ispInit", rid->ispInit(&res), res);
    if (ok) {
        BSTR file = ToBstr(hexFile);
        BSTR placement = nullptr;
        ok = programmer.Step("ispParseHexFile", rid->ispParseHexFile(file, &placement, &res), res);
        std::printf("  image: %s\n", Narrow(placement).c_str());
        ::SysFreeString(placement);
        ::SysFreeString(file);
    }
    if (ok) {
        BSTR port = ToBstr(portName);
        ok = programmer.Step("ispOpenPort", rid->ispOpenPort(port, baud, &res), res);
        ::SysFreeString(port);
    }
    ok = ok &&
         programmer.Step("ispSetOscFrequency", rid->ispSetOscFrequency(oscillatorKhz, &res), res);
    ok = ok && programmer.Step("ispSyncTarget", rid->ispSyncTarget(&res), res);
    if (ok) {
        BSTR bootLoader = nullptr;
        ok = programmer.Step("ispReadBootloaderVersion",
                             rid->ispReadBootloaderVersion(&bootLoader, &res), res);
        std::printf("  boot loader: %s\n", Narrow(bootLoader).c_str());
        ::SysFreeString(bootLoader);
    }
    if (ok) {
        BSTR deviceId = nullptr;
        ok = programmer.Step("ispReadDeviceId", rid->ispReadDeviceId(&deviceId, &res), res);
        std::printf("  device: %s\n", Narrow(deviceId).c_str());
        ::SysFreeString(deviceId);
    }
    ok = ok && programmer.Step("ispEraseDevice", rid->ispEraseDevice(&res), res);
    if (ok) {
        // Connect the sink to the object's one connection point for the
        // whole of the programming call.
        IConnectionPointContainer* container = nullptr;
        IConnectionPoint* point = nullptr;
        ProgressSink* sink = new ProgressSink;
        DWORD cookie = 0;
        status = rid->QueryInterface(IID_IConnectionPointContainer,
                                     reinterpret_cast<void**>(&container));
        if (SUCCEEDED(status)) {
            status = container->FindConnectionPoint(DIID__IRIDEzerEvents, &point);
            container->Release();
        }
        if (SUCCEEDED(status)) {
            status = point->Advise(sink, &cookie);
        }
        if (FAILED(status)) {
            std::printf("cannot connect the progress sink (0x%08lX)\n",
                        static_cast<unsigned long>(status));
        }
        ok = programmer.Step("ispProgramDevice", rid->ispProgramDevice(&res), res);
        std::printf("  %ld progress events\n", sink->Events());
        if (point != nullptr) {
            if (cookie != 0) {
                point->Unadvise(cookie);
            }
            point->Release();
        }
        sink->Release();
        ok = ok && SUCCEEDED(status);
    }
    // ispDeinit closes the port and frees the image, also after a failure.
    programmer.Step("ispDeinit", rid->ispDeinit(&res), res);
    rid->Release();

    if (!ok) {
        std::printf("FAILED: %s was not programmed\n", hexFile);
        return 1;
    }
    std::printf("%s programmed through %s\n", hexFile, portName);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::printf(
            "usage: KestovaSample FILE.HEX COMn [BAUD (115200)] [OSCILLATOR_KHZ (12000)]\n");
        return 2;
    }
    const long baud = argc > 3 ? std::atol(argv[3]) : 115200;
    const long oscillatorKhz = argc > 4 ? std::atol(argv[4]) : 12000;
    // The object lives in this thread's single-threaded apartment; its events
    // arrive on this thread, during ispProgramDevice.
    if (FAILED(::CoInitialize(nullptr))) {
        std::printf("CoInitialize failed\n");
        return 3;
    }
    const int result = Run(argv[1], argv[2], baud, oscillatorKhz);
    ::CoUninitialize();
    return result;
}
