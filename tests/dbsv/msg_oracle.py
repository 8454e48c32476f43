#!/usr/bin/env python3
"""An independent second coder opposite the agent's message coders.

For every argument and result record of program 300272 version 2 a table
row gives the record's fields (a small schema) and sample values. Python's
xdrlib packs the values; the agent's peer program (msgcode_peer) decodes
the bytes, prints the memory it built and encodes the record again. This
script checks

  * the memory, against a dump computed here from the sample values;
  * the agent's encoding: the very bytes xdrlib packed (so xdrlib reads
    the agent's bytes back as the sample values);
  * that every proper prefix of each encoding is refused (the peer runs
    them all in one process; under the sanitizer build a leak fails the
    peer's exit status);
  * that hostile encodings are refused.

Usage: msg_oracle.py PATH-TO-msgcode_peer. Exits non-zero on any mismatch.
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

# ---- Field kinds -----------------------------------------------------------
# "u" unsigned 4-byte unit (handle, rc, enum, bool, u_short, u_long),
# "i" signed (long, short, signed enums), "dbl" double, "cs" the protocol's
# string form, "str" XDR string, "local" fields that never travel,
# ("opt", K), ("arr", K), ("rec", [K...]) and the named records below.

PARAMDESC = ("rec", ["i", "i", "u", "u", "i"])
NPARAMDESC = ("rec", ["i", "i", "u", "u", "i", "cs"])
COLDESC = ("rec", ["str", "cs", "cs", "cs", "cs", "i", "i", "u", "u", "u", "u", "u", "u"])
STRLIST = ("rec", ["u", ("arr", "cs")])
TYPELIST = ("rec", ["u", ("arr", ("rec", ["i", "u", "u"]))])
ATTR = ("rec", ["u", "i", "attrval"])
BATCHSTMT = ("rec", ["cs", ("arr", PARAMDESC), ("opt", "rowset")])
CONNPARAMS = ("rec", ["cs"] * 6 + ["u", "cs", "cs", "u", "cs", "u", "local"])


def cs_pack(p, v):
    if v is None:
        p.pack_int(0)
        return
    p.pack_int(len(v) + 1)
    if v:
        p.pack_fopaque(len(v), v)


def text_tok(v):
    return "-" if v is None else "=" + v.hex()


def rowset_pack(p, v):
    cols, nrows = v
    p.pack_uint(len(cols))
    p.pack_int(nrows)
    if not cols or not nrows:
        return
    for t, w, rows in cols:
        p.pack_enum(t)
        p.pack_uint(w)
        for x in rows:
            if isinstance(x, int) and t != 5:
                p.pack_int(x)  # an indicator
            elif x is None:
                p.pack_int(-1)
            else:
                p.pack_int(0)
                if t == 5:
                    p.pack_int(x)
                elif t == 15:
                    p.pack_opaque(x)
                else:
                    raise ValueError(t)


def rowset_dump(v):
    cols, nrows = v
    if not cols or not nrows:
        return ["R0,0"]
    out = ["R%d,%d" % (len(cols), nrows)]
    for t, w, rows in cols:
        out.append("C%d,%d" % (t, 16 if t == 15 else w))
        for x in rows:
            if x is None:
                out.append("N65535")
            elif t == 5:
                out.append("V" + struct.pack("<i", x).hex())
            else:
                out.append("V%d:%s" % (len(x), x.hex()))
    return out


def pack(p, k, v):
    if k == "u":
        p.pack_uint(v)
    elif k == "i":
        p.pack_int(v)
    elif k == "dbl":
        p.pack_double(v)
    elif k == "cs":
        cs_pack(p, v)
    elif k == "str":
        p.pack_string(v)
    elif k == "local":
        pass
    elif k == "rowset":
        rowset_pack(p, v)
    elif k == "infoval":
        kind, x = v
        p.pack_int(kind)
        if kind == 1:
            cs_pack(p, x)
        elif kind == 2:
            p.pack_int(x)
    elif k == "attrval":
        kind, x = v
        p.pack_int(kind)
        pack(p, ["cs", "i", "u", "dbl"][kind], x)
    elif k == "xid":
        fmt, gl, bl, data = v
        p.pack_int(fmt), p.pack_int(gl), p.pack_int(bl)
        for b in data:
            p.pack_int(b - 256 if b >= 128 else b)
    elif k == "fetchblock":
        statuses, rows = v
        p.pack_int(len(statuses))
        if statuses:
            rowset_pack(p, rows)
            for s in statuses:
                p.pack_uint(s)
    elif k[0] == "opt":
        p.pack_bool(v is not None)
        if v is not None:
            pack(p, k[1], v)
    elif k[0] == "arr":
        p.pack_uint(len(v))
        for x in v:
            pack(p, k[1], x)
    elif k[0] == "rec":
        assert len(k[1]) == len(v), (k, v)
        for kk, x in zip(k[1], v):
            pack(p, kk, x)
    else:
        raise ValueError(k)


def dump(k, v):
    if k in ("u", "i"):
        return [str(v)]
    if k == "dbl":
        return ["d" + struct.pack(">d", v).hex()]
    if k in ("cs", "str"):
        return [text_tok(v)]
    if k == "local":
        return ["0", "-"]  # local_flag untouched (0), local_ptr none
    if k == "rowset":
        return rowset_dump(v)
    if k == "infoval":
        kind, x = v
        return [str(kind)] + ([] if kind == 0 else dump("cs" if kind == 1 else "i", x))
    if k == "attrval":
        kind, x = v
        return [str(kind)] + dump(["cs", "i", "u", "dbl"][kind], x)
    if k == "xid":
        fmt, gl, bl, data = v
        return [str(fmt), str(gl), str(bl), "=" + data.hex()]
    if k == "fetchblock":
        statuses, rows = v
        out = ["F%d" % len(statuses)] + [str(s) for s in statuses]
        return out + (rowset_dump(rows) if statuses else [])
    if k[0] == "opt":
        return ["-"] if v is None else ["*"] + dump(k[1], v)
    if k[0] == "arr":
        out = ["[%d" % len(v)]
        for x in v:
            out += dump(k[1], x)
        return out + ["]"]
    if k[0] == "rec":
        out = []
        for kk, x in zip(k[1], v):
            out += dump(kk, x)
        return out
    raise ValueError(k)


# ---- Records ----------------------------------------------------------------

def cat(n, shorts=0):
    return ("rec", ["cs"] * n + ["u"] * shorts)


CAT = {
    "CAT_COLUMNPRIVILEGES": cat(4), "CAT_COLUMNS": cat(4), "CAT_FOREIGNKEYS": cat(6),
    "CAT_PRIMARYKEYS": cat(3), "CAT_PROCEDURECOLUMNS": cat(4), "CAT_PROCEDURES": cat(3),
    "CAT_SPECIALCOLUMNS": cat(3, 3), "CAT_STATISTICS": cat(3, 2),
    "CAT_TABLEPRIVILEGES": cat(3), "CAT_TABLES": cat(4),
}
DD = {"DD" + name[4:] + "_ARGS": ("rec", ["u", ("opt", spec)]) for name, spec in CAT.items()}

ARGS = {
    "handle": "u",
    "GETINFO_ARGS": ("rec", ["u", "u"]),
    "SETOPTION_ARGS": ("rec", ["u", "u", "infoval"]),
    "ENVINIT_ARGS": ("rec", ["cs", "cs"]),
    "CONNECT_ARGS": ("rec", ["u", ("opt", CONNPARAMS)]),
    "TEXT_ARGS": ("rec", ["u", "str"]),
    "SETPARAMDATA_ARGS": ("rec", ["u", ("opt", "rowset")]),
    "UNSUPPORTED_ARGS": ("rec", ["u", "u", "u"]),
    "SETPARAMINFO_ARGS": ("rec", ["u", ("arr", PARAMDESC)]),
    "FETCH_ARGS": ("rec", ["u", "u"]),
    "GETTYPELIST_ARGS": ("rec", ["u", "u"]),
    "EXTENDEDFETCH_ARGS": ("rec", ["u", "i"]),
    "SETPOS_ARGS": ("rec", ["u", "i", "u", "u", ("opt", "rowset"), ("arr", "u")]),
    "GETDATA_ARGS": ("rec", ["u", "i", "i", "u"]),
    "DDTYPEINFO_ARGS": ("rec", ["u", "i"]),
    "SCROLLFETCH_ARGS": ("rec", ["u", "i", "i"]),
    "BULKOPERATIONS_ARGS": ("rec", ["u", "u", ("arr", "u"), "u", ("opt", "rowset"),
                                    ("arr", "u"), "u"]),
    "PREPBINDEXEC_ARGS": ("rec", ["u", "cs", ("opt", "rowset"), ("arr", PARAMDESC)]),
    "EXECDESCRIBE_ARGS": ("rec", ["u", "cs", ("opt", "rowset"), ("arr", PARAMDESC), "i"]),
    "ALLOCPREPARE_ARGS": ("rec", ["u", "cs", "i", "i"]),
    "EXECBATCH_ARGS": ("rec", ["u", ("arr", BATCHSTMT)]),
    "RESERVED50_ARGS": ("rec", ["u", "u", "cs"]),
    "EXECPARAMDESCS_ARGS": ("rec", ["u", "cs", ("opt", "rowset"), ("arr", NPARAMDESC)]),
    "SETPARAMDESCS_ARGS": ("rec", ["u", ("arr", NPARAMDESC)]),
    "XACLOSE_ARGS": ("rec", ["u", "cs", "i", "i"]),
    "XA_XID_ARGS": ("rec", ["u", ("opt", "xid"), "i", "i"]),
    "XACOMPLETE_ARGS": ("rec", ["u", ("opt", "i"), "i", "i"]),
    "XAOPEN_ARGS": ("rec", ["u", "u", "cs", "i", "i"]),
    "XARECOVER_ARGS": ("rec", ["u", "i", "i", "i"]),
    **DD,
}

RESULTS = {
    "rc": "u",
    "long": "i",
    "GETINFO_RES": ("rec", ["u", "infoval"]),
    "GETERRORS_RES": ("rec", ["u", STRLIST]),
    "HANDLE_RES": ("rec", ["u", "u"]),
    "CONNECT_RES": ("rec", ["u", "u", "cs"]),
    "TEXT_RES": ("rec", ["u", "str"]),
    "UNSUPPORTED_RES": ("rec", ["u", "u"]),
    "COLDESCS_RES": ("rec", ["u", ("arr", COLDESC)]),
    "FETCH_RES": ("rec", ["u", "rowset"]),
    "GETTYPELIST_RES": ("rec", ["u", ("opt", TYPELIST)]),
    "FETCHBLOCK_RES": ("rec", ["u", ("opt", "fetchblock"), "u", "i"]),
    "SETPOS_RES": ("rec", ["u", ("arr", "u")]),
    "PARAMDATA_RES": ("rec", ["u", "i", "i", ("arr", "u")]),
    "BULKOPERATIONS_RES": ("rec", ["u", ("arr", "u"), "u", ("opt", "fetchblock")]),
    "EXECDESCRIBE_RES": ("rec", ["u", "i", ("arr", COLDESC), ("arr", COLDESC), "i"]),
    "DESCRIBECOLS_RES": ("rec", ["u", ("arr", COLDESC), "rowset"]),
    "EXECBATCH_RES": ("rec", ["u", ("arr", "i")]),
    "COLATTRIBUTES_RES": ("rec", ["u", "u", "u", ("arr", COLDESC), ("arr", ATTR)]),
    "EXECDESCRIBEEXTRA_RES": ("rec", ["u", "i", ("arr", COLDESC), ("arr", COLDESC), "i", "u",
                                      ("arr", ATTR)]),
    "XACOMPLETE_RES": ("rec", ["i", "i"]),
    "XARECOVER_RES": ("rec", ["i", ("arr", "xid")]),
}

SHARED = {"INFOVAL": "infoval", "ATTRVAL": "attrval", "ATTR": ATTR, "XID": "xid",
          "BATCHSTMT": BATCHSTMT, "CONNPARAMS": CONNPARAMS, **CAT}

# ---- Sample values -----------------------------------------------------------

ROWS = ([(5, 4, [7, None, -2]), (15, 16, [b"long text", b"", None])], 3)
EMPTY_ROWS = ([], 0)
PD = [(4, 4, 10, 0, 1), (12, -8, 255, 0, 1)]
NPD = [(4, 4, 10, 0, 1, b"id"), (-9, -8, 20, 2, 4, None)]
COLD = [(b"price", b"cat", None, b"items", b"", 3, -1, 0x21, 10, 2, 12, 17, 12),
        (b"n" * 40, None, None, None, None, 12, 12, 1, 255, 0, 255, 15, 16)]
XID_DATA = bytes(range(256))[:128]
XIDV = (0x1234, 5, 3, XID_DATA)
FB = ([0, 1, 3], ([(5, 4, [1, None, 3])], 3))
ATTRS = [(0, 2, (1, -5)), (1, 18, (0, b"label")), (2, 9, (2, 4000000000)), (0, 7, (3, 2.5))]
CONN = (b"spare", b"W\x7f\x01\x01caps", None, b"accounts", b"", b"DSN=x;UID=y", 1, b"scott",
        b"tiger", 0xFFFF, None, 7, None)

SAMPLES = [
    ("INFOVAL", (0, None)), ("INFOVAL", (1, b"odbc")), ("INFOVAL", (2, -123)),
    ("ATTRVAL", (0, None)), ("ATTRVAL", (3, -1e300)),
    ("ATTR", ATTRS[1]),
    ("XID", XIDV), ("XID", (-1, 0, 0, bytes(128))),
    ("BATCHSTMT", (b"insert into t values (?)", PD, ROWS)),
    ("BATCHSTMT", (None, [], None)),
    ("CONNPARAMS", CONN),
    ("CAT_COLUMNPRIVILEGES", (b"q", b"o", b"t", b"%")),
    ("CAT_COLUMNS", (None, b"", b"orders", b"id%")),
    ("CAT_FOREIGNKEYS", (b"a", b"b", b"c", None, b"e", b"f")),
    ("CAT_PRIMARYKEYS", (None, None, b"t")),
    ("CAT_PROCEDURECOLUMNS", (b"q", b"o", b"p", b"c")),
    ("CAT_PROCEDURES", (b"q", None, b"p%")),
    ("CAT_SPECIALCOLUMNS", (b"q", b"o", b"t", 1, 2, 1)),
    ("CAT_STATISTICS", (None, b"o", b"t", 0, 1)),
    ("CAT_TABLEPRIVILEGES", (b"q", b"o", b"t")),
    ("CAT_TABLES", (None, None, b"%", b"TABLE,VIEW")),
    # Arguments.
    ("handle", 0x00030001),
    ("GETINFO_ARGS", (0x00010001, 0x11010000)),
    ("SETOPTION_ARGS", (0x00020001, 0x11030001, (1, b"/etc/agent/key.pem"))),
    ("SETOPTION_ARGS", (0x00020001, 0x22030010, (2, 1))),
    ("ENVINIT_ARGS", (None, b"x")),
    ("CONNECT_ARGS", (0x00010001, CONN)),
    ("CONNECT_ARGS", (0x00010001, None)),
    ("TEXT_ARGS", (0x00030002, b"select * from t where a = ?")),
    ("TEXT_ARGS", (0x00030002, b"")),
    ("SETPARAMDATA_ARGS", (0x00030002, ROWS)),
    ("SETPARAMDATA_ARGS", (0x00030002, EMPTY_ROWS)),
    ("SETPARAMDATA_ARGS", (0x00030002, None)),
    ("UNSUPPORTED_ARGS", (0x00030002, 1, 65535)),
    ("SETPARAMINFO_ARGS", (0x00030002, PD)),
    ("SETPARAMINFO_ARGS", (0x00030002, [])),
    ("FETCH_ARGS", (0x00030002, 100)),
    ("GETTYPELIST_ARGS", (0x00020001, 1)),
    ("EXTENDEDFETCH_ARGS", (0x00030002, -5)),
    ("SETPOS_ARGS", (0x00030002, 3, 2, 1, ROWS, [1, 2])),
    ("SETPOS_ARGS", (0x00030002, 0, 0, 0, None, [])),
    ("GETDATA_ARGS", (0x00030002, 2, 1, 4096)),
    ("DDTYPEINFO_ARGS", (0x00030002, -9)),
    ("SCROLLFETCH_ARGS", (0x00030002, -10, 6)),
    ("BULKOPERATIONS_ARGS", (0x00030002, 5, [1, 0xFFFFFFFF], 2, ROWS, [2], 0)),
    ("PREPBINDEXEC_ARGS", (0x00030002, b"update t set a = ?", ROWS, PD)),
    ("PREPBINDEXEC_ARGS", (0x00030002, None, None, [])),
    ("EXECDESCRIBE_ARGS", (0x00030002, b"select a from t", ROWS, PD, 20)),
    ("ALLOCPREPARE_ARGS", (0x00020001, b"select 1", 2, 1)),
    ("EXECBATCH_ARGS", (0x00030002, [(b"delete from t", [], None),
                                     (b"insert into t values (?)", PD, ROWS)])),
    ("RESERVED50_ARGS", (0x00030002, 4, b"x")),
    ("EXECPARAMDESCS_ARGS", (0x00030002, b"{call p(?, ?)}", ROWS, NPD)),
    ("SETPARAMDESCS_ARGS", (0x00030002, NPD)),
    ("XACLOSE_ARGS", (0x00020001, b"info", 1, 0)),
    ("XA_XID_ARGS", (0x00020001, XIDV, 1, 0x00200000)),
    ("XA_XID_ARGS", (0x00020001, None, 1, 0)),
    ("XACOMPLETE_ARGS", (0x00020001, -7, 1, 0)),
    ("XACOMPLETE_ARGS", (0x00020001, None, 1, 0)),
    ("XAOPEN_ARGS", (0x00020001, 1, b"open", 1, 0)),
    ("XARECOVER_ARGS", (0x00020001, 0, 1, 0x01000000)),
] + [(name, (0x00030002, tuple([b"x%d" % i if kk == "cs" else i
                                   for i, kk in enumerate(spec[1])])))
     for name, spec in ((dd, ARGS[dd][1][1][1]) for dd in DD)] + [
    (dd, (0x00030002, None)) for dd in DD
] + [
    # Results.
    ("rc", 184), ("long", -3),
    ("GETINFO_RES", (0, (1, b"jdbc"))), ("GETINFO_RES", (1, (0, None))),
    ("GETERRORS_RES", (0, (4711, [b"[ODBC Server]no[SQLSTATE:S1000]", None, b""]))),
    ("HANDLE_RES", (0, 0x00030005)),
    ("CONNECT_RES", (1, 0, b"first\nsecond")), ("CONNECT_RES", (0, 0x00020001, None)),
    ("TEXT_RES", (0, b"SQL_CUR1")),
    ("UNSUPPORTED_RES", (43, 0)),
    ("COLDESCS_RES", (0, COLD)), ("COLDESCS_RES", (21, [])),
    ("FETCH_RES", (0, ROWS)), ("FETCH_RES", (0, EMPTY_ROWS)),
    ("GETTYPELIST_RES", (0, (1, [(1, 255, 0), (-4, 2147483647, 3)]))),
    ("GETTYPELIST_RES", (43, None)),
    ("FETCHBLOCK_RES", (0, FB, 3, -1)), ("FETCHBLOCK_RES", (0, ([], EMPTY_ROWS), 0, 0)),
    ("FETCHBLOCK_RES", (21, None, 0, 0)),
    ("SETPOS_RES", (0, [0, 2, 5])),
    ("PARAMDATA_RES", (102, 2, 7, [])), ("PARAMDATA_RES", (0, -1, -1, [0, 4])),
    ("BULKOPERATIONS_RES", (0, [0, 1], 2, FB)), ("BULKOPERATIONS_RES", (0, [], 0, None)),
    ("EXECDESCRIBE_RES", (0, 10, COLD, COLD[:1], -1)),
    ("DESCRIBECOLS_RES", (0, COLD[1:], ROWS)),
    ("EXECBATCH_RES", (0, [1, -1, 0])),
    ("COLATTRIBUTES_RES", (0, 2, 4, COLD, ATTRS)),
    ("EXECDESCRIBEEXTRA_RES", (0, 1, COLD, [], 5, 4, ATTRS)),
    ("XACOMPLETE_RES", (0, 17)),
    ("XARECOVER_RES", (2, [XIDV, (7, 1, 1, b"\xff" * 128)])), ("XARECOVER_RES", (-3, [])),
]

ALL = {**SHARED, **ARGS, **RESULTS}


def run_peer(kind, data, *extra):
    r = subprocess.run([PEER, kind, *extra], input=data, capture_output=True, check=False)
    return r.returncode, r.stdout.decode("utf-8", "replace").splitlines(), r.stderr


def check(name, cond, detail=""):
    if not cond:
        failures.append("%s: %s" % (name, detail))


def check_record(name, data, want_dump):
    """Decode, dump, re-encode; then every prefix refused."""
    rc, lines, err = run_peer(name, data)
    if rc != 0 or len(lines) != 2:
        failures.append("%s: peer refused (%s %s)" % (name, lines, err[-400:]))
        return
    check(name, lines[0].split() == want_dump,
          "memory\n  got  %s\n  want %s" % (lines[0], " ".join(want_dump)))
    check(name, lines[1] == "ENC " + data.hex(),
          "re-encoding\n  got  %s\n  want %s" % (lines[1], data.hex()))
    rc, lines, err = run_peer(name, data, "--prefixes")
    check(name, rc == 0 and lines == ["PREFIXES %d" % len(data)],
          "prefixes: %s %s" % (lines, err[-400:]))


def run_samples():
    covered = set()
    for name, value in SAMPLES:
        spec = ALL[name]
        p = xdrlib.Packer()
        pack(p, spec, value)
        check_record(name, p.get_buffer(), dump(spec, value))
        covered.add(name)
    missing = set(ALL) - covered
    check("coverage", not missing, "records without a sample: %s" % sorted(missing))


def utf8(s):
    return s.encode("utf-8")


def ucs2(s):
    return s.encode("utf-16-le")


def run_long_values():
    """PutData and GetData: wide values travel as UTF-8, live as UCS-2."""
    # (value type, indicator, wire bytes, memory bytes)
    putdata = [
        (24, 6, utf8("\u00e9\u00e8\u00ea"), ucs2("\u00e9\u00e8\u00ea")),  # 6 bytes of UCS-2
        (24, 0, b"", b""),
        (24, 5, utf8("A\u20acB" * 700), ucs2("A\u20acB" * 700)),  # more than one piece
        (15, 3, b"abc", b"abc"),
        (16, -1, b"", b""),
        (1, 2, b"\xc3\x28", b"\xc3\x28"),  # not wide: never converted
    ]
    for vtype, ind, wire, mem in putdata:
        p = xdrlib.Packer()
        p.pack_uint(0x00030002), p.pack_enum(vtype), p.pack_int(ind), p.pack_opaque(wire)
        check_record("PUTDATA_ARGS", p.get_buffer(),
                     ["196610", str(vtype), str(ind), "b%d:%s" % (len(mem), mem.hex())])
    # (value type, wire length, wire bytes, memory length, memory bytes)
    five = "\u00fcber"
    chunks = [
        (24, 5, utf8(five + "!"), 10, ucs2(five + "!")),
        (24, -1, b"", -1, b""),
        (24, 1000, utf8("\u4e2d" * 3), 2000, ucs2("\u4e2d" * 3)),
        (15, 9, b"long text", 9, b"long text"),
    ]
    for vtype, wlen, wire, mlen, mem in chunks:
        p = xdrlib.Packer()
        p.pack_uint(0), p.pack_opaque(wire), p.pack_enum(vtype), p.pack_int(wlen)
        check_record("DATACHUNK", p.get_buffer(),
                     ["0", "b%d:%s" % (len(mem), mem.hex()), str(vtype), str(mlen)])


def packed(*items):
    p = xdrlib.Packer()
    for kind, v in items:
        getattr(p, "pack_" + kind)(v)
    return p.get_buffer()


def run_hostile_cases():
    cases = [
        ("INFOVAL", "kind_3", packed(("int", 3), ("int", 0))),
        ("SETOPTION_ARGS", "kind_minus_1", packed(("uint", 1), ("uint", 2), ("int", -1))),
        ("ATTRVAL", "kind_4", packed(("int", 4), ("int", 0))),
        ("XA_XID_ARGS", "gtrid_65",
         packed(("uint", 1), ("bool", True), ("int", 1), ("int", 65), ("int", 0))
         + b"\0" * 512 + packed(("int", 0), ("int", 0))),
        ("XID", "bqual_negative", packed(("int", 1), ("int", 1), ("int", -1)) + b"\0" * 512),
        ("TEXT_ARGS", "text_longer_than_record", packed(("uint", 1), ("uint", 100)) + b"abcd"),
        ("TEXT_ARGS", "text_count_huge", packed(("uint", 1), ("uint", 0xFFFFFFFF))),
        ("ENVINIT_ARGS", "cstring_negative", packed(("int", -2), ("int", 0))),
        ("SETPARAMINFO_ARGS", "count_2_to_31", packed(("uint", 1), ("uint", 0x80000000))),
        ("SETPOS_ARGS", "columns_claimed",
         packed(("uint", 1), ("int", 1), ("uint", 2), ("uint", 0), ("bool", False),
                ("uint", 1000))),
        ("EXECBATCH_ARGS", "count_huge", packed(("uint", 1), ("uint", 0x10000000))),
        ("PUTDATA_ARGS", "wide_invalid_utf8",
         packed(("uint", 1), ("enum", 24), ("int", 2), ("opaque", b"a\xc3"))),
        ("PUTDATA_ARGS", "wide_lone_continuation",
         packed(("uint", 1), ("enum", 24), ("int", 2), ("opaque", b"\x80\x80"))),
        ("PUTDATA_ARGS", "bytes_over_limit",
         packed(("uint", 1), ("enum", 15), ("int", 0), ("uint", (16 << 20) + 1))),
        ("CONNECT_ARGS", "params_cut", packed(("uint", 1), ("bool", True), ("int", 0))),
    ]
    for kind, name, data in cases:
        rc, lines, err = run_peer(kind, data)
        check("hostile " + name, rc == 1 and lines == ["FAIL"], (rc, lines, err[-400:]))


run_samples()
run_long_values()
run_hostile_cases()
for f in failures:
    print("MISMATCH", f)
print("%d mismatches" % len(failures))
sys.exit(1 if failures else 0)
