"""The revision group: numbered copies of a file, their comments, restore,
and the temporary copy of one revision placed beside the file.

Revisions are kept in memory (`state.revisions`, a `Revisions`, guarded by
`state.lock`): per appliance path a list of {seq, data, comment, created,
user}. Numbers start at 1 and are never reused for the same path. R905
writes the revision's bytes into the file's own folder under a fresh name
(`vTempFile`, a plain name without a folder); R9O5 with that name removes
it. The revisions follow the path, not the file: a file renamed away leaves
its revisions under its old path.
"""

import os
import secrets
import time

import paths
import wire
from common import Refused, ok
from handlers_admin import check_changeable


class Revisions:
    def __init__(self):
        self.by_path = {}     # server path -> [revision dicts]
        self.next_seq = {}    # server path -> next number
        self.temp = {}        # temporary name -> local path of the copy

    def describe(self):
        return {"revisions": {p: [{"seq": r["seq"], "size": len(r["data"]), "comment": r["comment"],
                                   "user": r["user"]} for r in revs]
                              for p, revs in self.by_path.items()},
                "temp_files": sorted(self.temp)}


def revisions(state):
    with state.lock:
        if getattr(state, "revisions", None) is None:
            state.revisions = Revisions()
        return state.revisions


def _file(ctx, text):
    place = paths.resolve(ctx.state.root_real, text)
    if not os.path.isfile(place.local):
        raise Refused("No such file")
    return place


def _find(revs, server, seq):
    for r in revs.by_path.get(server, []):
        if r["seq"] == seq:
            return r
    raise Refused("No revision %d" % seq)


def r901(ctx, req):
    place = _file(ctx, req.get("vPath"))
    with open(place.local, "rb") as f:
        data = f.read()
    user = getattr(ctx.conn, "user", "") or "unknown"
    revs = revisions(ctx.state)
    with ctx.state.lock:
        seq = revs.next_seq.get(place.server, 1)
        if seq > 0x7FFF:
            raise Refused("Too many revisions")
        revs.next_seq[place.server] = seq + 1
        revs.by_path.setdefault(place.server, []).append(
            {"seq": seq, "data": data, "comment": req.get("vComment", ""), "created": time.time(),
             "user": user})
    return ok(vVersion=seq)


def r902(ctx, req):
    place = paths.resolve(ctx.state.root_real, req.get("vPath"))
    revs = revisions(ctx.state)
    with ctx.state.lock:
        return ok(vCount=len(revs.by_path.get(place.server, [])))


def r903(ctx, req):
    place = paths.resolve(ctx.state.root_real, req.get("vPath"))
    revs = revisions(ctx.state)
    with ctx.state.lock:
        r = _find(revs, place.server, req.get("vSeq", 0))
        low, high = wire.split64(len(r["data"]))
        return ok(vSizeLow=low, vSizeHigh=high,
                  vCreatedAt=time.strftime("%Y/%m/%d %H:%M:%S", time.localtime(r["created"])),
                  vUserId=r["user"], vUserName=r["user"], vComment=r["comment"])


def r910(ctx, req):
    place = paths.resolve(ctx.state.root_real, req.get("vPath"))
    revs = revisions(ctx.state)
    with ctx.state.lock:
        _find(revs, place.server, req.get("vSeq", 0))["comment"] = req.get("vComment", "")
    return ok()


def r904(ctx, req):
    place = _file(ctx, req.get("vPath"))
    check_changeable(ctx.state, place.server)
    revs = revisions(ctx.state)
    with ctx.state.lock:
        r = _find(revs, place.server, req.get("vSeq", 0))
        data = r["data"]
    with open(place.local, "r+b") as f:
        f.write(data)
        f.truncate(len(data))
    return ok(vVersion=r["seq"])


def r905(ctx, req):
    place = _file(ctx, req.get("vPath"))
    revs = revisions(ctx.state)
    with ctx.state.lock:
        r = _find(revs, place.server, req.get("vSeq", 0))
        data = r["data"]
    name = ".rev%d-%s.tmp" % (r["seq"], secrets.token_hex(4))
    local = os.path.join(os.path.dirname(place.local), name)
    fd = os.open(local, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    with ctx.state.lock:
        revs.temp[name] = local
    return ok(vTempFile=name)


def r9o5(ctx, req):
    name = req.get("vPath", "")
    revs = revisions(ctx.state)
    with ctx.state.lock:
        local = revs.temp.pop(name, None)
    if local is None:
        raise Refused("No such temporary copy")
    try:
        os.unlink(local)
    except FileNotFoundError:
        pass
    return ok()


def r906(ctx, req):
    place = paths.resolve(ctx.state.root_real, req.get("vPath"))
    revs = revisions(ctx.state)
    with ctx.state.lock:
        r = _find(revs, place.server, req.get("vSeq", 0))
        revs.by_path[place.server].remove(r)
    return ok()


HANDLERS = {
    "R901": r901, "R902": r902, "R903": r903, "R910": r910,
    "R904": r904, "R905": r905, "R9O5": r9o5, "R906": r906,
}
