"""The control channel: JSON lines over TCP on 127.0.0.1. One request object
per line, one reply object per line. Every reply has "ok"; a failed command
has "ok": false and "error". README.md lists the commands."""

import json
import socket
import threading
import time

import handlers_admin
import handlers_features
import handlers_revisions
import paths
from common import Refused
from state import ConfigError

FAULT_META = ("cmd", "code", "kind", "count")


def _settings_update(req):
    if "settings" in req:
        return req["settings"]
    return {k: v for k, v in req.items() if k != "cmd"}


def run_command(ctl, req):
    state = ctl.state
    cmd = req.get("cmd")
    if cmd == "ping":
        return {"ok": True}
    if cmd == "get":
        return {"ok": True, "settings": state.get_settings()}
    if cmd == "set":
        state.set_settings(_settings_update(req))
        return {"ok": True, "settings": state.get_settings()}
    if cmd == "journal":
        entries = state.read_journal(clear=bool(req.get("clear")), code=req.get("code"),
                                     conn=req.get("conn"))
        return {"ok": True, "entries": entries}
    if cmd == "clear_journal":
        state.read_journal(clear=True)
        return {"ok": True}
    if cmd == "fault":
        params = {k: v for k, v in req.items() if k not in FAULT_META}
        fault = state.arm(req.get("code"), req.get("kind"), req.get("count", 1), params)
        return {"ok": True, "fault": fault.describe()}
    if cmd == "faults":
        with state.lock:
            return {"ok": True, "faults": [f.describe() for f in state.faults]}
    if cmd == "clear_faults":
        with state.lock:
            state.faults = []
        return {"ok": True}
    if cmd == "connections":
        with state.lock:
            return {"ok": True,
                    "connections": [c.describe() for c in state.connections.values()]}
    if cmd == "drop":
        ctl.appliance.server.drop_all()
        return {"ok": True}
    if cmd == "handles":
        with state.lock:
            return {"ok": True,
                    "handles": [f.describe() for f in state.handles.values()],
                    "closed_handle_requests": list(state.closed_handle_requests),
                    "finds": sorted(state.finds),
                    "sessions": sorted(state.sessions),
                    "locks": sorted(state.locks)}
    if cmd == "features":
        f = handlers_features.features(state)
        r = handlers_revisions.revisions(state)
        with state.lock:
            out = f.describe()
            out.update(r.describe())
        return {"ok": True, "features": out}
    if cmd == "clear_features":
        with state.lock:
            state.features = handlers_features.Features()
            state.revisions = handlers_revisions.Revisions()
        return {"ok": True}
    if cmd == "lock":
        # A lock held by another client: {"path": "/a", "owner": "Bob (bob)"};
        # without "owner" the path's lock is taken away.
        try:
            server = paths.normalise(req.get("path"))
        except Refused as e:
            raise ConfigError(e.text)
        with state.lock:
            if req.get("owner") is None:
                state.locks.pop(server, None)
            else:
                state.locks[server] = (str(req.get("session", "S-OTHER")), str(req["owner"]))
        return {"ok": True}
    if cmd == "push":
        conn = ctl.appliance.server.connection(req.get("conn"))
        if conn is None:
            raise ConfigError("no open connection")
        fields = req.get("fields") or {}
        try:
            length = conn.push(str(req.get("code")), fields)
        except OSError as e:
            raise ConfigError("push failed: %s" % e)
        state.record({"conn": conn.info.id, "code": req.get("code"), "time": time.time(),
                      "event": "push", "fields": fields, "length": length})
        return {"ok": True, "conn": conn.info.id, "length": length}
    if cmd == "passcode":
        return {"ok": True, "passcode": handlers_admin.current_passcode(state)}
    if cmd == "stop":
        ctl.appliance.request_stop()
        return {"ok": True}
    raise ConfigError("unknown command %r" % (cmd,))


class ControlServer:
    def __init__(self, appliance, port):
        self.appliance = appliance
        self.state = appliance.state
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.listener.settimeout(0.25)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)

    def start(self):
        self.thread.start()

    def accept_loop(self):
        while not self.state.stop_event.is_set():
            try:
                sock, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            sock.settimeout(None)
            threading.Thread(target=self.serve, args=(sock,), daemon=True).start()
        self.listener.close()

    def serve(self, sock):
        with sock, sock.makefile("rb") as rf:
            for line in rf:
                line = line.strip()
                if not line:
                    continue
                req = None
                try:
                    req = json.loads(line)
                    if not isinstance(req, dict):
                        raise ConfigError("a request is a JSON object")
                    reply = run_command(self, req)
                except (ConfigError, ValueError, TypeError, KeyError) as e:
                    reply = {"ok": False, "error": str(e)}
                try:
                    sock.sendall(json.dumps(reply).encode("utf-8") + b"\n")
                except OSError:
                    return
                if isinstance(req, dict) and req.get("cmd") == "stop":
                    return
