#!/usr/bin/python3
"""Simulated storage appliance for the client's tests.

    appliance.py --root DIR [--port 0] [--control-port 0] [--lifetime SECONDS] [--watch-stdin]
                 [--terse]

Serves the appliance protocol on 127.0.0.1:PORT from the real folder DIR and a
JSON-lines control channel on 127.0.0.1:CONTROL-PORT. Once both listen it
prints one line "READY <port> <control-port>". It stops on the control
command "stop", on SIGTERM or SIGINT, by itself after the lifetime, and with
--watch-stdin when its standard input ends. With --terse, or SIM_TERSE=1 in
its environment, every reply ends as early as a lenient reader allows (the
setting "terse").
"""

import argparse
import os
import signal
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from common import close_reports  # noqa: E402
from control import ControlServer  # noqa: E402
from server import Server  # noqa: E402
from state import State  # noqa: E402


class Appliance:
    def __init__(self, root, port=0, control_port=0):
        os.makedirs(root, exist_ok=True)
        self.state = State(root)
        self.server = Server(self.state, port)
        self.control = ControlServer(self, control_port)

    @property
    def port(self):
        return self.server.port

    @property
    def control_port(self):
        return self.control.port

    def start(self):
        self.server.start()
        self.control.start()

    def request_stop(self):
        self.state.stop_event.set()

    def on_signal(self, *_):
        # Runs between two byte codes of the main thread: takes no lock.
        self.signalled = True

    def wait(self, lifetime):
        deadline = time.monotonic() + lifetime
        while not self.signalled and not self.state.stop_event.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(left, 0.1))
        self.state.stop_event.set()
        self.server.drop_all()


def _watch_stdin(app):
    # Reads the descriptor itself, not sys.stdin: a daemon thread blocked
    # inside the buffered reader holds its lock, and the interpreter, which
    # closes sys.stdin as it exits, would then abort instead of ending.
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    app.signalled = True


def main(argv=None):
    ap = argparse.ArgumentParser(description="simulated storage appliance (loopback only)")
    ap.add_argument("--root", required=True, help="the folder behind the storage")
    ap.add_argument("--port", type=int, default=0, help="protocol port, 0 for any free one")
    ap.add_argument("--control-port", type=int, default=0, help="control port, 0 for any")
    ap.add_argument("--lifetime", type=float, default=3600.0,
                    help="stop by itself after this many seconds")
    ap.add_argument("--watch-stdin", action="store_true",
                    help="stop when standard input reaches its end (the starter went away)")
    ap.add_argument("--terse", action="store_true",
                    help="every reply ends as early as a lenient reader allows "
                         "(also with SIM_TERSE=1 in the environment)")
    args = ap.parse_args(argv)

    app = Appliance(args.root, args.port, args.control_port)
    if args.terse or os.environ.get("SIM_TERSE", "") not in ("", "0"):
        app.state.set_settings({"terse": True})
    app.signalled = False
    signal.signal(signal.SIGTERM, app.on_signal)
    signal.signal(signal.SIGINT, app.on_signal)
    app.start()
    if args.watch_stdin:
        threading.Thread(target=_watch_stdin, args=(app,), daemon=True).start()
    sys.stdout.write("READY %d %d\n" % (app.port, app.control_port))
    sys.stdout.flush()
    app.wait(args.lifetime)
    close_reports()
    return 0


if __name__ == "__main__":
    sys.exit(main())
