"""A monitor that knows only docs/log_channel.md. It watches slot 0 until that says goodbye."""
import os
import struct
import time

from named_objects import DATA, Named, words

mapping = Named("mapping.LogMapFile", 12288)
memory = mapping.memory
lock = Named("mutex.LogMapFile_mutex", 8)
delivery = Named("mutex.LogMapFile_delivery", 8)
events = [Named("event.DB_CE%05d" % slot, 4) for slot in range(3)]


def put(offset, data):
    memory[offset:offset + len(data)] = data


def word(offset):
    return struct.unpack_from("<I", memory, offset)[0]


def items():
    found, at = [], DATA
    while at < DATA + word(76):
        found.append(memory[at + 4:at + 4 + word(at)])
        at += 4 + word(at)
    return found


def request(command, data=b""):
    put(DATA, data)
    put(0, words(command, 0, word(8) + 1, 0, 1, 1, 0))
    put(12, words(1))
    events[0].set()
    events[1].wait_and_reset()
    assert word(12) == 2
    return word(28) == 0


def describe_line():
    record, *texts = items()
    level, dump_size, line, number, seconds, process = struct.unpack("<24xi12xIi12xIq16xI20x", record)
    assert process == os.getppid() and abs(seconds - time.time()) < 1000
    assert struct.unpack_from("<2h", record, 74) == (time.timezone // 60, time.localtime(seconds).tm_isdst)
    dump = b"".join(texts[6:])
    assert len(dump) == dump_size and all(text.endswith(b"\0") for text in texts[:6])
    fields = [text[:-1].decode().split("\n")[0] for text in texts[:6]] + [dump.hex()]
    return f"{number} {level} {line} " + "|".join(fields)


with lock:
    path_hash = sum((byte + i) * 100 for i, byte in enumerate(b"logfile.log"))
    assert memory[184:196] == words(path_hash, 1, 0xFFFFFFFF)
    mapping.lock(2 + 1)
    put(196, b"DB_CE00001\0\0" + words(os.getpid()))
    put(84, words(1))
    put(160, words(1))

    assert request(11) and word(188) == 1 | 8
    assert request(12) and word(188) == 1
    assert request(11) and not request(9, words(12345)) and request(10)
    count, number = items()
    assert count == words(1) and request(9, number)
    *numbers, name = items()
    module = (name[:-1].decode(), *struct.unpack("<4I", b"".join(numbers)))
print("module %s level %d state %d outputs %d assert %d" % module, flush=True)

command = sender = None
while (command, sender) != (14, 0):
    events[1].wait_and_reset()
    with delivery:
        command, sender = word(0), word(20)
        assert word(16) == (2 if command == 14 else 1)
        print(describe_line() if command == 6 else f"{ {13: 'hello', 14: 'goodbye'}[command]} {sender}",
              flush=True)
        put(4, words(3 if command == 14 else 1))
        put(20, words(1, sender, 0))
        put(12, words(2))
        events[sender].set()
