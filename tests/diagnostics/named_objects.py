"""The library's named objects, as docs/log_channel.md describes them to strangers."""
import ctypes
import fcntl
import mmap
import os
import struct
import time

DATA = 804


class Named:
    def __init__(self, name, size):
        path = os.environ["XDG_RUNTIME_DIR"] + "/qeldiag-objects/" + name
        self.file = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)
        self.lock(0)
        if os.fstat(self.file).st_size == 0:
            os.ftruncate(self.file, size)
        self.lock(1, fcntl.F_RDLCK)
        self.lock(0, fcntl.F_UNLCK)
        self.memory = mmap.mmap(self.file, size)

    def lock(self, byte, kind=fcntl.F_WRLCK):
        fcntl.fcntl(self.file, fcntl.F_OFD_SETLKW, struct.pack("hhqqi4x", kind, 0, byte, 1, 0))

    def __enter__(self):
        self.lock(2)

    def __exit__(self, *_):
        self.lock(2, fcntl.F_UNLCK)

    def set(self):
        futex, wake = 202, 1
        word = ctypes.c_uint32.from_buffer(self.memory)
        word.value = 1
        ctypes.CDLL(None).syscall(futex, ctypes.byref(word), wake, 1)

    def wait_and_reset(self):
        while not self.memory[0]:
            time.sleep(0.001)
        self.memory[0] = 0


def words(*values):
    return struct.pack("<%dI" % len(values), *values)
