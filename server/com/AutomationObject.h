#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "server/com/ComString.h"
#include "server/com/ConnectionPoint.h"
#include "server/com/Dispatch.h"
#include "server/com/ServerModule.h"
#include "server/com/WinHeaders.h"

// The COM shell around a programmer object (Impl: CRIDEzer or CDIZOvod):
// reference counting with aggregation, the QueryInterface set, IDispatch
// served from the registered type library, ISupportErrorInfo and the one
// connection point over the object's own sink list. The derived class
// forwards the dual interface's methods to m_impl.
struct AutomationIds {
    const GUID* libid;
    const IID* iid;       // the dual interface
    const IID* eventIid;  // the event dispinterface
};

template <class Interface, class Impl>
class CAutomationObject : public Interface,
                          public ISupportErrorInfo,
                          public IConnectionPointContainer {
  public:
    CAutomationObject(IUnknown* outer, const AutomationIds& ids)
        : m_ids(ids),
          m_inner(this),
          m_outer(outer != nullptr ? outer : &m_inner),
          m_connectionPoint(m_outer, this, *ids.eventIid, m_impl.Sinks()) {
        ServerModule().Lock();
    }
    virtual ~CAutomationObject() {
        // The sinks still connected go while the instance still holds its
        // module lock.
        m_impl.Sinks().Clear();
        if (m_typeInfo != nullptr) {
            m_typeInfo->Release();
        }
        ServerModule().Unlock();
    }
    CAutomationObject(const CAutomationObject&) = delete;
    CAutomationObject& operator=(const CAutomationObject&) = delete;

    // The non-delegating IUnknown: what the creator (or the outer object)
    // holds.
    IUnknown* Inner() { return &m_inner; }

    // IUnknown of every interface: delegated to the controlling unknown.
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        return m_outer->QueryInterface(iid, object);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_outer->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_outer->Release(); }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT index, LCID /*locale*/, ITypeInfo** info) override {
        if (info == nullptr) {
            return E_POINTER;
        }
        *info = nullptr;
        if (index != 0) {
            return DISP_E_BADINDEX;
        }
        HRESULT status = S_OK;
        ITypeInfo* typeInfo = TypeInfo(&status);
        if (typeInfo == nullptr) {
            return status;
        }
        typeInfo->AddRef();
        *info = typeInfo;
        return S_OK;
    }
    STDMETHODIMP GetIDsOfNames(REFIID /*iid*/, LPOLESTR* names, UINT count, LCID /*locale*/,
                               DISPID* ids) override {
        HRESULT status = S_OK;
        ITypeInfo* typeInfo = TypeInfo(&status);
        if (typeInfo == nullptr) {
            return status;
        }
        return typeInfo->GetIDsOfNames(names, count, ids);
    }
    STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID /*locale*/, WORD flags,
                        DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                        UINT* argumentError) override {
        if (!IsEqualIID(iid, IID_NULL)) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        HRESULT status = S_OK;
        ITypeInfo* typeInfo = TypeInfo(&status);
        if (typeInfo == nullptr) {
            return status;
        }
        return InvokeFromTypeInfo(typeInfo, static_cast<Interface*>(this), member, flags,
                                  parameters, result, exception, argumentError);
    }

    // ISupportErrorInfo: the dual interface says it, though no method ever
    // sets error information.
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override {
        return IsEqualIID(iid, *m_ids.iid) ? S_OK : S_FALSE;
    }

    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points == nullptr) {
            return E_POINTER;
        }
        IConnectionPoint* only = &m_connectionPoint;
        try {
            *points = CEnumConnectionPoints::Create(std::vector<IConnectionPoint*>{only});
        } catch (...) {
            *points = nullptr;
        }
        return *points != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
        if (point == nullptr) {
            return E_POINTER;
        }
        if (!IsEqualIID(iid, *m_ids.eventIid)) {
            *point = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        *point = &m_connectionPoint;
        m_connectionPoint.AddRef();
        return S_OK;
    }

  protected:
    // The forms of the dual interface's methods: the object's method with
    // the call's arguments, its result code into *plRes (and its text into
    // *text), and the object's status as the call's status.
    template <class Method, class... Args>
    HRESULT WithResult(LONG* plRes, Method method, Args&&... args) {
        if (plRes == nullptr) {
            return E_POINTER;
        }
        std::int32_t result = 0;
        const HResult status = (m_impl.*method)(std::forward<Args>(args)..., &result);
        *plRes = result;
        return status;
    }
    template <class Method, class... Args>
    HRESULT WithTextAndResult(BSTR* text, LONG* plRes, Method method, Args&&... args) {
        if (text == nullptr || plRes == nullptr) {
            return E_POINTER;
        }
        OutText value;
        std::int32_t result = 0;
        const HResult status = (m_impl.*method)(std::forward<Args>(args)..., &value, &result);
        *plRes = result;
        return StoreOutText(value, text) ? status : E_OUTOFMEMORY;
    }
    template <class Method, class... Args>
    HRESULT WithText(BSTR* text, Method method, Args&&... args) {
        if (text == nullptr) {
            return E_POINTER;
        }
        OutText value;
        const HResult status = (m_impl.*method)(std::forward<Args>(args)..., &value);
        return StoreOutText(value, text) ? status : E_OUTOFMEMORY;
    }

    Impl m_impl;

  private:
    class InnerUnknown final : public IUnknown {
      public:
        explicit InnerUnknown(CAutomationObject* owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
            return m_owner->InnerQueryInterface(iid, object);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
        STDMETHODIMP_(ULONG) Release() override {
            const ULONG refs = --m_refs;
            if (refs == 0) {
                delete m_owner;
            }
            return refs;
        }

      private:
        CAutomationObject* const m_owner;
        std::atomic<ULONG> m_refs{0};
    };

    HRESULT InnerQueryInterface(REFIID iid, void** object) {
        if (object == nullptr) {
            return E_POINTER;
        }
        IUnknown* answer = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            answer = &m_inner;
        } else if (IsEqualIID(iid, *m_ids.iid) || IsEqualIID(iid, IID_IDispatch)) {
            answer = static_cast<Interface*>(this);
        } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
            answer = static_cast<ISupportErrorInfo*>(this);
        } else if (IsEqualIID(iid, IID_IConnectionPointContainer)) {
            answer = static_cast<IConnectionPointContainer*>(this);
        }
        *object = answer;
        if (answer == nullptr) {
            return E_NOINTERFACE;
        }
        answer->AddRef();
        return S_OK;
    }

    // Loaded on first use and kept for the object's life.
    ITypeInfo* TypeInfo(HRESULT* status) {
        if (m_typeInfo == nullptr) {
            m_typeInfo = LoadRegisteredTypeInfo(*m_ids.libid, *m_ids.iid, status);
        }
        return m_typeInfo;
    }

    const AutomationIds m_ids;
    InnerUnknown m_inner;
    IUnknown* const m_outer;
    CConnectionPoint m_connectionPoint;
    ITypeInfo* m_typeInfo = nullptr;
};

// Creates Object (derived from CAutomationObject) and answers QueryInterface;
// a failed answer destroys the new instance.
template <class Object>
HRESULT CreateAutomationObject(IUnknown* outer, REFIID iid, void** object) {
    Object* created = nullptr;
    try {
        created = new Object(outer);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    IUnknown* inner = created->Inner();
    inner->AddRef();
    const HRESULT status = inner->QueryInterface(iid, object);
    inner->Release();
    return status;
}
