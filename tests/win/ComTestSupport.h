#pragma once

// Small helpers of the Windows test client: owned automation strings and
// interface pointers, late-bound calls, registry reads and a recording sink.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>
#include <windows.h>

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T** Out() {
        Reset();
        return &m_pointer;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return m_pointer; }
    T* Get() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    void Reset() {
        if (m_pointer != nullptr) {
            m_pointer->Release();
            m_pointer = nullptr;
        }
    }

  private:
    T* m_pointer = nullptr;
};

// An automation string the test owns; Text() is UTF-8 free: ANSI narrow.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : m_text(::SysAllocString(text)) {}
    ~Bstr() { ::SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR* Out() {
        ::SysFreeString(m_text);
        m_text = nullptr;
        return &m_text;
    }
    BSTR Get() const { return m_text; }
    bool IsNull() const { return m_text == nullptr; }
    std::string Text() const;

  private:
    BSTR m_text = nullptr;
};

std::string Narrow(const wchar_t* text);
std::wstring Wide(const std::string& text);
std::string GuidText(const GUID& guid);  // {XXXXXXXX-...}

// Reads the value name (null: default) of a key below root; false if absent.
bool ReadRegistryString(HKEY root, const std::string& key, const char* name, std::string* value);
bool RegistryKeyExists(HKEY root, const std::string& key);

// A late-bound call by name; arguments in the order of the method's
// parameters.
HRESULT CallByName(IDispatch* dispatch, const wchar_t* name, std::vector<VARIANTARG> arguments,
                   VARIANT* result);
VARIANTARG I4Arg(long value);
VARIANTARG BstrArg(BSTR text);  // the caller keeps the string
VARIANTARG BstrRefArg(BSTR* text);
VARIANTARG VariantRefArg(VARIANT* target);

// An event sink that records what it receives and can act inside a call.
struct SinkCall {
    DISPID member;
    VARTYPE type;
    long value;
    LCID locale;
    WORD flags;
    UINT argumentCount;
};

class RecordingSink final : public IDispatch {
  public:
    // eventIid null: a sink without the event interface.
    explicit RecordingSink(const IID* eventIid, std::vector<std::string>* journal = nullptr,
                           std::string name = "")
        : m_eventIid(eventIid), m_journal(journal), m_name(std::move(name)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Lives on the test's stack; onRelease sees the count that is left.
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG refs = --m_refs;
        if (onRelease) {
            onRelease(refs);
        }
        return refs;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                        VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

    std::vector<SinkCall> calls;
    std::function<void()> onCall;
    std::function<void(ULONG)> onRelease;
    HRESULT answer = S_OK;
    ULONG References() const { return m_refs.load(); }

  private:
    const IID* m_eventIid;
    std::vector<std::string>* m_journal;
    std::string m_name;
    std::atomic<ULONG> m_refs{0};
};

// A controlling outer object for aggregation: it answers IUnknown itself and
// hands every other question to the inner object.
class OuterObject final : public IUnknown {
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    IUnknown* inner = nullptr;
    ULONG References() const { return m_refs.load(); }

  private:
    std::atomic<ULONG> m_refs{1};
};

// Puts a function of the test in place of one that a loaded module imports
// by name (its import address table entry), for the hook's lifetime: the
// module's calls reach the replacement, which may call Original().
class ImportHook {
  public:
    ImportHook(HMODULE module, const char* dll, const char* function, void* replacement);
    ~ImportHook();
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;
    bool Installed() const { return m_slot != nullptr; }
    void* Original() const { return m_original; }

  private:
    void** m_slot = nullptr;
    void* m_original = nullptr;
};
