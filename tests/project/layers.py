#!/usr/bin/python3
"""Includes run only as docs/architecture.md says."""
import pathlib
import re
import sys

LAYERS = ["platform", "runtime", "diagnostics", "files", "crypto", "settings", "filemanager",
          "xml", "startup"]
# Outside the platform layer: the standard library, zlib and the compiler's vector types.
FOREIGN_HEADERS = re.compile(r"[a-z_]+|zlib\.h|[a-z]+intrin\.h|sanitizer/.*")


def complaint(path, layer, header):
    owner = header.removeprefix("qeldiag/").split("/")[0]
    if owner not in LAYERS:
        if FOREIGN_HEADERS.fullmatch(header) or path.is_relative_to("src/platform"):
            return None
        return "a system header"
    if path.is_relative_to("include") and not header.startswith("qeldiag/"):
        return "a private header"
    return "a header of a higher layer" if LAYERS.index(owner) > LAYERS.index(layer) else None


root = pathlib.Path(sys.argv[1])
failed = False
for top in ("src", "include/qeldiag"):
    for file in sorted(filter(pathlib.Path.is_file, (root / top).glob("*/**/*"))):
        path, layer = file.relative_to(root), file.relative_to(root / top).parts[0]
        for header in re.findall(r'^#\s*include [<"](.*)[>"]', file.read_text(), re.MULTILINE):
            if what := complaint(path, layer, header):
                print(f"{path} includes {what}: {header}")
                failed = True
sys.exit(failed)
