#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "server/com/WinHeaders.h"
#include "support/EventSinks.h"

// A connected event sink: the sink's event dispinterface, with the one
// reference the object holds while the sink stays connected. Firing calls
// its Invoke with dispatch id 1 and the percentage as one VT_I4.
class CDispatchSink final : public CompletionSink {
  public:
    // Takes over the reference of dispatch.
    explicit CDispatchSink(IDispatch* dispatch) : m_dispatch(dispatch) {}
    ~CDispatchSink() override { m_dispatch->Release(); }
    CDispatchSink(const CDispatchSink&) = delete;
    CDispatchSink& operator=(const CDispatchSink&) = delete;

    void CompletionPercentChanged(long lPercent) override;
    IDispatch* Dispatch() const { return m_dispatch; }

  private:
    IDispatch* const m_dispatch;
};

// The one connection point of an object, over the object's sink list. It
// lives inside the object and shares the object's reference count.
class CConnectionPoint final : public IConnectionPoint {
  public:
    CConnectionPoint(IUnknown* controllingUnknown, IConnectionPointContainer* container,
                     const IID& eventIid, CEventSinkList& sinks)
        : m_controllingUnknown(controllingUnknown),
          m_container(container),
          m_eventIid(eventIid),
          m_sinks(sinks) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return m_controllingUnknown->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_controllingUnknown->Release(); }

    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

  private:
    IUnknown* const m_controllingUnknown;
    IConnectionPointContainer* const m_container;
    const IID& m_eventIid;
    CEventSinkList& m_sinks;
};

// A snapshot enumerator for IEnumConnectionPoints and IEnumConnections.
// Policy: Iid(), Copy(to, from) taking a reference, Destroy(item).
template <class EnumInterface, class Item, class Policy>
class CEnumerator final : public EnumInterface {
  public:
    explicit CEnumerator(std::vector<Item> items, std::size_t position = 0)
        : m_items(std::move(items)), m_position(position) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Policy::Iid())) {
            *object = static_cast<EnumInterface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG refs = --m_refs;
        if (refs == 0) {
            delete this;
        }
        return refs;
    }

    STDMETHODIMP Next(ULONG count, Item* items, ULONG* fetched) override {
        if (items == nullptr || (count > 1 && fetched == nullptr)) {
            return E_POINTER;
        }
        ULONG done = 0;
        while (done < count && m_position < m_items.size()) {
            Policy::Copy(items[done], m_items[m_position]);
            ++done;
            ++m_position;
        }
        if (fetched != nullptr) {
            *fetched = done;
        }
        return done == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        const std::size_t left = m_items.size() - m_position;
        if (count > left) {
            m_position = m_items.size();
            return S_FALSE;
        }
        m_position += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(EnumInterface** clone) override {
        if (clone == nullptr) {
            return E_POINTER;
        }
        *clone = Create(m_items, m_position);
        return *clone != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // A new enumerator with its own references to the items, or null.
    static EnumInterface* Create(const std::vector<Item>& items, std::size_t position = 0) {
        try {
            std::vector<Item> copies(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                Policy::Copy(copies[i], items[i]);
            }
            return new CEnumerator(std::move(copies), position);
        } catch (...) {
            return nullptr;
        }
    }

  private:
    ~CEnumerator() {
        for (Item& item : m_items) {
            Policy::Destroy(item);
        }
    }

    std::vector<Item> m_items;
    std::size_t m_position;
    std::atomic<ULONG> m_refs{1};
};

struct ConnectionPointItems {
    static const IID& Iid() { return IID_IEnumConnectionPoints; }
    static void Copy(IConnectionPoint*& to, IConnectionPoint* from) {
        to = from;
        to->AddRef();
    }
    static void Destroy(IConnectionPoint* item) { item->Release(); }
};

struct ConnectionItems {
    static const IID& Iid() { return IID_IEnumConnections; }
    static void Copy(CONNECTDATA& to, const CONNECTDATA& from) {
        to = from;
        to.pUnk->AddRef();
    }
    static void Destroy(CONNECTDATA& item) { item.pUnk->Release(); }
};

using CEnumConnectionPoints =
    CEnumerator<IEnumConnectionPoints, IConnectionPoint*, ConnectionPointItems>;
using CEnumConnections = CEnumerator<IEnumConnections, CONNECTDATA, ConnectionItems>;
