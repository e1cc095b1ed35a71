"""Mapping of appliance paths onto the real folder behind the storage.

An appliance path begins with "/" and names a place below the root folder.
Paths that would leave the root (through "..", or through a symbolic link
that points outside) are refused.
"""

import os

from common import Refused

ESCAPE_TEXT = "Access denied: the path leaves the storage"


class Place:
    """A resolved path: `server` is the normalised appliance path ("/a/b"),
    `local` the path inside the root folder (symbolic links not followed)."""

    __slots__ = ("server", "local")

    def __init__(self, server, local):
        self.server = server
        self.local = local

    @property
    def is_root(self):
        return self.server == "/"


def normalise(text):
    """The appliance path with ".", empty components and ".." resolved;
    Refused when ".." climbs above the root or the text is unusable."""
    if text is None or text == "":
        raise Refused("Empty path")
    if "\0" in text:
        raise Refused("Invalid path")
    parts = []
    for comp in text.split("/"):
        if comp in ("", "."):
            continue
        if comp == "..":
            if not parts:
                raise Refused(ESCAPE_TEXT)
            parts.pop()
            continue
        parts.append(comp)
    return "/" + "/".join(parts)


def _inside(root_real, real):
    return real == root_real or real.startswith(root_real + os.sep)


def resolve(root_real, text):
    server = normalise(text)
    if server == "/":
        return Place(server, root_real)
    local = os.path.join(root_real, server[1:])
    # The parent folder must stay inside, and so must the place itself when it
    # is (or leads through) a symbolic link.
    if not _inside(root_real, os.path.realpath(os.path.dirname(local))):
        raise Refused(ESCAPE_TEXT)
    if not _inside(root_real, os.path.realpath(local)):
        raise Refused(ESCAPE_TEXT)
    return Place(server, local)


def is_within(path, folder):
    """Whether appliance path `path` is `folder` or lies below it."""
    if folder == "/":
        return True
    return path == folder or path.startswith(folder.rstrip("/") + "/")
