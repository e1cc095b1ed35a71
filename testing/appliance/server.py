"""The appliance's side of a client connection: one thread per connection,
frames in, decoded requests to the handlers, replies out (with the faults the
control channel armed)."""

import socket
import struct
import threading
import time
import traceback

import catalogue
import handlers_admin
import handlers_features
import handlers_files
import handlers_login
import handlers_revisions
import reply_fields
import terse
import wire
from common import Context, Refused, report

HANDLERS = {}
HANDLERS.update(handlers_login.HANDLERS)
HANDLERS.update(handlers_files.HANDLERS)
HANDLERS.update(handlers_admin.HANDLERS)
HANDLERS.update(handlers_features.HANDLERS)
HANDLERS.update(handlers_revisions.HANDLERS)

# Requests that a connection may send before it has logged in.
BEFORE_LOGIN = {"GSK1", "L100", "V100", "KEY0", "V110"}
SESSION_FIELDS = ("vSessionId", "vSessionID")
NO_DATA_IN_JOURNAL = {"R101", "W101"}
HEX_LIMIT = 256
SECRET_FIELDS = {"vPwd", "vPlainPwd", "vLoginToken", "vPasscode"}
HIDDEN = "<hidden>"


def journal_fields(code, fields, values, show_secrets=True):
    """The values of `fields` as the journal shows them: byte blocks by size
    (and small ones in hex, never file data), 64-bit pairs also joined, and
    passwords and passcodes hidden unless `show_secrets`."""
    names, special, pairs = _journal_plan(fields)
    out = {name: values[name] for name in names if name in values}
    for name, secret, how, members in special:
        if name not in out:
            continue
        value = out[name]
        if secret and value and not show_secrets:
            out[name] = HIDDEN
        elif how is _BLOCK:
            shown = {"size": len(value)}
            if len(value) <= HEX_LIMIT and code not in NO_DATA_IN_JOURNAL:
                shown["hex"] = bytes(value).hex()
            out[name] = shown
        elif how is _LIST:
            out[name] = [journal_fields(code, members, item, show_secrets) for item in value]
    for low, high, base in pairs:
        if isinstance(out.get(low), int) and isinstance(out.get(high), int):
            out.setdefault(base, wire.join64(out[low], out[high]))
    return out


_PLAIN, _BLOCK, _LIST = "plain", "block", "list"
_plans = {}


def _journal_plan(fields):
    """For `journal_fields`, worked out once per table: the names in order,
    those shown otherwise than as they are (secrets, blocks, lists), and the
    64-bit pairs (low name, high name, joined name)."""
    known = _plans.get(id(fields))
    if known is not None and known[0] is fields:
        return known[1]
    names = []
    kinds = {}
    pairs = []
    for name, kind in fields:
        names.append(name)
        kinds[name] = kind   # a name twice in a table: its last kind counts
        if name.endswith("Low"):
            pairs.append((name, name[:-3] + "High", name[:-3]))
        elif name == "vLow_size":
            pairs.append((name, "vHigh_size", "vSize"))
    special = []
    for name, kind in kinds.items():
        secret = name in SECRET_FIELDS
        if kind == "bytes":
            special.append((name, secret, _BLOCK, None))
        elif isinstance(kind, tuple):
            special.append((name, secret, _LIST, kind[1]))
        elif secret:
            special.append((name, secret, _PLAIN, None))
    plan = (tuple(names), special, pairs)
    _plans[id(fields)] = (fields, plan)
    return plan


def _encrypted(flag, conn, state):
    if flag == "file":
        if conn.file_encryption is None:
            return bool(state.setting("login", "encrypt_file_image_transfer"))
        return conn.file_encryption
    return bool(flag)


class Connection(threading.Thread):
    def __init__(self, server, sock, peer):
        super().__init__(daemon=True)
        self.server = server
        self.state = server.state
        self.sock = sock
        self.info = self.state.new_connection("%s:%d" % peer)
        # Replies and pushed frames never interleave on the socket.
        self.send_lock = threading.Lock()
        # Set by the fault parameter reset_after: the connection ends with a
        # reset (RST) instead of a close.
        self.reset = False

    def run(self):
        state = self.state
        info = self.info
        try:
            while not state.stop_event.is_set():
                try:
                    got = wire.read_frame(self.sock, state.setting("max_frame"))
                except wire.FrameError as e:
                    info.close_reason = str(e)
                    state.record({"conn": info.id, "code": None, "time": time.time(),
                                  "event": "bad_frame", "error": str(e)})
                    break
                except OSError as e:
                    info.close_reason = str(e)
                    break
                if got is None:
                    info.close_reason = "closed by the client"
                    break
                code, payload, length = got
                try:
                    keep = self.handle(code, payload, length)
                except Exception:
                    report("appliance: connection %d: %s failed:\n%s"
                           % (info.id, code, traceback.format_exc()))
                    info.close_reason = "internal error"
                    keep = False
                if not keep:
                    break
        finally:
            self.server.forget(self.sock)
            try:
                if self.reset:
                    # No linger: close() sends RST, and no FIN goes first.
                    self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                         struct.pack("ii", 1, 0))
                else:
                    self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
            info.closed = time.time()

    # ------------------------------------------------------------ one request
    def handle(self, code, payload, length):
        state = self.state
        info = self.info
        with state.lock:
            info.requests += 1
        msg = catalogue.lookup(code)
        fault = state.take_fault(code)
        entry = {"conn": info.id, "code": code, "time": time.time(), "length": length,
                 "encrypted": False, "fields": {}}
        req = {}
        data = payload
        if msg is None:
            entry["unknown"] = True
        else:
            entry["name"] = msg.name
            enc_req = _encrypted(msg.enc_req, info, state)
            entry["encrypted"] = enc_req
            if enc_req:
                data = None if info.key is None else wire.aes_decrypt_view(info.key, payload)
                if len(payload) % 16:
                    entry["misaligned"] = True
            if data is None:
                entry["error"] = "no security key to decipher the request"
            else:
                raw_bools = {}
                # Byte blocks stay views into the payload: W101's data goes
                # to the file uncopied; a handler that keeps a block copies it.
                req, reader = wire.decode_fields(msg.req, data, raw_bools, views=True)
                entry["fields"] = journal_fields(code, msg.req, req,
                                                 state.setting("journal_secrets"))
                odd = {k: v for k, v in raw_bools.items() if v not in ("1", "2")}
                if odd:
                    entry["bool_text"] = odd
                if reader.short:
                    entry["short"] = True
                rest = len(data) - reader.pos
                if enc_req and rest < 16:
                    rest = len(bytes(data[reader.pos:]).rstrip(b"\0"))
                if rest:
                    entry["extra_bytes"] = rest

        if fault is not None:
            entry["fault"] = fault.describe()
        if fault is not None and fault.kind == "close_before" and not fault.params.get("run"):
            state.record(entry)
            info.close_reason = "fault close_before"
            return False

        resp = self.answer(msg, code, req, data, fault)
        res_fields = msg.res if msg is not None else catalogue.UNKNOWN_RESPONSE
        if fault is not None and fault.kind == "fields":
            resp = reply_fields.merge(res_fields, resp, fault.params["fields"])
        short = state.setting("terse") or (fault is not None and fault.kind == "terse")
        sent = terse.fields_to_send(res_fields, resp) if short else res_fields
        # The reply as a list of buffers: file data is neither joined with
        # the fields around it nor with the frame's header.
        try:
            body = wire.encode_parts(sent, resp)
        except (ValueError, TypeError, struct.error):
            report("appliance: %s reply not encodable:\n%s" % (code, traceback.format_exc()))
            resp = {"vResult": False, "vResultText": "Internal error"}
            sent = terse.fields_to_send(res_fields, resp) if short else res_fields
            body = wire.encode_parts(sent, resp)
        enc_res = msg is not None and _encrypted(msg.enc_res, info, state) and info.key is not None
        if enc_res:
            body = [wire.aes_encrypt_parts(info.key, body)]
        reply_code = code
        if fault is not None and fault.kind == "other_code":
            reply_code = str(fault.params["as"])
        reply = wire.frame_parts(reply_code, body)
        entry["result"] = resp.get("vResult")
        entry["reply_encrypted"] = bool(enc_res)
        entry["reply"] = journal_fields(code, sent, resp)
        if len(sent) < len(res_fields):
            entry["left_off"] = [name for name, _ in res_fields[len(sent):]]
        state.record(entry)
        handlers_features.note(state, entry, getattr(info, "user", ""))
        return self.send(reply, fault)

    def answer(self, msg, code, req, data, fault):
        state = self.state
        if fault is not None and fault.kind == "refuse":
            return {"vResult": False, "vResultText": fault.params.get("text", "Refused")}
        if msg is None:
            return {"vResult": False, "vResultText": "Unknown command code"}
        if data is None:
            return {"vResult": False, "vResultText": "No security key"}
        if (code not in BEFORE_LOGIN and state.setting("require_login")
                and not self.info.logged_in):
            return {"vResult": False, "vResultText": "Not logged in"}
        if state.setting("require_session") and code != "L902":
            for name in SESSION_FIELDS:
                if name in req and req[name] not in state.sessions:
                    return {"vResult": False, "vResultText": "Unknown session"}
        handler = HANDLERS.get(code)
        if handler is None:
            return {"vResult": False, "vResultText": "Not supported by this appliance"}
        try:
            return handler(Context(state, self.info, code, fault), req)
        except Refused as r:
            out = dict(r.fields)
            out.update(vResult=False, vResultText=r.text)
            return out
        except Exception:
            report("appliance: %s failed:\n%s" % (code, traceback.format_exc()))
            return {"vResult": False, "vResultText": "Internal error"}

    # ------------------------------------------------------------ sending with faults
    def send(self, data, fault):
        with self.send_lock:
            return self._send(data, fault)

    def push(self, code, fields):
        """Sends one frame of `code` that the client did not ask for: the
        message's answer fields, plain. The length of the frame sent."""
        msg = catalogue.lookup(code)
        if msg is None:
            raise ValueError("unknown code %r" % (code,))
        data = wire.frame(code, wire.encode_fields(msg.res, fields))
        with self.send_lock:
            self.sock.sendall(data)
        return len(data)

    def _send(self, parts, fault):
        """Sends the reply frame (a list of buffers) as the fault says."""
        if fault is None:
            try:
                wire.send_parts(self.sock, parts)
                return True
            except OSError as e:
                self.info.close_reason = str(e)
                return False
        data = b"".join(parts)
        state = self.state
        kind = fault.kind
        p = fault.params
        try:
            if kind == "close_before":
                self.info.close_reason = "fault close_before"
                return False
            if kind == "bad_length":
                data = struct.pack(">I", p["value"] & 0xFFFFFFFF) + data[4:]
            if kind == "trailing":
                extra = bytes.fromhex(p["hex"]) if "hex" in p else b"\xee" * int(p.get("bytes", 10))
                data += extra
            if kind == "delay":
                if state.stop_event.wait(float(p.get("seconds", 5))):
                    return False
            if kind == "close_mid":
                n = int(p.get("bytes", max(1, len(data) // 2)))
                self.sock.sendall(data[:max(0, min(n, len(data) - 1))])
                self.info.close_reason = "fault close_mid"
                return False
            if kind == "split":
                pieces = p.get("pieces", [2, 3])
                if isinstance(pieces, int):
                    size = max(1, -(-len(data) // pieces))
                    pieces = [size] * (pieces - 1)
                pause = float(p.get("pause", 0.2))
                pos = 0
                for size in pieces:
                    if pos >= len(data):
                        break
                    self.sock.sendall(data[pos:pos + int(size)])
                    pos += int(size)
                    if state.stop_event.wait(pause):
                        return False
                data = data[pos:]
            if data:
                self.sock.sendall(data)
            if p.get("reset_after"):
                self.reset = True
                self.info.close_reason = "fault %s, reset" % kind
                return False
            if p.get("close_after"):
                self.info.close_reason = "fault %s" % kind
                return False
            return True
        except OSError as e:
            self.info.close_reason = str(e)
            return False


class Server:
    """Listens on 127.0.0.1 and starts one `Connection` per client."""

    def __init__(self, state, port):
        self.state = state
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(64)
        self.listener.settimeout(0.25)
        self.port = self.listener.getsockname()[1]
        self.live = set()
        self.by_id = {}   # connection id -> Connection, while it is open
        self.live_lock = threading.Lock()
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)

    def start(self):
        self.thread.start()

    def accept_loop(self):
        while not self.state.stop_event.is_set():
            try:
                sock, peer = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            sock.settimeout(None)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = Connection(self, sock, peer)
            with self.live_lock:
                self.live.add(sock)
                self.by_id[conn.info.id] = conn
            conn.start()
        self.listener.close()

    def forget(self, sock):
        with self.live_lock:
            self.live.discard(sock)
            for cid in [i for i, c in self.by_id.items() if c.sock is sock]:
                del self.by_id[cid]

    def connection(self, cid=None):
        """The open connection of that id; without one, the newest open one."""
        with self.live_lock:
            if cid is None:
                return self.by_id[max(self.by_id)] if self.by_id else None
            return self.by_id.get(cid)

    def drop_all(self):
        """Closes every client connection (the clients see the peer close)."""
        with self.live_lock:
            socks = list(self.live)
        for sock in socks:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
