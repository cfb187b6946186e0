#include "server/com/ConnectionPoint.h"

#include <new>

void CDispatchSink::CompletionPercentChanged(long lPercent) {
    // Our own reference for the call: the handler may disconnect this sink.
    IDispatch* dispatch = m_dispatch;
    dispatch->AddRef();
    VARIANTARG argument;
    ::VariantInit(&argument);
    V_VT(&argument) = VT_I4;
    V_I4(&argument) = lPercent;
    DISPPARAMS parameters = {&argument, nullptr, 1, 0};
    VARIANT result;
    ::VariantInit(&result);
    // Neither the status nor the result of a sink matters to the firing.
    dispatch->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &result,
                     nullptr, nullptr);
    ::VariantClear(&result);
    ::VariantClear(&argument);
    dispatch->Release();
}

STDMETHODIMP CConnectionPoint::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) {
        return E_POINTER;
    }
    *iid = m_eventIid;
    return S_OK;
}

STDMETHODIMP CConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (container == nullptr) {
        return E_POINTER;
    }
    *container = m_container;
    m_container->AddRef();
    return S_OK;
}

STDMETHODIMP CConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (cookie == nullptr) {
        return E_POINTER;
    }
    *cookie = 0;
    if (sink == nullptr) {
        return E_POINTER;
    }
    IDispatch* events = nullptr;
    if (FAILED(sink->QueryInterface(m_eventIid, reinterpret_cast<void**>(&events))) ||
        events == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    std::shared_ptr<CDispatchSink> connected;
    try {
        connected = std::make_shared<CDispatchSink>(events);
    } catch (const std::bad_alloc&) {
        events->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    try {
        *cookie = m_sinks.Connect(connected);
    } catch (const std::bad_alloc&) {
        return CONNECT_E_ADVISELIMIT;  // the sink's reference goes with connected
    }
    return S_OK;
}

STDMETHODIMP CConnectionPoint::Unadvise(DWORD cookie) {
    return m_sinks.Disconnect(cookie) ? S_OK : CONNECT_E_NOCONNECTION;
}

STDMETHODIMP CConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (connections == nullptr) {
        return E_POINTER;
    }
    *connections = nullptr;
    try {
        std::vector<CONNECTDATA> items;
        for (const auto& [cookie, sink] : m_sinks.Connections()) {
            const auto* dispatchSink = dynamic_cast<const CDispatchSink*>(sink.get());
            if (dispatchSink != nullptr) {
                items.push_back(CONNECTDATA{dispatchSink->Dispatch(), cookie});
            }
        }
        *connections = CEnumConnections::Create(items);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return *connections != nullptr ? S_OK : E_OUTOFMEMORY;
}
