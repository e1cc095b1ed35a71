"""The file-system group: every request of the mounted drive, answered from
the real folder behind the storage."""

import calendar
import errno
import fnmatch
import os
import stat
import threading
import time

import handlers_features
import wire
from common import Refused, ok
from handlers_admin import check_changeable
from paths import resolve

UTIME_NOW = (1 << 30) - 1
UTIME_OMIT = (1 << 30) - 2
XATTR_CREATE = 1
XATTR_REPLACE = 2
INT16_MAX = 32767


class OpenFile:
    def __init__(self, handle, place, fd, read_only, conn_id, is_dir):
        self.handle = handle
        self.server = place.server
        self.local = place.local
        self.fd = fd
        self.read_only = read_only
        self.is_dir = is_dir
        self.conn = conn_id
        self.position = 0
        self.bytes_read = 0
        self.bytes_written = 0
        self.lock = threading.Lock()

    def describe(self):
        return {"handle": self.handle, "path": self.server, "read_only": self.read_only,
                "directory": self.is_dir, "conn": self.conn, "bytes_read": self.bytes_read,
                "bytes_written": self.bytes_written}


def _place(ctx, text):
    return resolve(ctx.state.root_real, text)


def _oserror(e, **fields):
    return Refused(os.strerror(e.errno) if e.errno else str(e), **fields)


def _neg(e):
    return -(e.errno or errno.EIO)


def used_bytes(root):
    total = 0
    for folder, dirs, files in os.walk(root):
        for name in files:
            try:
                st = os.lstat(os.path.join(folder, name))
            except OSError:
                continue
            if stat.S_ISREG(st.st_mode):
                total += st.st_size
    return total


def storage_sizes(state):
    """(size, used, free, total) of the storage as the settings say."""
    cfg = state.setting("storage")
    size = int(cfg["size"])
    used = used_bytes(state.root_real) if cfg["used"] is None else int(cfg["used"])
    free = max(size - used, 0) if cfg["free"] is None else int(cfg["free"])
    total = size if cfg["total"] is None else int(cfg["total"])
    return size, used, free, total


# ---------------------------------------------------------------- sizes and attributes

def g102(ctx, req):
    place = _place(ctx, req.get("vDir"))
    if not os.path.exists(place.local):
        raise Refused("No such file or directory")
    _, used, free, total = storage_sizes(ctx.state)
    fl, fh = wire.split64(free)
    tl, th = wire.split64(total)
    ul, uh = wire.split64(used)
    return ok(vFreeSizeLow=fl, vFreeSizeHigh=fh, vTotalSizeLow=tl, vTotalSizeHigh=th,
              vUsedSizeLow=ul, vUsedSizeHigh=uh)


def mac5(ctx, req):
    place = _place(ctx, req.get("vPath"))
    try:
        st = os.stat(place.local)
    except OSError as e:
        raise _oserror(e)
    low, high = wire.split64(st.st_size)
    return ok(vMode=st.st_mode, vNlink=st.st_nlink, vLow_size=low, vHigh_size=high,
              vAtime=int(st.st_atime), vMtime=int(st.st_mtime), vCtime=int(st.st_ctime))


def _time6(prefix, seconds, out):
    t = time.localtime(seconds)
    for suffix, value in (("_Year", t.tm_year), ("_Month", t.tm_mon), ("_Day", t.tm_mday),
                          ("_Hour", t.tm_hour), ("_Minute", t.tm_min), ("_Second", t.tm_sec)):
        out[prefix + suffix] = value


def g101(ctx, req):
    place = _place(ctx, req.get("vPath"))
    try:
        lst = os.lstat(place.local)
        st = os.stat(place.local)
    except OSError as e:
        raise _oserror(e)
    out = ok(vDirectory=stat.S_ISDIR(st.st_mode), vNormal=stat.S_ISREG(st.st_mode),
             vReadOnly=not (st.st_mode & stat.S_IWUSR))
    _time6("vCreate", st.st_ctime, out)
    _time6("vLastAccess", st.st_atime, out)
    _time6("vLastWrite", st.st_mtime, out)
    low, high = wire.split64(st.st_size)
    with ctx.state.lock:
        held = ctx.state.locks.get(place.server)
    coauthor = handlers_features.coauthor_of(ctx.state, place.server)
    out.update(vEndOfFileHigh=high, vEndOfFileLow=low, vLocked=held is not None,
               vLockOwner=held[1] if held else "", vClientMountedLetter="",
               vSymLink=stat.S_ISLNK(lst.st_mode),
               vAccessFile=handlers_features.is_access_file(ctx.state, place.server),
               vCoauthorFile=coauthor is not None, vOwnerCoauthorFile=coauthor or "")
    return out


def g103(ctx, req):
    place = _place(ctx, req.get("vPath"))
    if not os.path.lexists(place.local):
        raise Refused("No such file or directory")
    return ok()


def i101(ctx, req):
    place = _place(ctx, req.get("vPath"))
    can = os.path.lexists(place.local) and not place.is_root
    if can:
        try:
            check_changeable(ctx.state, place.server)
        except Refused:
            can = False
    return ok(vCanDelete=can)


def qu01(ctx, req):
    with ctx.state.lock:
        files = sorted({f.server for f in ctx.state.handles.values()})
    return ok(vCount=len(files), vFiles="\n".join(files))


# ---------------------------------------------------------------- listings

def _matches(name, pattern):
    if pattern in ("", "*", "*.*"):
        return True
    return fnmatch.fnmatchcase(name, pattern)


def f101(ctx, req):
    place = _place(ctx, req.get("vDir"))
    try:
        names = sorted(os.listdir(place.local))
    except OSError as e:
        raise _oserror(e)
    pattern = req.get("vFind", "")
    names = [n for n in names if n not in (".", "..") and _matches(n, pattern)]
    state = ctx.state
    handle = state.new_find_handle()
    first = names.pop(0) if names else ""
    with state.lock:
        state.finds[handle] = names
    return ok(vHandle=handle, vFound=bool(first), vName=first)


def f102(ctx, req):
    state = ctx.state
    with state.lock:
        names = state.finds.get(req.get("vHandle"))
        if names is None:
            raise Refused("Unknown search handle")
        if not names:
            return ok(vFound=False, vName="")
        return ok(vFound=True, vName=names.pop(0))


def f103(ctx, req):
    state = ctx.state
    with state.lock:
        if state.finds.pop(req.get("vHandle"), None) is None:
            raise Refused("Unknown search handle")
    return ok()


# ---------------------------------------------------------------- creation and removal

def c101(ctx, req):
    place = _place(ctx, req.get("vDir"))
    check_changeable(ctx.state, place.server)
    try:
        os.mkdir(place.local)
    except OSError as e:
        raise _oserror(e)
    return ok()


def c102(ctx, req):
    try:
        place = _place(ctx, req.get("vPath"))
    except Refused as r:
        raise Refused(r.text, vAdditionalInfo=errno.EACCES)
    want_dir = req.get("vIsDirectory", False)
    if os.path.lexists(place.local):
        is_dir = os.path.isdir(place.local)
        if is_dir == bool(want_dir):
            return ok()   # an existing file is left as it is, never truncated
        raise Refused("A %s of that name exists" % ("folder" if is_dir else "file"),
                      vAdditionalInfo=errno.EEXIST)
    if req.get("vExistOnly", False):
        raise Refused("No such file or directory", vAdditionalInfo=errno.ENOENT)
    try:
        check_changeable(ctx.state, place.server)
    except Refused as r:
        raise Refused(r.text, vAdditionalInfo=errno.EACCES)
    try:
        if want_dir:
            os.mkdir(place.local)
        else:
            os.close(os.open(place.local, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
    except OSError as e:
        raise _oserror(e, vAdditionalInfo=e.errno or errno.EIO)
    return ok()


def d101(ctx, req):
    place = _place(ctx, req.get("vPath"))
    if place.is_root:
        raise Refused("The root folder cannot be deleted")
    check_changeable(ctx.state, place.server)
    try:
        if os.path.isdir(place.local) and not os.path.islink(place.local):
            os.rmdir(place.local)
        else:
            os.unlink(place.local)
    except OSError as e:
        raise _oserror(e)
    return ok()


def m101(ctx, req):
    old = _place(ctx, req.get("vOldPath"))
    new = _place(ctx, req.get("vNewPath"))
    if old.is_root or new.is_root:
        raise Refused("The root folder cannot be moved")
    check_changeable(ctx.state, old.server)
    check_changeable(ctx.state, new.server)
    if not os.path.lexists(old.local):
        raise Refused("No such file or directory")
    with ctx.state.lock:   # the existence test and the move as one step
        if os.path.lexists(new.local) and not req.get("vReplaceExisting", False):
            raise Refused("A file already exists at the new path")
        try:
            os.replace(old.local, new.local)
        except OSError as e:
            raise _oserror(e)
    return ok()


# ---------------------------------------------------------------- open, read, write, close

def o101(ctx, req):
    state = ctx.state
    place = _place(ctx, req.get("vPath"))
    read_only = req.get("vReadOnly", False)
    want_dir = req.get("vIsDirectory", False)
    exists = os.path.exists(place.local)
    if not exists:
        if req.get("vExistOnly", False) or want_dir:
            raise Refused("No such file or directory")
        check_changeable(state, place.server)
    if exists and os.path.isdir(place.local):
        if not want_dir:
            raise Refused("Is a directory")
        fd = None
    else:
        if want_dir:
            raise Refused("Not a directory")
        flags = os.O_RDONLY if read_only else os.O_RDWR | os.O_CREAT
        try:
            fd = os.open(place.local, flags, 0o644)
        except OSError as e:
            raise _oserror(e)
    handle = state.new_handle()
    with state.lock:
        state.handles[handle] = OpenFile(handle, place, fd, read_only, ctx.conn.id, fd is None)
    return ok(vHandle=handle)


def _unknown_handle(ctx, handle):
    """Refuses a request on a handle that is not open; one that C201 closed
    is counted first (the caller holds the state's lock)."""
    if handle in ctx.state.closed_handles:
        ctx.state.closed_handle_requests.append({"code": ctx.code, "handle": handle})
    return Refused("Unknown file handle")


def _handle(ctx, handle):
    with ctx.state.lock:
        f = ctx.state.handles.get(handle)
        if f is None:
            raise _unknown_handle(ctx, handle)
    return f


def r101(ctx, req):
    f = _handle(ctx, req.get("vHandle"))
    pos = wire.join64(req.get("vPosLow", 0), req.get("vPosHigh", 0))
    count = req.get("vBytesToRead", 0)
    if pos < 0:
        raise Refused("Negative position")
    if count < 0 or count > ctx.state.setting("max_read"):
        raise Refused("Invalid byte count")
    if f.fd is None:
        raise Refused("Is a directory")
    try:
        data = os.pread(f.fd, count, pos) if count else b""
    except OSError as e:
        raise _oserror(e)
    with f.lock:
        f.bytes_read += len(data)
    return ok(vBuffer=data, vBytesRead=len(data))


def w101(ctx, req):
    f = _handle(ctx, req.get("vHandle"))
    if f.read_only or f.fd is None:
        raise Refused("The file is not open for writing")
    check_changeable(ctx.state, f.server)
    pos = wire.join64(req.get("vPosLow", 0), req.get("vPosHigh", 0))
    data = req.get("vBuffer", b"")   # a view into the request, written uncopied
    if pos < 0:
        raise Refused("Negative position")
    if req.get("vBytesToWrite", 0) != len(data):
        raise Refused("The byte count does not match the data")
    done = 0
    try:
        while done < len(data):
            done += os.pwrite(f.fd, data[done:], pos + done)
    except OSError as e:
        raise _oserror(e)
    with f.lock:
        f.bytes_written += done
    return ok(vBytesWrite=done)


def c201(ctx, req):
    state = ctx.state
    with state.lock:
        f = state.handles.pop(req.get("vHandle"), None)
        if f is None:
            raise _unknown_handle(ctx, req.get("vHandle"))
        state.closed_handles.add(f.handle)
    if f.fd is not None:
        os.close(f.fd)
    return ok()


def s101(ctx, req):
    low = req.get("vHandle", 0) & 0xFFFFFFFF
    with ctx.state.lock:
        found = [f for h, f in ctx.state.handles.items() if h & 0xFFFFFFFF == low]
    if not found:
        raise Refused("Unknown file handle")
    f = found[0]
    pos = wire.join64(req.get("vPointLow", 0), req.get("vPointHigh", 0))
    if pos < 0:
        raise Refused("Negative position")
    f.position = pos
    sl, sh = wire.split64(pos)
    return ok(vSeekLow=sl, vSeekHigh=sh)


def s103(ctx, req):
    place = _place(ctx, req.get("vPath"))
    check_changeable(ctx.state, place.server)
    size = wire.join64(req.get("vSizeLow", 0), req.get("vSizeHigh", 0))
    try:
        os.truncate(place.local, size)
    except (OSError, ValueError) as e:
        raise Refused(str(e))
    return ok()


def _utc6(req, prefix):
    try:
        return calendar.timegm((req[prefix + "_Year"], req[prefix + "_Month"],
                                req[prefix + "_Day"], req[prefix + "_Hour"],
                                req[prefix + "_Minute"], req[prefix + "_Second"], 0, 0, 0))
    except (KeyError, ValueError, OverflowError):
        raise Refused("Invalid time")


def s102(ctx, req):
    place = _place(ctx, req.get("vPath"))
    atime = _utc6(req, "vLastAccess")
    mtime = _utc6(req, "vLastWrite")
    try:
        os.utime(place.local, (atime, mtime))
    except OSError as e:
        raise _oserror(e)
    return ok()


# ---------------------------------------------------------------- value-returning requests

def trct(ctx, req):
    place = _place(ctx, req.get("vPath"))
    check_changeable(ctx.state, place.server, vResultValue=-errno.EACCES)
    offset = req.get("vOffset", 0)
    if offset < 0:
        return ok(vResultValue=-errno.EINVAL)
    try:
        os.truncate(place.local, offset)
    except OSError as e:
        return ok(vResultValue=_neg(e))
    return ok(vResultValue=0)


def accs(ctx, req):
    place = _place(ctx, req.get("vPath"))
    if not os.path.exists(place.local):
        return ok(vResultValue=-errno.ENOENT)
    mode = req.get("vMode", 0) & 7
    return ok(vResultValue=0 if os.access(place.local, mode) else -errno.EACCES)


def chmd(ctx, req):
    place = _place(ctx, req.get("vPath"))
    try:
        os.chmod(place.local, req.get("vMode", 0) & 0o7777)
    except OSError as e:
        return ok(vResultValue=_neg(e))
    return ok(vResultValue=0)


def chow(ctx, req):
    place = _place(ctx, req.get("vPath"))
    try:
        os.chown(place.local, req.get("vOwner", -1), req.get("vGroup", -1))
    except OSError as e:
        return ok(vResultValue=_neg(e))
    return ok(vResultValue=0)


def _utime_part(sec, nsec, current_ns):
    if nsec == UTIME_OMIT:
        return current_ns
    if nsec == UTIME_NOW:
        return time.time_ns()
    if nsec < 0 or nsec >= 1000000000:
        raise ValueError
    return sec * 1000000000 + nsec


def utim(ctx, req):
    place = _place(ctx, req.get("vPath"))
    try:
        st = os.stat(place.local)
        times = (_utime_part(req.get("vLastAccessSec", 0), req.get("vLastAccessNsec", 0),
                             st.st_atime_ns),
                 _utime_part(req.get("vLastModifySec", 0), req.get("vLastModifyNsec", 0),
                             st.st_mtime_ns))
        os.utime(place.local, ns=times)
    except ValueError:
        return ok(vResultValue=-errno.EINVAL)
    except OSError as e:
        return ok(vResultValue=_neg(e))
    return ok(vResultValue=0)


# ---------------------------------------------------------------- extended attributes
# Kept by the appliance itself per file (device and inode), so that they work on
# every folder, whatever its file system offers, and follow a file across moves.

def _xkey(ctx, req):
    place = _place(ctx, req.get("vPath"))
    try:
        st = os.stat(place.local)
    except OSError as e:
        return None, _neg(e)
    return (st.st_dev, st.st_ino), 0


def sxat(ctx, req):
    key, err = _xkey(ctx, req)
    if key is None:
        return ok(vResultValue=err)
    name = req.get("vName", "")
    if not name:
        return ok(vResultValue=-errno.EINVAL)
    flags = req.get("vFlags", 0)
    with ctx.state.lock:
        attrs = ctx.state.xattrs.setdefault(key, {})
        if flags & XATTR_CREATE and name in attrs:
            return ok(vResultValue=-errno.EEXIST)
        if flags & XATTR_REPLACE and name not in attrs:
            return ok(vResultValue=-errno.ENODATA)
        # The request's block is a view into its frame: keep a copy.
        attrs[name] = bytes(req.get("vValue", b""))
    return ok(vResultValue=0)


def gxat(ctx, req):
    key, err = _xkey(ctx, req)
    if key is None:
        return ok(vResultValue=err, vValue=b"")
    with ctx.state.lock:
        value = ctx.state.xattrs.get(key, {}).get(req.get("vName", ""))
    if value is None:
        return ok(vResultValue=-errno.ENODATA, vValue=b"")
    return ok(vResultValue=min(len(value), INT16_MAX), vValue=value)


def lxat(ctx, req):
    key, err = _xkey(ctx, req)
    if key is None:
        return ok(vResultValue=err, vList=b"")
    with ctx.state.lock:
        names = list(ctx.state.xattrs.get(key, {}))
    blob = b"".join(n.encode("utf-8", "surrogateescape") + b"\0" for n in names)
    return ok(vResultValue=min(len(blob), INT16_MAX), vList=blob)


def rxat(ctx, req):
    key, err = _xkey(ctx, req)
    if key is None:
        return ok(vResultValue=err)
    with ctx.state.lock:
        attrs = ctx.state.xattrs.get(key, {})
        if attrs.pop(req.get("vName", ""), None) is None:
            return ok(vResultValue=-errno.ENODATA)
    return ok(vResultValue=0)


HANDLERS = {
    "G102": g102, "MAC5": mac5, "G101": g101, "G103": g103, "I101": i101, "QU01": qu01,
    "F101": f101, "F102": f102, "F103": f103,
    "C101": c101, "C102": c102, "D101": d101, "M101": m101,
    "O101": o101, "R101": r101, "W101": w101, "C201": c201, "S101": s101,
    "S103": s103, "S102": s102,
    "TRCT": trct, "ACCS": accs, "CHMD": chmd, "CHOW": chow, "UTIM": utim,
    "SXAT": sxat, "GXAT": gxat, "LXAT": lxat, "RXAT": rxat,
}
