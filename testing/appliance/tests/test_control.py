"""Start, stop and the control channel, from Python and from the command line."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

import support
import simctl
from simctl import SimError, Simulator

SIMCTL = os.path.join(support.APPLIANCE_DIR, "simctl.py")


class LifecycleTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sim-life-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_ways_to_stop(self):
        def by_command(sim):
            sim.call("stop")

        def by_sigterm(sim):
            sim.proc.send_signal(signal.SIGTERM)

        def by_lifetime(sim):
            pass

        def by_stdin_end(sim):
            sim.proc.stdin.close()

        for name, stop, lifetime in (("command", by_command, 60), ("sigterm", by_sigterm, 60),
                                     ("lifetime", by_lifetime, 1), ("stdin", by_stdin_end, 60)):
            with self.subTest(name=name):
                sim = Simulator(os.path.join(self.tmp, name), lifetime=lifetime,
                                watch_stdin=name == "stdin").start()
                try:
                    self.assertGreater(sim.port, 0)
                    self.assertNotEqual(sim.port, sim.control_port)
                    stop(sim)
                    self.assertEqual(sim.proc.wait(10), 0)
                finally:
                    sim.kill()
                    sim.close()

    def test_stopping_while_the_starter_still_holds_standard_input(self):
        # The thread that watches standard input is still waiting in its read
        # when the appliance exits: the exit must stay clean.
        def by_command(sim):
            sim.call("stop")

        def by_sigterm(sim):
            sim.proc.send_signal(signal.SIGTERM)

        for name, stop in (("command", by_command), ("sigterm", by_sigterm)):
            with self.subTest(name=name):
                sim = Simulator(os.path.join(self.tmp, name), lifetime=60, watch_stdin=True,
                                stderr=subprocess.PIPE).start()
                try:
                    stop(sim)
                    self.assertEqual(sim.proc.wait(10), 0)
                    self.assertEqual(sim.proc.stderr.read(), b"")
                finally:
                    sim.kill()
                    sim.close()
                    sim.proc.stderr.close()

    def test_listens_on_loopback_only_and_creates_the_root(self):
        root = os.path.join(self.tmp, "made", "here")
        with Simulator(root) as sim:
            self.assertTrue(os.path.isdir(root))
            listening = {}
            with open("/proc/net/tcp") as f:
                for line in f.readlines()[1:]:
                    local, state = line.split()[1], line.split()[3]
                    if state == "0A":   # listening
                        addr, port = local.split(":")
                        listening.setdefault(int(port, 16), set()).add(addr)
            for port in (sim.port, sim.control_port):
                self.assertEqual(listening.get(port), {"0100007F"})   # 127.0.0.1 only

    def test_a_fixed_port_that_is_taken_fails_the_start(self):
        with Simulator(os.path.join(self.tmp, "a")) as sim:
            with self.assertRaises(SimError):
                Simulator(os.path.join(self.tmp, "b"), port=sim.port,
                          stderr=subprocess.DEVNULL).start()


class ControlChannelTest(support.SimTestCase):
    def test_settings_merge_and_refuse_unknown_keys(self):
        s = self.sim.set(login={"running_mode": 2})
        self.assertEqual(s["login"]["running_mode"], 2)
        self.assertTrue(s["login"]["accept"])     # the rest of the group stays
        for bad in ({"nonsense": 1}, {"login": {"nonsense": 1}}, {"login": 5}):
            with self.subTest(bad=bad):
                reply = self.sim.raw({"cmd": "set", "settings": bad})
                self.assertFalse(reply["ok"])
        self.assertEqual(self.sim.get()["login"]["running_mode"], 2)
        self.assertFalse(self.sim.raw({"cmd": "nope"})["ok"])
        self.assertFalse(self.sim.raw([1, 2])["ok"])

    def test_journal_filters_and_clears(self):
        a = self.client()
        b = self.client()
        a.call("KGSS")
        b.call("LP01")
        conn_a = self.sim.journal(code="KGSS")[0]["conn"]
        self.assertEqual(self.sim.codes(conn=conn_a), ["GSK1", "L100", "KGSS"])
        self.assertEqual(len(self.sim.journal(code="L100")), 2)
        entries = self.sim.journal(clear=True)
        self.assertEqual(len(entries), 6)
        self.assertEqual([e["seq"] for e in entries], sorted(e["seq"] for e in entries))
        self.assertEqual(self.sim.journal(), [])

    def test_command_line_helper(self):
        port = str(self.sim.control_port)

        def run(*args):
            p = subprocess.run(["/usr/bin/python3", SIMCTL, "--control-port", port] + list(args),
                               capture_output=True, text=True, timeout=20)
            return p.returncode, json.loads(p.stdout) if p.stdout.strip() else None

        rc, reply = run("set", "login.encrypt_file_image_transfer=true", "storage.size=5000000000")
        self.assertEqual(rc, 0)
        self.assertTrue(reply["settings"]["login"]["encrypt_file_image_transfer"])
        self.assertEqual(reply["settings"]["storage"]["size"], 5000000000)
        rc, reply = run("fault", "R101", "delay", "seconds=5", "count=2")
        self.assertEqual((rc, reply["fault"]["count"], reply["fault"]["seconds"]), (0, 2, 5))
        rc, reply = run("faults")
        self.assertEqual(len(reply["faults"]), 1)
        rc, reply = run("clear-faults")
        self.assertEqual(rc, 0)
        self.client().call("KGSS")
        rc, reply = run("journal", "--code", "KGSS")
        self.assertEqual([e["code"] for e in reply["entries"]], ["KGSS"])
        rc, reply = run("raw", '{"cmd": "journal", "clear": true}')
        self.assertEqual(len(reply["entries"]), 3)
        rc, reply = run("set", "nonsense=1")
        self.assertEqual(rc, 1)
        self.assertFalse(reply["ok"])
        rc, reply = run("passcode")
        self.assertEqual(len(reply["passcode"]), 6)

    def test_cli_value_parsing(self):
        self.assertEqual(simctl._nested(["a.b=1", "a.c=true", "d=text", "e=[1,2]"]),
                         {"a": {"b": 1, "c": True}, "d": "text", "e": [1, 2]})


if __name__ == "__main__":
    unittest.main()
