"""Small but real PDF and JPEG files, written without any library."""

import base64
import struct


def pdf(lines):
    """A one-page-per-line PDF 1.4 with a Helvetica text line on each page."""
    objs = []

    def esc(s):
        # WinAnsi covers the accents of the texts served here; others become "?"
        b = s.encode("cp1252", "replace")
        return b.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")

    n = len(lines)
    # 1 catalog, 2 pages, 3 font, then page/content pairs
    kids = " ".join("%d 0 R" % (4 + 2 * i) for i in range(n))
    objs.append(b"<< /Type /Catalog /Pages 2 0 R >>")
    objs.append(("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n)).encode())
    objs.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    for i, line in enumerate(lines):
        stream = b"BT /F1 14 Tf 56 780 Td (" + esc(line) + b") Tj ET"
        objs.append(("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                     "/Contents %d 0 R >>" % (5 + 2 * i)).encode())
        objs.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


def pdf_base64(lines):
    return base64.b64encode(pdf(lines)).decode()


def _dc_code(cat):
    # standard luminance DC table (ITU T.81 K.3)
    codes = ["00", "010", "011", "100", "101", "110", "1110", "11110", "111110", "1111110",
             "11111110", "111111110"]
    return codes[cat]


def jpeg(shade, size=16):
    """A baseline greyscale JPEG of size x size pixels, one flat shade (0-255)."""
    blocks = (size // 8) ** 2
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\x00" + b"\x01" * 64
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, size, size, 1) + b"\x01\x11\x00"
    dc_bits = bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0])
    dc_vals = bytes(range(12))
    dht_dc = b"\xff\xc4" + struct.pack(">H", 2 + 1 + 16 + 12) + b"\x00" + dc_bits + dc_vals
    ac_bits = bytes([1] + [0] * 15)
    dht_ac = b"\xff\xc4" + struct.pack(">H", 2 + 1 + 16 + 1) + b"\x10" + ac_bits + b"\x00"
    sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00" + b"\x00\x3f\x00"
    # DC of a flat block with quantiser 1 is 8 * (shade - 128)
    dc = 8 * (shade - 128)
    bits = ""
    prev = 0
    for _ in range(blocks):
        diff = dc - prev
        prev = dc
        cat = abs(diff).bit_length()
        bits += _dc_code(cat)
        if cat:
            v = diff if diff > 0 else diff + (1 << cat) - 1
            bits += format(v, "0%db" % cat)
        bits += "0"  # EOB
    bits += "1" * (-len(bits) % 8)
    data = bytearray()
    for i in range(0, len(bits), 8):
        b = int(bits[i:i + 8], 2)
        data.append(b)
        if b == 0xFF:
            data.append(0)
    return b"\xff\xd8" + dqt + sof + dht_dc + dht_ac + sos + bytes(data) + b"\xff\xd9"
