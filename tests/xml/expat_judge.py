"""Writes random documents in every encoding that the loader detects, and prints their names.

Beside each, <name>.events lists what expat found in it, with a zero byte after every event.
"""
import pathlib
import random
import xml.parsers.expat

DOCUMENTS = 12
ENCODINGS = [(codec, mark) for codec in ("utf-8", "utf-16-le", "utf-16-be") for mark in (0, 1)]
NAMES = ["a", "word", "x:y", "é", "日本", "eight_by", "nine_byte", "a-name.longer_than_sixteen"]
PIECES = ["a", "text", " ", "  ", "\t", "\n", "\r", ">", "/", "=", "?", "é", "日", "😀", "&amp;",
          "&lt;", "&gt;", "&quot;", "&apos;", "&#10;", "&#13;", "&#x20AC;", "&#128512;",
          "&#x10FFFF;", "more than sixteen bytes"]
pick = random.Random(1)


def space(least=0):
    return "".join(pick.choices(" \t\r\n", k=pick.randint(least, 2)))


def characters(*more):
    return "".join(pick.choices(PIECES + list(more), k=pick.randrange(8)))


def attribute(name):
    quote, other = pick.sample("'\"", 2)
    # In a value, CR LF is one space to expat and two to us.
    value = characters(other).replace("\r\n", "\r \n")
    return f"{space(1)}{name}{space()}={space()}{quote}{value}{quote}"


def text():
    # Line breaks alone are no text to us.
    written = characters("'", '"', "\r\n")
    return written if written.strip("\r\n") else ""


def aside():
    # White space after a comment is no text to us either.
    return pick.choice(["", "", "<!-- <a> & -->.", "<?p a='1'?>"])


def element(depth):
    name = pick.choice(NAMES)
    tag = name + "".join(map(attribute, pick.sample(NAMES, pick.randrange(len(NAMES))))) + space()
    if depth == 0:
        return f"<{tag}/>"
    content = "".join(element(pick.randrange(depth)) + text() + aside() for _ in range(depth))
    return f"<{tag}>{text()}{content}</{name}{space()}>"


def events(data):
    found = []

    def start(name, attributes):
        found.append("<" + name)
        found.extend(f"@{key}={value}" for key, value in attributes.items())

    def add_text(piece):
        found.append((found.pop() if found[-1].startswith("#") else "#") + piece)

    parser = xml.parsers.expat.ParserCreate()
    parser.StartElementHandler = start
    parser.EndElementHandler = lambda name: found.append(">" + name)
    parser.CharacterDataHandler = add_text
    parser.Parse(data, True)
    return "".join(event + "\0" for event in found)


for number in range(DOCUMENTS):
    body = element(6) + space()
    for codec, mark in ENCODINGS:
        declaration = f"<?xml version='1.0' encoding='{codec[:6]}'?>" if number % 2 else ""
        data = ("\ufeff" * mark + declaration + space() + body).encode(codec)
        name = f"{number}-{codec}-{mark}.xml"
        pathlib.Path(name).write_bytes(data)
        pathlib.Path(name + ".events").write_bytes(events(data).encode())
        print(name)
