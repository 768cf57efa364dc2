#!/usr/bin/env bash
# The README names every Debian package that ./dev installs, in the commands that ./dev prints.
set -euo pipefail
cd "$1"
./dev packages | while read -r command; do
  grep -qxF "    $command" README.md || { echo "README.md lacks: $command"; exit 1; }
done
