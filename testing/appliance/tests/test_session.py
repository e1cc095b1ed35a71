"""Key exchange, logins, sessions, lock policies and sizes over a real socket."""

import hashlib
import os
import unittest

from cryptography.hazmat.primitives.asymmetric import padding

import support
import pyclient
import wire


class KeyExchangeAndLoginTest(support.SimTestCase):
    def test_file_round_trip_after_key_exchange_and_login(self):
        c = self.client()
        sid = c.call("L901", vMacAddress="0011223344AA", vMachineName="box")["vSessionId"]
        self.assertTrue(sid)
        r = c.call("C102", vPath="/doc.bin", vReadOnly=False, vExistOnly=False,
                   vIsDirectory=False, vSessionId=sid, vSilenceCreate=True)
        self.assertTrue(r["vResult"], r["vResultText"])
        h = c.call("O101", vPath="/doc.bin", vReadOnly=False, vExistOnly=True,
                   vSessionId=sid)["vHandle"]
        self.assertGreater(h, 1 << 32)
        data = os.urandom(300000)
        r = c.call("W101", vHandle=h, vSessionId=sid, vPosLow=0, vPosHigh=0, vBuffer=data,
                   vBytesToWrite=len(data))
        self.assertEqual(r["vBytesWrite"], len(data))
        r = c.call("R101", vHandle=h, vSessionId=sid, vPosLow=0, vPosHigh=0,
                   vBytesToRead=len(data) + 10)
        self.assertEqual(r["vBuffer"], data)
        lo, hi = wire.split64(len(data))
        self.assertTrue(c.call("C201", vHandle=h, vReadAmountLow=lo, vReadAmountHigh=hi,
                               vWriteAmountLow=lo, vWriteAmountHigh=hi, vSessionId=sid)["vResult"])
        with open(self.local("/doc.bin"), "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(data).digest())
        codes = self.sim.codes()
        self.assertEqual(codes, ["GSK1", "L100", "L901", "C102", "O101", "W101", "R101", "C201"])
        w = self.sim.journal(code="W101")[0]["fields"]
        self.assertEqual(w["vBuffer"], {"size": len(data)})   # sizes, never the data
        close = self.sim.journal(code="C201")[0]["fields"]
        self.assertEqual((close["vReadAmount"], close["vWriteAmount"]), (len(data), len(data)))

    def test_security_key_is_16_printable_characters_in_either_hex_case(self):
        key = pyclient.client_key()
        for case in ("upper", "lower"):
            with self.subTest(case=case):
                self.sim.set(gsk1={"hex_case": case, "extra_bytes": 8})
                c = self.client(login=False)
                r = c.call("GSK1", vPublicKey=pyclient.public_pem(key))
                text = r["vEncryptedSecurityKey"]
                self.assertEqual(len(text), 512)
                self.assertEqual(text, text.upper() if case == "upper" else text.lower())
                block = key.decrypt(bytes.fromhex(text), padding.PKCS1v15())
                self.assertEqual(len(block), 24)
                self.assertTrue(block[:16].isalnum())

    def test_gsk1_with_a_text_that_is_no_public_key_is_refused(self):
        c = self.client(login=False)
        r = c.call("GSK1", vPublicKey="not a key")
        self.assertFalse(r["vResult"])
        self.assertFalse(self.sim.connections()[-1]["keyed"])

    def test_both_logins_of_a_connection_are_seen_and_answered(self):
        self.sim.set(login={"encrypt_file_image_transfer": True, "running_mode": 3,
                            "is_administrator": True,
                            "organization_folder_creation_prohibition_depth": -2})
        c = self.client(login=False)
        c.key_exchange()
        first = c.login("host1", vPwd="", vCorprationId="", vFolderId="", vPcId="")
        second = c.login("host1", "")
        for r in (first, second):
            self.assertTrue(r["vResult"])
            self.assertTrue(r["vEncryptFileImageTransfer"])
            self.assertTrue(r["vIsAdministrator"])
            self.assertEqual(r["vRunningMode"], 3)
            self.assertEqual(r["vOrganizationFolderCreationProhibitionDepth"], -2)
        logins = self.sim.journal(code="L100")
        self.assertEqual(len(logins), 2)
        self.assertTrue(all(e["encrypted"] for e in logins))
        self.assertEqual(logins[1]["fields"]["vPcId"], "0123456789ABCDEF")
        self.assertEqual(self.sim.connections()[-1]["logins"], ["host1", "host1"])

    def test_users_and_refused_logins(self):
        self.sim.set(users={"alice": "secret"})
        cases = [("alice", {"vPlainPwd": "secret"}, True),
                 ("alice", {"vPwd": "secret"}, True),
                 ("alice", {"vPlainPwd": "wrong"}, False),
                 ("bob", {"vPlainPwd": "secret"}, False)]
        for uid, pw, accepted in cases:
            with self.subTest(uid=uid, pw=pw):
                c = self.client(login=False)
                c.key_exchange()
                r = c.call("L100", vId=uid, **pw)
                self.assertEqual(r["vResult"], accepted)
                if not accepted:
                    self.assertEqual(r["vResultText"], "Invalid user id or password")
                    # Refused: later requests still need a login.
                    self.assertFalse(c.call("KGSS")["vResult"])
        shown = [e["fields"]["vPlainPwd"] for e in self.sim.journal(code="L100")]
        self.assertEqual(shown, ["<hidden>", "", "<hidden>", "<hidden>"])
        self.sim.set(journal_secrets=True)
        c = self.client(login=False)
        c.key_exchange()
        c.call("L100", vId="alice", vPwd="pw2")
        self.assertEqual(self.sim.journal(code="L100")[-1]["fields"]["vPwd"], "pw2")
        self.sim.set(users={}, login={"accept": False, "refuse_text": "Go away"})
        c = self.client(login=False)
        c.key_exchange()
        self.assertEqual(c.login()["vResultText"], "Go away")

    def test_requests_before_login_and_unknown_codes(self):
        c = self.client(login=False)
        c.key_exchange()
        r = c.call("KGSS")
        self.assertEqual((r["vResult"], r["vResultText"]), (False, "Not logged in"))
        c.login()
        self.assertTrue(c.call("KGSS")["vResult"])
        c.send_frame("ZZ99", b"\x00\x01")
        code, payload = c.recv_frame()
        self.assertEqual(code, "ZZ99")
        self.assertEqual(payload, bytes.fromhex("000132") + bytes.fromhex("0014")
                         + b"Unknown command code")
        entry = self.sim.journal(code="ZZ99")[0]
        self.assertTrue(entry["unknown"])
        self.sim.set(require_login=False)
        fresh = self.client(login=False)
        fresh.key_exchange()
        self.assertTrue(fresh.call("KGSS")["vResult"])

    def test_journal_notes_malformed_requests(self):
        c = self.client()
        login = c.encode_request("L100", {"vId": "tester"})
        cases = [
            ("KGSS", b"\x01", "extra_bytes", 1),
            ("MAC5", b"\x00\x09/a", "short", True),
            ("LP02", b"", "short", True),
            ("C102", bytes.fromhex("00022F6100013000"), "bool_text", {"vReadOnly": "0"}),
            ("L100", login[:-1], "misaligned", True),
            ("L100", login, "extra_bytes", None),
        ]
        for code, payload, key, want in cases:
            with self.subTest(code=code, key=key):
                c.send_frame(code, payload)
                c.recv_frame()
                entry = self.sim.journal(code=code)[-1]
                if key == "bool_text":
                    self.assertEqual(entry[key]["vReadOnly"], "0")
                else:
                    self.assertEqual(entry.get(key), want)

    def test_file_data_is_enciphered_exactly_when_the_login_said_so(self):
        self.write_local("/f.txt", b"0123456789")
        for flag in (False, True):
            with self.subTest(encrypt=flag):
                self.sim.set(login={"encrypt_file_image_transfer": flag})
                c = self.client()
                self.assertEqual(c.file_encryption, flag)
                h = c.call("O101", vPath="/f.txt", vReadOnly=True, vExistOnly=True)["vHandle"]
                body = wire.encode_fields(
                    pyclient.catalogue.lookup("R101").req,
                    {"vHandle": h, "vPosLow": 2, "vBytesToRead": 3})
                if flag:
                    body = wire.aes_encrypt(c.key, body)
                c.send_frame("R101", body)
                _, payload = c.recv_frame()
                if flag:
                    self.assertEqual(len(payload) % 16, 0)
                    payload = wire.aes_decrypt(c.key, payload)
                values, _ = wire.decode_fields(pyclient.catalogue.lookup("R101").res, payload)
                self.assertEqual(values["vBuffer"], b"234")
                self.assertEqual(self.sim.journal(code="R101")[-1]["encrypted"], flag)

    def test_report_identity_sessions_and_lock_policies(self):
        policies = [{"ext": "DOC", "module": "WINWORD.EXE", "always_warning": True},
                    {"ext": "doc", "module": "winword.exe", "always_warning": False}]
        self.sim.set(lock_policies=policies)
        c = self.client()
        self.assertTrue(c.call("RCID", vMacAddress="00AABBCCDDEE", vMachineName="m1")["vResult"])
        self.assertEqual(self.sim.connections()[-1]["identity"], ["00AABBCCDDEE", "m1"])
        self.assertEqual(c.call("LP01")["vCount"], 2)
        for i, p in enumerate(policies):
            r = c.call("LP02", vIndex=i)
            self.assertEqual((r["vExt"], r["vModule"], r["vAlwaysWarning"]),
                             (p["ext"], p["module"], p["always_warning"]))
        self.assertFalse(c.call("LP02", vIndex=2)["vResult"])
        self.sim.set(lock_policy_count=0)
        self.assertEqual(c.call("LP01")["vCount"], 0)
        sid = c.call("L901", vMacAddress="00AABBCCDDEE", vMachineName="m1")["vSessionId"]
        self.assertIn(sid, self.sim.handles()["sessions"])
        self.assertTrue(c.call("L902", vSessionId=sid)["vResult"])
        self.assertFalse(c.call("L902", vSessionId=sid)["vResult"])

    def test_storage_sizes_above_4_gib(self):
        self.write_local("/x", b"a" * 1000)
        c = self.client()
        self.sim.set(storage={"size": 5000000000, "used": None})
        r = c.call("KGSS")
        self.assertEqual((r["vSize"], r["vUsedSize"]), (5000000000, 1000))
        self.sim.set(storage={"size": 1 << 40, "used": 3000000000})
        r = c.call("G102", vDir="/")
        join = wire.join64
        self.assertEqual(join(r["vUsedSizeLow"], r["vUsedSizeHigh"]), 3000000000)
        self.assertEqual(join(r["vFreeSizeLow"], r["vFreeSizeHigh"]), (1 << 40) - 3000000000)
        self.assertEqual(join(r["vTotalSizeLow"], r["vTotalSizeHigh"]), 1 << 40)
        self.sim.set(storage={"size": 1000, "used": 1000})
        r = c.call("G102", vDir="/")
        self.assertEqual(join(r["vFreeSizeLow"], r["vFreeSizeHigh"]), 0)


if __name__ == "__main__":
    unittest.main()
