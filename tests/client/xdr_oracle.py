#!/usr/bin/env python3
"""Independent XDR coding of a few agent protocol records, on Python's xdrlib.

The test client's coder is checked against this one:
  xdr_oracle.py decode <record> <hex>   prints the record read from the bytes
  xdr_oracle.py encode <record>         prints the hex bytes of a sample record
Any failure (bytes left over, a read past the end) exits with status 1.
"""
import sys
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import xdrlib


def cstring(u):
    n = u.unpack_int()
    if n == 0:
        return None
    return u.unpack_fopaque(n - 1).decode("latin-1")


def pack_cstring(p, s):
    if s is None:
        p.pack_int(0)
    else:
        p.pack_int(len(s) + 1)
        if s:
            p.pack_fopaque(len(s), s.encode("latin-1"))


def wide(u, units):
    data = u.unpack_opaque()
    text = data.decode("utf-8", "surrogatepass")
    if len(text) != units:
        raise ValueError("wide count")
    return text


def pack_wide(p, text):
    p.pack_opaque(text.encode("utf-8", "surrogatepass"))


def value(u, vtype, width):
    if vtype == 5:
        return u.unpack_int()
    if vtype == 8:
        return u.unpack_uint()
    if vtype in (15, 16, 17, 18, 19, 20, 21, 22, 23):
        return u.unpack_opaque().decode("latin-1")
    if vtype == 24:
        return wide(u, width)
    if vtype in (25, 26, 27):
        return wide(u, u.unpack_uint())
    raise ValueError("value type %d" % vtype)


def rowset(u):
    ncols = u.unpack_uint()
    rows = u.unpack_int()
    cols = []
    if ncols and rows:
        for _ in range(ncols):
            vtype = u.unpack_uint()
            width = u.unpack_uint()
            vals = []
            for _ in range(rows):
                ind = u.unpack_int()
                vals.append(value(u, vtype, width) if ind == 0 else ind)
            cols.append((vtype, width, vals))
    return "rowset(%d,%d,%a)" % (ncols, rows, cols)


def optional(u, fn):
    return fn(u) if u.unpack_bool() else None


def decode_connect_args(u):
    env = u.unpack_uint()
    def params(u):
        f = [cstring(u) for _ in range(6)]
        f.append(u.unpack_bool())
        f += [cstring(u), cstring(u), u.unpack_uint(), cstring(u), u.unpack_uint()]
        return f
    return "env=%d params=%a" % (env, optional(u, params))


def decode_setoption_args(u):
    h = u.unpack_uint()
    opt = u.unpack_uint()
    kind = u.unpack_int()
    val = {0: lambda: None, 1: lambda: cstring(u), 2: lambda: u.unpack_int()}[kind]()
    return "h=%d opt=%#x kind=%d val=%a" % (h, opt, kind, val)


def decode_setpos_args(u):
    h = u.unpack_uint()
    row = u.unpack_int()
    op = u.unpack_uint()
    lock = u.unpack_uint()
    data = optional(u, rowset)
    cols = u.unpack_array(u.unpack_uint)
    return "h=%d row=%d op=%d lock=%d data=%s cols=%a" % (h, row, op, lock, data, cols)


def decode_putdata_args(u):
    h = u.unpack_uint()
    vtype = u.unpack_uint()
    ind = u.unpack_int()
    data = u.unpack_opaque()
    shown = data.decode("utf-8", "surrogatepass") if vtype == 24 else data.decode("latin-1")
    return "h=%d vtype=%d ind=%d data=%a" % (h, vtype, ind, shown)


def encode_fetchblock_res(p):
    p.pack_uint(0)            # rc
    p.pack_bool(True)         # block present
    p.pack_int(2)             # status count
    p.pack_uint(3)            # row set: columns
    p.pack_int(2)             # rows
    p.pack_uint(8); p.pack_uint(4)
    p.pack_int(0); p.pack_uint(4000000000)
    p.pack_int(-1)
    p.pack_uint(26); p.pack_uint(16)
    p.pack_int(0); p.pack_uint(2); pack_wide(p, "\u00e9\u20ac")
    p.pack_int(0); p.pack_uint(0); pack_wide(p, "")
    p.pack_uint(13); p.pack_uint(16)
    p.pack_int(0)
    for v in (-44, 12, 31, 23, 59, 58):
        p.pack_int(v)
    p.pack_uint(999999999)
    p.pack_int(-2)            # data at execution: indicator only
    p.pack_uint(0); p.pack_uint(1)  # statuses
    p.pack_uint(2)            # rows in the block
    p.pack_int(-1)            # total unknown


def encode_datachunk_res(p):
    p.pack_uint(0)
    pack_wide(p, "\u00e9\u20ac")
    p.pack_uint(24)
    p.pack_int(2)


def encode_coldescs_res(p):
    p.pack_uint(0)
    p.pack_uint(1)
    p.pack_string(b"ID")
    pack_cstring(p, None)
    pack_cstring(p, "dbo")
    pack_cstring(p, "T")
    pack_cstring(p, "")
    p.pack_int(-5)
    p.pack_int(4)
    p.pack_uint(0x21)
    p.pack_uint(10)
    p.pack_uint(0)
    p.pack_uint(11)
    p.pack_uint(5)
    p.pack_uint(4)


DECODERS = {
    "connect_args": decode_connect_args,
    "setoption_args": decode_setoption_args,
    "setpos_args": decode_setpos_args,
    "putdata_args": decode_putdata_args,
}

ENCODERS = {
    "fetchblock_res": encode_fetchblock_res,
    "datachunk_res": encode_datachunk_res,
    "coldescs_res": encode_coldescs_res,
}


def main():
    try:
        if sys.argv[1] == "decode":
            u = xdrlib.Unpacker(bytes.fromhex(sys.argv[3]))
            out = DECODERS[sys.argv[2]](u)
            u.done()
            print(out)
        else:
            p = xdrlib.Packer()
            ENCODERS[sys.argv[2]](p)
            print(p.get_buffer().hex())
    except Exception as e:  # any fault of the bytes is the test's failure
        print("error: %a" % (e,))
        sys.exit(1)


main()
