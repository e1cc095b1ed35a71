"""The administration group: setup and settlement, protect switch, preserve
period, factory reset, storage size, frozen and anti-freeze folders."""

import base64
import hashlib
import hmac
import os
import shutil
import struct
import time

from common import Refused, ok
from paths import is_within, resolve

FROZEN_TEXT = "The folder is frozen"


# ---------------------------------------------------------------- passcodes (RFC 6238)

def totp(secret, at=None, step=30, digits=6):
    """The time-based one-time passcode of a base32 secret at time `at`."""
    text = secret.replace(" ", "").upper()
    key = base64.b32decode(text + "=" * (-len(text) % 8))
    counter = int((time.time() if at is None else at) // step)
    mac = hmac.new(key, struct.pack(">Q", counter), hashlib.sha1).digest()
    offset = mac[-1] & 0x0F
    code = (struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF) % (10 ** digits)
    return str(code).zfill(digits)


def current_passcode(state):
    admin = state.setting("admin")
    return totp(admin["totp_secret"], step=admin["totp_step"], digits=admin["totp_digits"])


def passcode_valid(state, passcode):
    admin = state.setting("admin")
    if not passcode:
        return False
    if admin["test_passcode"] is not None and passcode == str(admin["test_passcode"]):
        return True
    now = time.time()
    step = admin["totp_step"]
    try:
        return any(hmac.compare_digest(
            passcode, totp(admin["totp_secret"], now + d * step, step, admin["totp_digits"]))
            for d in (-1, 0, 1))
    except (ValueError, TypeError):
        return False


def _require_passcode(state, req):
    if not passcode_valid(state, req.get("vPasscode", "")):
        raise Refused("Invalid passcode")


def _update_admin(state, **values):
    with state.lock:
        state.settings["admin"].update(values)


# ---------------------------------------------------------------- frozen folders

def check_changeable(state, server_path, **fields):
    """Refused when the path lies in a frozen folder (and not in an anti-freeze
    folder inside that frozen one)."""
    with state.lock:   # both lists as they stand at one moment
        frozen_folders = state.setting("admin", "frozen")
        if not frozen_folders:
            return
        anti_freeze = state.setting("admin", "anti_freeze")
    for frozen in frozen_folders:
        if not is_within(server_path, frozen):
            continue
        exempt = any(is_within(server_path, a) and is_within(a, frozen)
                     for a in anti_freeze)
        if not exempt:
            raise Refused(FROZEN_TEXT, **fields)


def _folder(ctx, text):
    place = resolve(ctx.state.root_real, text)
    if not os.path.isdir(place.local):
        raise Refused("No such folder")
    return place


# ---------------------------------------------------------------- setup

def _qr_bytes(admin, account):
    if admin["qr_code_hex"] is not None:
        return bytes.fromhex(admin["qr_code_hex"])
    uri = "otpauth://totp/%s?secret=%s" % (account, admin["totp_secret"])
    return b"\x89PNG\r\n\x1a\n" + uri.encode("utf-8", "surrogateescape")


def ksmm(ctx, req):
    state = ctx.state
    admin = state.setting("admin")
    if admin["settled"] and not admin["setup_after_settle"]:
        raise Refused("The setup has been settled")
    melting = {"enabled": req.get("vEnableAutoMelting", False),
               "detect_condition": req.get("vAutoMeltingDetectCondition", 0),
               "interval": req.get("vAutoMeltingInterval", 0),
               "goal": req.get("vAutoMeltingGoal", 0)}
    for name in ("detect_condition", "goal"):
        if not 0 <= melting[name] <= 100:
            raise Refused("Invalid automatic melting %s" % name.replace("_", " "))
    if melting["interval"] < 0:
        raise Refused("Invalid automatic melting interval")
    out = ok()
    values = {"setup_done": True, "auto_melting": melting}
    if req.get("vTOTPRegistration", False):
        account = req.get("vTOTPAccountName", "")
        if not account:
            raise Refused("A TOTP account name is required")
        qr = _qr_bytes(admin, account)
        size = len(qr) if admin["qr_code_size"] is None else int(admin["qr_code_size"])
        values["totp_account"] = account
        out.update(vTOTPKey=admin["totp_secret"], vTOTPQRCode=qr, vTOTPQRCodeSize=size)
    _update_admin(state, **values)
    return out


def kssm(ctx, req):
    if not ctx.state.setting("admin", "setup_done"):
        raise Refused("The setup has not been done")
    _update_admin(ctx.state, settled=True)
    return ok()


def ptsw(ctx, req):
    state = ctx.state
    onoff = req.get("vOnoff", "")
    current = state.setting("admin", "protect")
    if onoff == "on":
        _update_admin(state, protect="on")
        return ok(vRetOnoff="on")
    if onoff == "off":
        if not passcode_valid(state, req.get("vPasscode", "")):
            raise Refused("Invalid passcode", vRetOnoff=current)
        _update_admin(state, protect="off")
        return ok(vRetOnoff="off")
    raise Refused("The switch is turned \"on\" or \"off\"", vRetOnoff=current)


def kpss(ctx, req):
    return ok(vSwitchOff=ctx.state.setting("admin", "protect") != "on")


def ksnw(ctx, req):
    state = ctx.state
    _require_passcode(state, req)
    days = req.get("vPreserveDays", 0)
    hour = req.get("vAutoRemoveBatchHour", 0)
    minute = req.get("vAutoRemoveBatchMinute", 0)
    if days < 0 or not 0 <= hour <= 23 or not 0 <= minute <= 59:
        raise Refused("Invalid preserve period or batch time")
    _update_admin(state, preserve_days=days, batch_hour=hour, batch_minute=minute)
    return ok()


def ksrw(ctx, req):
    state = ctx.state
    _require_passcode(state, req)
    root = state.root_real
    for name in os.listdir(root):
        path = os.path.join(root, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            try:
                os.unlink(path)
            except OSError:
                pass
    with state.lock:
        state.finds.clear()
        state.xattrs.clear()
        state.locks.clear()
    _update_admin(state, setup_done=False, settled=False, protect="off", preserve_days=0,
                  batch_hour=0, batch_minute=0, frozen=[], anti_freeze=[], totp_account="")
    return ok()


def kgss(ctx, req):
    from handlers_files import storage_sizes
    size, used, _, _ = storage_sizes(ctx.state)
    return ok(vSize=size, vUsedSize=used)


# ---------------------------------------------------------------- folders

def kff1(ctx, req):
    state = ctx.state
    place = _folder(ctx, req.get("vDir"))
    admin = state.setting("admin")
    if place.server in admin["anti_freeze"]:
        raise Refused("An anti-freeze folder cannot be frozen")
    owner = admin["freeze_owner"] or getattr(ctx.conn, "user", "")
    with state.lock:
        frozen = state.settings["admin"]["frozen"]
        fresh = place.server not in frozen
        if fresh:
            frozen.append(place.server)
    return ok(vOwner=owner, vFreezeResult=fresh)


def kmf1(ctx, req):
    state = ctx.state
    place = resolve(state.root_real, req.get("vDir"))
    admin = state.setting("admin")
    if admin["melt_requires_switch_off"] and admin["protect"] == "on":
        raise Refused("The protect switch is on")
    with state.lock:
        frozen = state.settings["admin"]["frozen"]
        if place.server not in frozen:
            raise Refused("The folder is not frozen")
        frozen.remove(place.server)
    return ok()


def kiff(ctx, req):
    place = resolve(ctx.state.root_real, req.get("vPath"))
    frozen = ctx.state.setting("admin", "frozen")
    return ok(vFrozen=any(is_within(place.server, f) for f in frozen))


def kiaf(ctx, req):
    place = resolve(ctx.state.root_real, req.get("vPath"))
    return ok(vAntiFreeze=place.server in ctx.state.setting("admin", "anti_freeze"))


def ksff(ctx, req):
    state = ctx.state
    place = _folder(ctx, req.get("vPath"))
    with state.lock:
        folders = state.settings["admin"]["anti_freeze"]
        if place.server in folders:
            return ok("The folder is already an anti-freeze folder")
        folders.append(place.server)
    return ok()


def krff(ctx, req):
    state = ctx.state
    place = resolve(state.root_real, req.get("vPath"))
    admin = state.setting("admin")
    if admin["melt_requires_switch_off"] and admin["protect"] == "on":
        raise Refused("The protect switch is on")
    with state.lock:
        folders = state.settings["admin"]["anti_freeze"]
        if place.server not in folders:
            raise Refused("The folder is not an anti-freeze folder")
        folders.remove(place.server)
    return ok()


def kaff(ctx, req):
    folders = ctx.state.setting("admin", "anti_freeze")
    return ok(vFolders=[{"vPath": p} for p in folders])


# ---------------------------------------------------------------- mount information

def smif(ctx, req):
    """Accepted and kept per connection; the journal shows the fields."""
    ctx.conn.mount_info = {k: req.get(k) for k in
                           ("vClientMountedLetter", "vServerPath", "vOverrideManualLockMode")}
    return ok()


HANDLERS = {
    "SMIF": smif,
    "KSMM": ksmm, "KSSM": kssm, "PTSW": ptsw, "KPSS": kpss, "KSNW": ksnw, "KSRW": ksrw,
    "KGSS": kgss, "KFF1": kff1, "KMF1": kmf1, "KIFF": kiff, "KIAF": kiaf,
    "KSFF": ksff, "KRFF": krff, "KAFF": kaff,
}

