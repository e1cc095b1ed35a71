"""Terse replies: an answer that ends as early as a reader that takes every
missing field as its empty value still reads the same.

- A refusal (`vResult` false) carries `vResult` and `vResultText` only.
- An answer whose `vFound` or `vExists` is false ends after that field.
- Otherwise the run of trailing fields that hold their empty value is left
  off: an empty text or block, the number 0, an empty array, a bool that is
  false or unset (both read as false), a struct of such members.

The fields of an enciphered reply are padded to whole cipher blocks with zero
bytes as usual; that happens after this cut.
"""

import struct

import wire

ENDING_FIELDS = ("vFound", "vExists")

# The cut tables, one object per table and length: the journal works out its
# plan once per table object.
_prefixes = {}


def _prefix(fields, n):
    if n >= len(fields):
        return fields
    key = (id(fields), n)
    known = _prefixes.get(key)
    if known is None or known[0] is not fields:
        known = (fields, fields[:n])
        _prefixes[key] = known
    return known[1]


def _empty(kind, value):
    """Whether the value of a field of `kind` reads the same as a missing field."""
    if value is None:
        return True
    if kind == "bool":
        return not value
    if kind == "bytes":
        return len(value) == 0 if not isinstance(value, str) else value == ""
    if isinstance(kind, tuple) and kind[0] == "struct":
        if not isinstance(value, dict):
            return False
        return all(_empty(k, value.get(n)) for n, k in kind[1])
    try:
        return wire.encode_value(kind, value) == wire.encode_value(kind, None)
    except (ValueError, TypeError, struct.error):
        return False


def fields_to_send(fields, values):
    """The leading part of the reply table `fields` ([(name, kind)]) that a
    terse reply of `values` carries (the table itself when nothing goes)."""
    if len(fields) >= 2 and fields[0][0] == "vResult" and not values.get("vResult"):
        return _prefix(fields, 2)
    for i, (name, kind) in enumerate(fields):
        if name in ENDING_FIELDS and kind == "bool" and name in values and not values[name]:
            return _prefix(fields, i + 1)
    n = len(fields)
    while n > 0 and _empty(fields[n - 1][1], values.get(fields[n - 1][0])):
        n -= 1
    return _prefix(fields, n)
