// Between the library's path syntax and the system's.
//
// Every function of the library takes '\' and '/' as separators and drive "C:" as the root, so
// native paths work as they are. Paths that the library hands out look like "C:\srv\a.zip", and a
// character that this syntax reserves (\ : * ? " < > |) appears in them at U+F000 + its code.
// Translate such a path before giving it to other code. Any thread may call these.
#pragma once

#include <qeldiag/platform/export.h>

#include <string>
#include <string_view>

// "C:\srv\a.zip" gives "/srv/a.zip". Empty for a path that names nothing on this system: another
// drive or a network share.
QEL_API std::string QelToNativePath(std::string_view path);

// "/srv/a.zip" gives "C:\srv\a.zip"; a relative path stays relative.
QEL_API std::string QelFromNativePath(std::string_view native_path);
