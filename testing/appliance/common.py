"""What every request handler shares: the refusal exception and the context."""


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
