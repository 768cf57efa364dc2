"""A stranger on the channel that knows only docs/log_channel.md.

It checks the memory that slot 0 laid out, sends it a request and a notice, and answers one request.
"""
import os
import sys

sys.dont_write_bytecode = True
from named_objects import DATA, Named, words


def put(offset, data):
    memory[offset:offset + len(data)] = data


def expect(offset, data):
    found = memory[offset:offset + len(data)]
    assert found == data, (offset, found, data)


def send(command, serial, mode):
    put(0, words(command, 0, serial, 0, mode, 1, 0))
    put(12, words(1))
    their_event.set()
    own_event.wait_and_reset()


mapping = Named("mapping.LogMapFile", 12288)
memory = mapping.memory
lock = Named("mutex.LogMapFile_mutex", 8)
delivery = Named("mutex.LogMapFile_delivery", 8)
their_event = Named("event.DB_CE00000", 4)
own_event = Named("event.DB_CE00001", 4)

with lock:
    expect(0, bytes(32) + words(1, 0, 20, 4, 12, 12288) + b"LogMapFile".ljust(24, b"\0"))
    expect(80, words(1) + bytes(76) + b"\xff" * 4)
    expect(164, b"DB_CE00000\0\0" + words(os.getppid(), 0) + b"payload of 0" + bytes(19 * 32))

    mapping.lock(2 + 1)
    put(196, b"DB_CE00001\0\0" + words(os.getpid()))
    put(84, words(1))
    put(32, words(2))

    put(DATA, b"ping\0")
    send(1, 1, 1)
    expect(0, words(1, 1, 1, 2, 1, 0, 1, 0))
    expect(76, words(15))
    expect(DATA, words(4) + b"ping" + words(3) + b"ack")
    send(99, 2, 2)
    expect(0, words(99, 3, 2, 2, 2, 0, 1, 0))
print("joined", flush=True)

own_event.wait_and_reset()
with delivery:
    expect(0, words(7, 3, 3, 1, 1, 0, 1))
    expect(DATA, b"question\0")
    put(DATA, b"answer\0")
    put(4, words(1))
    put(20, words(1, 0, 0))
    put(12, words(2))
    their_event.set()
