"""Shared set-up of the appliance's own tests: one simulator per test class,
a temporary root folder, and connected protocol clients."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
APPLIANCE_DIR = os.path.dirname(HERE)
if APPLIANCE_DIR not in sys.path:
    sys.path.insert(0, APPLIANCE_DIR)

from pyclient import ProtocolClient  # noqa: E402
from simctl import Simulator  # noqa: E402


class SimTestCase(unittest.TestCase):
    """Starts one appliance for the class; every test gets a clean journal,
    no faults and the default settings, and an emptied root folder."""

    @classmethod
    def setUpClass(cls):
        # The tests choose the kind of replies themselves.
        os.environ.pop("SIM_TERSE", None)
        cls.tmp = tempfile.mkdtemp(prefix="sim-test-")
        cls.root = os.path.join(cls.tmp, "root")
        cls.outside = os.path.join(cls.tmp, "outside")
        os.makedirs(cls.outside)
        cls.sim = Simulator(cls.root, lifetime=120).start()
        cls.defaults = cls.sim.get()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.sim.clear_faults()
        self.sim.set(**self.defaults)
        for name in os.listdir(self.root):
            path = os.path.join(self.root, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        self.sim.clear_journal()
        self.sim.raw({"cmd": "clear_features"})
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()

    def client(self, login=True, **kw):
        c = ProtocolClient(self.sim.port, **kw)
        self.clients.append(c)
        if login:
            c.connect()
        return c

    def local(self, server_path):
        return os.path.join(self.root, server_path.lstrip("/"))

    def write_local(self, server_path, data):
        path = self.local(server_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
