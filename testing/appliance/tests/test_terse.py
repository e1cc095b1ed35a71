"""Terse replies: the setting, the fault and the start option that make the
appliance end its answers as early as a lenient reader allows, seen as the
bytes on the wire."""

import os
import shutil
import tempfile
import unittest

import support
import catalogue
import wire
from simctl import Simulator

OK = wire.enc_bool(True)
NO = wire.enc_bool(False)
EMPTY = wire.enc_text("")


class TerseRepliesTest(support.SimTestCase):
    def raw(self, c, code, **fields):
        """The reply payload as it came, deciphered when the message is
        (the zero padding kept)."""
        c.send_frame(code, c.encode_request(code, fields))
        rcode, payload = c.recv_frame()
        self.assertEqual(rcode, code)
        msg = catalogue.lookup(code)
        if c._enc(msg.enc_res):
            self.assertEqual(len(payload) % 16, 0, "enciphered payload of %d bytes" % len(payload))
            return bytes(wire.aes_decrypt(c.key, payload))
        return bytes(payload)

    def open(self, c, path):
        r = c.call("O101", vPath=path, vReadOnly=True, vExistOnly=True)
        self.assertTrue(r["vResult"], r["vResultText"])
        return r["vHandle"]

    def both(self, do):
        """do() once in each mode: (full bytes, terse bytes)."""
        self.sim.set(terse=False)
        full = do()
        self.sim.set(terse=True)
        short = do()
        self.sim.set(terse=False)
        return full, short

    def test_a_refusal_is_its_result_and_text_only(self):
        c = self.client()
        missing = "No such file or directory"
        full, short = self.both(lambda: self.raw(c, "C102", vPath="/no/such/f", vExistOnly=True))
        self.assertEqual(full, NO + wire.enc_text(missing) + wire.enc_int16(2))
        self.assertEqual(short, NO + wire.enc_text(missing))
        entry = self.sim.journal(code="C102")[-1]
        self.assertEqual(entry["left_off"], ["vAdditionalInfo"])
        self.assertEqual(entry["reply"], {"vResult": False, "vResultText": missing})
        # Fields the refusal leaves empty go as well, whatever the table holds.
        for code, fields in (("O101", {"vPath": "/none", "vExistOnly": True}),
                             ("G101", {"vPath": "/none"}), ("F101", {"vDir": "/none"}),
                             ("R101", {"vHandle": 99, "vBytesToRead": 10})):
            with self.subTest(code=code):
                self.sim.set(terse=True)
                payload = self.raw(c, code, **fields)
                text = c.decode_response(code, payload)["vResultText"]
                self.assertTrue(text)
                self.assertEqual(payload, NO + wire.enc_text(text))

    def test_an_answer_that_found_nothing_ends_at_that_field(self):
        os.makedirs(self.local("/empty"))
        self.write_local("/one/a", b"")
        c = self.client()
        base = self.sim.get()["find_handle_base"]

        full, short = self.both(lambda: self.raw(c, "F101", vDir="/empty", vFind="*"))
        self.assertEqual(full, OK + EMPTY + wire.enc_int32(base) + NO + EMPTY)
        self.assertEqual(short, OK + EMPTY + wire.enc_int32(base + 1) + NO)

        h = c.call("F101", vDir="/one", vFind="*")["vHandle"]
        self.sim.set(terse=True)
        self.assertEqual(self.raw(c, "F102", vHandle=h), OK + EMPTY + NO)
        # A file without history, and without views.
        self.assertEqual(self.raw(c, "FH01", vPath="/one/a"), OK + EMPTY + NO)
        self.assertEqual(self.raw(c, "FVH1"), OK + EMPTY + NO)
        self.assertEqual(self.sim.journal(code="FVH1")[-1]["left_off"],
                         ["vUserId", "vUserName", "vDate", "vHits"])

    def test_a_read_at_the_end_ends_before_the_data(self):
        self.write_local("/r.bin", b"0123456789")
        for encrypted in (False, True):
            with self.subTest(encrypted=encrypted):
                self.sim.set(login={"encrypt_file_image_transfer": encrypted})
                c = self.client()
                h = self.open(c, "/r.bin")
                pad = (lambda b: b + b"\0" * (-len(b) % 16)) if encrypted else (lambda b: b)

                full, short = self.both(lambda: self.raw(c, "R101", vHandle=h, vPosLow=10,
                                                         vBytesToRead=4))
                self.assertEqual(full, pad(OK + EMPTY + wire.enc_bytes(b"") + wire.enc_int32(0)))
                # Nothing after the result: the empty text goes with the rest.
                self.assertEqual(short, pad(OK))
                self.assertEqual(self.sim.journal(code="R101")[-1]["left_off"],
                                 ["vResultText", "vBuffer", "vBytesRead"])

                # A read with data carries every field in either mode.
                data = OK + EMPTY + wire.enc_bytes(b"6789") + wire.enc_int32(4)
                full, short = self.both(lambda: self.raw(c, "R101", vHandle=h, vPosLow=6,
                                                         vBytesToRead=8))
                self.assertEqual(full, pad(data))
                self.assertEqual(short, pad(data))
                c.close()

    def test_enciphered_terse_refusals_are_padded_with_zeros(self):
        self.sim.set(terse=True, login={"encrypt_file_image_transfer": True})
        c = self.client()
        for code, fields in (("R101", {"vHandle": 1}), ("W101", {"vHandle": 1}),
                             ("PTSW", {"vOnoff": "off"}), ("KSMM", {}), ("L100", {"vId": "u"}),
                             ("KEY0", {})):
            for n in range(32):
                with self.subTest(code=code, text_length=n):
                    text = "t" * n
                    self.sim.fault(code, "refuse", text=text)
                    want = NO + wire.enc_text(text)
                    payload = self.raw(c, code, **fields)
                    self.assertEqual(len(payload), len(want) + (-len(want) % 16))
                    self.assertEqual(payload, want + b"\0" * (-len(want) % 16))

    def test_trailing_empty_fields_go_and_nothing_before_them(self):
        self.write_local("/f", b"abc")
        c = self.client()
        # The empty text stays where a field with a value follows it.
        self.sim.set(storage={"size": 5000, "used": 0})
        full, short = self.both(lambda: self.raw(c, "KGSS"))
        self.assertEqual(full, OK + EMPTY + wire.enc_int64(5000) + wire.enc_int64(0))
        self.assertEqual(short, OK + EMPTY + wire.enc_int64(5000))
        # A success without further fields: the result alone.
        full, short = self.both(lambda: self.raw(c, "F103", vHandle=c.call("F101", vDir="/")["vHandle"]))
        self.assertEqual((full, short), (OK + EMPTY, OK))
        # GRQ1 has no result pair: an empty answer text leaves nothing.
        self.sim.fault("GRQ1", "fields", fields={"vResponse": ""})
        self.sim.set(terse=True)
        self.assertEqual(self.raw(c, "GRQ1", vCommand="x"), b"")

    def test_terse_answers_read_as_the_full_ones(self):
        """Every reply of a set of requests decodes, leniently, to the same
        values in both modes, except what a refusal leaves off."""
        self.write_local("/docs/a.txt", b"hello")
        self.write_local("/docs/b.txt", b"")
        os.makedirs(self.local("/docs/empty"))
        self.sim.set(admin={"frozen": ["/docs/empty"]})
        requests = [
            ("G101", {"vPath": "/docs/a.txt"}), ("G101", {"vPath": "/docs/empty"}),
            ("MAC5", {"vPath": "/docs/b.txt"}), ("G102", {"vDir": "/"}), ("KGSS", {}),
            ("KIFF", {"vPath": "/docs/empty"}), ("KIFF", {"vPath": "/docs"}),
            ("KPSS", {}), ("LP01", {}), ("SC01", {}), ("L901", {"vMacAddress": "m"}),
            ("L801", {"vDir": "/docs/a.txt"}), ("L802", {"vDir": "/docs/a.txt"}),
            ("GXAT", {"vPath": "/docs/a.txt", "vName": "user.none"}),
            ("LXAT", {"vPath": "/docs/a.txt"}), ("I101", {"vPath": "/docs/a.txt"}),
            ("ACCS", {"vPath": "/docs/a.txt"}), ("TAGG", {"vPath": "/docs/a.txt"}),
            ("KAFF", {}), ("L100", {"vId": "u"}),
        ]

        def decoded():
            c = self.client()
            out = []
            for code, fields in requests:
                r = c.call(code, **fields)
                if r.get("vResult") is False:
                    r = {"vResult": False, "vResultText": r["vResultText"]}
                out.append((code, r))
            c.close()
            return out

        full, short = self.both(decoded)
        for (code, f), (_, s) in zip(full, short):
            with self.subTest(code=code):
                f.pop("vSessionId", None), s.pop("vSessionId", None)   # fresh each time
                self.assertEqual(s, f)
        left = {e["code"] for e in self.sim.journal() if e.get("left_off")}
        self.assertTrue({"G101", "L801", "LXAT", "GXAT", "L100"} <= left, left)

    def test_the_fault_makes_one_reply_terse(self):
        self.write_local("/r.bin", b"xy")
        c = self.client()
        h = self.open(c, "/r.bin")
        self.sim.fault("R101", "terse", count=1)
        self.assertEqual(self.raw(c, "R101", vHandle=h, vPosLow=2, vBytesToRead=1), OK)
        full = OK + EMPTY + wire.enc_bytes(b"") + wire.enc_int32(0)
        self.assertEqual(self.raw(c, "R101", vHandle=h, vPosLow=2, vBytesToRead=1), full)
        self.assertEqual(self.sim.journal(code="R101")[0]["fault"]["kind"], "terse")


class TerseStartTest(unittest.TestCase):
    """The start option and the environment variable set the setting."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sim-terse-")
        self.saved = os.environ.pop("SIM_TERSE", None)

    def tearDown(self):
        if self.saved is not None:
            os.environ["SIM_TERSE"] = self.saved
        else:
            os.environ.pop("SIM_TERSE", None)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def started(self, **kw):
        with Simulator(os.path.join(self.tmp, "root"), lifetime=60, **kw) as sim:
            return sim.get()["terse"]

    def test_start_option_and_environment(self):
        self.assertFalse(self.started())
        self.assertTrue(self.started(terse=True))
        for value, want in (("1", True), ("0", False), ("", False)):
            with self.subTest(SIM_TERSE=value):
                os.environ["SIM_TERSE"] = value
                self.assertEqual(self.started(), want)


if __name__ == "__main__":
    unittest.main()
