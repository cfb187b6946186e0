#pragma once

#include <atomic>

#include "server/com/WinHeaders.h"

// What each deliverable tells the shared server code about itself.
struct ServerIdentity {
    const CLSID* clsid;
    const GUID* libid;
    // The module start of the deliverable: its error table and its module
    // object with the open log. Runs when the library is loaded.
    void (*start)();
    // Creates a new instance, plain (outer null) or aggregated, and returns
    // its answer to QueryInterface.
    HRESULT (*createInstance)(IUnknown* outer, REFIID iid, void** object);
};

// The identity of the deliverable this library is (one definition per DLL).
const ServerIdentity& ThisServer();

// The server bookkeeping of the library: module handle, lock count and the
// cached class object of its one class.
class CServerModule {
  public:
    void Init(HINSTANCE instance);
    void Term();

    HINSTANCE Instance() const { return m_instance; }
    void Lock() { ++m_locks; }
    void Unlock() { --m_locks; }
    long LockCount() const { return m_locks.load(); }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

  private:
    HINSTANCE m_instance = nullptr;
    std::atomic<long> m_locks{0};
    CRITICAL_SECTION m_classTableLock{};
    bool m_lockReady = false;
    IClassFactory* m_classObject = nullptr;
};

CServerModule& ServerModule();
