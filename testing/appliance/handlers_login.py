"""Key exchange, login, client identity, sessions, locks and lock policies."""

import secrets
import string
import time

import handlers_features
import wire
from common import Refused, ok

KEY_ALPHABET = string.ascii_letters + string.digits


def gsk1(ctx, req):
    key_obj = wire.load_public_key(req.get("vPublicKey", ""))
    if key_obj is None:
        raise Refused("The public key is not a PEM RSA public key")
    cfg = ctx.state.setting("gsk1")
    size = key_obj.key_size // 8
    if ctx.fault is not None and ctx.fault.kind == "bad_key":
        mode = ctx.fault.params.get("mode", "garbage")
        if mode == "short":
            # Deciphers, but to fewer than 16 bytes.
            cipher = key_obj.encrypt(b"shortkey", wire.padding.PKCS1v15())
        else:
            # A number not below the modulus: no private-key operation accepts it.
            cipher = b"\xff" * size
        return ok(vEncryptedSecurityKey=_hex(cipher, cfg["hex_case"]))
    if cfg["key"]:
        key = str(cfg["key"]).encode("latin-1")
        if len(key) != 16:
            raise Refused("The configured key does not have 16 bytes")
    else:
        # Printable characters: the client keeps the key as a 16-character text.
        key = "".join(secrets.choice(KEY_ALPHABET) for _ in range(16)).encode("ascii")
    block = key + secrets.token_bytes(int(cfg.get("extra_bytes") or 0))
    cipher = key_obj.encrypt(block, wire.padding.PKCS1v15())
    ctx.conn.key = key
    return ok(vEncryptedSecurityKey=_hex(cipher, cfg["hex_case"]))


def _hex(data, case):
    text = data.hex()
    return text if case == "lower" else text.upper()


def l100(ctx, req):
    cfg = ctx.state.setting("login")
    users = ctx.state.setting("users")
    uid = req.get("vId", "")
    if not cfg["accept"]:
        raise Refused(cfg["refuse_text"])
    if users:
        want = users.get(uid)
        if want is None or want not in (req.get("vPlainPwd", ""), req.get("vPwd", "")):
            raise Refused(cfg["refuse_text"])
    conn = ctx.conn
    with ctx.state.lock:
        conn.logins.append(uid)
        conn.logged_in = True
        conn.user = uid
        conn.file_encryption = bool(cfg["encrypt_file_image_transfer"])
    return ok(
        cfg["text"],
        vUUID=cfg["uuid"],
        vReserved1=False,
        vReserved2="",
        vReserved3="",
        vEncryptFileImageTransfer=bool(cfg["encrypt_file_image_transfer"]),
        vOrganizationFolderCreationProhibition=bool(cfg["organization_folder_creation_prohibition"]),
        vOrganizationFolderCreationProhibitionDepth=int(
            cfg["organization_folder_creation_prohibition_depth"]),
        vIsAdministrator=bool(cfg["is_administrator"]),
        vRunningMode=int(cfg["running_mode"]),
    )


def rcid(ctx, req):
    with ctx.state.lock:
        ctx.conn.identity = (req.get("vMacAddress", ""), req.get("vMachineName", ""))
    return ok()


def not_offered(ctx, req):
    raise Refused("This login flavour is not offered")


# ---------------------------------------------------------------- sessions

def l901(ctx, req):
    state = ctx.state
    sid = state.new_session_id()
    with state.lock:
        state.sessions[sid] = {
            "mac": req.get("vMacAddress", ""),
            "machine": req.get("vMachineName", ""),
            "user": getattr(ctx.conn, "user", ""),
            "conn": ctx.conn.id,
            "since": time.time(),
        }
    return ok(vSessionId=sid)


def l902(ctx, req):
    state = ctx.state
    sid = req.get("vSessionId", "")
    with state.lock:
        if sid not in state.sessions:
            raise Refused("Unknown session")
        del state.sessions[sid]
        for path in [p for p, (s, _) in state.locks.items() if s == sid]:
            del state.locks[path]
    return ok()


def _owner(ctx):
    user = getattr(ctx.conn, "user", "") or "unknown"
    return "%s (%s)" % (user, user)


def l801(ctx, req):
    state = ctx.state
    path = req.get("vDir", "")
    sid = req.get("vSessionID", "")
    if not path.startswith("/"):
        raise Refused("Invalid path")
    with state.lock:
        held = state.locks.get(path)
        if held is not None and held[0] != sid:
            return ok(vOwner=held[1], vLockResult=0,
                      vAccessFile=handlers_features.is_access_file(state, path))
        owner = _owner(ctx)
        state.locks[path] = (sid, owner)
    return ok(vOwner=owner, vLockResult=1,
              vAccessFile=handlers_features.is_access_file(state, path))


def l802(ctx, req):
    state = ctx.state
    path = req.get("vDir", "")
    sid = req.get("vSessionID", "")
    with state.lock:
        held = state.locks.get(path)
        if held is None:
            return ok(vOwner="", vUnlockResult=0, vAccessFile=False)
        if held[0] != sid:
            return ok(vOwner=held[1], vUnlockResult=0, vAccessFile=False)
        del state.locks[path]
        return ok(vOwner=held[1], vUnlockResult=1, vAccessFile=False)


def l803(ctx, req):
    state = ctx.state
    sid = req.get("vSessionId", "")
    with state.lock:
        for path in [p for p, (s, _) in state.locks.items() if s == sid]:
            del state.locks[path]
    return ok()


def _lock_entry(state, path):
    held = state.locks[path]
    user = held[1].split(" (")[0]
    return ok(vFilePath=path, vUserId=user, vUserName=user, vSince="")


def lp03(ctx, req):
    state = ctx.state
    base = req.get("vPath", "").rstrip("/") + "/"
    with state.lock:
        names = sorted(p for p in state.locks if p.startswith(base) or base == "/")
        ctx.conn.lock_cursor = names
        if not names:
            raise Refused("No locked file")
        return _lock_entry(state, ctx.conn.lock_cursor.pop(0))


def lp04(ctx, req):
    state = ctx.state
    with state.lock:
        cursor = getattr(ctx.conn, "lock_cursor", [])
        while cursor:
            path = cursor.pop(0)
            if path in state.locks:
                return _lock_entry(state, path)
    raise Refused("No more locked files")


# ---------------------------------------------------------------- lock policies

def lp01(ctx, req):
    state = ctx.state
    policies = state.setting("lock_policies")
    count = state.setting("lock_policy_count")
    return ok(vCount=len(policies) if count is None else int(count))


def lp02(ctx, req):
    policies = ctx.state.setting("lock_policies")
    index = req.get("vIndex", 0)
    if index < 0 or index >= len(policies):
        raise Refused("No lock policy at index %d" % index)
    p = policies[index]
    return ok(vExt=p.get("ext", ""), vModule=p.get("module"),
              vAlwaysWarning=bool(p.get("always_warning", False)))


HANDLERS = {
    "GSK1": gsk1, "L100": l100, "RCID": rcid,
    "V100": not_offered, "KEY0": not_offered, "V110": not_offered,
    "L901": l901, "L902": l902, "L801": l801, "L802": l802, "L803": l803,
    "LP01": lp01, "LP02": lp02, "LP03": lp03, "LP04": lp04,
}
