// The files in which the user's keys and certificates are kept.
#pragma once

#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/crypto/rsa_key.h"
#include "platform/result.h"

namespace qel::platform {

// Holds the key container and the folder of the certificate stores. It may not exist yet.
Result<std::string> CryptoFolder();

// Reads without leaving a copy behind. EBADMSG for what is too large for keys, or no regular file.
Result<SecretBytes> ReadKeyFile(std::string_view path);

// ENOKEY when there is no container, EBADMSG when it is damaged.
Result<RsaKey> LoadContainer(std::string_view path);

// Puts a new key into the container and gives it, unless another process was first: an existing
// container is never written to, and its key is the result.
Result<RsaKey> CreateContainer(std::string_view path, RsaKey key);

}  // namespace qel::platform
