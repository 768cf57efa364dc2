// The stack of sections of an error report. The innermost lies in the APIERROR itself and the
// others on the heap, a layout that the toolkit's modules read.
#pragma once

#include <qeldiag/diagnostics/error_state.h>

namespace qel {

// Starts a line of the report, indented for the innermost section. A section's start tag waits for
// its first entry, so the tags still owed are written first.
void BeginReportLine(APIERROR& error);

// Leaves `innermost` outside every section.
void DropSections(APIERRORSECTION& innermost);

// `target` is outside every section. What there is no memory for is left out.
void CopySections(APIERRORSECTION& target, const APIERRORSECTION& source);

}  // namespace qel
