"""The file-system group answered from the real folder."""

import errno
import os
import time
import unittest

import support
import wire


class PathEscapeTest(support.SimTestCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.outside, "secret"), "w") as f:
            f.write("outside")
        self.write_local("/sub/in.txt", b"inside")
        os.symlink(self.outside, self.local("/out"))
        os.symlink(os.path.join(self.outside, "secret"), self.local("/out_file"))
        os.symlink("sub/in.txt", self.local("/in_link"))

    def tearDown(self):
        super().tearDown()
        self.assertEqual(sorted(os.listdir(self.outside)), ["secret"])
        with open(os.path.join(self.outside, "secret")) as f:
            self.assertEqual(f.read(), "outside")

    ESCAPES = ["/..", "/../outside/secret", "/sub/../../outside/secret", "../x",
               "/out", "/out/secret", "/out/new", "/out_file"]

    def requests(self, path):
        return [
            ("MAC5", {"vPath": path}),
            ("G101", {"vPath": path}),
            ("F101", {"vDir": path, "vFind": "*"}),
            ("C101", {"vDir": path}),
            ("C102", {"vPath": path}),
            ("O101", {"vPath": path, "vReadOnly": False}),
            ("D101", {"vPath": path}),
            ("M101", {"vOldPath": "/sub/in.txt", "vNewPath": path, "vReplaceExisting": True}),
            ("M101", {"vOldPath": path, "vNewPath": "/stolen"}),
            ("TRCT", {"vPath": path, "vOffset": 0}),
            ("CHMD", {"vPath": path, "vMode": 0o777}),
            ("UTIM", {"vPath": path}),
            ("SXAT", {"vPath": path, "vName": "user.a", "vValue": b"1"}),
            ("G102", {"vDir": path}),
            ("KFF1", {"vDir": path}),
        ]

    def test_paths_that_leave_the_root_are_refused(self):
        c = self.client()
        for path in self.ESCAPES:
            for code, fields in self.requests(path):
                with self.subTest(path=path, code=code):
                    r = c.call(code, **fields)
                    self.assertFalse(r["vResult"])
                    self.assertIn("leaves the storage", r["vResultText"])
        self.assertTrue(os.path.exists(self.local("/sub/in.txt")))

    def test_paths_that_stay_inside_are_served(self):
        c = self.client()
        for path in ("/sub/../sub/in.txt", "//sub/./in.txt", "/in_link", "sub/in.txt"):
            with self.subTest(path=path):
                r = c.call("MAC5", vPath=path)
                self.assertTrue(r["vResult"], r["vResultText"])
                self.assertEqual(r["vLow_size"], 6)


class FileOperationsTest(support.SimTestCase):
    def open(self, c, path, read_only=False):
        r = c.call("O101", vPath=path, vReadOnly=read_only, vExistOnly=True)
        self.assertTrue(r["vResult"], r["vResultText"])
        return r["vHandle"]

    def test_requests_on_a_closed_handle_are_refused_and_counted(self):
        self.write_local("/a.txt", b"abc")
        c = self.client()
        before = len(self.sim.handles()["closed_handle_requests"])
        h = self.open(c, "/a.txt")
        self.assertTrue(c.call("C201", vHandle=h)["vResult"])
        requests = [
            ("R101", {"vHandle": h, "vBytesToRead": 3}),
            ("W101", {"vHandle": h, "vBuffer": b"x", "vBytesToWrite": 1}),
            ("C201", {"vHandle": h}),
        ]
        for code, fields in requests:
            with self.subTest(code=code):
                r = c.call(code, **fields)
                self.assertFalse(r["vResult"])
                self.assertEqual(r["vResultText"], "Unknown file handle")
        # A handle never handed out is refused but is no closed one.
        self.assertFalse(c.call("R101", vHandle=h + 1000, vBytesToRead=3)["vResult"])
        self.assertEqual(self.sim.handles()["closed_handle_requests"][before:],
                         [{"code": code, "handle": h} for code, _ in requests])

    def test_listing_never_shows_dot_entries_and_handles_close(self):
        for name in ("b", "a", ".hidden"):
            self.write_local("/d/" + name, b"")
        os.mkdir(self.local("/empty"))
        c = self.client()
        r = c.call("F101", vDir="/d", vFind="*")
        names = [r["vName"]]
        while True:
            n = c.call("F102", vHandle=r["vHandle"])
            self.assertTrue(n["vResult"])
            if not n["vFound"]:
                break
            names.append(n["vName"])
        self.assertEqual(names, [".hidden", "a", "b"])
        self.assertTrue(c.call("F103", vHandle=r["vHandle"])["vResult"])
        self.assertFalse(c.call("F102", vHandle=r["vHandle"])["vResult"])
        self.assertFalse(c.call("F103", vHandle=r["vHandle"])["vResult"])
        e = c.call("F101", vDir="/empty", vFind="*")
        self.assertEqual((e["vResult"], e["vFound"], e["vName"]), (True, False, ""))
        self.assertTrue(c.call("F103", vHandle=e["vHandle"])["vResult"])
        self.assertFalse(c.call("F101", vDir="/missing", vFind="*")["vResult"])
        self.assertEqual(self.sim.handles()["finds"], [])

    def test_positional_reads_and_writes_with_holes_and_end_of_file(self):
        c = self.client()
        self.assertTrue(c.call("C102", vPath="/h.bin")["vResult"])
        h = self.open(c, "/h.bin")
        far = (1 << 32) + 10   # a position whose high word is used
        lo, hi = wire.split64(far)
        self.assertEqual(c.call("W101", vHandle=h, vPosLow=lo, vPosHigh=hi, vBuffer=b"end",
                                vBytesToWrite=3)["vBytesWrite"], 3)
        self.assertEqual(c.call("W101", vHandle=h, vPosLow=4, vBuffer=b"mid",
                                vBytesToWrite=3)["vBytesWrite"], 3)
        self.assertEqual(os.path.getsize(self.local("/h.bin")), far + 3)
        cases = [(0, 8, b"\0\0\0\0mid\0"), (far, 10, b"end"), (far + 3, 5, b""),
                 (far + 100, 5, b"")]
        for pos, n, want in cases:
            with self.subTest(pos=pos, n=n):
                lo, hi = wire.split64(pos)
                r = c.call("R101", vHandle=h, vPosLow=lo, vPosHigh=hi, vBytesToRead=n)
                self.assertTrue(r["vResult"])
                self.assertEqual(r["vBuffer"], want)
                self.assertEqual(r["vBytesRead"], len(want))
        mac = c.call("MAC5", vPath="/h.bin")
        self.assertEqual(wire.join64(mac["vLow_size"], mac["vHigh_size"]), far + 3)
        g = c.call("G101", vPath="/h.bin")
        self.assertEqual((g["vEndOfFileHigh"], g["vEndOfFileLow"]), (1, 13))
        self.assertTrue(c.call("C201", vHandle=h)["vResult"])
        self.assertFalse(c.call("R101", vHandle=h, vBytesToRead=1)["vResult"])
        self.assertFalse(c.call("C201", vHandle=h)["vResult"])

    def test_handle_rules(self):
        self.write_local("/r.txt", b"abc")
        c = self.client()
        ro = self.open(c, "/r.txt", read_only=True)
        r = c.call("W101", vHandle=ro, vBuffer=b"x", vBytesToWrite=1)
        self.assertFalse(r["vResult"])
        rw = self.open(c, "/r.txt")
        self.assertNotEqual(ro, rw)
        self.assertFalse(c.call("W101", vHandle=rw, vBuffer=b"xy", vBytesToWrite=3)["vResult"])
        self.assertFalse(c.call("R101", vHandle=rw, vPosLow=-1, vPosHigh=-1,
                                vBytesToRead=1)["vResult"])
        self.assertFalse(c.call("O101", vPath="/none", vExistOnly=True)["vResult"])
        self.assertFalse(c.call("O101", vPath="/", vExistOnly=True)["vResult"])
        s = c.call("S101", vHandle=rw & 0xFFFFFFFF, vPointLow=7, vPointHigh=1)
        self.assertEqual((s["vSeekLow"], s["vSeekHigh"]), (7, 1))
        with open(self.local("/r.txt"), "rb") as f:
            self.assertEqual(f.read(), b"abc")

    def test_create_never_truncates_and_reports_codes(self):
        self.write_local("/keep.txt", b"content")
        c = self.client()
        cases = [
            ({"vPath": "/keep.txt"}, True, 0),
            ({"vPath": "/new.txt"}, True, 0),
            ({"vPath": "/nodir/x.txt"}, False, errno.ENOENT),
            ({"vPath": "/gone.txt", "vExistOnly": True}, False, errno.ENOENT),
            ({"vPath": "/keep.txt", "vIsDirectory": True}, False, errno.EEXIST),
            ({"vPath": "/newdir", "vIsDirectory": True}, True, 0),
        ]
        for fields, good, info in cases:
            with self.subTest(fields=fields):
                r = c.call("C102", **fields)
                self.assertEqual(r["vResult"], good, r["vResultText"])
                if not good:
                    self.assertEqual(r["vAdditionalInfo"], info)
        with open(self.local("/keep.txt"), "rb") as f:
            self.assertEqual(f.read(), b"content")
        self.assertTrue(os.path.isfile(self.local("/new.txt")))
        self.assertTrue(os.path.isdir(self.local("/newdir")))

    def test_directories_delete_and_move(self):
        c = self.client()
        self.assertTrue(c.call("C101", vDir="/a")["vResult"])
        self.assertFalse(c.call("C101", vDir="/a")["vResult"])
        self.write_local("/a/f", b"1")
        self.write_local("/g", b"2")
        cases = [
            ("D101", {"vPath": "/a"}, False),                                   # not empty
            ("M101", {"vOldPath": "/g", "vNewPath": "/a/f"}, False),            # no replace
            ("M101", {"vOldPath": "/g", "vNewPath": "/a/f", "vReplaceExisting": True}, True),
            ("M101", {"vOldPath": "/g", "vNewPath": "/h"}, False),              # gone now
            ("M101", {"vOldPath": "/a", "vNewPath": "/b"}, True),
            ("D101", {"vPath": "/b/f"}, True),
            ("D101", {"vPath": "/b"}, True),
            ("D101", {"vPath": "/b"}, False),
            ("D101", {"vPath": "/"}, False),
        ]
        for code, fields, good in cases:
            with self.subTest(code=code, fields=fields):
                self.assertEqual(c.call(code, **fields)["vResult"], good)
        self.assertEqual(os.listdir(self.root), [])

    def test_requests_that_answer_a_result_value(self):
        self.write_local("/v.txt", b"0123456789")
        c = self.client()
        cases = [
            ("TRCT", {"vPath": "/v.txt", "vOffset": 4}, 0),
            ("TRCT", {"vPath": "/none", "vOffset": 4}, -errno.ENOENT),
            ("CHMD", {"vPath": "/v.txt", "vMode": 0o640}, 0),
            ("CHMD", {"vPath": "/none", "vMode": 0o640}, -errno.ENOENT),
            ("ACCS", {"vPath": "/v.txt", "vMode": 4}, 0),
            ("ACCS", {"vPath": "/none", "vMode": 0}, -errno.ENOENT),
            ("UTIM", {"vPath": "/v.txt", "vLastAccessSec": 1000, "vLastAccessNsec": 5,
                      "vLastModifySec": 2000, "vLastModifyNsec": 0}, 0),
            ("UTIM", {"vPath": "/v.txt", "vLastAccessNsec": 2000000000}, -errno.EINVAL),
            ("UTIM", {"vPath": "/none"}, -errno.ENOENT),
            ("CHOW", {"vPath": "/v.txt", "vOwner": -1, "vGroup": -1}, 0),
        ]
        for code, fields, want in cases:
            with self.subTest(code=code, fields=fields):
                r = c.call(code, **fields)
                self.assertTrue(r["vResult"])
                self.assertEqual(r["vResultValue"], want)
        st = os.stat(self.local("/v.txt"))
        self.assertEqual((st.st_size, st.st_mode & 0o777), (4, 0o640))
        self.assertEqual((st.st_atime_ns, st.st_mtime_ns), (1000 * 10 ** 9 + 5, 2000 * 10 ** 9))
        mac = c.call("MAC5", vPath="/v.txt")
        self.assertEqual((mac["vAtime"], mac["vMtime"]), (1000, 2000))
        # UTIME_OMIT keeps a time, UTIME_NOW takes the present.
        c.call("UTIM", vPath="/v.txt", vLastAccessNsec=(1 << 30) - 2,
               vLastModifyNsec=(1 << 30) - 1)
        st = os.stat(self.local("/v.txt"))
        self.assertEqual(st.st_atime_ns, 1000 * 10 ** 9 + 5)
        self.assertLess(abs(st.st_mtime - time.time()), 60)

    def test_extended_attributes(self):
        self.write_local("/x.txt", b"")
        c = self.client()
        p = "/x.txt"
        steps = [
            ("SXAT", {"vName": "user.a", "vValue": b"alpha", "vFlags": 0}, 0, None),
            ("SXAT", {"vName": "user.a", "vValue": b"x", "vFlags": 1}, -errno.EEXIST, None),
            ("SXAT", {"vName": "user.b", "vValue": b"x", "vFlags": 2}, -errno.ENODATA, None),
            ("SXAT", {"vName": "user.e", "vValue": b"", "vFlags": 0}, 0, None),
            ("GXAT", {"vName": "user.a"}, 5, ("vValue", b"alpha")),
            ("GXAT", {"vName": "user.e"}, 0, None),
            ("GXAT", {"vName": "user.z"}, -errno.ENODATA, None),
            ("LXAT", {}, 14, ("vList", b"user.a\0user.e\0")),
            ("RXAT", {"vName": "user.a"}, 0, None),
            ("RXAT", {"vName": "user.a"}, -errno.ENODATA, None),
            ("LXAT", {}, 7, ("vList", b"user.e\0")),
        ]
        for code, fields, value, extra in steps:
            with self.subTest(code=code, fields=fields):
                r = c.call(code, vPath=p, **fields)
                self.assertTrue(r["vResult"])
                self.assertEqual(r["vResultValue"], value)
                if extra:
                    self.assertEqual(r[extra[0]], extra[1])
        # Attributes follow the file when it moves.
        c.call("M101", vOldPath=p, vNewPath="/y.txt")
        self.assertEqual(c.call("LXAT", vPath="/y.txt")["vList"], b"user.e\0")
        self.assertEqual(c.call("GXAT", vPath="/none", vName="user.e")["vResultValue"],
                         -errno.ENOENT)

    def test_kept_blocks_outlive_their_request(self):
        # Requests are decoded in place: what a handler keeps must not change
        # with the frames that come after it, plain or enciphered.
        self.write_local("/k.txt", b"")
        for flag in (False, True):
            with self.subTest(encrypt=flag):
                self.sim.set(login={"encrypt_file_image_transfer": flag})
                c = self.client()
                value = (b"first %s " % str(flag).encode()) * 40
                c.call("SXAT", vPath="/k.txt", vName="user.k", vValue=value, vFlags=0)
                h = c.call("O101", vPath="/k.txt")["vHandle"]
                for fill in (b"W", b"X"):
                    data = fill * len(value) * 30
                    c.call("W101", vHandle=h, vBuffer=data, vBytesToWrite=len(data))
                    c.call("SXAT", vPath="/k.txt", vName="user.m", vValue=fill * len(value),
                           vFlags=0)
                self.assertEqual(c.call("GXAT", vPath="/k.txt", vName="user.k")["vValue"], value)
                self.assertEqual(c.call("R101", vHandle=h, vBytesToRead=len(data))["vBuffer"],
                                 data)
                c.call("C201", vHandle=h)


if __name__ == "__main__":
    unittest.main()
