#pragma once

#include <atomic>

#include "server/com/WinHeaders.h"

// The class object of the deliverable's one class. The module's class table
// keeps one reference; only the references of clients count as a lock of
// the server.
class CClassFactory final : public IClassFactory {
  public:
    using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);
    explicit CClassFactory(Creator creator) : m_creator(creator) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    STDMETHODIMP LockServer(BOOL lock) override;

  private:
    ~CClassFactory() = default;

    const Creator m_creator;
    std::atomic<ULONG> m_refs{1};  // the class table's reference
};
