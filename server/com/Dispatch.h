#pragma once

#include "server/com/WinHeaders.h"

// ITypeInfo::Invoke that also takes the out-strings of script clients.
// Scripts pass every argument, out-parameters too, as a variant by
// reference (VT_BYREF|VT_VARIANT), which the standard dispatch rejects for an
// [out] BSTR* parameter ("Type mismatch"). Such an argument is handed to the
// method as a string of its own, which is then stored into the caller's
// variant; every other argument goes through unchanged.
HRESULT InvokeFromTypeInfo(ITypeInfo* typeInfo, void* instance, DISPID member, WORD flags,
                           DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                           UINT* argumentError);

// The type information of an interface from the registered type library
// (version 1.0), or null with the failure in *status.
ITypeInfo* LoadRegisteredTypeInfo(const GUID& libid, const IID& iid, HRESULT* status);
