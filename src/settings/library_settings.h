// What start-up provides for the settings manager, and what it hands on from here.
#pragma once

#include <qeldiag/settings/handles.h>

#include <string_view>

namespace qel::settings {

// "Global.FailOnBadPending": whether a pending text that does not convert is an error.
extern CBoolSetting sts_failOnBadPending;

// Makes et_BOOL and the root of the tree, unless an earlier declaration has had them made.
// Nothing undoes it: a host's static destructors and late threads go on using their handles.
void StsManInitGlobals();

// The error recorder's file writer. It takes none of the settings' locks, for its caller may hold
// any lock of the library.
void AppendToErrorFile(std::string_view line);

inline constexpr char16_t kDefaultErrorFile[] = u"QelErr.log";

}  // namespace qel::settings
