#include "server/com/ServerModule.h"

#include "server/com/ClassFactory.h"

void CServerModule::Init(HINSTANCE instance) {
    m_instance = instance;
    ::InitializeCriticalSection(&m_classTableLock);
    m_lockReady = true;
}

void CServerModule::Term() {
    if (m_classObject != nullptr) {
        m_classObject->Release();
        m_classObject = nullptr;
    }
    if (m_lockReady) {
        ::DeleteCriticalSection(&m_classTableLock);
        m_lockReady = false;
    }
}

HRESULT CServerModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    const ServerIdentity& server = ThisServer();
    if (!IsEqualCLSID(clsid, *server.clsid)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    ::EnterCriticalSection(&m_classTableLock);
    if (m_classObject == nullptr) {
        try {
            m_classObject = new CClassFactory(server.createInstance);
        } catch (...) {
            m_classObject = nullptr;
        }
    }
    IClassFactory* classObject = m_classObject;
    ::LeaveCriticalSection(&m_classTableLock);
    if (classObject == nullptr) {
        return E_OUTOFMEMORY;
    }
    return classObject->QueryInterface(iid, object);
}

CServerModule& ServerModule() {
    static CServerModule module;
    return module;
}
