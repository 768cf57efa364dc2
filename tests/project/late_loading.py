#!/usr/bin/python3
"""A host that was not linked with the library opens it, logs, closes it and does so again."""
import os
import pathlib
import subprocess
import sys

HOST = """
import _ctypes, ctypes, sys
for text in b"|first", b"|second":
    library = ctypes.CDLL(sys.argv[1])
    library.QelLogPrintAll(0, 0, None, 0, text)
    _ctypes.dlclose(library._handle)
"""

documents = pathlib.Path(os.environ["HOME"], "Documents")
documents.mkdir()
(documents / "qeldiag_log.ini").write_text("autocreatemodules = on multiprocess = on")
subprocess.run([sys.executable, "-c", HOST, sys.argv[1]], check=True)
log = pathlib.Path("logfile.log").read_text()
assert "\nfirst\nsecond\n" in log and "Process exit" in log.splitlines()[-1], log
