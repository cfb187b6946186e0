#include "server/com/Dispatch.h"

#include <vector>

namespace {

bool IsOutString(const ELEMDESC& element) {
    const USHORT flags = element.paramdesc.wParamFlags;
    return element.tdesc.vt == VT_PTR && element.tdesc.lptdesc != nullptr &&
           element.tdesc.lptdesc->vt == VT_BSTR && (flags & PARAMFLAG_FOUT) != 0 &&
           (flags & PARAMFLAG_FRETVAL) == 0;
}

// The argument of parameter index in the caller's list, or -1.
int ArgumentIndex(const DISPPARAMS& parameters, UINT index) {
    for (UINT named = 0; named < parameters.cNamedArgs; ++named) {
        if (parameters.rgdispidNamedArgs != nullptr &&
            parameters.rgdispidNamedArgs[named] == static_cast<DISPID>(index)) {
            return static_cast<int>(named);
        }
    }
    const UINT positional = parameters.cArgs - parameters.cNamedArgs;
    if (index < positional) {
        return static_cast<int>(parameters.cArgs - 1 - index);  // arguments come reversed
    }
    return -1;
}

struct ScriptOut {
    int argument;
    VARIANT* target;  // null: a placeholder passed by value
    BSTR text;
};

// The out-string arguments passed as variants by reference.
std::vector<ScriptOut> FindScriptOuts(ITypeInfo* typeInfo, DISPID member,
                                      const DISPPARAMS& parameters) {
    std::vector<ScriptOut> outs;
    TYPEATTR* attributes = nullptr;
    if (FAILED(typeInfo->GetTypeAttr(&attributes))) {
        return outs;
    }
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(typeInfo->GetFuncDesc(i, &function))) {
            continue;
        }
        if (function->memid == member) {
            for (SHORT p = 0; p < function->cParams; ++p) {
                if (!IsOutString(function->lprgelemdescParam[p])) {
                    continue;
                }
                const int argument = ArgumentIndex(parameters, static_cast<UINT>(p));
                if (argument < 0) {
                    continue;
                }
                VARIANTARG& given = parameters.rgvarg[argument];
                if (V_VT(&given) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&given) != nullptr) {
                    outs.push_back(ScriptOut{argument, V_VARIANTREF(&given), nullptr});
                } else if ((V_VT(&given) & VT_BYREF) == 0) {
                    // JScript passes no references: a value in the place of an
                    // out-string only holds the place, and the text is dropped.
                    outs.push_back(ScriptOut{argument, nullptr, nullptr});
                }
            }
        }
        typeInfo->ReleaseFuncDesc(function);
    }
    typeInfo->ReleaseTypeAttr(attributes);
    return outs;
}

}  // namespace

HRESULT InvokeFromTypeInfo(ITypeInfo* typeInfo, void* instance, DISPID member, WORD flags,
                           DISPPARAMS* parameters, VARIANT* result, EXCEPINFO* exception,
                           UINT* argumentError) {
    if (parameters == nullptr || parameters->cArgs == 0 || parameters->rgvarg == nullptr) {
        return typeInfo->Invoke(instance, member, flags, parameters, result, exception,
                                argumentError);
    }
    std::vector<ScriptOut> outs;
    std::vector<VARIANTARG> arguments;
    try {
        outs = FindScriptOuts(typeInfo, member, *parameters);
        if (outs.empty()) {
            return typeInfo->Invoke(instance, member, flags, parameters, result, exception,
                                    argumentError);
        }
        arguments.assign(parameters->rgvarg, parameters->rgvarg + parameters->cArgs);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // A shallow copy of the list: only the adapted entries differ, and they
    // point at our own strings.
    for (ScriptOut& out : outs) {
        VARIANTARG& argument = arguments[static_cast<std::size_t>(out.argument)];
        V_VT(&argument) = VT_BYREF | VT_BSTR;
        V_BSTRREF(&argument) = &out.text;
    }
    DISPPARAMS adapted = *parameters;
    adapted.rgvarg = arguments.data();
    const HRESULT status =
        typeInfo->Invoke(instance, member, flags, &adapted, result, exception, argumentError);
    for (ScriptOut& out : outs) {
        if (SUCCEEDED(status) && out.target != nullptr) {
            ::VariantClear(out.target);
            V_VT(out.target) = VT_BSTR;
            V_BSTR(out.target) = out.text;  // the variant owns it now (null stays null)
        } else {
            ::SysFreeString(out.text);
        }
    }
    return status;
}

ITypeInfo* LoadRegisteredTypeInfo(const GUID& libid, const IID& iid, HRESULT* status) {
    ITypeLib* library = nullptr;
    HRESULT hr = ::LoadRegTypeLib(libid, 1, 0, LOCALE_NEUTRAL, &library);
    ITypeInfo* info = nullptr;
    if (SUCCEEDED(hr)) {
        hr = library->GetTypeInfoOfGuid(iid, &info);
        library->Release();
    }
    if (status != nullptr) {
        *status = hr;
    }
    return SUCCEEDED(hr) ? info : nullptr;
}
