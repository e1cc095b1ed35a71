"""The appliance's own codec against known byte sequences of the protocol."""

import unittest

import support  # noqa: F401  (puts the appliance folder on the path)
import catalogue
import wire

H = bytes.fromhex


class FieldCodingTest(unittest.TestCase):
    # (kind, value, bytes on the wire, value read back)
    CASES = [
        ("text", "abc", H("0003616263"), "abc"),
        ("text", "", H("0000"), ""),
        ("text", None, H("0000"), ""),
        ("bool", None, H("000130"), False),
        ("bool", True, H("000131"), True),
        ("bool", False, H("000132"), False),
        ("int16", -2, H("FFFE"), -2),
        ("int16", 70000, H("1170"), 4464),
        ("int32", 1, H("00000001"), 1),
        ("int32", -1, H("FFFFFFFF"), -1),
        ("int64", 4294967298, H("0000000200000001"), 4294967298),
        ("int64", -1, H("FFFFFFFFFFFFFFFF"), -1),
        ("int64", 5000000000, H("2A05F20000000001"), 5000000000),
        ("bytes", b"", H("00000000"), b""),
        ("bytes", b"\x01\x02", H("000000020102"), b"\x01\x02"),
        (("struct", [("vPath", "text"), ("vN", "int16")]), {"vPath": "/a", "vN": 3},
         H("00022F610003"), {"vPath": "/a", "vN": 3}),
        (("array", [("vPath", "text")]), [{"vPath": "/a"}, {"vPath": "/b"}],
         H("0000000200022F6100022F62"), [{"vPath": "/a"}, {"vPath": "/b"}]),
        (("array", [("vPath", "text")]), [], H("00000000"), []),
    ]

    def test_encode_and_decode_each_kind(self):
        for kind, value, raw, back in self.CASES:
            with self.subTest(kind=kind, value=value):
                self.assertEqual(wire.encode_value(kind, value), raw)
                reader = wire.Reader(raw)
                self.assertEqual(reader.value(kind), back)
                self.assertEqual(reader.left(), 0)
                self.assertFalse(reader.short)

    def test_lenient_reading_of_broken_codings(self):
        # A text of length 0x8000 reads as empty and consumes only its length word.
        r = wire.Reader(H("8000") + b"xy")
        self.assertEqual(r.text(), "")
        self.assertEqual(r.left(), 2)
        # An int32 with three bytes left reads 0 and leaves them for the next field.
        r = wire.Reader(H("0102FF"))
        self.assertEqual(r.int32(), 0)
        self.assertTrue(r.short)
        self.assertEqual(r.int16(), 0x0102)
        # A negative array count gives no elements; a count beyond the payload
        # gives only the elements present.
        kind = ("array", [("vPath", "text")])
        self.assertEqual(wire.Reader(H("FFFFFFFF")).value(kind), [])
        r = wire.Reader(H("0000000500022F61"))
        self.assertEqual(r.value(kind), [{"vPath": "/a"}])
        self.assertTrue(r.short)
        # A binary block that claims more than is there reads empty.
        self.assertEqual(wire.Reader(H("0000000A0102")).bytes(), b"")

    def test_payload_that_ends_early_reads_empty_fields(self):
        fields = catalogue.lookup("L100").res
        raw = wire.encode_fields(fields[:2], {"vResult": True, "vResultText": "hi"})
        values, reader = wire.decode_fields(fields, raw)
        self.assertTrue(values["vResult"])
        self.assertEqual(values["vResultText"], "hi")
        self.assertEqual(values["vUUID"], "")
        self.assertFalse(values["vEncryptFileImageTransfer"])
        self.assertEqual(values["vRunningMode"], 0)
        self.assertTrue(reader.short)

    def test_text_longer_than_a_field_holds_is_refused(self):
        wire.enc_text("x" * 32767)
        with self.assertRaises(ValueError):
            wire.enc_text("x" * 32768)


class MessageBytesTest(unittest.TestCase):
    """Whole request payloads and frames built from the catalogue."""

    CASES = [
        ("LP01", {}, H("000000084C503031")),
        ("LP02", {"vIndex": 3}, H("0000000A4C5030320003")),
        ("FH02", {}, H("0000000846483032")),
        ("SC01", {}, H("0000000853433031")),
        ("KSSM", {}, H("000000084B53534D")),
        # 00 02 "/a", the empty session id 00 00, the ticket as eight zero bytes: 14 bytes.
        ("C101", {"vDir": "/a", "vSessionId": ""},
         H("000000164331303100022F6100000000000000000000")),
        ("C201", {"vHandle": 5, "vReadAmountLow": 3, "vSessionId": "", "vApiType": 0,
                  "vClientMountedLetter": ""},
         H("0000002643323031") + H("0000000500000000") + H("00000003") + H("00000000") * 3
         + H("0000") * 3),
        ("TAGS", {"vPath": "/docs/a.txt", "vTags": "red,blue"},
         H("0000001F54414753") + H("000B") + b"/docs/a.txt" + H("0008") + b"red,blue"),
        ("R9O5", {"vPath": "t"}, H("0000000B52394F35000174")),
    ]

    def test_request_frames(self):
        for code, fields, raw in self.CASES:
            with self.subTest(code=code):
                msg = catalogue.lookup(code)
                frame = wire.frame(code, wire.encode_fields(msg.req, fields))
                self.assertEqual(frame, raw)
                self.assertEqual(wire.parse_frame(frame)[0], code)

    def test_field_orders_that_differ_from_their_siblings(self):
        # G101 puts the high half of the size first; every other pair is low first.
        g101 = [n for n, _ in catalogue.lookup("G101").res]
        self.assertLess(g101.index("vEndOfFileHigh"), g101.index("vEndOfFileLow"))
        g102 = [n for n, _ in catalogue.lookup("G102").res]
        self.assertLess(g102.index("vFreeSizeLow"), g102.index("vFreeSizeHigh"))
        # The general request answers with one text and no result pair.
        self.assertEqual(catalogue.lookup("GRQ1").res, [("vResponse", "text")])
        # C102's ticket is 32-bit, O101's 64-bit.
        self.assertIn(("vTicketId", "int32"), catalogue.lookup("C102").req)
        self.assertIn(("vTicketId", "int64"), catalogue.lookup("O101").req)

    def test_kgss_reply_carries_sizes_above_4_gib_low_word_first(self):
        msg = catalogue.lookup("KGSS")
        raw = wire.encode_fields(msg.res, {"vResult": True, "vResultText": "",
                                           "vSize": (1 << 32) + 5, "vUsedSize": 7})
        self.assertEqual(raw, H("000131") + H("0000") + H("0000000500000001")
                         + H("0000000700000000"))

    def test_frame_checks(self):
        self.assertEqual(wire.parse_frame(H("00000008") + b"KGSS"), ("KGSS", b""))
        for raw in (H("0000000D4B475353") + b"abcd",   # length word 13, 12 bytes
                    H("00000004"),                      # below the header size
                    H("000000")):
            with self.subTest(raw=raw.hex()):
                with self.assertRaises(wire.FrameError):
                    wire.parse_frame(raw)


class CipherTest(unittest.TestCase):
    def test_fips197_vector(self):
        key = H("000102030405060708090a0b0c0d0e0f")
        plain = H("00112233445566778899aabbccddeeff")
        cipher = H("69c4e0d86a7b0430d8cdb78070b4c55a")
        self.assertEqual(wire.aes_encrypt(key, plain), cipher)
        self.assertEqual(wire.aes_decrypt(key, cipher), plain)

    def test_zero_padding_and_ecb(self):
        key = b"K" * 16
        for n, out in ((0, 0), (1, 16), (5, 16), (16, 16), (17, 32)):
            with self.subTest(n=n):
                data = bytes(range(n))
                enc = wire.aes_encrypt(key, data)
                self.assertEqual(len(enc), out)
                self.assertEqual(wire.aes_decrypt(key, enc), data + b"\0" * (out - n))
        enc = wire.aes_encrypt(key, b"A" * 32)
        self.assertEqual(enc[:16], enc[16:])


class ShortSendSocket:
    """Takes at most `step` bytes of each sendmsg, as a full socket may."""

    def __init__(self, step):
        self.step = step
        self.data = bytearray()

    def sendmsg(self, buffers):
        taken = b"".join(bytes(b) for b in buffers)[:self.step]
        self.data += taken
        return len(taken)


class FileDataPathTest(unittest.TestCase):
    """File data goes through the codec as buffers of its own, uncopied; the
    bytes on the wire are those of the joined codings."""

    KEY = b"K" * 16
    BLOCK = bytes(range(256)) * 20 + b"tail"   # 5124 bytes: kept apart

    def replies(self):
        res = catalogue.lookup("R101").res
        for value in (self.BLOCK, bytearray(self.BLOCK), memoryview(self.BLOCK), b"ab", None):
            yield res, {"vResult": True, "vResultText": "x" * 7, "vBuffer": value,
                        "vBytesRead": 0 if value is None else len(value)}
        yield catalogue.lookup("KAFF").res, {"vResult": True, "vFolders": [{"vPath": "/a"}] * 3}
        yield catalogue.lookup("KSMM").res, {"vResult": True, "vTOTPQRCode": self.BLOCK}

    def test_pieces_make_the_same_frame_and_ciphertext(self):
        for fields, values in self.replies():
            with self.subTest(fields=fields[2:], value=type(values.get("vBuffer"))):
                whole = wire.encode_fields(fields, values)
                parts = wire.encode_parts(fields, values)
                self.assertEqual(b"".join(parts), whole)
                if values.get("vBuffer") is self.BLOCK:
                    self.assertIs(parts[1], self.BLOCK)
                self.assertEqual(b"".join(wire.frame_parts("R101", parts)),
                                 wire.frame("R101", whole))
                self.assertEqual(bytes(wire.aes_encrypt_parts(self.KEY, parts)),
                                 wire.aes_encrypt(self.KEY, whole))

    def test_enciphering_pieces_leaves_no_part_block_behind(self):
        # Pieces that end inside a block, empty ones among them; the next
        # payload of the same key must start on a block boundary again.
        text = bytes(range(200))
        for cuts in ([1], [15, 15], [0, 16, 0, 17], [199], [3, 50, 100]):
            with self.subTest(cuts=cuts):
                parts, pos = [], 0
                for cut in cuts:
                    parts.append(text[pos:pos + cut])
                    pos += cut
                parts.append(text[pos:])
                self.assertEqual(bytes(wire.aes_encrypt_parts(self.KEY, parts)),
                                 wire.aes_encrypt(self.KEY, text))
                self.assertEqual(wire.aes_encrypt(self.KEY, b"B" * 16),
                                 wire.aes_encrypt(self.KEY, b"B" * 32)[:16])

    def test_deciphered_view_and_request_blocks_as_views(self):
        req = catalogue.lookup("W101").req
        plain = wire.encode_fields(req, {"vHandle": 9, "vBuffer": self.BLOCK,
                                         "vBytesToWrite": len(self.BLOCK)})
        cipher = wire.aes_encrypt(self.KEY, plain)
        view = wire.aes_decrypt_view(self.KEY, bytearray(cipher))
        self.assertEqual(bytes(view), wire.aes_decrypt(self.KEY, cipher))
        self.assertTrue(view.readonly)
        values, reader = wire.decode_fields(req, view, views=True)
        self.assertIsInstance(values["vBuffer"], memoryview)
        self.assertTrue(values["vBuffer"].readonly)
        self.assertEqual(bytes(values["vBuffer"]), self.BLOCK)
        self.assertEqual((values["vHandle"], values["vBytesToWrite"]), (9, len(self.BLOCK)))
        values, _ = wire.decode_fields(req, bytearray(plain))
        self.assertIs(type(values["vBuffer"]), bytes)

    def test_send_parts_across_short_sends(self):
        parts = [b"head", self.BLOCK, memoryview(b"middle"), b"", b"end"]
        for step in (1, 7, 4096, 1 << 20):
            with self.subTest(step=step):
                sock = ShortSendSocket(step)
                wire.send_parts(sock, parts)
                self.assertEqual(bytes(sock.data), b"".join(parts))


if __name__ == "__main__":
    unittest.main()
