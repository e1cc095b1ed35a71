"""What every request handler shares: the refusal exception and the context,
and the one way the connection threads write to standard error."""

import sys
import threading

_report_lock = threading.Lock()
_report_closed = False


def report(text):
    """Writes `text` to standard error, unless the appliance is exiting: a
    daemon thread still inside a write when the interpreter shuts down makes
    it abort instead of ending."""
    with _report_lock:
        if _report_closed:
            return
        try:
            sys.stderr.write(text)
            sys.stderr.flush()
        except (OSError, ValueError):
            pass


def close_reports():
    """No thread writes to standard error after this returns."""
    global _report_closed
    with _report_lock:
        _report_closed = True


class Refused(Exception):
    """Ends a handler with vResult false, the text, and optional further fields."""

    def __init__(self, text, **fields):
        super().__init__(text)
        self.text = text
        self.fields = fields


def ok(text="", **fields):
    fields["vResult"] = True
    fields["vResultText"] = text
    return fields


class Context:
    """One request: the shared state, the connection, the fault armed for it."""

    def __init__(self, state, conn, code, fault):
        self.state = state
        self.conn = conn
        self.code = code
        self.fault = fault
