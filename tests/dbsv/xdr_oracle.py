#!/usr/bin/env python3
"""An independent second coder opposite the agent's row and descriptor coders.

Python's xdrlib encodes each case of a table of row sets (every value type,
NULLs and the other indicators, empty sets, wide texts) and descriptor
records; the agent's peer program (rowcode_peer) decodes the bytes, prints
the memory it built and encodes the record again. This script checks

  * the memory: each slot as the row-set layout prescribes (little-endian
    integers, length prefixes, UCS-2 units, cells as length and bytes),
    computed here with struct, not with the agent's code;
  * the agent's encoding, decoded here with xdrlib: the wire type and width
    that the memory-to-wire map prescribes, and the same values;
  * that hostile encodings are refused.

Usage: xdr_oracle.py PATH-TO-rowcode_peer. Exits non-zero on any mismatch.
"""
import struct
import subprocess
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import xdrlib

PEER = sys.argv[1]
failures = []

CELL = (15, 16, 26)
TEXT_FROM = {17: 15, 18: 15, 19: 15, 20: 15, 21: 16, 22: 16, 23: 16}
PREFIX = {18: "<B", 19: "<H", 20: "<I", 21: "<B", 22: "<H", 23: "<I"}
SCALAR = {2: ("uint", "<B"), 3: ("int", "<b"), 4: ("int", "<h"), 5: ("int", "<i"),
          6: ("uint", "<B"), 7: ("uint", "<H"), 8: ("uint", "<I"), 9: ("float", "<f"),
          10: ("double", "<d")}
DATETIME = {11: ("<hHH", "iuu"), 12: ("<HHH", "uuu"), 13: ("<hHHHHHI", "iuuuuuu")}


def utf8(s):
    return s.encode("utf-8", "surrogatepass")


def ucs2(s):
    return s.encode("utf-16-le", "surrogatepass")


def units(s):
    """The text as UTF-16 units, one str character per unit (a character
    above U+FFFF as its surrogate pair), as the wire's unit counts see it."""
    b = ucs2(s)
    return "".join(chr(x) for x in struct.unpack("<%dH" % (len(b) // 2), b))


def pack_value(p, t, w, v):
    """One value in the wire form of wire type t, wire width w."""
    if t == 0:
        return
    if t in (1, 14):
        p.pack_fopaque(w, v)
    elif t in SCALAR:
        getattr(p, "pack_" + SCALAR[t][0])(v)
    elif t in DATETIME:
        for kind, x in zip(DATETIME[t][1], v):
            (p.pack_int if kind == "i" else p.pack_uint)(x)
    elif t in (15, 16) or t in TEXT_FROM:
        p.pack_opaque(v)
    elif t == 24:
        p.pack_opaque(utf8(v))
    elif t in (25, 26, 27):
        p.pack_uint(len(v))
        p.pack_opaque(utf8(v))
    else:
        raise ValueError(t)


def unpack_value(u, t, w):
    if t == 0:
        return None
    if t in (1, 14):
        return u.unpack_fopaque(w)
    if t in SCALAR:
        return getattr(u, "unpack_" + SCALAR[t][0])()
    if t in DATETIME:
        return tuple((u.unpack_int if k == "i" else u.unpack_uint)() for k in DATETIME[t][1])
    if t in (15, 16):
        return u.unpack_opaque()
    if t == 24:
        return units(u.unpack_opaque().decode("utf-8", "surrogatepass"))
    if t == 26:
        count = u.unpack_uint()
        s = units(u.unpack_opaque().decode("utf-8", "surrogatepass"))
        if len(s) != count:
            raise ValueError("character count %d for %r" % (count, s))
        return s
    raise ValueError("unexpected wire type %d" % t)


def pack_rowset(p, cols, nrows):
    p.pack_uint(len(cols))
    p.pack_int(nrows)
    if not cols or not nrows:
        return
    for t, w, rows in cols:
        p.pack_enum(t)
        p.pack_uint(w)
        for v in rows:
            if isinstance(v, Ind):
                p.pack_int(v.value)
            else:
                p.pack_int(0)
                pack_value(p, t, w, v)


class Ind:
    """A row without a value: its signed 16-bit indicator."""

    def __init__(self, value):
        self.value = value


NULL, DAE, SPLIT, LEAVE = Ind(-1), Ind(-2), Ind(-3), Ind(-4)


def memory_width(t, w):
    if t in CELL:
        return 16
    if t == 24:
        return 2 * w
    return w


def wire_of_memory(t, mw):
    """The memory-to-wire map, as the row-data coding prescribes it."""
    if t in CELL:
        return t, 16
    if t in TEXT_FROM:
        return TEXT_FROM[t], mw
    if t == 24:
        return 24, mw // 2
    if t == 25:
        return 26, mw // 2
    if t == 27:
        return 26, (mw - 4) // 2
    return t, mw


def expected_slot(t, mw, v):
    """What the agent must hold in memory for value v of received type t."""
    def pad(b):
        assert len(b) <= mw, (t, mw, b)
        return (b + bytes(mw - len(b))).hex()
    if t in (1, 14):
        return v.hex()
    if t in SCALAR:
        return pad(struct.pack(SCALAR[t][1], v))
    if t in DATETIME:
        return pad(struct.pack(DATETIME[t][0], *v))
    if t in (15, 16):
        return "%d:%s" % (len(v), v.hex())
    if t == 26:
        return "%d:%s" % (len(v), ucs2(v).hex())
    if t == 17:
        return pad(v + b"\0")
    if t in PREFIX:
        return pad(struct.pack(PREFIX[t], len(v)) + v)
    if t == 24:
        return ucs2(v).hex()
    if t == 25:
        return pad(ucs2(v) + b"\0\0")
    if t == 27:
        return pad(struct.pack("<I", len(v)) + ucs2(v))
    raise ValueError(t)


def run_peer(kind, data):
    r = subprocess.run([PEER, kind], input=data, capture_output=True, check=False)
    return r.returncode, r.stdout.decode("utf-8", "replace").splitlines()


def check(name, cond, detail=""):
    if not cond:
        failures.append("%s: %s" % (name, detail))


def check_rowset(name, cols, nrows, dump_lines, enc_hex):
    it = iter(dump_lines)
    head = next(it).split()
    if not cols or not nrows:
        check(name, head == ["ROWSET", "0", "0"], head)
    else:
        check(name, head == ["ROWSET", str(len(cols)), str(nrows)], head)
        for t, w, rows in cols:
            mw = memory_width(t, w)
            line = next(it).split()
            check(name, line == ["COL", str(t), str(mw)], "column %s" % line)
            for i, v in enumerate(rows):
                line = next(it).split()
                if isinstance(v, Ind):
                    check(name, line == ["N", str(i), str(v.value & 0xFFFF)], line)
                elif t == 0:
                    check(name, line[:2] == ["V", str(i)], line)
                else:
                    want = expected_slot(t, mw, v)
                    check(name, line == ["V", str(i), want],
                          "type %d row %d: %s, want %s" % (t, i, line, want))
    # The agent's own encoding, read back by xdrlib.
    u = xdrlib.Unpacker(bytes.fromhex(enc_hex))
    ncols, rows_back = u.unpack_uint(), u.unpack_int()
    if not cols or not nrows:
        # A row set without rows or columns is received empty: both counts 0.
        check(name, (ncols, rows_back) == (0, 0), "counts")
        u.done()
        return
    check(name, (ncols, rows_back) == (len(cols), nrows), "counts")
    for t, w, rows in cols:
        wt, ww = wire_of_memory(t, memory_width(t, w))
        got_t, got_w = u.unpack_enum(), u.unpack_uint()
        check(name, (got_t, got_w) == (wt, ww),
              "wire type of %d: %s, want %s" % (t, (got_t, got_w), (wt, ww)))
        for i, v in enumerate(rows):
            ind = u.unpack_int()
            if isinstance(v, Ind):
                check(name, ind == v.value, "indicator %d" % ind)
                continue
            check(name, ind == 0, "indicator %d" % ind)
            got = unpack_value(u, wt, ww)
            if t == 0:
                continue
            if t == 9:
                v = struct.unpack("<f", struct.pack("<f", v))[0]
            check(name, got == v, "type %d row %d: %r, want %r" % (t, i, got, v))
    u.done()


EURO = "\u20ac"
STRADDLE = "A" * 510 + EURO + "B"
LONG_WIDE = ("x\u00e9\u4e2d" * 400)  # about 2400 UTF-8 bytes, several chunks

ROWSET_CASES = [
    ("empty", [], 0),
    ("columns_no_rows", [(5, 4, []), (15, 16, [])], 0),
    ("every_scalar", [
        (0, 1, [None, NULL]),
        (1, 5, [b"abcde", NULL]),
        (2, 1, [1, 0]),
        (3, 1, [-128, 127]),
        (4, 2, [-32768, 32767]),
        (5, 4, [-2147483648, 7]),
        (6, 1, [255, NULL]),
        (7, 2, [65535, 0]),
        (8, 4, [4294967295, 1]),
        (9, 4, [1.5, -0.25]),
        (10, 8, [3.141592653589793, -1e300]),
        (11, 6, [(2026, 12, 18), (-1, 1, 1)]),
        (12, 6, [(23, 59, 58), NULL]),
        (13, 16, [(2026, 12, 18, 13, 5, 9, 999999999), (0, 0, 0, 0, 0, 0, 0)]),
        (14, 3, [b"\x00\xff\x10", b"abc"]),
    ], 2),
    ("long_values", [
        (15, 16, [b"", b"long text", NULL]),
        (16, 16, [b"\x00\x01\x02", b"", DAE]),
        (26, 16, ["", EURO + "x", SPLIT]),
    ], 3),
    ("client_sent_text_types", [
        (17, 11, [b"hello", b"", b"0123456789"]),
        (18, 5, [b"abcd", b"", NULL]),
        (19, 12, [b"abc", b"0123456789", LEAVE]),
        (20, 16, [b"twelve bytes", b"", b"x"]),
        (21, 5, [b"\x00\x01", b"", b"\xff\xff\xff\xff"]),
        (22, 6, [b"\x01\x02\x03\x04", b"", NULL]),
        (23, 8, [b"bin", b"", b"1234"]),
    ], 3),
    ("wide_texts", [
        (24, 4, ["AB\0\0", EURO * 4, "\ud800\udfff\uffff\x7f"]),
        (25, 22, ["", "\u00e9t\u00e9", "0123456789"]),
        (26, 16, [EURO, STRADDLE, LONG_WIDE]),
        (27, 24, ["", "abc", "\u0800" * 10]),
    ], 3),
    ("straddle_fixed", [(24, len(STRADDLE), [STRADDLE, NULL])], 2),
    ("many_rows", [(5, 4, list(range(1000))), (26, 16, [str(i) for i in range(1000)])], 1000),
]


def run_rowset_cases():
    for name, cols, nrows in ROWSET_CASES:
        p = xdrlib.Packer()
        pack_rowset(p, cols, nrows)
        rc, lines = run_peer("rowset", p.get_buffer())
        if rc != 0:
            failures.append("%s: peer refused (%s)" % (name, lines))
            continue
        try:
            check_rowset(name, cols, nrows, lines[:-1], lines[-1].split()[1])
        except Exception as e:  # a short or malformed dump
            failures.append("%s: %r" % (name, e))

    # A four-byte sequence from a client is a surrogate pair, and so are two
    # three-byte sequences of its units; the agent answers the pair in four
    # bytes.
    for sent in (b"\xf0\x9f\x98\x80", b"\xed\xa0\xbd\xed\xb8\x80"):
        p = xdrlib.Packer()
        p.pack_uint(1), p.pack_int(1), p.pack_enum(24), p.pack_uint(2), p.pack_int(0)
        p.pack_opaque(sent)
        rc, lines = run_peer("rowset", p.get_buffer())
        check("four_byte_sequence", rc == 0 and lines[2] == "V 0 3dd800de", lines)
        check("four_byte_sequence", rc == 0 and lines[-1].endswith("00000004f09f9880"), lines)


def run_record_cases():
    # Column descriptions.
    p = xdrlib.Packer()
    p.pack_string(b"price")
    for t in (b"cat", None, b"items", b""):
        if t is None:
            p.pack_int(0)
        else:
            p.pack_int(len(t) + 1)
            if t:
                p.pack_fopaque(len(t), t)
    for f in (3, -1, 0x21, 10, 2, 12, 17, 12):
        (p.pack_int if f < 0 else p.pack_uint)(f)
    data = p.get_buffer()
    rc, lines = run_peer("coldesc", data)
    check("coldesc", rc == 0 and lines[0] == "COLDESC =price|=cat|-|=items|=|3|-1|33|10|2|12|17|12",
          lines)
    check("coldesc", rc == 0 and bytes.fromhex(lines[-1].split()[1]) == data, "re-encoding")

    # Named parameter descriptions: SQL type, C type, precision, scale, kind.
    for ctype in (1, -8, 99):
        p = xdrlib.Packer()
        p.pack_int(-9), p.pack_int(ctype), p.pack_uint(20), p.pack_uint(0), p.pack_int(1)
        p.pack_int(4), p.pack_fopaque(3, b"who")
        data = p.get_buffer()
        rc, lines = run_peer("nparamdesc", data)
        check("nparamdesc", rc == 0 and lines[0] == "NPARAMDESC -9|%d|20|0|1|=who" % ctype, lines)
        check("nparamdesc", rc == 0 and bytes.fromhex(lines[-1].split()[1]) == data, lines)

    # Error texts: at most ten, each may be absent.
    p = xdrlib.Packer()
    p.pack_uint(4711)
    texts = [b"[ODBC Server]no[SQLSTATE:S1000]", None, b""]
    p.pack_uint(len(texts))
    for t in texts:
        if t is None:
            p.pack_int(0)
        else:
            p.pack_int(len(t) + 1)
            if t:
                p.pack_fopaque(len(t), t)
    data = p.get_buffer()
    rc, lines = run_peer("strlist", data)
    check("strlist", rc == 0 and lines[0] == "STRLIST 4711 3 =[ODBC Server]no[SQLSTATE:S1000] - =",
          lines)
    check("strlist", rc == 0 and bytes.fromhex(lines[-1].split()[1]) == data, lines)

    # Type list.
    p = xdrlib.Packer()
    p.pack_uint(1)
    p.pack_array([(1, 255, 0), (-4, 2147483647, 3)],
                 lambda e: (p.pack_int(e[0]), p.pack_uint(e[1]), p.pack_uint(e[2])))
    data = p.get_buffer()
    rc, lines = run_peer("typelist", data)
    check("typelist", rc == 0 and lines[0] == "TYPELIST 1 2 1/255/0 -4/2147483647/3", lines)
    check("typelist", rc == 0 and bytes.fromhex(lines[-1].split()[1]) == data, lines)

    # Fetch block: status count, the rows, the statuses.
    p = xdrlib.Packer()
    p.pack_int(3)
    pack_rowset(p, [(5, 4, [1, NULL, 3])], 3)
    for s in (0, 1, 3):
        p.pack_uint(s)
    data = p.get_buffer()
    rc, lines = run_peer("fetchblock", data)
    check("fetchblock", rc == 0 and lines[0] == "FETCHBLOCK 3 0 1 3", lines)
    check("fetchblock", rc == 0 and bytes.fromhex(lines[-1].split()[1]) == data, lines)


def run_hostile_cases():
    def rows(t, w, value_packer):
        p = xdrlib.Packer()
        p.pack_uint(1), p.pack_int(1), p.pack_enum(t), p.pack_uint(w), p.pack_int(0)
        value_packer(p)
        return p.get_buffer()

    cases = [
        ("rowset", "string_over_slot", rows(17, 4, lambda p: p.pack_string(b"abcd"))),
        ("rowset", "u8_over_slot", rows(18, 3, lambda p: p.pack_opaque(b"abc"))),
        ("rowset", "wide_too_short", rows(24, 3, lambda p: p.pack_opaque(b"ab"))),
        ("rowset", "wide_bad_utf8", rows(26, 16, lambda p: (p.pack_uint(1), p.pack_opaque(b"\xc3")))),
        ("rowset", "wvarchar_over_slot",
         rows(27, 8, lambda p: (p.pack_uint(3), p.pack_opaque(b"abc")))),
        ("rowset", "truncated", rows(15, 16, lambda p: p.pack_uint(100))),
        ("strlist", "eleven_texts", b"\0\0\0\0\0\0\0\x0b" + b"\0\0\0\0" * 11),
        ("typelist", "version_2", b"\0\0\0\x02\0\0\0\0"),
        ("coldesc", "name_41", xdrlib_string(b"n" * 41)),
    ]
    for kind, name, data in cases:
        rc, lines = run_peer(kind, data)
        check("hostile " + name, rc == 1 and lines == ["FAIL"], (rc, lines))


def xdrlib_string(b):
    p = xdrlib.Packer()
    p.pack_string(b)
    return p.get_buffer()


run_rowset_cases()
run_record_cases()
run_hostile_cases()
for f in failures:
    print("MISMATCH", f)
print("%d mismatches" % len(failures))
sys.exit(1 if failures else 0)
