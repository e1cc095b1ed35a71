"""The drive's feature group: co-author and access files, instant access,
file and view history, tags, links, the configuration and the general
request.

State lives in `state.features` (a `Features`), guarded by `state.lock`. The
change history of a file is read from the journal: every earlier request
that named the file (by its normalised appliance path) is one entry; its view
history counts the read opens (O101 read-only) per user. The history cursors
belong to the connection, as the appliance keeps them between messages.
"""

import json
import os
import time

import paths
from common import Refused, ok

# Requests that name a file, and the fields that carry its path.
PATH_FIELDS = ("vPath", "vDir", "vOldPath", "vNewPath")
# Requests that are no change of a file's content or place.
NOT_CHANGES = {"G101", "MAC5", "G102", "F101", "ACCS", "I101", "FH01", "TAGG", "ISAF", "ICAF",
               "R902", "R903", "R905", "LP03", "KIFF", "KIAF", "GXAT", "LXAT", "O101"}


class Features:
    def __init__(self):
        self.coauthor = {}        # server path -> owner text
        self.access_files = set()
        self.instant_access = []  # [{"path": ..., "hash": ...}]
        self.tags = {}            # server path -> text
        self.links = []           # [{"source": ..., "dest": ...}]
        self.general = []         # [{"command", "instance", "param" (parsed or None), "text"}]
        self.events = []          # accepted requests that named a file: (entry, user)

    def describe(self):
        return {"coauthor": dict(self.coauthor), "access_files": sorted(self.access_files),
                "instant_access": list(self.instant_access), "tags": dict(self.tags),
                "links": list(self.links), "general": list(self.general)}


def features(state):
    with state.lock:
        if getattr(state, "features", None) is None:
            state.features = Features()
        return state.features


def _user(ctx):
    return getattr(ctx.conn, "user", "") or "unknown"


def _owner(ctx):
    user = _user(ctx)
    return "%s (%s)" % (user, user)


def _existing(ctx, text):
    place = paths.resolve(ctx.state.root_real, text)
    if not os.path.lexists(place.local):
        raise Refused("No such file or directory")
    return place


def _date(t):
    return time.strftime("%Y/%m/%d %H:%M:%S", time.localtime(t))


# ---------------------------------------------------------------- co-author files

def scaf(ctx, req):
    place = _existing(ctx, req.get("vDir"))
    f = features(ctx.state)
    with ctx.state.lock:
        held = f.coauthor.get(place.server)
        if held is not None:
            return ok(vOwner=held, vProcessed=False)
        owner = _owner(ctx)
        f.coauthor[place.server] = owner
    return ok(vOwner=owner, vProcessed=True)


def rcaf(ctx, req):
    place = paths.resolve(ctx.state.root_real, req.get("vDir"))
    f = features(ctx.state)
    with ctx.state.lock:
        if place.server not in f.coauthor:
            return ok(vProcessed=False)
        del f.coauthor[place.server]
    return ok(vProcessed=True)


def icaf(ctx, req):
    place = _existing(ctx, req.get("vDir"))
    f = features(ctx.state)
    with ctx.state.lock:
        held = f.coauthor.get(place.server)
    return ok(vOwner=held or "", vCoauthorFile=held is not None)


# ---------------------------------------------------------------- access files, instant access

def seaf(ctx, req):
    place = _existing(ctx, req.get("vDir"))
    f = features(ctx.state)
    with ctx.state.lock:
        fresh = place.server not in f.access_files
        f.access_files.add(place.server)
    return ok(vProcessed=fresh)


def reaf(ctx, req):
    place = paths.resolve(ctx.state.root_real, req.get("vDir"))
    f = features(ctx.state)
    with ctx.state.lock:
        known = place.server in f.access_files
        f.access_files.discard(place.server)
    return ok(vProcessed=known)


def isaf(ctx, req):
    place = _existing(ctx, req.get("vDir"))
    f = features(ctx.state)
    with ctx.state.lock:
        return ok(vAccessFile=place.server in f.access_files)


def siam(ctx, req):
    place = _existing(ctx, req.get("vPath"))
    f = features(ctx.state)
    with ctx.state.lock:
        f.instant_access.append({"path": place.server, "hash": req.get("vProcessHash", 0)})
    return ok()


def is_access_file(state, server_path):
    f = features(state)
    with state.lock:
        return server_path in f.access_files


def coauthor_of(state, server_path):
    f = features(state)
    with state.lock:
        return f.coauthor.get(server_path)


# ---------------------------------------------------------------- history

def _named_path(entry):
    fields = entry.get("fields") or {}
    for name in PATH_FIELDS:
        value = fields.get(name)
        if isinstance(value, str) and value.startswith("/"):
            try:
                yield paths.normalise(value)
            except Refused:
                pass


def note(state, entry, user):
    """Called for every journalled request: keeps those that named a file."""
    fields = entry.get("fields") or {}
    if entry.get("result") is not True or fields.keys().isdisjoint(PATH_FIELDS):
        return
    if not any(True for _ in _named_path(entry)):
        return
    f = features(state)
    with state.lock:
        f.events.append((entry, user or "unknown"))


def _events(state):
    f = features(state)
    with state.lock:
        return list(f.events)


def _history_of(state, server):
    out = []
    for e, user in _events(state):
        if e.get("code") in NOT_CHANGES:
            continue
        if server in _named_path(e):
            out.append({"vOperation": e.get("name", e.get("code")), "vUserId": user,
                        "vUserName": user, "vRelativePath": server, "vDate": _date(e["time"])})
    return out


def _views_of(state, server):
    views = {}
    for e, user in _events(state):
        fields = e.get("fields") or {}
        if e.get("code") != "O101" or not fields.get("vReadOnly"):
            continue
        if server not in _named_path(e):
            continue
        v = views.setdefault(user, {"vUserId": user, "vUserName": user, "vHits": 0})
        v["vHits"] += 1
        v["vDate"] = _date(e["time"])
    return list(views.values())


def _next(cursor):
    if not cursor:
        return ok(vExists=False)
    item = cursor.pop(0)
    return ok(vExists=True, **item)


def fh01(ctx, req):
    place = _existing(ctx, req.get("vPath"))
    ctx.conn.history_file = place.server
    ctx.conn.history_cursor = _history_of(ctx.state, place.server)
    ctx.conn.view_cursor = None
    return _next(ctx.conn.history_cursor)


def fh02(ctx, req):
    if getattr(ctx.conn, "history_file", None) is None:
        raise Refused("No history listing under way")
    return _next(ctx.conn.history_cursor)


def fvh1(ctx, req):
    server = getattr(ctx.conn, "history_file", None)
    if server is None:
        raise Refused("No file named for the view history")
    ctx.conn.view_cursor = _views_of(ctx.state, server)
    return _next(ctx.conn.view_cursor)


def fvh2(ctx, req):
    if getattr(ctx.conn, "view_cursor", None) is None:
        raise Refused("No view history listing under way")
    return _next(ctx.conn.view_cursor)


# ---------------------------------------------------------------- tags, links

def tagg(ctx, req):
    place = _existing(ctx, req.get("vPath"))
    f = features(ctx.state)
    with ctx.state.lock:
        return ok(vTags=f.tags.get(place.server, ""))


def tags(ctx, req):
    place = _existing(ctx, req.get("vPath"))
    f = features(ctx.state)
    with ctx.state.lock:
        f.tags[place.server] = req.get("vTags", "")
    return ok()


def crlf(ctx, req):
    source = _existing(ctx, req.get("vSourcePath"))
    dest = paths.resolve(ctx.state.root_real, req.get("vDestPath"))
    f = features(ctx.state)
    with ctx.state.lock:
        f.links.append({"source": source.server, "dest": dest.server})
    return ok()


# ---------------------------------------------------------------- configuration, general request

def sc01(ctx, req):
    return ok(vResponse=ctx.state.setting("server_configuration"))


def grq1(ctx, req):
    text = req.get("vParam", "")
    try:
        param = json.loads(text)
    except ValueError:
        param = None
    f = features(ctx.state)
    with ctx.state.lock:
        f.general.append({"command": req.get("vCommand", ""), "instance": req.get("vInstanceId", ""),
                          "param": param, "text": text})
    answer = {"result": param is not None, "command": req.get("vCommand", "")}
    return {"vResponse": json.dumps(answer, separators=(",", ":"))}


HANDLERS = {
    "SCAF": scaf, "RCAF": rcaf, "ICAF": icaf,
    "SEAF": seaf, "REAF": reaf, "ISAF": isaf, "SIAM": siam,
    "FH01": fh01, "FH02": fh02, "FVH1": fvh1, "FVH2": fvh2,
    "TAGG": tagg, "TAGS": tags, "CRLF": crlf,
    "SC01": sc01, "GRQ1": grq1,
}
