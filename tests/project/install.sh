#!/usr/bin/env bash
# Installs the library, then builds the README's example against that copy in both of the ways that
# the README names, and expects the output that the README shows. Then it follows the README's
# commands for an install under a folder of the user's own, as they stand.
set -euo pipefail
source_dir=$1 build_dir=$2

block() { sed -n "/^\`\`\`$1\$/,/^\`\`\`\$/{/^\`\`\`/d;p}" "$source_dir/README.md"; }
block cpp >example.cpp
block text >expected
block sh >under_home.sh

cmake --install "$build_dir" --prefix "$PWD/prefix"

cmake -S "$source_dir/tests/project/consumer" -B consumer -G Ninja \
  -DCMAKE_PREFIX_PATH="$PWD/prefix" -DSOURCE="$PWD/example.cpp"
cmake --build consumer
consumer/consumer | diff expected -

PKG_CONFIG_PATH=$(dirname "$(find "$PWD/prefix" -name qeldiag.pc)")
export PKG_CONFIG_PATH
read -ra flags < <(pkg-config --cflags --libs qeldiag)
clang++ -std=c++20 -Wall -Wextra -Werror example.cpp "${flags[@]}" -o example
LD_LIBRARY_PATH=$(pkg-config --variable=libdir qeldiag) ./example | diff expected -

# HOME is the scratch folder's own; the README's build folder is this build's.
sed "s|build/release|$build_dir|" under_home.sh >follow.sh
head -n -1 follow.sh | bash -euo pipefail >/dev/null
tail -n 1 follow.sh | bash -euo pipefail | diff expected -
