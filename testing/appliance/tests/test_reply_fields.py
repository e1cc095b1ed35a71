"""The fault that puts chosen values over fields of a reply: the request is
carried out as usual, only the answer changes."""

import os
import unittest

import support


class ReplyFieldsFaultTest(support.SimTestCase):
    def open(self, c, path):
        r = c.call("O101", vPath=path, vReadOnly=False, vExistOnly=True)
        self.assertTrue(r["vResult"], r["vResultText"])
        return r["vHandle"]

    def test_listing_names_replaced(self):
        for name in ("a", "b", "c"):
            self.write_local("/d/" + name, b"")
        for name in ("", "a/b", ".", "..", "x" * 256):
            with self.subTest(name=name[:8]):
                c = self.client()
                self.sim.fault("F101", "fields", fields={"vName": name})
                self.sim.fault("F102", "fields", fields={"vName": name, "vFound": True})
                r = c.call("F101", vDir="/d", vFind="*")
                self.assertEqual((r["vResult"], r["vFound"], r["vName"]), (True, True, name))
                # The listing moved on underneath: the replaced answers used up
                # "a" and "b".
                self.assertEqual(c.call("F102", vHandle=r["vHandle"])["vName"], name)
                n = c.call("F102", vHandle=r["vHandle"])
                self.assertEqual((n["vFound"], n["vName"]), (True, "c"))
                self.assertFalse(c.call("F102", vHandle=r["vHandle"])["vFound"])
                self.assertTrue(c.call("F103", vHandle=r["vHandle"])["vResult"])
                entry = self.sim.journal(code="F102", clear=True)[0]
                self.assertEqual(entry["reply"]["vName"], name)
                self.assertEqual(entry["fault"]["kind"], "fields")

    def test_read_data_of_a_chosen_size(self):
        self.write_local("/r.bin", b"0123456789")
        cases = [({"size": 25}, b"0123456789" + b"\xee" * 15),
                 ({"size": 25, "fill": 0x41}, b"0123456789" + b"A" * 15),
                 ({"size": 3}, b"012"),
                 ({"size": 0}, b""),
                 ({"hex": "c0ffee"}, b"\xc0\xff\xee")]
        for encrypted in (False, True):
            self.sim.set(login={"encrypt_file_image_transfer": encrypted})
            c = self.client()
            h = self.open(c, "/r.bin")
            for override, want in cases:
                with self.subTest(encrypted=encrypted, override=override):
                    self.sim.fault("R101", "fields", fields={"vBuffer": override})
                    r = c.call("R101", vHandle=h, vPosLow=0, vBytesToRead=10)
                    self.assertTrue(r["vResult"])
                    self.assertEqual(r["vBuffer"], want)
                    # Only the named fields change.
                    self.assertEqual(r["vBytesRead"], 10)
                    entry = self.sim.journal(code="R101", clear=True)[0]
                    self.assertEqual(entry["reply"]["vBuffer"], {"size": len(want)})
                    self.assertEqual(entry["reply_encrypted"], encrypted)
            # Used up: the next read is the file's own.
            self.assertEqual(c.call("R101", vHandle=h, vBytesToRead=4)["vBuffer"], b"0123")
            self.sim.clear_journal()

    def test_write_count_replaced_after_the_write(self):
        self.write_local("/w.bin", b"")
        c = self.client()
        h = self.open(c, "/w.bin")
        self.sim.fault("W101", "fields", count=2, fields={"vBytesWrite": 2})
        for pos, data in ((0, b"hello"), (5, b" world")):
            r = c.call("W101", vHandle=h, vPosLow=pos, vBuffer=data, vBytesToWrite=len(data))
            self.assertEqual((r["vResult"], r["vBytesWrite"]), (True, 2))
        self.assertEqual(c.call("W101", vHandle=h, vPosLow=11, vBuffer=b"!",
                                vBytesToWrite=1)["vBytesWrite"], 1)
        with open(self.local("/w.bin"), "rb") as f:
            self.assertEqual(f.read(), b"hello world!")

    def test_result_and_text_of_any_code(self):
        c = self.client()
        self.sim.fault("*", "fields", count=2,
                       fields={"vResult": False, "vResultText": "said no", "vName": "ignored"})
        self.assertEqual(c.call("C101", vDir="/made")["vResultText"], "said no")
        self.assertTrue(os.path.isdir(self.local("/made")))   # the work was done
        self.assertFalse(c.call("KGSS")["vResult"])
        self.assertTrue(c.call("KGSS")["vResult"])

    def test_overrides_the_reply_cannot_carry_are_refused(self):
        bad = [{"code": "F102"},
               {"code": "F102", "fields": {}},
               {"code": "F102", "fields": "vName"},
               {"code": "F102", "fields": {"vNoSuchField": "x"}},
               {"code": "F102", "fields": {"vName": 5}},
               {"code": "F102", "fields": {"vFound": "yes"}},
               {"code": "W101", "fields": {"vBytesWrite": "2"}},
               {"code": "W101", "fields": {"vBytesWrite": 1 << 40}},
               {"code": "R101", "fields": {"vBuffer": "abc"}},
               {"code": "R101", "fields": {"vBuffer": {"size": -1}}},
               {"code": "R101", "fields": {"vBuffer": {"size": 3, "fill": 256}}},
               {"code": "R101", "fields": {"vBuffer": {"hex": "zz"}}},
               {"code": "R101", "fields": {"vBuffer": {"hex": "00", "size": 1}}},
               {"code": "*", "fields": {"vBuffer": {"length": 3}}}]
        for req in bad:
            with self.subTest(req=req):
                reply = self.sim.raw(dict(req, cmd="fault", kind="fields"))
                self.assertFalse(reply["ok"])
        self.assertEqual(self.sim.faults(), [])


if __name__ == "__main__":
    unittest.main()
