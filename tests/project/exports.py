#!/usr/bin/python3
"""The library exports only what its public headers name, and needs only what the README says."""
import pathlib
import re
import subprocess
import sys

root, library = pathlib.Path(sys.argv[1]), sys.argv[2]
NEEDED = re.compile(r"(libz|libcrypto|libstdc\+\+|libgcc_s|libm|libc|ld-linux.*)\.so.*")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def symbols(file):
    return set(run("nm", "-D", "--defined-only", "--without-symbol-versions", "-j", file).split())


def outermost_name(symbol):
    """The function, variable, class or namespace at the top of a mangled name."""
    if not symbol.startswith("_Z"):
        return symbol
    symbol = re.sub(r"St(?=\d+(?:filebuf|[io]fstream)_r)", "", symbol)  # Ours, though in std.
    match = re.match(r"_Z(?:T[VISTC]|Thn\d+_|Tv\d+_n\d+_|GV)?Z?N?[KRO]*(\d+)(.*)", symbol)
    return match[2][:int(match[1])] if match else None


headers = "".join(header.read_text() for header in (root / "include").rglob("*.h"))
public = set(re.findall(r"\w+", re.sub(r"//.*", "", headers))) - {"qel", "std"}
exported = symbols(library)
complaints = [f"exports {symbol}" for symbol in exported if outermost_name(symbol) not in public]

libc = run("g++", "-print-file-name=libc.so.6").strip()
complaints += [f"exports the C library's {symbol}" for symbol in exported & symbols(libc)]
complaints += [f"needs {name}" for name in re.findall(r"NEEDED +(\S+)", run("objdump", "-p", library))
               if not NEEDED.fullmatch(name)]
sys.exit("\n".join(sorted(complaints)) or 0)
