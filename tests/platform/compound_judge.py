"""Judges compound files without any of the library's code.

usage: compound_judge.py extract FILE FOLDER   checks the structure, then unpacks with olefile
       compound_judge.py reverse FILE STREAM   has olefile reverse a stream's bytes in place
       compound_judge.py version4 FILE         writes a version 4 file, which no tool at hand does
"""
import struct
import sys
from pathlib import Path

import olefile

DIFAT, FAT, END, FREE = range(0xFFFFFFFC, 0x100000000)
NONE, RED, BLACK = 0xFFFFFFFF, 0, 1
STORAGE, STREAM, ROOT = 1, 2, 5
HEADER = struct.Struct("<8s16x5H6x9I109I")
ENTRY = struct.Struct("<64sHBB3I36xIQ")


def words(data):
    return list(struct.unpack(f"<{len(data) // 4}I", data))


def follow(table, sector):
    """Takes a chain out of the table, so that a second owner would find it gone."""
    chain = []
    while sector != END:
        chain.append(sector)
        table[sector], sector = FREE, table[sector]
    return chain


def check_tree(entries, top, found):
    """Appends the entries from left to right and returns the black height."""
    if top == NONE:
        return 0
    _, _, _, color, left, right, *_ = entries[top]
    for below in left, right:
        assert below == NONE or BLACK in (color, entries[below][3]), "red below red"
    height = check_tree(entries, left, found)
    found.append(top)
    assert check_tree(entries, right, found) == height, "black heights differ"
    return height + color


def check_structure(data):
    """What the other readers forgive: the trees' order and colours, and every sector's owner."""
    (_, _, version, _, shift, _, directory_count, fat_count, first_directory, _, _, first_mini_fat,
     mini_fat_count, difat_sector, difat_count, *fat_sectors) = HEADER.unpack_from(data)
    size = 1 << shift

    def read(sectors):
        content = b"".join(data[(sector + 1) * size:(sector + 2) * size] for sector in sectors)
        assert len(content) == len(sectors) * size, "sector beyond the file"
        return content

    difat_sectors = []
    for _ in range(difat_count):
        difat_sectors.append(difat_sector)
        *listed, difat_sector = words(read([difat_sector]))
        fat_sectors += listed
    assert difat_sector == END and set(fat_sectors[fat_count:]) <= {FREE}
    fat = words(read(fat_sectors[:fat_count]))
    for sectors, mark in (fat_sectors[:fat_count], FAT), (difat_sectors, DIFAT):
        for sector in sectors:
            assert fat[sector] == mark
            fat[sector] = FREE
    directory = follow(fat, first_directory)
    assert directory_count == (len(directory) if version == 4 else 0)
    mini_fat = words(read(follow(fat, first_mini_fat)))
    assert len(mini_fat) * 4 == mini_fat_count * size

    entries = list(ENTRY.iter_unpack(read(directory)))
    reached = [0]
    for index in reached:
        _, _, kind, _, _, _, top, first, length = entries[index]
        if kind != STORAGE:
            table, unit = (mini_fat, 64) if kind == STREAM and length < 4096 else (fat, size)
            assert len(follow(table, first)) == -(-length // unit), "chain and size differ"
        children = []
        check_tree(entries, top, children)
        assert top == NONE or entries[top][3] == BLACK
        names = [entries[i][0][:entries[i][1] - 2].decode("utf-16le") for i in children]
        keys = [(len(name), name.upper()) for name in names]
        assert keys == sorted(set(keys)), "names out of order"
        reached += children
    assert sorted(reached) == [i for i, entry in enumerate(entries) if entry[2] != 0]
    assert set(fat + mini_fat) == {FREE}, "sectors without an owner"


def extract(path, folder):
    check_structure(Path(path).read_bytes())
    Path(folder).mkdir()
    with olefile.OleFileIO(path, raise_defects=olefile.DEFECT_UNSURE) as file:
        for names in file.listdir(streams=False, storages=True):
            Path(folder, *names).mkdir()
        # By entry: olefile's search by name is linear.
        pending = [(file.root, Path(folder))]
        for storage, place in pending:
            for entry in storage.kids:
                if entry.entry_type == STORAGE:
                    pending.append((entry, place / entry.name))
                else:
                    (place / entry.name).write_bytes(file._open(entry.isectStart, entry.size).read())


def reverse(path, stream):
    with olefile.OleFileIO(path, write_mode=True) as file:
        file.write_stream(stream, file.openstream(stream).read()[::-1])


def version4(path):
    """It holds "long", 5000 times L, in sectors 5 and 4, and "short", 100 times s."""
    def entry(name, *fields):
        return ENTRY.pack(name.encode("utf-16le"), 2 * len(name) + 2, *fields)

    def table(*links):
        return struct.pack(f"<{len(links)}I", *links).ljust(4096, b"\xff")

    sectors = [
        HEADER.pack(olefile.MAGIC, 0x3E, 4, 0xFFFE, 12, 6, 1, 1, 1, 0, 4096, 2, 1, END, 0,
                    0, *[FREE] * 108),
        table(FAT, END, END, END, END, 4),
        entry("Root Entry", ROOT, BLACK, NONE, NONE, 1, 3, 128)
        + entry("long", STREAM, BLACK, NONE, 2, NONE, 5, 5000)
        + entry("short", STREAM, RED, NONE, NONE, NONE, 0, 100)
        + ENTRY.pack(b"", 0, 0, 0, NONE, NONE, NONE, 0, 0) * 29,
        table(1, END), b"s" * 100, b"L" * 904, b"L" * 4096]
    Path(path).write_bytes(b"".join(sector.ljust(4096, b"\0") for sector in sectors))


{"extract": extract, "reverse": reverse, "version4": version4}[sys.argv[1]](*sys.argv[2:])
