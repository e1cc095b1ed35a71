#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/ from
the golden vectors that the unit tests hold: the frames and payloads written
as hex("...") in the protocol tests, the JSON, INI, command-line and
hexadecimal texts of the foundation tests. Run it again after the tests gain
vectors; files named crash-* or regress-* (inputs that once found a fault) are
left as they are."""

import hashlib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")
HAND_WRITTEN = ["KSSM", "KAFF", "R101", "W101", "LP03", "GRQ1", "FH01", "FH02", "FVH1", "FVH2"]


def read(rel):
    with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
        return f.read()


def c_literals(text):
    """The C string literals of a source text (adjacent ones joined), as bytes."""
    out, i, n = [], 0, len(text)
    current = None
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        if c == "R" and text.startswith('R"', i):
            open_paren = text.index("(", i)
            delim = text[i + 2:open_paren]
            close = text.index(")" + delim + '"', open_paren)
            piece = text[open_paren + 1:close].encode()
            current = piece if current is None else current + piece
            i = close + len(delim) + 2
            continue
        if c == "'":
            i = text.index("'", i + 2 if text[i + 1] == "\\" else i + 1) + 1
            continue
        if c == '"':
            j, piece = i + 1, bytearray()
            while text[j] != '"':
                if text[j] == "\\":
                    e = text[j + 1]
                    simple = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7,
                              "b": 8, "f": 12, "v": 11}
                    if e == "x":
                        m = re.match(r"[0-9a-fA-F]+", text[j + 2:])
                        piece.append(int(m.group(0), 16) & 0xFF)
                        j += 2 + len(m.group(0))
                        continue
                    if e in "01234567" and re.match(r"[0-7]{1,3}", text[j + 1:]):
                        m = re.match(r"[0-7]{1,3}", text[j + 1:])
                        piece.append(int(m.group(0), 8) & 0xFF)
                        j += 1 + len(m.group(0))
                        continue
                    piece.append(simple.get(e, ord(e)))
                    j += 2
                    continue
                piece.extend(text[j].encode())
                j += 1
            current = bytes(piece) if current is None else current + bytes(piece)
            i = j + 1
            continue
        if not c.isspace() and current is not None:
            out.append(current)
            current = None
        i += 1
    if current is not None:
        out.append(current)
    return out


def hex_vectors():
    found = []
    for folder in ("tests/Drel", "tests/ClientNet"):
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            if name.endswith((".cpp", ".h")):
                for m in re.finditer(r'hex\("([0-9A-Fa-f\s]*)"\)', read(os.path.join(folder, name))):
                    found.append(bytes.fromhex("".join(m.group(1).split())))
    return found


def message_codes():
    """The codes in the order of the fuzz targets' list (catalogue.h)."""
    codes = []
    for group in re.findall(r'#include "catalogue/(\w+)\.def"', read("fuzz/catalogue.h")):
        codes += re.findall(r'DREL_MESSAGE\(\w+,\s*"(\w{4})"', read("Drel/include/catalogue/%s.def" % group))
    return codes + HAND_WRITTEN


def is_frame(b):
    return len(b) >= 8 and int.from_bytes(b[:4], "big") == len(b)


def put(target, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    name = "seed-" + hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    for target in os.listdir(CORPUS) if os.path.isdir(CORPUS) else []:
        for name in os.listdir(os.path.join(CORPUS, target)):
            if name.startswith("seed-"):
                os.remove(os.path.join(CORPUS, target, name))

    vectors = hex_vectors()
    codes = message_codes()
    frames = [v for v in vectors if is_frame(v)]
    for v in vectors:
        put("fuzz_set_packet", v)
    for k, f in enumerate(frames):
        put("fuzz_frame_reader", bytes([k % 64, k % 8]) + f)
        put("fuzz_frame_reader", bytes([k % 64, 3]) + f + b"\xee" * 10)
        put("fuzz_frame_reader", bytes([k % 64, 0]) + f[:max(4, len(f) - 1)])
    for v in vectors:
        code = v[4:8].decode("latin-1") if is_frame(v) else None
        payload = v[8:] if is_frame(v) else v
        index = codes.index(code) if code in codes else len(payload) % len(codes)
        put("fuzz_payload", bytes([index, 0]) + payload)
        put("fuzz_payload", bytes([index, 1]) + payload)
    for i in range(len(codes)):
        put("fuzz_payload", bytes([i, 0]) + bytes.fromhex("0001 31 0000"))

    for lit in c_literals(read("tests/olvo/json_test.cpp")):
        if b"{" in lit:
            put("fuzz_json", lit)
    for lit in c_literals(read("tests/olvo/profile_test.cpp")):
        if b"[" in lit or b"=" in lit:
            put("fuzz_profile", lit)
    for lit in c_literals(read("tests/olvo/hex_test.cpp")):
        put("fuzz_hex", lit)
    # Argument lists: braces of string literals only.
    source = read("tests/olvo/cmdline_test.cpp")
    for m in re.finditer(r'\{((?:\s*"(?:[^"\\]|\\.)*"\s*,?)+)\}', source):
        args = c_literals(m.group(1).replace(",", " , "))
        put("fuzz_cmdline", b"\x00" + b"\x00".join(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
