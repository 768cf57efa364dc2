#pragma once

#include <qeldiag/diagnostics/dump.h>

#include <atomic>
#include <string>

#include "diagnostics/dump/graphic_dump.h"
#include "diagnostics/dump/object_dump.h"

namespace qel::diagnostics {

struct DumpDefinition {
  std::string name;
  DumpFormat format = DumpFormat::kText;
};

// One object with both interfaces. It is an object dump once it has a root.
class CDump final : public ObjectDump, public GraphicDump {
 public:
  // The caller holds the first reference.
  explicit CDump(DumpDefinition definition) : definition_(std::move(definition)) {}

  HRESULT QueryInterface(const GUID& iid, void** object) override;
  uint32_t AddRef() override { return ++references_; }
  uint32_t Release() override;
  HRESULT Save() override;

 private:
  ~CDump() = default;
  bool SaveDumpFile(char kind, const std::string& content) const;

  std::atomic<uint32_t> references_ = 1;
  const DumpDefinition definition_;
};

}  // namespace qel::diagnostics
