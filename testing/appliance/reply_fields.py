"""The `fields` fault: values that replace fields of a reply after its
handler has answered and before the reply is encoded.

A value is what JSON gives for the field's kind (text, true/false, a number,
a list of objects for an array); a byte block is given as {"size": N} (the
handler's bytes cut or padded to N bytes with `fill`, 0xEE unless given) or
{"hex": "..."} (exactly those bytes).
"""

import catalogue

BYTES_MAX = 64 * 1024 * 1024
DEFAULT_FILL = 0xEE
INT_RANGES = {"int16": (-(1 << 15), (1 << 16) - 1),
              "int32": (-(1 << 31), (1 << 32) - 1),
              "int64": (-(1 << 63), (1 << 64) - 1)}


def reply_kinds(code):
    """The reply fields of `code` by name, or None for any code."""
    if code in (None, "*"):
        return None
    msg = catalogue.lookup(code)
    fields = msg.res if msg is not None else catalogue.UNKNOWN_RESPONSE
    return dict(fields)


def _check_bytes(name, value):
    if not isinstance(value, dict) or set(value) - {"size", "fill", "hex"}:
        raise ValueError("field %s takes {\"size\": N} or {\"hex\": ...}" % name)
    if "hex" in value:
        if len(value) != 1 or not isinstance(value["hex"], str):
            raise ValueError("field %s: \"hex\" stands alone and is a text" % name)
        bytes.fromhex(value["hex"])
        return
    size = value.get("size")
    if isinstance(size, bool) or not isinstance(size, int) or not 0 <= size <= BYTES_MAX:
        raise ValueError("field %s: \"size\" is a number from 0 to %d" % (name, BYTES_MAX))
    fill = value.get("fill", DEFAULT_FILL)
    if isinstance(fill, bool) or not isinstance(fill, int) or not 0 <= fill <= 255:
        raise ValueError("field %s: \"fill\" is a byte value" % name)


def _check_value(name, kind, value):
    if isinstance(kind, tuple):
        if not isinstance(value, (list, dict)):
            raise ValueError("field %s takes a list or an object" % name)
    elif kind == "text":
        if not isinstance(value, str):
            raise ValueError("field %s takes a text" % name)
    elif kind == "bool":
        if not isinstance(value, bool):
            raise ValueError("field %s takes true or false" % name)
    elif kind in INT_RANGES:
        low, high = INT_RANGES[kind]
        if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
            raise ValueError("field %s takes a number that fits %s" % (name, kind))
    elif kind == "bytes":
        _check_bytes(name, value)


def check(code, fields):
    """Refuses (ValueError) overrides that the reply of `code` cannot carry.
    For any code ("*") only the shape of byte blocks is checked; names a
    reply does not have are left out when it is sent."""
    if not isinstance(fields, dict) or not fields:
        raise ValueError("the fields fault needs a non-empty object \"fields\"")
    kinds = reply_kinds(code)
    for name, value in fields.items():
        if kinds is None:
            if isinstance(value, dict):
                _check_bytes(name, value)
            continue
        if name not in kinds:
            raise ValueError("the reply of %s has no field %s" % (code, name))
        _check_value(name, kinds[name], value)


def _bytes_value(override, current):
    if "hex" in override:
        return bytes.fromhex(override["hex"])
    size = override["size"]
    data = bytes(current or b"")[:size]
    return data + bytes([override.get("fill", DEFAULT_FILL)]) * (size - len(data))


def merge(res_fields, resp, fields):
    """`resp` with `fields` put over it: only the names the reply has."""
    kinds = dict(res_fields)
    out = dict(resp)
    for name, value in fields.items():
        kind = kinds.get(name)
        if kind is None:
            continue
        if kind == "bytes" and isinstance(value, dict):
            out[name] = _bytes_value(value, out.get(name))
        else:
            out[name] = value
    return out
