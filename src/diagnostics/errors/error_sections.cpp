#include "diagnostics/errors/error_sections.h"

#include <qeldiag/runtime/allocation.h>

#include <new>
#include <utility>

#include "diagnostics/errors/thread_record.h"
#include "runtime/log_line.h"

namespace qel {
namespace {

void FreeTexts(APIERRORSECTION& section) {
  D_RmFree(std::exchange(section.name, nullptr));
  D_RmFree(std::exchange(section.attributes, nullptr));
}

void Pop(APIERRORSECTION& section) {
  FreeTexts(section);
  if (APIERRORSECTION* enclosing = section.enclosing) {
    section = *enclosing;
    delete enclosing;
  } else {
    section = {.level = section.level - 1};
  }
}

bool OwesStartTag(const APIERRORSECTION& section) {
  return section.name != nullptr && !section.opened;
}

// Without the closing bracket, which differs for an empty section.
void AddStartTag(buff_of<char>& report, APIERRORSECTION& section) {
  report.add(' ', section.level);
  report.addf("<%s", section.name);
  if (section.attributes != nullptr) {
    if (section.attributes[0] != ' ') report.add(" ");
    report.add(section.attributes);
  }
  section.opened = true;
}

// Outermost first.
void OpenSections(buff_of<char>& report, APIERRORSECTION* section) {
  if (section == nullptr || section->opened) return;
  OpenSections(report, section->enclosing);
  if (OwesStartTag(*section)) {
    AddStartTag(report, *section);
    report.add(">\n");
  }
}

void EndLine(buff_of<char>& report) {
  if (report.size() != 0) report.add("\n");
}

void Close(APIERROR& error, bool keep_empty) {
  APIERRORSECTION& section = error.section;
  if (section.opened) {
    error.report.add("\n");
    error.report.add(' ', section.level);
    error.report.addf("</%s>", section.name);
  } else if (keep_empty && OwesStartTag(section)) {
    EndLine(error.report);
    OpenSections(error.report, section.enclosing);
    AddStartTag(error.report, section);
    error.report.add("/>");
  }
  Pop(section);
}

}  // namespace

void BeginReportLine(APIERROR& error) {
  EndLine(error.report);
  OpenSections(error.report, &error.section);
  error.report.add(' ', error.section.level);
}

void DropSections(APIERRORSECTION& innermost) {
  while (innermost.enclosing != nullptr) Pop(innermost);
  FreeTexts(innermost);
  innermost = {};
}

void CopySections(APIERRORSECTION& target, const APIERRORSECTION& source) {
  APIERRORSECTION* to = &target;
  for (const auto* from = &source; to != nullptr; from = from->enclosing, to = to->enclosing) {
    *to = {.level = from->level,
           .opened = from->opened,
           .enclosing = from->enclosing != nullptr ? new (std::nothrow) APIERRORSECTION : nullptr,
           .name = D_rm_strdup(from->name),
           .attributes = D_rm_strdup(from->attributes)};
  }
}

}  // namespace qel

int kQelStartErrorSection(const char* name, const char* attributes) {
  APIERROR& error = qel::ThreadRecord().error;
  APIERRORSECTION& section = error.section;
  APIERRORSECTION* enclosing = section.enclosing;
  if (section.name == nullptr) {
    if (section.level != 0) qel::LogError(kDefaultModule, "XMLLEVEL not zero");
    qel::FreeTexts(section);
  } else if (auto* saved = new (std::nothrow) APIERRORSECTION(section)) {
    enclosing = saved;
  } else {
    qel::FreeTexts(section);
  }
  section = {.level = section.level + 1,
             .enclosing = enclosing,
             .name = D_rm_strdup(name),
             .attributes = D_rm_strdup(attributes)};
  error.fresh = true;
  return section.level;
}

void kQelStopErrorSection(int level, bool keep_empty) {
  APIERROR& error = qel::ThreadRecord().error;
  const APIERRORSECTION& section = error.section;
  if (level != section.level) {
    qel::LogError(kDefaultModule, "XMLLEVEL %d not matching section %d", section.level, level);
    while (section.level > level && section.level > 0) qel::Close(error, false);
  }
  if (section.level > 0) qel::Close(error, keep_empty);
  error.fresh = false;
}
