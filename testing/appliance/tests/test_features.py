"""The drive's feature group: co-author and access files, instant access,
history, tags, links, the general request, and frames pushed to a client."""

import json
import socket
import struct

import support
import wire
import catalogue


class CoauthorAndAccessTest(support.SimTestCase):
    def setUp(self):
        super().setUp()
        self.write_local("/docs/a.txt", b"a")

    def test_coauthor_mark_is_held_by_the_first_setter(self):
        c, other = self.client(), self.client()
        other.connect(uid="bob")
        r = c.call("SCAF", vDir="/docs/a.txt", vSessionID="S1")
        self.assertEqual((r["vResult"], r["vProcessed"], r["vOwner"]), (True, True, "tester (tester)"))
        r = other.call("SCAF", vDir="/docs/a.txt", vSessionID="S2")
        self.assertEqual((r["vProcessed"], r["vOwner"]), (False, "tester (tester)"))
        r = other.call("ICAF", vDir="/docs//a.txt", vSessionID="S2")
        self.assertEqual((r["vCoauthorFile"], r["vOwner"]), (True, "tester (tester)"))
        g = c.call("G101", vPath="/docs/a.txt", vSessionId="S1")
        self.assertEqual((g["vCoauthorFile"], g["vOwnerCoauthorFile"]), (True, "tester (tester)"))
        self.assertTrue(c.call("RCAF", vDir="/docs/a.txt", vSessionID="S1")["vProcessed"])
        self.assertFalse(c.call("RCAF", vDir="/docs/a.txt", vSessionID="S1")["vProcessed"])
        r = c.call("ICAF", vDir="/docs/a.txt", vSessionID="S1")
        self.assertEqual((r["vResult"], r["vCoauthorFile"], r["vOwner"]), (True, False, ""))

    def test_access_file_mark_shows_in_queries_locks_and_file_information(self):
        c = self.client()
        self.assertTrue(c.call("SEAF", vDir="/docs/a.txt")["vProcessed"])
        self.assertFalse(c.call("SEAF", vDir="/docs/a.txt")["vProcessed"])
        self.assertTrue(c.call("ISAF", vDir="/docs/a.txt")["vAccessFile"])
        self.assertTrue(c.call("G101", vPath="/docs/a.txt", vSessionId="")["vAccessFile"])
        self.assertTrue(c.call("L801", vDir="/docs/a.txt", vSessionID="S1")["vAccessFile"])
        self.assertTrue(c.call("REAF", vDir="/docs/a.txt")["vProcessed"])
        self.assertFalse(c.call("ISAF", vDir="/docs/a.txt")["vAccessFile"])
        self.assertEqual(self.sim.features()["access_files"], [])

    def test_missing_file_and_escaping_path_are_refused(self):
        c = self.client()
        for code, field in (("SCAF", "vDir"), ("ICAF", "vDir"), ("SEAF", "vDir"), ("ISAF", "vDir"),
                            ("SIAM", "vPath"), ("TAGG", "vPath"), ("TAGS", "vPath"), ("FH01", "vPath")):
            for path in ("/docs/none.txt", "/../outside"):
                with self.subTest(code=code, path=path):
                    self.assertFalse(c.call(code, **{field: path})["vResult"])
        self.assertEqual(self.sim.features()["coauthor"], {})

    def test_instant_access_records_path_and_hash(self):
        c = self.client()
        self.assertTrue(c.call("SIAM", vPath="/docs/./a.txt", vProcessHash=-5)["vResult"])
        self.assertEqual(self.sim.features()["instant_access"], [{"path": "/docs/a.txt", "hash": -5}])


class HistoryTagsLinksTest(support.SimTestCase):
    def setUp(self):
        super().setUp()
        self.write_local("/docs/a.txt", b"a")
        self.write_local("/docs/b.txt", b"b")

    def open_read(self, c, path):
        h = c.call("O101", vPath=path, vReadOnly=True, vExistOnly=True, vSessionId="")["vHandle"]
        c.call("C201", vHandle=h, vSessionId="")

    def walk(self, c, first, nxt, **fields):
        r = c.call(first, **fields)
        out = []
        while r["vResult"] and r["vExists"]:
            out.append(r)
            r = c.call(nxt)
        self.assertTrue(r["vResult"])
        return out

    def test_change_history_lists_what_was_asked_of_the_file_and_survives_a_cleared_journal(self):
        c = self.client()
        c.call("TAGS", vPath="/docs/a.txt", vTags="red")
        c.call("R901", vPath="/docs/a.txt", vComment="one")
        c.call("TAGS", vPath="/docs/b.txt", vTags="blue")   # another file
        c.call("ISAF", vDir="/docs/a.txt")                  # a question, no change
        self.sim.clear_journal()
        entries = self.walk(c, "FH01", "FH02", vPath="/docs/a.txt")
        self.assertEqual([e["vOperation"] for e in entries], ["SetTags", "CreateRevision"])
        self.assertEqual({(e["vUserId"], e["vRelativePath"]) for e in entries},
                         {("tester", "/docs/a.txt")})
        self.assertRegex(entries[0]["vDate"], r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d$")

    def test_view_history_counts_read_opens_per_user_of_the_file_of_the_last_fh01(self):
        c, bob = self.client(), self.client(login=False)
        bob.connect(uid="bob")
        for _ in range(2):
            self.open_read(c, "/docs/a.txt")
        self.open_read(bob, "/docs/a.txt")
        self.open_read(bob, "/docs/b.txt")
        self.assertFalse(c.call("FVH1")["vResult"])   # no file named yet on this connection
        c.call("FH01", vPath="/docs/a.txt")
        views = self.walk(c, "FVH1", "FVH2")
        self.assertEqual(sorted((v["vUserId"], v["vHits"]) for v in views), [("bob", 1), ("tester", 2)])
        c.call("FH01", vPath="/docs/b.txt")
        self.assertEqual([(v["vUserId"], v["vHits"]) for v in self.walk(c, "FVH1", "FVH2")], [("bob", 1)])

    def test_tags_and_links(self):
        c = self.client()
        self.assertEqual(c.call("TAGG", vPath="/docs/a.txt")["vTags"], "")
        self.assertTrue(c.call("TAGS", vPath="/docs/a.txt", vTags="red,blue")["vResult"])
        self.assertEqual(c.call("TAGG", vPath="/docs/a.txt")["vTags"], "red,blue")
        self.assertTrue(c.call("CRLF", vSourcePath="/docs/a.txt", vDestPath="/l/a")["vResult"])
        self.assertFalse(c.call("CRLF", vSourcePath="/docs/none", vDestPath="/l/b")["vResult"])
        self.assertEqual(self.sim.features()["links"], [{"source": "/docs/a.txt", "dest": "/l/a"}])

    def test_general_request_keeps_the_parameters_and_answers_one_text(self):
        c = self.client()
        param = {"src": "/a", "drive_letter": "A"}
        r = c.call("GRQ1", vCommand="copy", vInstanceId="i-1", vParam=json.dumps(param))
        self.assertEqual(set(r), {"vResponse"})
        self.assertEqual(json.loads(r["vResponse"]), {"result": True, "command": "copy"})
        c.call("GRQ1", vCommand="move", vInstanceId="i-2", vParam="not json")
        general = self.sim.features()["general"]
        self.assertEqual([(g["command"], g["instance"], g["param"]) for g in general],
                         [("copy", "i-1", param), ("move", "i-2", None)])
        self.assertEqual(self.sim.journal(code="GRQ1")[0]["fields"]["vParam"], json.dumps(param))


class PushTest(support.SimTestCase):
    def test_push_sends_an_unasked_answer_frame_on_the_chosen_connection(self):
        c = self.client()
        conn = self.sim.connections()[-1]["id"]
        r = self.sim.push("L801", {"vResult": True, "vResultText": "", "vOwner": "bob", "vLockResult": 1},
                          conn=conn)
        code, payload = c.recv_frame()
        self.assertEqual(code, "L801")
        self.assertEqual(r["length"], 8 + len(payload))
        fields, _ = wire.decode_fields(catalogue.lookup("L801").res, payload)
        self.assertEqual((fields["vOwner"], fields["vLockResult"], fields["vAccessFile"]), ("bob", 1, False))
        # Replies still come in order after a push.
        self.assertTrue(c.call("ISAF", vDir="/")["vResult"])
        pushed = [e for e in self.sim.journal() if e.get("event") == "push"]
        self.assertEqual([(e["conn"], e["code"]) for e in pushed], [(conn, "L801")])
        self.assertNotIn("L801", self.sim.codes())

    def test_push_without_a_connection_or_with_an_unknown_code_fails(self):
        self.assertFalse(self.sim.raw({"cmd": "push", "code": "L801", "conn": 999})["ok"])
        self.client()
        self.assertFalse(self.sim.raw({"cmd": "push", "code": "ZZZZ"})["ok"])
