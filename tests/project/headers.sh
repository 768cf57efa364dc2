#!/usr/bin/env bash
# Every public header compiles alone with both compilers, and qeldiag.h includes it.
set -euo pipefail
cd "$1/include"

for header in qeldiag/*/*.h; do
  grep -qF "#include <$header>" qeldiag/qeldiag.h || { echo "qeldiag.h lacks $header"; exit 1; }
done
for compiler in g++ clang++; do
  find qeldiag -name '*.h' | xargs -P 4 -I HEADER \
    "$compiler" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I . -include HEADER -x c++ /dev/null
done
