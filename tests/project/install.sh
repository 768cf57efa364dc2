#!/usr/bin/env bash
# Installs the library, then builds the README's example against that copy in both of the ways that
# the README names, and expects the output that the README shows.
set -euo pipefail
source_dir=$1 build_dir=$2

block() { sed -n "/^\`\`\`$1\$/,/^\`\`\`\$/{/^\`\`\`/d;p}" "$source_dir/README.md"; }
block cpp >example.cpp
block text >expected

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
