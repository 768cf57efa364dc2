#pragma once

#include "platform/compound/layout.h"
#include "platform/compound/sector_file.h"

namespace qel::platform::compound {

enum class Durability {
  kSystem,  // Outlasts the process.
  kMedium,  // Outlasts the machine's power too.
};

// Makes the file show `layout`, in one step: the dirty pages go to sectors that the previous commit
// does not use, and then the header is pointed at them. After a failure it can be tried again.
void CommitLayout(Layout& layout, SectorFile& file, Durability durability);

}  // namespace qel::platform::compound
