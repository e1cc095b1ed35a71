"""The revision group: numbered copies, comments, restore and the temporary
copy beside the file."""

import os
import re

import support
import wire


class RevisionTest(support.SimTestCase):
    def setUp(self):
        super().setUp()
        self.write_local("/docs/a.txt", b"first")
        self.c = self.client()

    def revise(self, data, comment):
        self.write_local("/docs/a.txt", data)
        return self.c.call("R901", vPath="/docs/a.txt", vComment=comment)["vVersion"]

    def test_numbered_copies_with_info_comment_and_cleansing(self):
        self.assertEqual(self.c.call("R902", vPath="/docs/a.txt")["vCount"], 0)
        self.assertEqual([self.revise(b"one", "c1"), self.revise(b"second", "c2")], [1, 2])
        self.assertEqual(self.c.call("R902", vPath="/docs/a.txt")["vCount"], 2)
        info = self.c.call("R903", vPath="/docs/a.txt", vSeq=2)
        self.assertEqual((wire.join64(info["vSizeLow"], info["vSizeHigh"]), info["vComment"], info["vUserId"]),
                         (6, "c2", "tester"))
        self.assertRegex(info["vCreatedAt"], r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d$")
        self.assertTrue(self.c.call("R910", vPath="/docs/a.txt", vSeq=1, vComment="new")["vResult"])
        self.assertEqual(self.c.call("R903", vPath="/docs/a.txt", vSeq=1)["vComment"], "new")
        self.assertTrue(self.c.call("R906", vPath="/docs/a.txt", vSeq=1)["vResult"])
        self.assertFalse(self.c.call("R903", vPath="/docs/a.txt", vSeq=1)["vResult"])
        # A number is not handed out twice.
        self.assertEqual(self.revise(b"third", "c3"), 3)

    def test_restore_puts_the_revision_back_whole(self):
        self.revise(b"a long first text", "old")
        self.write_local("/docs/a.txt", b"short")
        r = self.c.call("R904", vPath="/docs/a.txt", vSeq=1)
        self.assertEqual((r["vResult"], r["vVersion"]), (True, 1))
        with open(self.local("/docs/a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"a long first text")

    def test_temporary_copy_beside_the_file_removed_by_its_name(self):
        self.revise(b"kept", "c")
        name = self.c.call("R905", vPath="/docs/a.txt", vSeq=1)["vTempFile"]
        self.assertTrue(re.fullmatch(r"[^/]+", name), name)
        with open(self.local("/docs/" + name), "rb") as f:
            self.assertEqual(f.read(), b"kept")
        self.assertEqual(self.sim.features()["temp_files"], [name])
        self.assertTrue(self.c.call("R9O5", vPath=name)["vResult"])
        self.assertFalse(os.path.exists(self.local("/docs/" + name)))
        self.assertFalse(self.c.call("R9O5", vPath=name)["vResult"])

    def test_refusals(self):
        self.revise(b"x", "c")
        rows = [("R901", dict(vPath="/docs/none.txt", vComment="")),
                ("R901", dict(vPath="/docs", vComment="")),        # a folder has no revisions
                ("R903", dict(vPath="/docs/a.txt", vSeq=9)),
                ("R904", dict(vPath="/docs/a.txt", vSeq=9)),
                ("R905", dict(vPath="/docs/a.txt", vSeq=9)),
                ("R906", dict(vPath="/docs/a.txt", vSeq=9)),
                ("R910", dict(vPath="/docs/a.txt", vSeq=9, vComment="")),
                ("R9O5", dict(vPath="never-handed-out.tmp")),
                ("R905", dict(vPath="/../outside", vSeq=1))]
        for code, fields in rows:
            with self.subTest(code=code, fields=fields):
                self.assertFalse(self.c.call(code, **fields)["vResult"])

    def test_restore_inside_a_frozen_folder_is_refused(self):
        self.revise(b"x", "c")
        self.sim.set(admin={"frozen": ["/docs"]})
        self.assertFalse(self.c.call("R904", vPath="/docs/a.txt", vSeq=1)["vResult"])
