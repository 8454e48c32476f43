/*
 * Base codings of the protocol: scalars, xdr_cstring and the bounded
 * allocator of the decoders.
 *
 * The scalar routines exist so that every field of a message names its
 * protocol type; each only calls the libtirpc routine of its base type, so
 * every integer, char and short kinds included, is one 4-byte unit.
 */
#include "dbsv/xdrbase.h"

#include <cstdlib>
#include <cstring>

void *DBSV_WireAlloc(uint64_t count, uint64_t size)
{
    if (count == 0 || size == 0) {
        count = 1;
        size = 1;
    }
    /* Both factors come from the wire: check before multiplying. */
    if (count > DBSV_WIRE_ITEM_MAX || size > DBSV_WIRE_ITEM_MAX ||
        count * size > DBSV_WIRE_ITEM_MAX)
        return nullptr;
    return calloc(static_cast<size_t>(count), static_cast<size_t>(size));
}

void *DBSV_WireRealloc(void *block, uint64_t count, uint64_t size)
{
    if (count == 0 || size == 0) {
        count = 1;
        size = 1;
    }
    if (count > DBSV_WIRE_ROWSET_MAX || size > DBSV_WIRE_ROWSET_MAX ||
        count * size > DBSV_WIRE_ROWSET_MAX)
        return nullptr;
    return realloc(block, static_cast<size_t>(count * size));
}

bool DBSV_WireGrow(void **block, uint32_t *have, uint32_t need, uint32_t most, uint64_t size)
{
    if (need <= *have)
        return true;
    uint64_t n = uint64_t{*have} * 2;
    uint64_t first = size != 0 ? DBSV_WIRE_FIRST_BYTES / size : DBSV_WIRE_FIRST_BYTES;
    if (n < first)
        n = first;
    if (n < need)
        n = need;
    if (n > most)
        n = most;
    void *grown = DBSV_WireRealloc(*block, n, size);
    if (grown == nullptr)
        return false;
    memset(static_cast<char *>(grown) + *have * size, 0, static_cast<size_t>((n - *have) * size));
    *block = grown;
    *have = static_cast<uint32_t>(n);
    return true;
}

bool_t DBSV_WireGetBytes(XDR *xdrs, void **block, uint32_t len, uint32_t extra)
{
    *block = nullptr;
    const uint64_t total = uint64_t{len} + extra;
    if (total > DBSV_WIRE_ITEM_MAX)
        return FALSE;
    uint32_t have = 0;
    uint32_t got = 0;
    for (;;) {
        /* Room for the next piece; whole multiples of 4 before the last, so
         * that the last piece's padding is that of the whole item. */
        uint32_t want = got + 1 < total ? got + 1 : static_cast<uint32_t>(total);
        if (!DBSV_WireGrow(block, &have, want, static_cast<uint32_t>(total), 1))
            return FALSE;
        uint32_t piece = have - got < len - got ? have - got : len - got;
        char *at = static_cast<char *>(*block) + got;
        if (got + piece == len)
            return xdr_sv_opaque(xdrs, at, piece);
        piece &= ~3u;
        if (piece == 0)
            continue;   /* the block grows first */
        if (!XDR_GETBYTES(xdrs, at, piece))
            return FALSE;
        got += piece;
    }
}

bool_t xdr_sv_char(XDR *xdrs, int8_t *v) { return xdr_int8_t(xdrs, v); }
bool_t xdr_sv_uchar(XDR *xdrs, uint8_t *v) { return xdr_uint8_t(xdrs, v); }
bool_t xdr_sv_short(XDR *xdrs, int16_t *v) { return xdr_int16_t(xdrs, v); }
bool_t xdr_sv_ushort(XDR *xdrs, uint16_t *v) { return xdr_uint16_t(xdrs, v); }
bool_t xdr_sv_long(XDR *xdrs, int32_t *v) { return xdr_int32_t(xdrs, v); }
bool_t xdr_sv_ulong(XDR *xdrs, uint32_t *v) { return xdr_uint32_t(xdrs, v); }
bool_t xdr_sv_float(XDR *xdrs, float *v) { return xdr_float(xdrs, v); }
bool_t xdr_sv_double(XDR *xdrs, double *v) { return xdr_double(xdrs, v); }

bool_t xdr_sv_enum(XDR *xdrs, uint32_t *v)
{
    /* An enum is a signed 4-byte unit; the record keeps its bits unsigned. */
    static_assert(sizeof(enum_t) == sizeof(uint32_t));
    enum_t e = static_cast<enum_t>(*v);
    if (!xdr_enum(xdrs, &e))
        return FALSE;
    *v = static_cast<uint32_t>(e);
    return TRUE;
}

bool_t xdr_sv_bool(XDR *xdrs, uint32_t *v)
{
    bool_t b = *v != 0;
    if (!xdr_bool(xdrs, &b))
        return FALSE;
    *v = b ? 1 : 0;
    return TRUE;
}

bool_t xdr_handle(XDR *xdrs, uint32_t *v) { return xdr_uint32_t(xdrs, v); }
bool_t xdr_rc(XDR *xdrs, uint32_t *v) { return xdr_sv_enum(xdrs, v); }
bool_t xdr_ctype(XDR *xdrs, uint32_t *v) { return xdr_sv_enum(xdrs, v); }

bool_t xdr_sv_opaque(XDR *xdrs, char *data, u_int len)
{
    if (xdrs->x_op == XDR_FREE || len == 0)
        return TRUE;
    const u_int pad = (4 - len % 4) % 4;
    char padding[4] = {0, 0, 0, 0};
    if (xdrs->x_op == XDR_DECODE)
        return XDR_GETBYTES(xdrs, data, len) && (pad == 0 || XDR_GETBYTES(xdrs, padding, pad));
    return XDR_PUTBYTES(xdrs, data, len) && (pad == 0 || XDR_PUTBYTES(xdrs, padding, pad));
}

bool_t xdr_cstring(XDR *xdrs, char **text)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        free(*text);
        *text = nullptr;
        return TRUE;
    case XDR_ENCODE: {
        int32_t n = 0;
        size_t len = 0;
        if (*text != nullptr) {
            len = strlen(*text);
            if (len >= INT32_MAX)
                return FALSE;
            n = static_cast<int32_t>(len + 1);
        }
        if (!xdr_int32_t(xdrs, &n))
            return FALSE;
        if (n >= 2 && !xdr_sv_opaque(xdrs, *text, static_cast<u_int>(len)))
            return FALSE;
        return TRUE;
    }
    case XDR_DECODE: {
        *text = nullptr;
        int32_t n = 0;
        if (!xdr_int32_t(xdrs, &n) || n < 0)
            return FALSE;
        if (n == 0)
            return TRUE;
        /* Held by the record as it grows, so that the freeing pass releases
         * it if the read fails; the zero behind the bytes ends the text. */
        return DBSV_WireGetBytes(xdrs, reinterpret_cast<void **>(text),
                                 static_cast<uint32_t>(n - 1), 1);
    }
    }
    return FALSE;
}
