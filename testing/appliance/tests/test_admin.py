"""The administration group: setup, passcodes, protect switch, preserve
period, factory reset, frozen and anti-freeze folders."""

import base64
import os
import unittest

import support
import handlers_admin


class PasscodeTest(unittest.TestCase):
    def test_rfc6238_sha1_vectors(self):
        secret = base64.b32encode(b"12345678901234567890").decode()
        for at, want in ((59, "94287082"), (1111111109, "07081804"), (1234567890, "89005924"),
                         (2000000000, "69279037")):
            with self.subTest(at=at):
                self.assertEqual(handlers_admin.totp(secret, at, 30, 8), want)


class AdministrationTest(support.SimTestCase):
    def passcode(self):
        return self.sim.passcode()

    def test_setup_registration_and_settlement(self):
        c = self.client()
        self.assertEqual(c.call("KSSM")["vResultText"], "The setup has not been done")
        self.sim.set(admin={"qr_code_hex": "89504e470d0a1a0a0001", "totp_secret": "GEZDGNBVGY3TQOJQ"})
        r = c.call("KSMM", vEnableAutoMelting=True, vAutoMeltingDetectCondition=80,
                   vAutoMeltingInterval=24, vAutoMeltingGoal=20, vTOTPRegistration=True,
                   vTOTPAccountName="ops@example")
        self.assertTrue(r["vResult"], r["vResultText"])
        self.assertEqual(r["vTOTPKey"], "GEZDGNBVGY3TQOJQ")
        self.assertEqual(r["vTOTPQRCode"], bytes.fromhex("89504e470d0a1a0a0001"))
        self.assertEqual(r["vTOTPQRCodeSize"], 10)
        admin = self.sim.get()["admin"]
        self.assertEqual(admin["auto_melting"],
                         {"enabled": True, "detect_condition": 80, "interval": 24, "goal": 20})
        self.assertEqual(admin["totp_account"], "ops@example")
        # Without registration no key or image comes back.
        r = c.call("KSMM", vTOTPRegistration=False)
        self.assertEqual((r["vResult"], r["vTOTPKey"], r["vTOTPQRCode"]), (True, "", b""))
        self.assertFalse(c.call("KSMM", vTOTPRegistration=True)["vResult"])   # no account
        self.assertFalse(c.call("KSMM", vAutoMeltingGoal=101)["vResult"])
        self.assertTrue(c.call("KSSM")["vResult"])
        self.assertEqual(c.call("KSMM")["vResultText"], "The setup has been settled")
        for e in self.sim.journal(code="KSMM"):
            self.assertTrue(e["encrypted"])

    def test_protect_switch_needs_a_valid_passcode_to_turn_off(self):
        c = self.client()
        self.assertTrue(c.call("KPSS")["vSwitchOff"])
        r = c.call("PTSW", vOnoff="on", vPasscode="")
        self.assertEqual((r["vResult"], r["vRetOnoff"]), (True, "on"))
        self.assertFalse(c.call("KPSS")["vSwitchOff"])
        for code in ("", "000000x", "bogus"):
            with self.subTest(code=code):
                r = c.call("PTSW", vOnoff="off", vPasscode=code)
                self.assertEqual((r["vResult"], r["vRetOnoff"]), (False, "on"))
        r = c.call("PTSW", vOnoff="maybe", vPasscode=self.passcode())
        self.assertFalse(r["vResult"])
        r = c.call("PTSW", vOnoff="off", vPasscode=self.passcode())
        self.assertEqual((r["vResult"], r["vRetOnoff"]), (True, "off"))
        # A fixed test passcode works as well.
        c.call("PTSW", vOnoff="on")
        self.sim.set(admin={"test_passcode": "424242"})
        self.assertTrue(c.call("PTSW", vOnoff="off", vPasscode="424242")["vResult"])

    def test_preserve_period_and_factory_reset_need_the_passcode(self):
        self.write_local("/keep/a.txt", b"a")
        c = self.client()
        fields = dict(vPreserveDays=30, vAutoRemoveBatchHour=3, vAutoRemoveBatchMinute=15)
        self.assertFalse(c.call("KSNW", vPasscode="123", **fields)["vResult"])
        self.assertFalse(c.call("KSNW", vPasscode=self.passcode(), vPreserveDays=1,
                                vAutoRemoveBatchHour=24)["vResult"])
        self.assertTrue(c.call("KSNW", vPasscode=self.passcode(), **fields)["vResult"])
        admin = self.sim.get()["admin"]
        self.assertEqual((admin["preserve_days"], admin["batch_hour"], admin["batch_minute"]),
                         (30, 3, 15))
        self.assertFalse(c.call("KSRW", vPasscode="")["vResult"])
        self.assertTrue(os.path.exists(self.local("/keep/a.txt")))
        self.assertTrue(c.call("KSRW", vPasscode=self.passcode())["vResult"])
        self.assertEqual(os.listdir(self.root), [])
        self.assertEqual(self.sim.get()["admin"]["preserve_days"], 0)

    def test_frozen_folder_refuses_changes_inside_it(self):
        self.write_local("/f/a.txt", b"data")
        self.write_local("/f/af/b.txt", b"b")
        self.write_local("/g/c.txt", b"c")
        c = self.client()
        rw = c.call("O101", vPath="/f/a.txt", vReadOnly=False, vExistOnly=True)["vHandle"]
        r = c.call("KFF1", vDir="/f", vSessionID="")
        self.assertEqual((r["vResult"], r["vFreezeResult"], r["vOwner"]), (True, True, "admin"))
        self.assertTrue(c.call("KSFF", vPath="/f/af")["vResult"])
        refused = [
            ("C102", {"vPath": "/f/new.txt"}),
            ("C101", {"vDir": "/f/sub"}),
            ("W101", {"vHandle": rw, "vBuffer": b"x", "vBytesToWrite": 1}),
            ("D101", {"vPath": "/f/a.txt"}),
            ("D101", {"vPath": "/f"}),
            ("M101", {"vOldPath": "/f/a.txt", "vNewPath": "/g/a.txt"}),
            ("M101", {"vOldPath": "/g/c.txt", "vNewPath": "/f/c.txt"}),
            ("M101", {"vOldPath": "/f", "vNewPath": "/h"}),
            ("TRCT", {"vPath": "/f/a.txt", "vOffset": 0}),
            ("S103", {"vPath": "/f/a.txt"}),
            ("O101", {"vPath": "/f/n.txt", "vExistOnly": False}),
        ]
        for code, fields in refused:
            with self.subTest(code=code, fields=fields):
                r = c.call(code, **fields)
                self.assertFalse(r["vResult"])
                self.assertEqual(r["vResultText"], "The folder is frozen")
        with open(self.local("/f/a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"data")
        self.assertEqual(sorted(os.listdir(self.local("/f"))), ["a.txt", "af"])
        allowed = [
            ("R101", {"vHandle": rw, "vBytesToRead": 4}),
            ("MAC5", {"vPath": "/f/a.txt"}),
            ("C102", {"vPath": "/f/af/new.txt"}),     # inside the anti-freeze folder
            ("C102", {"vPath": "/g/new.txt"}),
        ]
        for code, fields in allowed:
            with self.subTest(code=code, fields=fields):
                self.assertTrue(c.call(code, **fields)["vResult"])
        self.assertFalse(c.call("I101", vPath="/f/a.txt")["vCanDelete"])
        self.assertTrue(c.call("I101", vPath="/g/c.txt")["vCanDelete"])
        queries = [("/f", True), ("/f/a.txt", True), ("/g", False), ("/fx", False)]
        for path, frozen in queries:
            with self.subTest(path=path):
                self.assertEqual(c.call("KIFF", vPath=path)["vFrozen"], frozen)
        self.assertFalse(c.call("KFF1", vDir="/f", vSessionID="")["vFreezeResult"])
        self.assertFalse(c.call("KFF1", vDir="/f/af", vSessionID="")["vResult"])
        self.assertFalse(c.call("KFF1", vDir="/none", vSessionID="")["vResult"])
        self.assertTrue(c.call("KMF1", vDir="/f", vSessionID="")["vResult"])
        self.assertFalse(c.call("KMF1", vDir="/f", vSessionID="")["vResult"])
        self.assertTrue(c.call("D101", vPath="/f/a.txt")["vResult"])

    def test_melting_can_require_the_switch_off(self):
        os.makedirs(self.local("/f"))
        c = self.client()
        c.call("KFF1", vDir="/f")
        self.sim.set(admin={"melt_requires_switch_off": True, "protect": "on"})
        self.assertEqual(c.call("KMF1", vDir="/f")["vResultText"], "The protect switch is on")
        self.sim.set(admin={"protect": "off"})
        self.assertTrue(c.call("KMF1", vDir="/f")["vResult"])

    def test_anti_freeze_marks_and_list(self):
        for d in ("/a", "/b", "/c"):
            os.makedirs(self.local(d))
        c = self.client()
        self.assertEqual(c.call("KAFF")["vFolders"], [])
        for d in ("/b", "/a"):
            self.assertTrue(c.call("KSFF", vPath=d)["vResult"])
        self.assertFalse(c.call("KSFF", vPath="/missing")["vResult"])
        self.assertEqual(c.call("KAFF")["vFolders"], [{"vPath": "/b"}, {"vPath": "/a"}])
        self.assertTrue(c.call("KIAF", vPath="/a")["vAntiFreeze"])
        self.assertFalse(c.call("KIAF", vPath="/c")["vAntiFreeze"])
        self.assertTrue(c.call("KRFF", vPath="/b")["vResult"])
        self.assertFalse(c.call("KRFF", vPath="/b")["vResult"])
        self.assertEqual(c.call("KAFF")["vFolders"], [{"vPath": "/a"}])
        self.assertEqual(self.sim.journal(code="KAFF")[-1]["reply"]["vFolders"], [{"vPath": "/a"}])

    def test_mount_information_is_kept_per_connection(self):
        c = self.client()
        reply = c.call("SMIF", vClientMountedLetter="A", vServerPath="/", vOverrideManualLockMode=True)
        self.assertTrue(reply["vResult"])
        infos = [conn["mount_info"] for conn in self.sim.connections()]
        self.assertIn({"vClientMountedLetter": "A", "vServerPath": "/", "vOverrideManualLockMode": True}, infos)


if __name__ == "__main__":
    unittest.main()
