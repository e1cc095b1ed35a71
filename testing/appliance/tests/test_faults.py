"""Every fault of the control channel, observed from a raw socket; and how
the appliance reads frames that arrive in pieces or carry bad length words."""

import os
import socket
import struct
import time
import unittest

from cryptography.hazmat.primitives.asymmetric import padding

import support
import pyclient
import wire


def kgss_frame():
    return wire.frame("KGSS")


class ReplyFaultTest(support.SimTestCase):
    def test_close_before_the_reply(self):
        for run, created in ((False, False), (True, True)):
            with self.subTest(run=run):
                c = self.client()
                self.sim.fault("C101", "close_before", run=run)
                c.send_frame("C101", c.encode_request("C101", {"vDir": "/cb"}))
                self.assertEqual(c.recv_all(), b"")
                self.assertEqual(os.path.isdir(self.local("/cb")), created)
                entry = self.sim.journal(code="C101")[-1]
                self.assertEqual(entry["fault"]["kind"], "close_before")
                self.assertEqual(entry["fields"]["vDir"], "/cb")
                if created:
                    os.rmdir(self.local("/cb"))

    def test_close_or_reset_after_the_reply(self):
        for param, ending in (("close_after", b""), ("reset_after", None)):
            with self.subTest(param=param):
                c = self.client()
                self.sim.fault("KGSS", "delay", seconds=0, **{param: True})
                self.assertTrue(c.call("KGSS")["vResult"])
                c.sock.settimeout(20)
                if ending is None:
                    with self.assertRaises(ConnectionResetError):
                        c.sock.recv(16)
                else:
                    self.assertEqual(c.sock.recv(16), ending)
                reason = self.sim.connections()[-1]["close_reason"]
                self.assertEqual(reason, "fault delay" + (", reset" if ending is None else ""))

    def test_close_in_the_middle_of_the_reply(self):
        c = self.client()
        self.sim.fault("KGSS", "close_mid", bytes=5)
        c.sock.sendall(kgss_frame())
        data = c.recv_all()
        self.assertEqual(len(data), 5)
        self.assertGreater(struct.unpack(">I", data[:4])[0], 5)

    def test_delayed_reply(self):
        c = self.client()
        self.sim.fault("KGSS", "delay", seconds=3)
        start = time.monotonic()
        self.assertTrue(c.call("KGSS")["vResult"])
        self.assertGreaterEqual(time.monotonic() - start, 3)
        # The fault was used up: the next reply is not delayed (the bound
        # leaves a loaded machine room).
        start = time.monotonic()
        self.assertTrue(c.call("KGSS")["vResult"])
        self.assertLess(time.monotonic() - start, 2.5)

    def test_a_delayed_connection_does_not_hold_up_the_others(self):
        slow, quick = self.client(), self.client()
        self.sim.fault("KGSS", "delay", seconds=5)
        start = time.monotonic()
        slow.sock.sendall(kgss_frame())
        self.sim.wait_for(lambda entries: any(e["code"] == "KGSS" for e in entries))
        self.assertTrue(quick.call("LP01")["vResult"])
        self.assertLess(time.monotonic() - start, 4.5)
        code, _ = slow.recv_frame()
        self.assertEqual(code, "KGSS")
        self.assertGreaterEqual(time.monotonic() - start, 5)

    def test_reply_split_into_pieces_with_pauses(self):
        c = self.client()
        # Pauses long enough that a reader held up by a loaded machine still
        # sees the pieces one by one.
        self.sim.fault("KGSS", "split", pieces=[2, 3], pause=1.0)
        c.sock.sendall(kgss_frame())
        c.sock.settimeout(5)
        chunks, stamps = [], []
        total = None
        while total is None or sum(map(len, chunks)) < total:
            chunks.append(c.sock.recv(65536))
            stamps.append(time.monotonic())
            if total is None and sum(map(len, chunks)) >= 4:
                total = struct.unpack(">I", b"".join(chunks)[:4])[0]
        self.assertEqual([len(x) for x in chunks[:2]], [2, 3])
        self.assertGreaterEqual(stamps[1] - stamps[0], 0.4)
        self.assertGreaterEqual(stamps[2] - stamps[1], 0.4)
        code, payload = wire.parse_frame(b"".join(chunks))
        self.assertEqual(code, "KGSS")
        # The connection goes on normally afterwards.
        self.assertTrue(c.call("KGSS")["vResult"])

    def test_trailing_bytes_after_the_reply(self):
        for params, extra in (({"bytes": 10}, b"\xee" * 10), ({"hex": "0102"}, b"\x01\x02")):
            with self.subTest(params=params):
                c = self.client()
                self.sim.fault("KGSS", "trailing", **params)
                c.sock.sendall(kgss_frame())
                data = c.recv_all()
                length = struct.unpack(">I", data[:4])[0]
                self.assertEqual(data[length:], extra)
                self.assertEqual(wire.parse_frame(data[:length])[0], "KGSS")

    def test_bad_length_words(self):
        for value in (0, 4, 7, 0xFFFFFFF0):
            with self.subTest(value=value):
                c = self.client()
                self.sim.fault("KGSS", "bad_length", value=value)
                c.sock.sendall(kgss_frame())
                data = c.recv_all()
                self.assertEqual(struct.unpack(">I", data[:4])[0], value)
                self.assertEqual(data[4:8], b"KGSS")
                values, reader = wire.decode_fields(pyclient.catalogue.lookup("KGSS").res,
                                                    data[8:])
                self.assertTrue(values["vResult"])
                self.assertEqual(reader.left(), 0)

    def test_answer_with_another_code(self):
        c = self.client()
        self.sim.fault("KGSS", "other_code", **{"as": "XY12"})
        code, values = c.request("KGSS")
        self.assertEqual(code, "XY12")
        self.assertTrue(values["vResult"])

    def test_refused_key_exchange_and_login(self):
        c = self.client(login=False)
        self.sim.fault("GSK1", "refuse", text="No keys today")
        r = c.key_exchange()
        self.assertEqual((r["vResult"], r["vResultText"]), (False, "No keys today"))
        self.assertFalse(self.sim.connections()[-1]["keyed"])
        c.key_exchange()
        self.sim.fault("L100", "refuse", text="Locked out")
        r = c.login()
        self.assertEqual((r["vResult"], r["vResultText"]), (False, "Locked out"))
        self.assertFalse(self.sim.connections()[-1]["logged_in"])
        self.assertTrue(c.login()["vResult"])

    def test_key_exchange_answer_that_does_not_decipher(self):
        key = pyclient.client_key()
        for mode in ("garbage", "short"):
            with self.subTest(mode=mode):
                c = self.client(login=False)
                self.sim.fault("GSK1", "bad_key", mode=mode)
                r = c.call("GSK1", vPublicKey=pyclient.public_pem(key))
                self.assertTrue(r["vResult"])
                raw = bytes.fromhex(r["vEncryptedSecurityKey"])
                if mode == "garbage":
                    with self.assertRaises(ValueError):
                        key.decrypt(raw, padding.PKCS1v15())
                else:
                    self.assertLess(len(key.decrypt(raw, padding.PKCS1v15())), 16)

    def test_faults_count_down_and_match_any_code(self):
        c = self.client()
        self.sim.fault("*", "refuse", count=2, text="busy")
        self.assertEqual(len(self.sim.faults()), 1)
        self.assertEqual(c.call("KGSS")["vResultText"], "busy")
        self.assertEqual(c.call("LP01")["vResultText"], "busy")
        self.assertTrue(c.call("KGSS")["vResult"])
        self.assertEqual(self.sim.faults(), [])
        # A fault for one code leaves the others alone.
        self.sim.fault("LP01", "refuse", count=1)
        self.assertTrue(c.call("KGSS")["vResult"])
        self.assertFalse(c.call("LP01")["vResult"])

    def test_bad_fault_requests_are_refused(self):
        bad = [{"code": "KGSS", "kind": "explode"},
               {"code": "KGSS", "kind": "delay", "count": 0},
               {"code": "KGSS", "kind": "other_code", "as": "TOOLONG"},
               {"code": "KGSS", "kind": "bad_length"}]
        for req in bad:
            with self.subTest(req=req):
                reply = self.sim.raw(dict(req, cmd="fault"))
                self.assertFalse(reply["ok"])
        self.assertEqual(self.sim.faults(), [])


class FrameReadingTest(support.SimTestCase):
    def test_request_arriving_in_small_pieces(self):
        c = self.client()
        frame = wire.frame("MAC5", c.encode_request("MAC5", {"vPath": "/"}))
        for i in range(0, len(frame), 3):
            c.sock.sendall(frame[i:i + 3])
            time.sleep(0.01)
        code, payload = c.recv_frame()
        self.assertTrue(c.decode_response("MAC5", payload)["vResult"])

    def test_length_words_out_of_bounds_close_the_connection(self):
        self.sim.set(max_frame=1 << 20)
        for word in (0, 7, (1 << 20) + 1, 0xFFFFFFFF):
            with self.subTest(word=word):
                c = self.client()
                c.sock.sendall(struct.pack(">I", word) + b"KGSS")
                self.assertEqual(c.recv_all(), b"")
                event = self.sim.journal()[-1]
                self.assertEqual(event["event"], "bad_frame")

    def test_peer_closing_inside_a_frame(self):
        c = self.client()
        c.sock.sendall(struct.pack(">I", 100) + b"W101" + b"\0" * 10)
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.recv_all(), b"")
        self.assertIn("closed", self.sim.connections()[-1]["close_reason"])


if __name__ == "__main__":
    unittest.main()
