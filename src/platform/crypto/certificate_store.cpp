#include "platform/crypto/certificate_store.h"

#include <openssl/x509.h>

#include <algorithm>
#include <iterator>

#include "platform/ascii_case.h"
#include "platform/crypto/key_files.h"
#include "platform/file_system.h"
#include "platform/path.h"

namespace qel::platform {
namespace {

constexpr std::string_view kStoresFolder = "stores";
constexpr std::string_view kIssuerStores[] = {"Root", "CA", "My", "Trust"};

Result<std::vector<FolderEntry>> List(std::string_view folder, std::string_view pattern) {
  Result<std::vector<FolderEntry>> entries = Search(JoinPath(folder, pattern));
  if (entries.error() == ENOENT) return std::vector<FolderEntry>();
  return entries;
}

Status ReadFolder(std::string_view folder, Certificate::List& certificates) {
  const Result<std::vector<FolderEntry>> files = List(folder, "*.pem");
  if (!files.ok()) return files.status();
  for (const FolderEntry& file : *files) {
    const Result<SecretBytes> text = ReadKeyFile(JoinPath(folder, file.name));
    if (text.ok()) std::ranges::move(Certificate::FromPem(*text), std::back_inserter(certificates));
  }
  return {};
}

}  // namespace

Result<CertificateStore> CertificateStore::Open(std::string_view name) {
  if (name.empty() || IsDotName(name) || name.find_first_of(kSeparators) != name.npos) {
    return Status(EINVAL);
  }
  const Result<std::string> base = CryptoFolder();
  if (!base.ok()) return base.status();
  const std::string stores = JoinPath(*base, kStoresFolder);
  const Result<std::vector<FolderEntry>> folders = List(stores, "*");
  if (!folders.ok()) return folders.status();

  CertificateStore store;
  for (const FolderEntry& folder : *folders) {
    if (!folder.is_folder || !EqualsIgnoringCase(folder.name, name)) continue;
    const Status status = ReadFolder(JoinPath(stores, folder.name), store.certificates);
    if (!status.ok()) return status;
  }
  return store;
}

CertificateChain BuildChain(const Certificate& certificate) {
  const OpenSslScope openssl;
  const CertificateChain candidates(openssl ? sk_X509_new_null() : nullptr);
  if (!candidates) return nullptr;
  for (const std::string_view name : kIssuerStores) {
    const Result<CertificateStore> store = CertificateStore::Open(name);
    if (!store.ok()) return nullptr;
    for (const auto& candidate : store->certificates) {
      if (!X509_add_cert(candidates.get(), candidate->get(), X509_ADD_FLAG_UP_REF)) return nullptr;
    }
  }
  return CertificateChain(X509_build_chain(certificate.get(), candidates.get(), nullptr,
                                           /*with_self_signed=*/1, openssl.context(), nullptr));
}

}  // namespace qel::platform

PCCERT_CONTEXT QelGetStoreCertificate(HCERTSTORE store, unsigned int index) {
  if (store == nullptr) return nullptr;
  const auto& certificates = static_cast<qel::platform::CertificateStore*>(store)->certificates;
  return index < certificates.size() ? certificates[index].get() : nullptr;
}
