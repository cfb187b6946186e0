#include "server/com/ClassFactory.h"

#include "server/com/ServerModule.h"

STDMETHODIMP CClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    const ULONG refs = ++m_refs;
    if (refs == 2) {
        ServerModule().Lock();  // the first client reference
    }
    return refs;
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    const ULONG refs = --m_refs;
    if (refs == 1) {
        ServerModule().Unlock();  // the last client reference went
    } else if (refs == 0) {
        delete this;
    }
    return refs;
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) {
        return CLASS_E_NOAGGREGATION;
    }
    return m_creator(outer, iid, object);
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        ServerModule().Lock();
    } else {
        ServerModule().Unlock();
    }
    return S_OK;
}
