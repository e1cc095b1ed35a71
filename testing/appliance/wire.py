"""Byte-level codec of the appliance protocol: field codings, frames, ciphers.

Everything here is written for the appliance side, but it is symmetric and the
test client uses the same functions to build requests.

Field kinds (strings used by the catalogue):
  text   16-bit big-endian length, then the bytes (no terminator)
  bool   a text: "1" true, "2" false, "0" never set
  int16  2 bytes, signed, big-endian
  int32  4 bytes, signed, big-endian
  int64  two int32 words, the LOW word first, then the high word
  bytes  32-bit big-endian length, then the bytes
  ("struct", [(name, kind), ...])   the members' codings in order
  ("array", [(name, kind), ...])    int32 count, then each element as a struct
"""

import struct
import threading

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HEADER_SIZE = 8
TEXT_MAX = 32767


class FrameError(Exception):
    """A frame that cannot be read (bad length word, connection closed inside it)."""


# ---------------------------------------------------------------- integers

def _wrap(value, bits):
    value &= (1 << bits) - 1
    if value >= 1 << (bits - 1):
        value -= 1 << bits
    return value


def enc_int16(value):
    return struct.pack(">h", _wrap(int(value), 16))


def enc_int32(value):
    return struct.pack(">i", _wrap(int(value), 32))


def enc_int64(value):
    value = _wrap(int(value), 64)
    low = value & 0xFFFFFFFF
    high = (value >> 32) & 0xFFFFFFFF
    return struct.pack(">II", low, high)


def join64(low, high):
    """Joins two 32-bit halves: high taken signed, low unsigned."""
    return (_wrap(high, 32) << 32) | (low & 0xFFFFFFFF)


def split64(value):
    """The low and high halves of a 64-bit value, each as a signed 32-bit number."""
    value = _wrap(int(value), 64)
    return _wrap(value & 0xFFFFFFFF, 32), _wrap(value >> 32, 32)


# ---------------------------------------------------------------- texts

def _as_bytes(value):
    if value is None:
        return b""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    return str(value).encode("utf-8", "surrogateescape")


def enc_text(value):
    raw = _as_bytes(value)
    if len(raw) > TEXT_MAX:
        raise ValueError("text of %d bytes does not fit a text field" % len(raw))
    return struct.pack(">H", len(raw)) + raw


def enc_bool(value):
    if value is None:
        return enc_text("0")
    return enc_text("1" if value else "2")


def enc_bytes(value):
    raw = _as_bytes(value)
    return b"".join((struct.pack(">i", len(raw)), raw))


def encode_fields(fields, values):
    """Concatenates the codings of `fields` ([(name, kind)]) taken from `values`.

    A missing value goes out as its kind's empty value (empty text, bool "0",
    number 0, empty block, empty array)."""
    # One join: a block of file data is copied once here, not once per field.
    return b"".join([encode_value(kind, values.get(name)) for name, kind in fields])


def encode_value(kind, value):
    if isinstance(kind, tuple):
        tag, members = kind
        if tag == "struct":
            return encode_fields(members, value or {})
        if tag == "array":
            items = list(value or [])
            out = bytearray(enc_int32(len(items)))
            for item in items:
                out += encode_fields(members, item)
            return bytes(out)
        raise ValueError("unknown composite kind %r" % (tag,))
    if kind == "text":
        return enc_text(value)
    if kind == "bool":
        return enc_bool(value)
    if kind == "int16":
        return enc_int16(value or 0)
    if kind == "int32":
        return enc_int32(value or 0)
    if kind == "int64":
        return enc_int64(value or 0)
    if kind == "bytes":
        return enc_bytes(value)
    raise ValueError("unknown kind %r" % (kind,))


# ---------------------------------------------------------------- reader

class Reader:
    """Reads codings from a payload the way a lenient receiver does: a coding
    that does not fit reads as its empty value. `short` records that the
    payload ended before a field was complete."""

    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0
        self.short = False

    def left(self):
        return len(self.data) - self.pos

    def _take(self, n):
        if self.left() < n:
            self.short = True
            return None
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def int16(self):
        raw = self._take(2)
        return 0 if raw is None else struct.unpack(">h", raw)[0]

    def int32(self):
        raw = self._take(4)
        return 0 if raw is None else struct.unpack(">i", raw)[0]

    def int64(self):
        low = self.int32()
        high = self.int32()
        return join64(low, high)

    def text_raw(self):
        """The bytes of a text coding; None when absent, b'' when empty."""
        raw = self._take(2)
        if raw is None:
            return None
        n = struct.unpack(">h", raw)[0]
        if n <= 0:
            return b""
        body = self._take(n)
        return None if body is None else body

    def text(self):
        raw = self.text_raw()
        return "" if raw is None else raw.decode("utf-8", "surrogateescape")

    def bool_raw(self):
        return self.text()

    def bytes(self):
        raw = self._take(4)
        if raw is None:
            return b""
        n = struct.unpack(">i", raw)[0]
        if n <= 0:
            return b""
        body = self._take(n)
        return b"" if body is None else body

    def value(self, kind):
        if isinstance(kind, tuple):
            tag, members = kind
            if tag == "struct":
                return self.fields(members)
            if tag == "array":
                count = self.int32()
                items = []
                # Stop at the end of the payload: a count that claims more
                # elements than the bytes hold does not make empty elements.
                while len(items) < count and self.left() > 0:
                    items.append(self.fields(members))
                if len(items) < count:
                    self.short = True
                return items
            raise ValueError("unknown composite kind %r" % (tag,))
        if kind == "text":
            return self.text()
        if kind == "bool":
            return self.bool_raw().startswith("1")
        if kind == "int16":
            return self.int16()
        if kind == "int32":
            return self.int32()
        if kind == "int64":
            return self.int64()
        if kind == "bytes":
            return self.bytes()
        raise ValueError("unknown kind %r" % (kind,))

    def fields(self, fields, raw_bools=None):
        """Reads [(name, kind)] in order into a dict. When `raw_bools` is a
        dict, every bool field's received text is stored there as well."""
        out = {}
        for name, kind in fields:
            if kind == "bool" and raw_bools is not None:
                raw = self.bool_raw()
                raw_bools[name] = raw
                out[name] = raw.startswith("1")
            else:
                out[name] = self.value(kind)
        return out


def decode_fields(fields, payload, raw_bools=None):
    reader = Reader(payload)
    values = reader.fields(fields, raw_bools)
    return values, reader


# ---------------------------------------------------------------- frames

def frame(code, payload=b"", length=None):
    """A whole frame; `length` overrides the length word (for fault tests)."""
    code_b = code.encode("latin-1") if isinstance(code, str) else bytes(code)
    if len(code_b) != 4:
        raise ValueError("a command code has four characters")
    if length is None:
        length = HEADER_SIZE + len(payload)
    return b"".join((struct.pack(">I", length & 0xFFFFFFFF), code_b, payload))


def parse_frame(data):
    """(code, payload) of a complete frame held in `data`."""
    if len(data) < HEADER_SIZE:
        raise FrameError("frame shorter than its header")
    length = struct.unpack(">I", data[:4])[0]
    if length < HEADER_SIZE or length != len(data):
        raise FrameError("length word %d does not match %d bytes" % (length, len(data)))
    return data[4:8].decode("latin-1"), bytes(data[8:])


def recv_into_exact(sock, view):
    """Fills the memoryview, across short reads; the bytes it got (less than
    its length only when the peer closed)."""
    got = 0
    while got < len(view):
        n = sock.recv_into(view[got:])
        if n == 0:
            break
        got += n
    return got


def recv_exact(sock, n):
    """Reads exactly n bytes, across short reads; None when the peer closed
    before the first byte, FrameError when it closed in the middle."""
    buf = bytearray(n)
    got = recv_into_exact(sock, memoryview(buf))
    if got < n:
        if got == 0:
            return None
        raise FrameError("connection closed after %d of %d bytes" % (got, n))
    return bytes(buf)


def read_frame(sock, max_length):
    """Reads one frame: (code, payload, length). None at a clean end of stream.
    A length word below 8 or above `max_length` raises FrameError before any
    payload byte is read."""
    head = recv_exact(sock, 4)
    if head is None:
        return None
    length = struct.unpack(">I", head)[0]
    if length < HEADER_SIZE:
        raise FrameError("length word %d below the header size" % length)
    if length > max_length:
        raise FrameError("length word %d above the bound %d" % (length, max_length))
    # The code and the payload are read apart, so the payload is received
    # into its own buffer and handed on without a further copy.
    code = recv_exact(sock, 4)
    if code is None:
        raise FrameError("connection closed after the length word")
    payload = bytearray(length - HEADER_SIZE)
    got = recv_into_exact(sock, memoryview(payload))
    if got < len(payload):
        raise FrameError("connection closed after %d of %d bytes" % (4 + got, length - 4))
    return code.decode("latin-1"), bytes(payload), length


# ---------------------------------------------------------------- ciphers

def _pad16(data):
    rem = len(data) % 16
    return bytes(data) + b"\0" * ((16 - rem) % 16)


class _Ciphers(threading.local):
    """Each thread's ECB contexts for the last key it used. Making a context
    costs several times what ciphering one 128 KiB payload does; ECB keeps
    no state from one block to the next, so a context serves every payload
    of its key (each a whole number of blocks, never finalised)."""
    key = None
    enc = dec = None

    def contexts(self, key):
        key = bytes(key)
        if len(key) != 16:
            raise ValueError("an AES-128 key has 16 bytes")
        if key != self.key:
            cipher = Cipher(algorithms.AES(key), modes.ECB())
            self.enc, self.dec, self.key = cipher.encryptor(), cipher.decryptor(), key
        return self


_ciphers = _Ciphers()


def aes_encrypt(key, data):
    """AES-128 ECB over the data zero-padded to a multiple of 16 bytes."""
    ctx = _ciphers.contexts(key)
    data = _pad16(data)
    return ctx.enc.update(data) if data else b""


def aes_decrypt(key, data):
    """AES-128 ECB decryption; an input that is not a multiple of 16 bytes is
    zero-padded first. The sender's zero padding stays at the end."""
    ctx = _ciphers.contexts(key)
    data = _pad16(data)
    return ctx.dec.update(data) if data else b""


def rsa_encrypt_pem(public_pem, message):
    """RSA PKCS#1 v1.5 encryption under a PEM SubjectPublicKeyInfo key."""
    key = serialization.load_pem_public_key(_as_bytes(public_pem))
    return key.encrypt(bytes(message), padding.PKCS1v15())


def load_public_key(public_pem):
    """The parsed key, or None when the text is not a PEM RSA public key."""
    try:
        key = serialization.load_pem_public_key(_as_bytes(public_pem))
    except (ValueError, TypeError):
        return None
    if not hasattr(key, "key_size") or not hasattr(key, "encrypt"):
        return None
    return key
