// What the implementations of the diagnostic interfaces have in common.
#pragma once

#include <qeldiag/platform/component.h>

#include <exception>
#include <string_view>
#include <type_traits>

namespace qel::diagnostics {

// Runs an operation that returns a bool for success, or nothing. Running out of memory is E_FAIL.
HRESULT Attempt(auto operation) {
  try {
    if constexpr (std::is_void_v<decltype(operation())>) {
      operation();
      return S_OK;
    } else {
      return operation() ? S_OK : E_FAIL;
    }
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

// The end of a QueryInterface. `found` is null for an interface that the object lacks.
template <class Interface>
HRESULT HandOut(Interface* found, void** object) {
  if (object == nullptr) return E_FAIL;
  *object = found;
  if (found == nullptr) return E_NOINTERFACE;
  found->AddRef();
  return S_OK;
}

constexpr std::string_view OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace qel::diagnostics
