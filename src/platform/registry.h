// The registry: a tree of keys that hold named values. A key is a folder, and its values are one
// file in it. Names and texts are bytes of the ANSI code page; names ignore case and may hold any
// byte. Any thread and process may use a key at any time. Everything may throw std::bad_alloc.
#pragma once

#include <qeldiag/platform/registry_root.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"

namespace qel::platform {

struct RegistryValue {
  enum Type : uint8_t { kText = 1, kNumber = 4 };

  static RegistryValue Number(std::string name, uint32_t number);

  bool operator==(const RegistryValue&) const = default;

  std::string name;  // Empty for the key's default value.
  std::string data;  // A text has no terminator; a number is four bytes, little-endian.
  Type type = kText;
};

// Holds nothing open, so there is nothing to close.
class RegistryKey {
 public:
  // Back slashes separate the names in `subkey`; an empty one is the root itself. ENOENT for a
  // missing key, EACCES for one that does not grant `access`, EINVAL for an unknown root.
  static Result<RegistryKey> Open(HKEY root, std::string_view subkey, Access access);
  // Opens for writing, and creates the key and those above it as far as they are missing.
  static Result<RegistryKey> Create(HKEY root, std::string_view subkey);

  // In the order in which they were first set. EBADMSG when the key's file is damaged.
  Result<std::vector<RegistryValue>> ReadValues() const;

  // Each of these two is one change, which happens whole or not at all and rewrites the file:
  // collect the values, then call once. Setting keeps the key's other values, and so fails on a
  // damaged file; replacing drops them. Subkeys stay.
  Status SetValues(std::span<const RegistryValue> values) const;
  Status ReplaceValues(std::span<const RegistryValue> values) const;

 private:
  explicit RegistryKey(std::string folder) : folder_(std::move(folder)) {}

  Result<File> LockForChange() const;
  Status Write(std::span<const RegistryValue> values) const;

  std::string folder_;
};

}  // namespace qel::platform
