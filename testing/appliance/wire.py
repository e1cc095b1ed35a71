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

_INT16 = struct.Struct(">h")
_INT32 = struct.Struct(">i")
_LENGTH = struct.Struct(">I")
_LOW_HIGH = struct.Struct(">Ii")   # an int64: the low word unsigned, the high one signed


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
    if not -0x80000000 <= high <= 0x7FFFFFFF:
        high = _wrap(high, 32)
    return (high << 32) | (low & 0xFFFFFFFF)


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


_BOOL_UNSET, _BOOL_TRUE, _BOOL_FALSE = enc_text("0"), enc_text("1"), enc_text("2")


def _block(value):
    """The bytes of a byte block without copying them: bytes as they are, a
    bytearray or a flat memoryview as a view."""
    if value.__class__ is bytes:
        return value
    if isinstance(value, (bytearray, memoryview)):
        view = memoryview(value)
        if view.ndim == 1 and view.format == "B":
            return view
    return _as_bytes(value)


# A byte block at least this long stays a buffer of its own in `encode_parts`.
BLOCK_APART = 4096


def encode_parts(fields, values):
    """The codings of `fields` as a list of buffers that together are what
    `encode_fields` gives: a large byte block (file data) is the caller's own
    buffer, uncopied; the small codings between such blocks are joined."""
    parts = []
    small = []
    _encode_into(fields, values, parts, small)
    if small or not parts:
        parts.append(b"".join(small))
    return parts


def _encode_into(fields, values, parts, small):
    for name, kind in fields:
        value = values.get(name)
        if kind == "bytes":
            raw = b"" if value is None else _block(value)
            small.append(_INT32.pack(len(raw)))
            if len(raw) >= BLOCK_APART:
                parts.append(b"".join(small))
                parts.append(raw)
                small.clear()
            else:
                small.append(raw)
        elif kind == "bool":
            small.append(_BOOL_UNSET if value is None else _BOOL_TRUE if value else _BOOL_FALSE)
        elif kind == "int32" and value.__class__ is int and -0x80000000 <= value <= 0x7FFFFFFF:
            small.append(_INT32.pack(value))
        elif kind.__class__ is str:
            small.append(encode_value(kind, value))
        elif kind[0] == "struct":
            _encode_into(kind[1], value or {}, parts, small)
        else:
            small.append(encode_value(kind, value))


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
    payload ended before a field was complete.

    The payload is read in place, never copied. A byte block comes out as
    bytes, or with `views` as a read-only memoryview into the payload (valid
    as long as the payload is not changed)."""

    def __init__(self, data, views=False):
        self.data = memoryview(data).cast("B").toreadonly()
        self.pos = 0
        self.short = False
        self.views = views

    def left(self):
        return len(self.data) - self.pos

    def _take(self, n):
        if self.left() < n:
            self.short = True
            return None
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def _unpack(self, fmt, n):
        pos = self.pos
        if len(self.data) - pos < n:
            self.short = True
            return None
        self.pos = pos + n
        return fmt.unpack_from(self.data, pos)[0]

    def int16(self):
        value = self._unpack(_INT16, 2)
        return 0 if value is None else value

    def int32(self):
        value = self._unpack(_INT32, 4)
        return 0 if value is None else value

    def int64(self):
        low = self.int32()
        high = self.int32()
        return join64(low, high)

    def text_raw(self):
        """The bytes of a text coding; None when absent, b'' when empty."""
        n = self._unpack(_INT16, 2)
        if n is None:
            return None
        if n <= 0:
            return b""
        body = self._take(n)
        return None if body is None else body.tobytes()

    def text(self):
        raw = self.text_raw()
        return "" if raw is None else raw.decode("utf-8", "surrogateescape")

    def bool_raw(self):
        return self.text()

    def bytes(self):
        n = self._unpack(_INT32, 4)
        if n is None or n <= 0:
            return b""
        body = self._take(n)
        if body is None:
            return b""
        return body if self.views else body.tobytes()

    def bool(self):
        return self.bool_raw().startswith("1")

    def value(self, kind):
        if kind.__class__ is str:
            read = _READ.get(kind)
            if read is None:
                raise ValueError("unknown kind %r" % (kind,))
            return read(self)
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

    def fields(self, fields, raw_bools=None):
        """Reads [(name, kind)] in order into a dict. When `raw_bools` is a
        dict, every bool field's received text is stored there as well."""
        # Texts, bools and whole numbers are read here rather than through
        # the methods above (same results), as they make most of every table.
        out = {}
        data = self.data
        end = len(data)
        for name, kind in fields:
            pos = self.pos
            if kind == "int32":
                if end - pos < 4:
                    self.short = True
                    out[name] = 0
                else:
                    out[name] = _INT32.unpack_from(data, pos)[0]
                    self.pos = pos + 4
            elif kind == "text" or kind == "bool":
                if end - pos < 2:
                    self.short = True
                    text = ""
                else:
                    n = _INT16.unpack_from(data, pos)[0]
                    pos += 2
                    if n <= 0:
                        text = ""
                    elif end - pos < n:
                        self.short = True
                        text = ""
                    else:
                        text = str(data[pos:pos + n], "utf-8", "surrogateescape")
                        pos += n
                    self.pos = pos
                if kind == "text":
                    out[name] = text
                else:
                    if raw_bools is not None:
                        raw_bools[name] = text
                    out[name] = text.startswith("1")
            elif kind == "int64" and end - pos >= 8:
                low, high = _LOW_HIGH.unpack_from(data, pos)
                out[name] = (high << 32) | low
                self.pos = pos + 8
            else:
                read = _READ.get(kind) if kind.__class__ is str else None
                out[name] = self.value(kind) if read is None else read(self)
        return out


_READ = {"text": Reader.text, "bool": Reader.bool, "int16": Reader.int16,
         "int32": Reader.int32, "int64": Reader.int64, "bytes": Reader.bytes}


def decode_fields(fields, payload, raw_bools=None, views=False):
    reader = Reader(payload, views)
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


def read_frame(sock, max_length):
    """Reads one frame: (code, payload, length), the payload a bytearray of
    its own. None at a clean end of stream. A length word below 8 or above
    `max_length` raises FrameError before any payload byte is read."""
    head = bytearray(HEADER_SIZE)
    view = memoryview(head)
    got = recv_into_exact(sock, view[:4])
    if got < 4:
        if got == 0:
            return None
        raise FrameError("connection closed after %d of %d bytes" % (got, 4))
    length = _LENGTH.unpack_from(head)[0]
    if length < HEADER_SIZE:
        raise FrameError("length word %d below the header size" % length)
    if length > max_length:
        raise FrameError("length word %d above the bound %d" % (length, max_length))
    # The code and the payload are read apart, so the payload is received
    # into its own buffer and handed on without a further copy.
    got = recv_into_exact(sock, view[4:])
    if got < 4:
        if got == 0:
            raise FrameError("connection closed after the length word")
        raise FrameError("connection closed after %d of %d bytes" % (got, 4))
    payload = bytearray(length - HEADER_SIZE)
    got = recv_into_exact(sock, memoryview(payload))
    if got < len(payload):
        raise FrameError("connection closed after %d of %d bytes" % (4 + got, length - 4))
    return head[4:].decode("latin-1"), payload, length


def frame_parts(code, parts):
    """A whole frame of `code` around the payload `parts` (buffers), as a list
    of buffers: the header joined with the first part when that one is small,
    every other part as it was."""
    code_b = code.encode("latin-1")
    if len(code_b) != 4:
        raise ValueError("a command code has four characters")
    size = HEADER_SIZE
    for part in parts:
        size += len(part)
    head = _LENGTH.pack(size & 0xFFFFFFFF) + code_b
    if parts and len(parts[0]) < BLOCK_APART:
        return [head + parts[0]] + parts[1:]
    return [head] + list(parts)


def send_parts(sock, parts):
    """Sends the buffers in order as one stream, several in one system call
    (sendmsg), across short sends."""
    total = 0
    for part in parts:
        total += len(part)
    sent = sock.sendmsg(parts[:_IOV_MAX])
    if sent == total:
        return
    views = [memoryview(p) for p in parts if len(p)]
    while True:
        while sent:   # drop what went out
            first = views[0]
            if sent < len(first):
                views[0] = first[sent:]
                break
            sent -= len(first)
            del views[0]
        if not views:
            return
        sent = sock.sendmsg(views[:_IOV_MAX])


_IOV_MAX = 512


# ---------------------------------------------------------------- ciphers

def _pad16(data):
    rem = len(data) % 16
    return bytes(data) + b"\0" * ((16 - rem) % 16)


class _Ciphers(threading.local):
    """Each thread's ECB contexts for the last key it used, and its output
    buffers. Making a context costs several times what ciphering one 128 KiB
    payload does; ECB keeps no state from one block to the next, so a context
    serves every payload of its key (each a whole number of blocks, never
    finalised). Ciphering into a buffer that is already there costs about
    half of what ciphering into a new one does."""
    key = None
    enc = dec = None
    enc_out = dec_out = None

    def contexts(self, key):
        key = bytes(key)
        if len(key) != 16:
            raise ValueError("an AES-128 key has 16 bytes")
        if key != self.key:
            cipher = Cipher(algorithms.AES(key), modes.ECB())
            self.enc, self.dec, self.key = cipher.encryptor(), cipher.decryptor(), key
        return self

    def room(self, name, size):
        """The output buffer `name` as a view with room for `size` bytes and
        the block a context may add. A larger one replaces it, so views of
        the old one stay as they were."""
        buf = getattr(self, name)
        if buf is None or len(buf) < size + 16:
            buf = bytearray(size + 16)
            setattr(self, name, buf)
        return memoryview(buf)


_ciphers = _Ciphers()


def aes_encrypt(key, data):
    """AES-128 ECB over the data zero-padded to a multiple of 16 bytes."""
    ctx = _ciphers.contexts(key)
    if len(data) % 16:
        data = _pad16(data)
    return ctx.enc.update(data) if len(data) else b""


def aes_decrypt(key, data):
    """AES-128 ECB decryption; an input that is not a multiple of 16 bytes is
    zero-padded first. The sender's zero padding stays at the end."""
    ctx = _ciphers.contexts(key)
    if len(data) % 16:
        data = _pad16(data)
    return ctx.dec.update(data) if len(data) else b""


# The two below answer with a read-only view into the calling thread's own
# buffer, valid until that thread calls the same function again: for a
# connection's thread, which deciphers a request, answers it and enciphers
# the reply before it reads the next one.

def aes_encrypt_parts(key, parts):
    """`aes_encrypt` of the buffers `parts` taken as one text, without joining
    them first."""
    ctx = _ciphers.contexts(key)
    size = 0
    for part in parts:
        size += len(part)
    rem = size % 16
    if rem:
        parts = list(parts) + [b"\0" * (16 - rem)]
        size += 16 - rem
    out = ctx.room("enc_out", size)
    # The context holds back an incomplete block from one part to the next;
    # the padding makes the last part complete it, so nothing is left over.
    done = 0
    try:
        for part in parts:
            if len(part):
                done += ctx.enc.update_into(part, out[done:])
    except BaseException:
        ctx.key = None   # a context left holding part of a block is not used again
        raise
    if done != size:
        ctx.key = None
        raise ValueError("enciphered %d of %d bytes" % (done, size))
    return out[:done].toreadonly()


def aes_decrypt_view(key, data):
    """`aes_decrypt` of the data."""
    ctx = _ciphers.contexts(key)
    if len(data) % 16:
        data = _pad16(data)
    if not len(data):
        return b""
    out = ctx.room("dec_out", len(data))
    return out[:ctx.dec.update_into(data, out)].toreadonly()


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
