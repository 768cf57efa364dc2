// Providers and certificate stores: how a caller gets them and gives them back.
#include "crypto/handles.h"

#include <qeldiag/crypto/crx.h>

#include <new>

#include "crypto/operation.h"
#include "platform/crypto/certificate_store.h"
#include "runtime/text/convert.h"

using namespace qel::crypto;
using qel::platform::CertificateStore;
using qel::platform::Provider;

HCRYPTPROV CRX_GetProvider(const char* name) {
  Provider* provider = nullptr;
  Traced([&] {
    auto acquired = Provider::Acquire(name != nullptr ? name : "");
    if (acquired.ok()) {
      provider = acquired->release();
    } else if (acquired.error() == ENOKEY) {
      provider = new (std::nothrow) Provider();
      if (provider == nullptr) return Failed("Unable to create new keyset");
    }
    return provider != nullptr ? Succeeded() : Failed();
  });
  return reinterpret_cast<HCRYPTPROV>(provider);
}

void CRX_ReleaseProvider(HCRYPTPROV provider) {
  Traced([&] {
    delete ProviderOf(provider);
    return Succeeded();
  });
}

HCERTSTORE CRX_GetStore(const char16_t* name) {
  HCERTSTORE handle = nullptr;
  Traced([&] {
    auto store = CertificateStore::Open(qel::ToUtf8(name != nullptr ? name : u""));
    if (!store.ok()) return Failed("The store was not opened.");
    handle = new CertificateStore(std::move(*store));
    Note("The Store Opened");
    return Succeeded();
  });
  return handle;
}

void CRX_ReleaseStore(HCERTSTORE store) {
  Traced([&] {
    delete static_cast<CertificateStore*>(store);
    return Succeeded();
  });
}
