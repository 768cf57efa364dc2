#pragma once

#include <qeldiag/runtime/critical_section.h>

namespace qel {

// Takes every entry of a dying lock out of the registry.
void ForgetLock(const CritSect* lock);

}  // namespace qel
