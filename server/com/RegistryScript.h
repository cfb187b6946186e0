#pragma once

#include <string>

#include "server/com/WinHeaders.h"

// The registry scripts of the servers, in the usual form:
//   HKCR { Name = s 'value' { val Named = s 'text'  Sub { ... } } }
// with the flags ForceRemove (delete the key with all its subkeys before it
// is created) and NoRemove (never delete the key); the other keys and the
// named values are removed on unregistration. Texts stand in single quotes,
// a quote inside doubled; value types s (REG_SZ) and d (REG_DWORD). The
// script is UTF-8; keys and values are written as UTF-16, so that any path
// stays as it is. The token %MODULE% is replaced by modulePath, its quotes
// doubled.
//
// Registration stops at the first failure and returns it; unregistration
// goes on through failures and returns the first one.
HRESULT RunRegistryScript(const std::string& script, const std::wstring& modulePath,
                          bool registering);

// The script stored as resource "REGISTRY" with the given id.
HRESULT LoadRegistryScript(HINSTANCE module, int id, std::string* script);
