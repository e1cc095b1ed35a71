#!/usr/bin/python3
"""Driving the simulated appliance from tests and scripts.

From Python:

    from simctl import Simulator
    with Simulator(root) as sim:            # starts appliance.py, waits for READY
        sim.set(login={"encrypt_file_image_transfer": True})
        sim.fault("R101", "delay", seconds=5)
        ... run the client against 127.0.0.1:sim.port ...
        entries = sim.journal(code="W101")

From a shell (the control port is the second number of the READY line):

    simctl.py --control-port P journal [--clear] [--code W101] [--conn 2]
    simctl.py --control-port P set login.encrypt_file_image_transfer=true storage.size=5000000000
    simctl.py --control-port P fault R101 delay seconds=5 [count=2]
    simctl.py --control-port P get | faults | clear-faults | connections | handles | passcode | ping | stop
    simctl.py --control-port P raw '{"cmd": "journal", "code": "L100"}'
    simctl.py start --root DIR        # runs the appliance in the foreground, READY line first

Every command prints the reply object as one JSON line and exits 0 when the
reply has "ok": true, 1 otherwise.
"""

import json
import os
import select
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
APPLIANCE = os.path.join(HERE, "appliance.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class SimError(Exception):
    """A control command that the appliance refused, or a start that failed."""


class Control:
    """One control-channel connection; thread-safe."""

    def __init__(self, port, host="127.0.0.1", timeout=30.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.rf = self.sock.makefile("rb")
        self.lock = threading.Lock()

    def close(self):
        try:
            self.rf.close()
            self.sock.close()
        except OSError:
            pass

    def call(self, cmd, **fields):
        """Sends one command; returns the reply, or raises SimError when the
        reply says "ok": false."""
        reply = self.raw(dict(fields, cmd=cmd))
        if not reply.get("ok"):
            raise SimError(reply.get("error", "command failed"))
        return reply

    def raw(self, request):
        line = json.dumps(request).encode("utf-8") + b"\n"
        with self.lock:
            self.sock.sendall(line)
            answer = self.rf.readline()
        if not answer:
            raise SimError("the control channel closed")
        return json.loads(answer)

    # ------------------------------------------------------------ helpers
    def ping(self):
        return self.call("ping")

    def get(self):
        return self.call("get")["settings"]

    def set(self, **settings):
        return self.call("set", settings=settings)["settings"]

    def journal(self, code=None, conn=None, clear=False):
        fields = {"clear": clear}
        if code is not None:
            fields["code"] = code
        if conn is not None:
            fields["conn"] = conn
        return self.call("journal", **fields)["entries"]

    def clear_journal(self):
        self.call("clear_journal")

    def codes(self, conn=None):
        """The codes of the journal's requests in order (frame events left out)."""
        return [e["code"] for e in self.journal(conn=conn) if e.get("code") and not e.get("event")]

    def fault(self, code, kind, count=1, **params):
        """Arms a fault for the next `count` requests of `code` ("*" or None: any)."""
        return self.call("fault", code=code, kind=kind, count=count, **params)["fault"]

    def faults(self):
        return self.call("faults")["faults"]

    def clear_faults(self):
        self.call("clear_faults")

    def connections(self):
        return self.call("connections")["connections"]

    def handles(self):
        return self.call("handles")

    def drop(self):
        """Closes every client connection."""
        self.call("drop")

    def passcode(self):
        return self.call("passcode")["passcode"]

    def features(self):
        """Co-author marks, access files, instant access, tags, links, general
        requests, revisions and temporary copies."""
        return self.call("features")["features"]

    def clear_features(self):
        self.call("clear_features")

    def lock_by(self, path, owner):
        """Another client's lock on `path` (owner None: no lock)."""
        self.call("lock", path=path, owner=owner)

    def push(self, code, fields, conn=None):
        """Sends the client an unasked frame of `code` with these answer fields."""
        return self.call("push", code=code, fields=fields, conn=conn)

    def wait_for(self, predicate, timeout=10.0, interval=0.05):
        """Polls the journal until predicate(entries) is true; returns the entries."""
        deadline = time.monotonic() + timeout
        while True:
            entries = self.journal()
            if predicate(entries):
                return entries
            if time.monotonic() > deadline:
                raise SimError("the journal did not reach the expected state")
            time.sleep(interval)


class Simulator(Control):
    """Starts appliance.py as a subprocess and controls it.

    Simulator(root, port=0, control_port=0, lifetime=600, stderr=None, watch_stdin=False,
              terse=False)
    `root` is created when missing. With `watch_stdin` the appliance also stops
    when its standard input (a pipe held by this object) closes; with `terse`
    it answers tersely from the start. Use as a context manager or call
    start() and stop()."""

    def __init__(self, root, port=0, control_port=0, lifetime=600.0, stderr=None,
                 start_timeout=15.0, watch_stdin=False, terse=False):
        self.root = root
        self.args = [PYTHON, APPLIANCE, "--root", root, "--port", str(port),
                     "--control-port", str(control_port), "--lifetime", str(lifetime)]
        self.watch_stdin = watch_stdin
        if watch_stdin:
            self.args.append("--watch-stdin")
        if terse:
            self.args.append("--terse")
        self.stderr = stderr
        self.start_timeout = start_timeout
        self.proc = None
        self.port = None
        self.control_port = None
        self.sock = None

    def start(self):
        self.proc = subprocess.Popen(
            self.args, stdout=subprocess.PIPE, stderr=self.stderr,
            stdin=subprocess.PIPE if self.watch_stdin else subprocess.DEVNULL)
        line = b""
        deadline = time.monotonic() + self.start_timeout
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.proc.stdout], [], [], max(left, 0))
            if not ready:
                self.kill()
                raise SimError("the appliance did not report READY")
            chunk = os.read(self.proc.stdout.fileno(), 1)
            if not chunk:
                self.kill()
                raise SimError("the appliance ended before READY")
            line += chunk
        words = line.decode("ascii", "replace").split()
        if len(words) != 3 or words[0] != "READY":
            self.kill()
            raise SimError("unexpected first line %r" % line)
        self.port = int(words[1])
        self.control_port = int(words[2])
        Control.__init__(self, self.control_port)
        return self

    def stop(self, timeout=10.0):
        """Asks the appliance to stop; kills it when it does not end in time.
        Returns its exit status."""
        if self.proc is None:
            return None
        if self.proc.poll() is None and self.sock is not None:
            try:
                self.call("stop")
            except (SimError, OSError, ValueError):
                pass
        if self.sock is not None:
            self.close()
            self.sock = None
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            rc = self.proc.returncode
        self._release()
        return rc

    def kill(self):
        """Ends the appliance at once (only this simulator's own process)."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._release()

    def _release(self):
        for pipe in (self.proc.stdout, self.proc.stdin) if self.proc is not None else ():
            if pipe is not None and not pipe.closed:
                pipe.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


# ---------------------------------------------------------------- command line

def _parse_value(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def _nested(assignments):
    out = {}
    for item in assignments:
        if "=" not in item:
            raise SimError("expected KEY=VALUE, got %r" % item)
        key, value = item.split("=", 1)
        node = out
        parts = key.split(".")
        for part in parts[:-1]:
            node = node.setdefault(part, {})
        node[parts[-1]] = _parse_value(value)
    return out


def cli(argv):
    args = list(argv)
    port = None
    if args and args[0] == "start":
        return subprocess.call([PYTHON, APPLIANCE] + args[1:])
    while args and args[0].startswith("--"):
        opt = args.pop(0)
        if opt == "--control-port" and args:
            port = int(args.pop(0))
        else:
            raise SimError("unknown option %s" % opt)
    if port is None:
        port = int(os.environ.get("SIM_CONTROL_PORT", "0")) or None
    if port is None or not args:
        sys.stderr.write(__doc__)
        return 2
    cmd = args.pop(0)
    ctl = Control(port)
    try:
        if cmd == "raw":
            request = json.loads(args[0])
        elif cmd == "set":
            request = {"cmd": "set", "settings": _nested(args)}
        elif cmd == "fault":
            code, kind = args[0], args[1]
            request = {"cmd": "fault", "code": code, "kind": kind}
            request.update(_nested(args[2:]))
        elif cmd == "journal":
            request = {"cmd": "journal"}
            while args:
                opt = args.pop(0)
                if opt == "--clear":
                    request["clear"] = True
                elif opt == "--code":
                    request["code"] = args.pop(0)
                elif opt == "--conn":
                    request["conn"] = int(args.pop(0))
                else:
                    raise SimError("unknown journal option %s" % opt)
        else:
            request = {"cmd": cmd.replace("-", "_")}
            request.update(_nested(args))
        reply = ctl.raw(request)
    finally:
        ctl.close()
    sys.stdout.write(json.dumps(reply) + "\n")
    return 0 if reply.get("ok") else 1


if __name__ == "__main__":
    try:
        sys.exit(cli(sys.argv[1:]))
    except SimError as e:
        sys.stderr.write("simctl: %s\n" % e)
        sys.exit(1)
