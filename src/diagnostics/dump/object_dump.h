#pragma once

#include <qeldiag/diagnostics/dump.h>

#include <string>
#include <string_view>
#include <vector>

namespace qel::diagnostics {

enum class DumpFormat { kText, kBinary };

// The tags of a binary object dump.
enum class DumpTag : uint32_t {
  kObjectBegin = 1,
  kPropertyName,
  kString,
  kInt,
  kDouble,
  kBinary,
  kObjectEnd,
  kBool,
  kChar,
  kWideChar,
  kWideString,
};

struct CDumpProperty {
  std::string name;
  DumpTag type;
  std::string bytes;
};

struct CDumpObject {
  std::string name;
  size_t depth;
  size_t parent;
  std::vector<CDumpProperty> properties = {};
};

// The half of a dump that holds the tree.
class ObjectDump : public IObjDump {
 public:
  HRESULT Init(const char* name) override;
  HRESULT BeginObject(const char* name) override;
  HRESULT EndObject() override;
  HRESULT AddBinary(const char* name, const void* data, int size) override;
  HRESULT AddWString(const char* name, const char16_t* text) override;
  HRESULT AddWChar(const char* name, char16_t value) override;
  HRESULT AddChar(const char* name, char value) override;
  HRESULT AddBool(const char* name, bool value) override;
  HRESULT AddDouble(const char* name, double value) override;
  HRESULT AddInt(const char* name, int value) override;
  HRESULT AddString(const char* name, const char* text) override;

 protected:
  ~ObjectDump() = default;
  bool has_root() const { return !objects_.empty(); }
  std::string RenderObjects(DumpFormat format) const;

 private:
  HRESULT Add(const char* name, DumpTag type, const void* data, size_t size);

  // In the order of their making, which is depth first: no depth can exhaust the stack.
  std::vector<CDumpObject> objects_;
  size_t current_ = 0;
};

}  // namespace qel::diagnostics
