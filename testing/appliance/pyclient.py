"""A small protocol client for exercising the simulated appliance from Python:
key exchange, login and any message of the catalogue over a real socket."""

import socket

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

import catalogue
import wire

_KEY = None


def client_key():
    """One 2048-bit key pair per process (making one costs a moment)."""
    global _KEY
    if _KEY is None:
        _KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return _KEY


def public_pem(key):
    return key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()


class ProtocolClient:
    def __init__(self, port, host="127.0.0.1", timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.key = None
        self.file_encryption = False

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # ------------------------------------------------------------ raw frames
    def send_frame(self, code, payload=b""):
        self.sock.sendall(wire.frame(code, payload))

    def recv_frame(self):
        got = wire.read_frame(self.sock, 1 << 30)
        if got is None:
            raise ConnectionError("the appliance closed the connection")
        return got[0], got[1]

    def recv_all(self, settle=0.3):
        """Every byte the appliance sends until it closes or goes quiet."""
        data = bytearray()
        self.sock.settimeout(settle)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        return bytes(data)

    # ------------------------------------------------------------ messages
    def _enc(self, flag):
        return self.file_encryption if flag == "file" else bool(flag)

    def encode_request(self, code, fields):
        msg = catalogue.lookup(code)
        body = wire.encode_fields(msg.req, fields)
        if self._enc(msg.enc_req):
            body = wire.aes_encrypt(self.key, body)
        return body

    def decode_response(self, code, payload):
        msg = catalogue.lookup(code)
        if self._enc(msg.enc_res) and payload:
            payload = wire.aes_decrypt(self.key, payload)
        values, _ = wire.decode_fields(msg.res, payload)
        return values

    def request(self, code, **fields):
        """Sends one request; returns (reply code, decoded reply fields)."""
        self.send_frame(code, self.encode_request(code, fields))
        rcode, payload = self.recv_frame()
        return rcode, self.decode_response(code, payload)

    def call(self, code, **fields):
        return self.request(code, **fields)[1]

    def key_exchange(self):
        key = client_key()
        reply = self.call("GSK1", vPublicKey=public_pem(key))
        if not reply["vResult"]:
            return reply
        block = key.decrypt(bytes.fromhex(reply["vEncryptedSecurityKey"]), padding.PKCS1v15())
        self.key = block[:16]
        return reply

    def login(self, uid="tester", pwd="", **extra):
        fields = dict(vId=uid, vPlainPwd=pwd, vClientVersion="1.3", vPcId="0123456789ABCDEF")
        fields.update(extra)
        reply = self.call("L100", **fields)
        if reply["vResult"]:
            self.file_encryption = reply["vEncryptFileImageTransfer"]
        return reply

    def connect(self, uid="tester", pwd=""):
        """Key exchange and login; raises when either is refused."""
        if not self.key_exchange()["vResult"]:
            raise ConnectionError("key exchange refused")
        reply = self.login(uid, pwd)
        if not reply["vResult"]:
            raise ConnectionError("login refused: %s" % reply["vResultText"])
        return reply
