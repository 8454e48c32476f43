/*
 * XDR coding of row sets, columns, values and descriptors.
 *
 * Rows travel column by column: per column the wire type and width, then
 * per row a short indicator and, only for indicator 0, the value. Memory
 * types that the wire does not know (17 to 23, 25, 27) are sent as the long
 * types whose form they share, so a receiver holds them in cells.
 *
 * The encoding half writes runs of rows straight into the stream's buffer
 * where the stream offers a reservation, and item by item otherwise; both
 * give the same bytes.
 *
 * The decoding half is the agent's first contact with client data. Its
 * rules: every size is computed in 64 bits; a width must fit its value type
 * and every length its slot; a row set's whole claimed storage is charged
 * against one budget (DBSV_WIRE_ROWSET_MAX) before any row is read, but
 * storage is allocated only as the rows and bytes arrive, so that a claim
 * costs what was carried; storage is put into the record the moment it
 * exists, so that a failure at any byte leaves a record the freeing pass
 * (RS_Free, RS_FreeColumn) releases completely. The one exception is the
 * values of a column whose slots follow the declared width, held by the
 * column's decoding until the column is complete and released by it
 * whatever happens.
 */
#include "dbsv/rowcode.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "rpc/xdrrec.h"
#include "util/unicode.h"

namespace {

constexpr uint32_t WIDE_CHUNK = 512;

bool rc_p_is_cell(uint32_t type)
{
    return type == CTYPE_LONGCHAR || type == CTYPE_LONGBINARY || type == CTYPE_LONGWCHAR;
}

/* Bytes of the length prefix of types 18 to 23 and 27. */
uint32_t rc_p_prefix(uint32_t type)
{
    switch (type) {
    case CTYPE_VARCHAR8:
    case CTYPE_VARBIN8:
        return 1;
    case CTYPE_VARCHAR16:
    case CTYPE_VARBIN16:
        return 2;
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32:
    case CTYPE_WVARCHAR32:
        return 4;
    default:
        return 0;
    }
}

/*
 * Whether a slot width fits a value type: room for the value's fixed part
 * and a multiple of the type's alignment, so that every slot of the column
 * stays aligned and no coder reads or writes past its slot.
 */
bool rc_p_width_fits(uint32_t type, uint64_t w)
{
    if (w > DBSV_WIRE_ITEM_MAX)
        return false;
    uint32_t minw = RS_ValueWidth(type, 0);
    switch (type) {
    case CTYPE_NONE:
    case CTYPE_CHAR:
    case CTYPE_BINARY:
        return true;
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY:
    case CTYPE_LONGWCHAR:
        return w == RS_CELL_WIDTH;
    default:
        break;
    }
    uint32_t align = 1;
    switch (type) {
    case CTYPE_DOUBLE:
        align = 8;
        break;
    case CTYPE_SHORT:
    case CTYPE_USHORT:
    case CTYPE_DATE:
    case CTYPE_TIME:
    case CTYPE_VARCHAR16:
    case CTYPE_VARBIN16:
    case CTYPE_WCHAR:
    case CTYPE_WSTRING:
        align = 2;
        break;
    case CTYPE_LONG:
    case CTYPE_ULONG:
    case CTYPE_FLOAT:
    case CTYPE_TIMESTAMP:
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32:
    case CTYPE_WVARCHAR32:
        align = 4;
        break;
    default:
        break;
    }
    return w >= minw && w % align == 0;
}

/* Slot values are reached through memcpy: the codec never depends on a
 * slot's alignment, whatever the layers above rely on. */
template <typename T> T rc_p_get(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void rc_p_put(uint8_t *p, T v) { memcpy(p, &v, sizeof v); }

/* The length prefix of plen bytes (1, 2 or 4) at the front of a slot. */
uint32_t rc_p_get_prefix(const uint8_t *slot, uint32_t plen)
{
    return plen == 1 ? slot[0] : plen == 2 ? rc_p_get<uint16_t>(slot) : rc_p_get<uint32_t>(slot);
}
void rc_p_put_prefix(uint8_t *slot, uint32_t plen, uint32_t len)
{
    if (plen == 1)
        slot[0] = static_cast<uint8_t>(len);
    else if (plen == 2)
        rc_p_put<uint16_t>(slot, static_cast<uint16_t>(len));
    else
        rc_p_put<uint32_t>(slot, len);
}

/* The longest value of types 18 to 23 in a slot of width (at least plen):
 * what its prefix can count and what the slot holds behind it. */
uint32_t rc_p_prefix_limit(uint32_t width, uint32_t plen)
{
    const uint32_t room = width - plen;
    const uint32_t counted = plen == 1 ? 0xFF : plen == 2 ? 0xFFFF : UINT32_MAX;
    return room < counted ? room : counted;
}

/* Codes one scalar kept at p with routine fn, in either direction. */
template <typename T> bool rc_p_scalar(XDR *xdrs, uint8_t *p, bool_t (*fn)(XDR *, T *))
{
    T v = rc_p_get<T>(p);
    if (!fn(xdrs, &v))
        return false;
    if (xdrs->x_op == XDR_DECODE)
        rc_p_put<T>(p, v);
    return true;
}

bool rc_p_skip_pad(XDR *xdrs, uint64_t n)
{
    static const char zeros[4] = {0, 0, 0, 0};
    char pad[4];
    u_int npad = static_cast<u_int>((4 - n % 4) % 4);
    if (npad == 0)
        return true;
    if (xdrs->x_op == XDR_ENCODE)
        return XDR_PUTBYTES(xdrs, zeros, npad);
    return XDR_GETBYTES(xdrs, pad, npad);
}

/* Charges a decoding's storage against its row set's budget. */
bool rc_p_charge(uint64_t *budget, uint64_t bytes)
{
    if (bytes > *budget)
        return false;
    *budget -= bytes;
    return true;
}

bool rc_p_wide_encode(XDR *xdrs, const uint16_t *units, uint32_t k)
{
    if (k != 0 && units == nullptr)
        return false;
    uint64_t n = k == 0 ? 0 : utf8_len_of_ucs2(units, long(k));
    if (n > UINT32_MAX)
        return false;
    uint32_t n32 = static_cast<uint32_t>(n);
    if (!xdr_uint32_t(xdrs, &n32))
        return false;
    if (n == 0)
        return true;
    char buf[WIDE_CHUNK];
    uint64_t sent = 0;
    while (k > 0) {
        uint16_t used = 0;
        size_t bytes = ucs2_to_utf8_n(units, buf, k, sizeof buf, &used);
        if (used == 0 || bytes == 0)
            return false;
        if (!XDR_PUTBYTES(xdrs, buf, static_cast<u_int>(bytes)))
            return false;
        sent += bytes;
        units += used;
        k -= used;
    }
    if (sent != n)
        return false;
    return rc_p_skip_pad(xdrs, n);
}

/* The k units into units, or, when grown is given, into a block of its own
 * that grows as units are decoded (from what the bytes that came can
 * give), with a 0 unit behind them; *grown holds it from the start. */
bool rc_p_wide_decode(XDR *xdrs, uint16_t *units, uint32_t k, void **grown = nullptr)
{
    uint32_t n = 0;
    if (!xdr_uint32_t(xdrs, &n))
        return false;
    /* Units claimed without bytes are no value of any coding (each unit
     * takes at least one byte); taken, they would cost their slot or block
     * without a byte to show for it. */
    if (n == 0)
        return k == 0;
    /* Each unit takes 1 to 4 bytes: anything outside that range cannot
     * give exactly k units, and is refused before any byte is read. */
    if (uint64_t{n} < k || uint64_t{n} > uint64_t{k} * 4)
        return false;
    char buf[WIDE_CHUNK];
    uint32_t carry = 0;
    uint32_t bytes_left = n;   /* still on the stream */
    uint32_t units_left = k;
    uint32_t have = 0;         /* units the grown block holds */
    while (units_left > 0 && (bytes_left > 0 || carry > 0)) {
        uint32_t take = WIDE_CHUNK - carry;
        if (take > bytes_left)
            take = bytes_left;
        if (take > 0 && !XDR_GETBYTES(xdrs, buf + carry, take))
            return false;
        bytes_left -= take;
        uint32_t avail = carry + take;
        if (grown != nullptr) {
            /* Each byte gives at most one unit; one more for the 0 unit. */
            uint32_t done = k - units_left;
            uint32_t most = avail < units_left ? avail : units_left;
            if (!DBSV_WireGrow(grown, &have, done + most + 1, k + 1, sizeof(uint16_t)))
                return false;
            units = static_cast<uint16_t *>(*grown) + done;
        }
        uint16_t used = 0;
        size_t got = utf8_to_ucs2_n(buf, units, avail, units_left, &used);
        if (got == 0)
            return false;   /* invalid UTF-8, or a sequence cut by the end */
        units += got;
        units_left -= static_cast<uint32_t>(got);
        carry = avail - used;
        memmove(buf, buf + used, carry);
    }
    if (units_left != 0 || bytes_left != 0 || carry != 0)
        return false;
    return rc_p_skip_pad(xdrs, n);
}

bool rc_p_wide(XDR *xdrs, uint16_t *units, uint32_t k)
{
    if (xdrs->x_op == XDR_ENCODE)
        return rc_p_wide_encode(xdrs, units, k);
    if (xdrs->x_op == XDR_DECODE)
        return rc_p_wide_decode(xdrs, units, k);
    return true;
}

/* Length-prefixed bytes of types 18 to 23: prefix, then padded bytes. */
bool rc_p_prefixed(XDR *xdrs, uint8_t *slot, uint32_t width, uint32_t plen)
{
    const uint32_t limit = rc_p_prefix_limit(width, plen); /* width >= plen was checked */
    uint32_t len = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        len = rc_p_get_prefix(slot, plen);
        if (len > limit)
            return false;
    }
    if (!xdr_uint32_t(xdrs, &len))
        return false;
    if (xdrs->x_op == XDR_DECODE) {
        if (len > limit)
            return false;
        rc_p_put_prefix(slot, plen, len);
    }
    return xdr_sv_opaque(xdrs, reinterpret_cast<char *>(slot + plen), len);
}

/* The bytes of a cell of type 15 (NUL added) or 16. */
bool rc_p_cell_bytes(XDR *xdrs, RSCELL *cell, bool text, uint64_t *budget)
{
    uint32_t len = cell->length;
    if (xdrs->x_op == XDR_ENCODE && len != 0 && cell->buffer == nullptr)
        return false;
    if (!xdr_uint32_t(xdrs, &len))
        return false;
    if (xdrs->x_op == XDR_DECODE) {
        /* The slot is fresh and zeroed; a buffer of unknown size is never
         * written into. */
        free(cell->buffer);
        cell->buffer = nullptr;
        cell->length = len;
        uint64_t size = uint64_t{len} + (text ? 1 : 0);
        if (size == 0)
            return true;
        if (!rc_p_charge(budget, size))
            return false;
        return DBSV_WireGetBytes(xdrs, &cell->buffer, len, text ? 1 : 0);
    }
    return xdr_sv_opaque(xdrs, static_cast<char *>(cell->buffer), len);
}

/* The units of a cell of type 26, with a 0 unit added when decoded. */
bool rc_p_cell_wide(XDR *xdrs, RSCELL *cell, uint64_t *budget)
{
    uint32_t count = cell->length;
    if (xdrs->x_op == XDR_ENCODE && count != 0 && cell->buffer == nullptr)
        return false;
    if (!xdr_uint32_t(xdrs, &count))
        return false;
    if (xdrs->x_op == XDR_DECODE) {
        free(cell->buffer);
        cell->buffer = nullptr;
        cell->length = count;
        uint64_t size = (uint64_t{count} + 1) * 2;
        if (size > DBSV_WIRE_ITEM_MAX || !rc_p_charge(budget, size))
            return false;
        /* An empty value still gets its 0 unit. */
        uint32_t have = 0;
        if (!DBSV_WireGrow(&cell->buffer, &have, 1, count + 1, sizeof(uint16_t)))
            return false;
        return rc_p_wide_decode(xdrs, nullptr, count, &cell->buffer);
    }
    return rc_p_wide(xdrs, static_cast<uint16_t *>(cell->buffer), count);
}

/* One value of row slot, coded by the column's own type. */
bool rc_p_value(XDR *xdrs, uint32_t type, uint32_t width, uint8_t *slot, uint64_t *budget)
{
    switch (type) {
    case CTYPE_NONE:
        return true;
    case CTYPE_CHAR:
    case CTYPE_BINARY:
        return xdr_sv_opaque(xdrs, reinterpret_cast<char *>(slot), width);
    case CTYPE_BIT:
    case CTYPE_UTINYINT:
        return rc_p_scalar<uint8_t>(xdrs, slot, xdr_sv_uchar);
    case CTYPE_TINYINT:
        return rc_p_scalar<int8_t>(xdrs, slot, xdr_sv_char);
    case CTYPE_SHORT:
        return rc_p_scalar<int16_t>(xdrs, slot, xdr_sv_short);
    case CTYPE_LONG:
        return rc_p_scalar<int32_t>(xdrs, slot, xdr_sv_long);
    case CTYPE_USHORT:
        return rc_p_scalar<uint16_t>(xdrs, slot, xdr_sv_ushort);
    case CTYPE_ULONG:
        return rc_p_scalar<uint32_t>(xdrs, slot, xdr_sv_ulong);
    case CTYPE_FLOAT:
        return rc_p_scalar<float>(xdrs, slot, xdr_sv_float);
    case CTYPE_DOUBLE:
        return rc_p_scalar<double>(xdrs, slot, xdr_sv_double);
    case CTYPE_DATE:
    case CTYPE_TIMESTAMP:
        if (!rc_p_scalar<int16_t>(xdrs, slot, xdr_sv_short) ||
            !rc_p_scalar<uint16_t>(xdrs, slot + 2, xdr_sv_ushort) ||
            !rc_p_scalar<uint16_t>(xdrs, slot + 4, xdr_sv_ushort))
            return false;
        if (type == CTYPE_DATE)
            return true;
        return rc_p_scalar<uint16_t>(xdrs, slot + 6, xdr_sv_ushort) &&
               rc_p_scalar<uint16_t>(xdrs, slot + 8, xdr_sv_ushort) &&
               rc_p_scalar<uint16_t>(xdrs, slot + 10, xdr_sv_ushort) &&
               rc_p_scalar<uint32_t>(xdrs, slot + 12, xdr_sv_ulong);
    case CTYPE_TIME:
        return rc_p_scalar<uint16_t>(xdrs, slot, xdr_sv_ushort) &&
               rc_p_scalar<uint16_t>(xdrs, slot + 2, xdr_sv_ushort) &&
               rc_p_scalar<uint16_t>(xdrs, slot + 4, xdr_sv_ushort);
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY:
        return rc_p_cell_bytes(xdrs, reinterpret_cast<RSCELL *>(slot), type == CTYPE_LONGCHAR,
                               budget);
    case CTYPE_LONGWCHAR:
        return rc_p_cell_wide(xdrs, reinterpret_cast<RSCELL *>(slot), budget);
    case CTYPE_STRING: {
        /* At most width - 1 bytes, so that the NUL stays in the slot. */
        uint32_t limit = width - 1;
        uint32_t len = 0;
        if (xdrs->x_op == XDR_ENCODE)
            len = static_cast<uint32_t>(strnlen(reinterpret_cast<char *>(slot), limit));
        if (!xdr_uint32_t(xdrs, &len))
            return false;
        if (len > limit)
            return false;
        if (!xdr_sv_opaque(xdrs, reinterpret_cast<char *>(slot), len))
            return false;
        if (xdrs->x_op == XDR_DECODE)
            slot[len] = 0;
        return true;
    }
    case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN8:
    case CTYPE_VARBIN16:
    case CTYPE_VARBIN32:
        return rc_p_prefixed(xdrs, slot, width, rc_p_prefix(type));
    case CTYPE_WCHAR:
        return rc_p_wide(xdrs, reinterpret_cast<uint16_t *>(slot), width / 2);
    case CTYPE_WSTRING: {
        uint32_t limit = width / 2 - 1;
        auto *units = reinterpret_cast<uint16_t *>(slot);
        uint32_t count = 0;
        if (xdrs->x_op == XDR_ENCODE) {
            while (count < limit && rc_p_get<uint16_t>(slot + 2 * size_t{count}) != 0)
                count++;
        }
        if (!xdr_uint32_t(xdrs, &count))
            return false;
        if (count > limit)
            return false;
        if (xdrs->x_op == XDR_DECODE)
            rc_p_put<uint16_t>(slot + 2 * size_t{count}, 0);
        return rc_p_wide(xdrs, units, count);
    }
    case CTYPE_WVARCHAR32: {
        uint32_t limit = (width - 4) / 2;
        uint32_t count = rc_p_get<uint32_t>(slot);
        if (xdrs->x_op == XDR_ENCODE && count > limit)
            return false;
        if (!xdr_uint32_t(xdrs, &count))
            return false;
        if (count > limit)
            return false;
        if (xdrs->x_op == XDR_DECODE)
            rc_p_put<uint32_t>(slot, count);
        return rc_p_wide(xdrs, reinterpret_cast<uint16_t *>(slot + 4), count);
    }
    default:
        return false;
    }
}

/*
 * The run path of the encoder. A run of rows is written straight into the
 * stream's buffer through one XDR_INLINE reservation instead of one stream
 * call per indicator and item, for the value types whose wire size follows
 * from the slot alone. The bytes are exactly those of the item-by-item path
 * (rc_p_value), which still codes every row that the run path passes by:
 * wide values, values a run cannot hold, and every value that item path
 * would refuse (so that a refusal stays the item path's).
 */

/* Bytes a run may claim with one reservation. */
constexpr uint32_t RUN_BYTES = 2048;

/* Padding of n bytes to a multiple of 4. */
inline uint32_t rc_p_padded(uint64_t n) { return static_cast<uint32_t>((n + 3) & ~uint64_t{3}); }

/* The wire bytes of a present value that the run path writes, or 0 when the
 * item path must code it. *len gets the byte length of a text or binary
 * value. */
template <uint32_t type> uint32_t rc_p_run_size(uint32_t width, const uint8_t *slot, uint32_t *len)
{
    switch (type) {
    case CTYPE_NONE:
        return 0;   /* nothing travels: the indicator only, sized by the caller */
    case CTYPE_BIT:
    case CTYPE_UTINYINT:
    case CTYPE_TINYINT:
    case CTYPE_SHORT:
    case CTYPE_LONG:
    case CTYPE_USHORT:
    case CTYPE_ULONG:
    case CTYPE_FLOAT:
        return 4;
    case CTYPE_DOUBLE:
        return 8;
    case CTYPE_DATE:
    case CTYPE_TIME:
        return 12;
    case CTYPE_TIMESTAMP:
        return 28;
    case CTYPE_CHAR:
    case CTYPE_BINARY:
        *len = width;
        return width <= RUN_BYTES ? rc_p_padded(width) : 0;
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY: {
        RSCELL cell = rc_p_get<RSCELL>(slot);
        if ((cell.length != 0 && cell.buffer == nullptr) || cell.length > RUN_BYTES)
            return 0;
        *len = cell.length;
        return 4 + rc_p_padded(cell.length);
    }
    case CTYPE_STRING:
        *len = static_cast<uint32_t>(strnlen(reinterpret_cast<const char *>(slot), width - 1));
        return *len <= RUN_BYTES ? 4 + rc_p_padded(*len) : 0;
    case CTYPE_VARCHAR8:
    case CTYPE_VARBIN8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARBIN16:
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN32: {
        uint32_t plen = rc_p_prefix(type);
        uint32_t n = rc_p_get_prefix(slot, plen);
        if (n > width - plen || n > RUN_BYTES)
            return 0;   /* refused by the item path */
        *len = n;
        return 4 + rc_p_padded(n);
    }
    default:
        return 0;
    }
}

inline uint8_t *rc_p_put_word(uint8_t *out, uint32_t v)
{
    v = htonl(v);
    memcpy(out, &v, 4);
    return out + 4;
}

inline uint8_t *rc_p_put_padded(uint8_t *out, const void *bytes, uint32_t n)
{
    if (n != 0)
        memcpy(out, bytes, n);
    uint32_t padded = rc_p_padded(n);
    memset(out + n, 0, padded - n);
    return out + padded;
}

/* Writes one present value that rc_p_run_size sized. */
template <uint32_t type> uint8_t *rc_p_run_value(uint8_t *out, const uint8_t *slot, uint32_t len)
{
    auto s16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<int32_t>(rc_p_get<int16_t>(slot + at)));
    };
    auto u16 = [&](size_t at) { return uint32_t{rc_p_get<uint16_t>(slot + at)}; };
    switch (type) {
    case CTYPE_BIT:
    case CTYPE_UTINYINT:
        return rc_p_put_word(out, slot[0]);
    case CTYPE_TINYINT:
        return rc_p_put_word(out, static_cast<uint32_t>(int32_t{static_cast<int8_t>(slot[0])}));
    case CTYPE_SHORT:
        return rc_p_put_word(out, s16(0));
    case CTYPE_USHORT:
        return rc_p_put_word(out, u16(0));
    case CTYPE_LONG:
    case CTYPE_ULONG:
    case CTYPE_FLOAT:
        return rc_p_put_word(out, rc_p_get<uint32_t>(slot));
    case CTYPE_DOUBLE: {
        uint64_t bits = rc_p_get<uint64_t>(slot);
        out = rc_p_put_word(out, static_cast<uint32_t>(bits >> 32));
        return rc_p_put_word(out, static_cast<uint32_t>(bits));
    }
    case CTYPE_DATE:
        out = rc_p_put_word(out, s16(0));
        out = rc_p_put_word(out, u16(2));
        return rc_p_put_word(out, u16(4));
    case CTYPE_TIME:
        out = rc_p_put_word(out, u16(0));
        out = rc_p_put_word(out, u16(2));
        return rc_p_put_word(out, u16(4));
    case CTYPE_TIMESTAMP:
        out = rc_p_put_word(out, s16(0));
        for (size_t at = 2; at <= 10; at += 2)
            out = rc_p_put_word(out, u16(at));
        return rc_p_put_word(out, rc_p_get<uint32_t>(slot + 12));
    case CTYPE_CHAR:
    case CTYPE_BINARY:
        return rc_p_put_padded(out, slot, len);
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY:
        out = rc_p_put_word(out, len);
        return rc_p_put_padded(out, rc_p_get<RSCELL>(slot).buffer, len);
    case CTYPE_STRING:
        out = rc_p_put_word(out, len);
        return rc_p_put_padded(out, slot, len);
    default: /* 18 to 23 */
        out = rc_p_put_word(out, len);
        return rc_p_put_padded(out, slot + rc_p_prefix(type), len);
    }
}

/* Wire bytes of row i through the run path, or 0 when the item path codes
 * it. */
template <uint32_t type> inline uint32_t rc_p_run_row(const RSCOLUMN *col, uint32_t i, uint32_t *len)
{
    if (col->ind[i] != RS_IND_PRESENT || type == CTYPE_NONE)
        return 4;
    uint32_t size = rc_p_run_size<type>(col->width, col->data + size_t{i} * col->width, len);
    return size == 0 ? 0 : 4 + size;
}

/* Rows a run holds at most: every row takes at least its indicator. */
constexpr uint32_t RUN_ROWS = RUN_BYTES / 4;

/* The bytes of the next run: what the stream can reserve now (to its
 * fragment's end), at most RUN_BYTES; a stream that does not tell keeps
 * the cap it had, and runs are cut shorter where a reservation fails. */
uint32_t rc_p_run_cap(XDR *xdrs, uint32_t untold)
{
    uint32_t room = RUN_BYTES;
    if (xdrs->x_ops->x_control == nullptr ||
        !xdrs->x_ops->x_control(xdrs, tvxrpc::XDRREC_ENCODE_ROOM, &room))
        return untold;
    return room < RUN_BYTES ? room : RUN_BYTES;
}

/*
 * Indicators and values of every row of a column of the given type: runs
 * where they fit, the item path for the rest. Each row of a run is measured
 * once (its wire bytes and value length kept), so that a run cut shorter
 * does not measure its texts again.
 */
template <uint32_t type> bool rc_p_encode_rows(XDR *xdrs, RSCOLUMN *col, uint32_t nrows)
{
    uint32_t row_bytes[RUN_ROWS];
    uint32_t value_len[RUN_ROWS];
    uint32_t cap = rc_p_run_cap(xdrs, RUN_BYTES);
    for (uint32_t i = 0; i < nrows;) {
        /* The rows that fit one reservation of at most cap bytes. */
        uint32_t bytes = 0, end = i;
        while (end < nrows) {
            uint32_t len = 0;
            uint32_t row = rc_p_run_row<type>(col, end, &len);
            if (row == 0 || bytes + row > cap)
                break;
            row_bytes[end - i] = row;
            value_len[end - i] = len;
            bytes += row;
            end++;
        }
        uint8_t *out = nullptr;
        while (end > i) {
            out = reinterpret_cast<uint8_t *>(XDR_INLINE(xdrs, static_cast<u_int>(bytes)));
            if (out != nullptr || end - i == 1 || bytes <= 8)
                break;
            /* The fragment's end is near: half the run, down to one row
             * through the item path. */
            const uint32_t half = bytes / 2;
            while (end - i > 1 && bytes > half) {
                end--;
                bytes -= row_bytes[end - i];
            }
            cap = bytes;
        }
        if (out != nullptr) {
            for (uint32_t k = 0; i < end; i++, k++) {
                uint16_t ind = col->ind[i];
                out = rc_p_put_word(out, static_cast<uint32_t>(int32_t{static_cast<int16_t>(ind)}));
                if (ind == RS_IND_PRESENT && type != CTYPE_NONE)
                    out = rc_p_run_value<type>(out, col->data + size_t{i} * col->width, value_len[k]);
            }
            cap = rc_p_run_cap(xdrs, cap);
            continue;
        }
        int16_t ind = static_cast<int16_t>(col->ind[i]);
        if (!xdr_sv_short(xdrs, &ind))
            return false;
        if (ind == 0 &&
            !rc_p_value(xdrs, type, col->width, col->data + size_t{i} * col->width, nullptr))
            return false;
        i++;
        cap = rc_p_run_cap(xdrs, RUN_BYTES);
    }
    return true;
}

/* The item path alone, for the wide types. */
bool rc_p_encode_items(XDR *xdrs, RSCOLUMN *col, uint32_t nrows)
{
    for (uint32_t i = 0; i < nrows; i++) {
        int16_t ind = static_cast<int16_t>(col->ind[i]);
        if (!xdr_sv_short(xdrs, &ind))
            return false;
        if (ind == 0 &&
            !rc_p_value(xdrs, col->type, col->width, col->data + size_t{i} * col->width, nullptr))
            return false;
    }
    return true;
}

using RC_P_ROWS_FN = bool (*)(XDR *, RSCOLUMN *, uint32_t);

/* The row encoder of each value type below the wide ones. */
constexpr RC_P_ROWS_FN rc_p_rows_by_type[] = {
    rc_p_encode_rows<0>,  rc_p_encode_rows<1>,  rc_p_encode_rows<2>,  rc_p_encode_rows<3>,
    rc_p_encode_rows<4>,  rc_p_encode_rows<5>,  rc_p_encode_rows<6>,  rc_p_encode_rows<7>,
    rc_p_encode_rows<8>,  rc_p_encode_rows<9>,  rc_p_encode_rows<10>, rc_p_encode_rows<11>,
    rc_p_encode_rows<12>, rc_p_encode_rows<13>, rc_p_encode_rows<14>, rc_p_encode_rows<15>,
    rc_p_encode_rows<16>, rc_p_encode_rows<17>, rc_p_encode_rows<18>, rc_p_encode_rows<19>,
    rc_p_encode_rows<20>, rc_p_encode_rows<21>, rc_p_encode_rows<22>, rc_p_encode_rows<23>,
};
static_assert(sizeof rc_p_rows_by_type / sizeof rc_p_rows_by_type[0] == CTYPE_WCHAR);

bool rc_p_column_encode(XDR *xdrs, RSCOLUMN *col, uint32_t nrows)
{
    uint32_t wtype = 0, wwidth = 0;
    if (!DBSV_WireType(col->type, col->width, &wtype, &wwidth))
        return false;
    /* The memory record is ours, but a width that does not fit its type
     * would make the value coders read past their slots. */
    if (!rc_p_width_fits(col->type, col->width))
        return false;
    if (nrows != 0 && (col->ind == nullptr || col->data == nullptr))
        return false;
    if (!xdr_ctype(xdrs, &wtype) || !xdr_sv_ulong(xdrs, &wwidth))
        return false;
    if (col->type < CTYPE_WCHAR)
        return rc_p_rows_by_type[col->type](xdrs, col, nrows);
    return rc_p_encode_items(xdrs, col, nrows);
}

/*
 * Storage of a column being decoded, grown as its rows arrive: a claimed
 * row count is checked against the budget before anything is read, but
 * only what the rows that came justify is allocated. Indicators cover the
 * rows read so far. The slots of the types whose values have one size
 * (numbers, dates, times, cells, placeholders: at most 16 bytes) cover the
 * rows up to the last present value; the values of the types whose slot
 * follows the declared width are held apart, each in the bytes it came
 * with (see RC_P_STAGE), until every row has come. Everything grows
 * geometrically, so the copies stay linear in the rows; the slots of the
 * whole column are given once, zeroed, when it is complete.
 */
struct RC_P_GROWTH {
    uint32_t ind_rows = 0;     /* rows the indicator array holds */
    uint32_t slot_rows = 0;    /* rows the data block holds, zeroed */
    uint32_t written_rows = 0; /* rows up to the last value decoded */
};

/* First storage of a column: this many bytes at most, one row at least. */
constexpr uint64_t FIRST_STORAGE = 1024;

uint32_t rc_p_grown(uint32_t have, uint32_t need, uint32_t most, uint64_t row_bytes)
{
    uint64_t rows = have * uint64_t{2};
    uint64_t first = row_bytes ? FIRST_STORAGE / row_bytes : FIRST_STORAGE;
    if (rows < first)
        rows = first;
    if (rows < need)
        rows = need;
    return static_cast<uint32_t>(rows < most ? rows : most);
}

bool rc_p_grow_indicators(RSCOLUMN *col, RC_P_GROWTH *g, uint32_t need, uint32_t nrows)
{
    uint32_t rows = rc_p_grown(g->ind_rows, need, nrows, sizeof(uint16_t));
    auto *ind = static_cast<uint16_t *>(DBSV_WireRealloc(col->ind, rows, sizeof(uint16_t)));
    if (ind == nullptr)
        return false;
    col->ind = ind;
    g->ind_rows = rows;
    return true;
}

/*
 * Slots for at least `need` rows, zeroed, and the spare byte behind the
 * last slot. Each block is a fresh zeroed one into which the slots of the
 * rows decoded so far are copied; the rest is never written, so a column
 * of rows without a value costs address space, not the writing of its
 * bytes.
 */
bool rc_p_grow_slots(RSCOLUMN *col, RC_P_GROWTH *g, uint32_t need, uint32_t nrows)
{
    uint32_t rows = rc_p_grown(g->slot_rows, need, nrows, col->width);
    uint64_t bytes = uint64_t{rows} * col->width + 1;
    if (bytes > DBSV_WIRE_ROWSET_MAX)
        return false;
    auto *data = static_cast<uint8_t *>(calloc(1, static_cast<size_t>(bytes)));
    if (data == nullptr)
        return false;
    if (g->written_rows != 0)
        memcpy(data, col->data, size_t{g->written_rows} * col->width);
    free(col->data);
    col->data = data;
    g->slot_rows = rows;
    return true;
}

/*
 * Whether the values of a type are held apart until the column is
 * complete: those whose slot follows the declared width (up to 16 MiB),
 * where a slot for each row that came would cost the declared width
 * whatever the row carried.
 */
bool rc_p_staged(uint32_t type)
{
    switch (type) {
    case CTYPE_CHAR:
    case CTYPE_BINARY:
    case CTYPE_STRING:
    case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARCHAR32:
    case CTYPE_VARBIN8:
    case CTYPE_VARBIN16:
    case CTYPE_VARBIN32:
    case CTYPE_WCHAR:
    case CTYPE_WSTRING:
    case CTYPE_WVARCHAR32:
        return true;
    default:
        return false;
    }
}

/*
 * The decoded values of a column of a staged type, one after another in
 * the order of their rows: per value a 32-bit count n, then the n bytes
 * that belong at the front of its slot (all the rest of a slot is zero).
 * The block grows as the bytes come, so what it holds follows what came:
 * text and binary values hold the bytes that came, wide values two bytes
 * per unit, and every unit took at least one byte.
 */
struct RC_P_STAGE {
    uint8_t *bytes = nullptr;
    uint32_t have = 0; /* bytes the block holds */
    uint32_t used = 0; /* bytes written */
    RC_P_STAGE() = default;
    RC_P_STAGE(const RC_P_STAGE &) = delete;
    RC_P_STAGE &operator=(const RC_P_STAGE &) = delete;
    ~RC_P_STAGE() { free(bytes); }
};

/* Room for n more bytes: doubled, at least FIRST_STORAGE. */
bool rc_p_stage_room(RC_P_STAGE *s, uint32_t n)
{
    uint64_t need = uint64_t{s->used} + n;
    if (need <= s->have)
        return true;
    uint64_t size = uint64_t{s->have} * 2;
    if (size < FIRST_STORAGE)
        size = FIRST_STORAGE;
    if (size < need)
        size = need;
    auto *bytes = static_cast<uint8_t *>(DBSV_WireRealloc(s->bytes, size, 1));
    if (bytes == nullptr)
        return false;
    s->bytes = bytes;
    s->have = static_cast<uint32_t>(size);
    return true;
}

bool rc_p_stage_put(RC_P_STAGE *s, const void *p, uint32_t n)
{
    if (n == 0)
        return true;
    if (!rc_p_stage_room(s, n))
        return false;
    memcpy(s->bytes + s->used, p, n);
    s->used += n;
    return true;
}

/* n bytes of the stream and their padding. The block grows only when what
 * it holds has been filled from the stream, so a length the stream does
 * not carry fails after at most twice what did come. */
bool rc_p_stage_get(XDR *xdrs, RC_P_STAGE *s, uint32_t n)
{
    for (uint32_t left = n; left > 0;) {
        if (s->used == s->have && !rc_p_stage_room(s, 1))
            return false;
        uint32_t piece = s->have - s->used < left ? s->have - s->used : left;
        if (!XDR_GETBYTES(xdrs, reinterpret_cast<char *>(s->bytes + s->used), piece))
            return false;
        s->used += piece;
        left -= piece;
    }
    return rc_p_skip_pad(xdrs, n);
}

/* k wide units of the stream, as the 2 k bytes of their slot. */
bool rc_p_stage_wide(XDR *xdrs, RC_P_STAGE *s, uint32_t k)
{
    void *units = nullptr;
    bool ok = rc_p_wide_decode(xdrs, nullptr, k, &units) && rc_p_stage_put(s, units, 2 * k);
    free(units);
    return ok;
}

/*
 * One present value of a staged type: read, checked and refused exactly as
 * rc_p_value decodes it into its slot, and kept as the bytes it would have
 * written there.
 */
bool rc_p_stage_value(XDR *xdrs, uint32_t type, uint32_t width, RC_P_STAGE *s)
{
    /* The count goes in front once the value is complete. */
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    if (!rc_p_stage_put(s, zeros, 4))
        return false;
    const uint32_t at = s->used;
    switch (type) {
    case CTYPE_CHAR:
    case CTYPE_BINARY:
        if (!rc_p_stage_get(xdrs, s, width))
            return false;
        break;
    case CTYPE_STRING: {
        uint32_t len = 0;
        if (!xdr_uint32_t(xdrs, &len) || len > width - 1)
            return false;
        if (!rc_p_stage_get(xdrs, s, len) || !rc_p_stage_put(s, zeros, 1))
            return false;
        break;
    }
    case CTYPE_WCHAR:
        if (!rc_p_stage_wide(xdrs, s, width / 2))
            return false;
        break;
    case CTYPE_WSTRING: {
        uint32_t count = 0;
        if (!xdr_uint32_t(xdrs, &count) || count > width / 2 - 1)
            return false;
        if (!rc_p_stage_wide(xdrs, s, count) || !rc_p_stage_put(s, zeros, 2))
            return false;
        break;
    }
    case CTYPE_WVARCHAR32: {
        uint32_t count = 0;
        if (!xdr_uint32_t(xdrs, &count) || count > (width - 4) / 2)
            return false;
        if (!rc_p_stage_put(s, &count, 4) || !rc_p_stage_wide(xdrs, s, count))
            return false;
        break;
    }
    default: { /* 18 to 23 */
        uint32_t plen = rc_p_prefix(type);
        uint32_t len = 0;
        if (!xdr_uint32_t(xdrs, &len) || len > rc_p_prefix_limit(width, plen))
            return false;
        uint8_t prefix[4];
        rc_p_put_prefix(prefix, plen, len);
        if (!rc_p_stage_put(s, prefix, plen) || !rc_p_stage_get(xdrs, s, len))
            return false;
        break;
    }
    }
    rc_p_put<uint32_t>(s->bytes + at - 4, s->used - at);
    return true;
}

/* The held values into the slots of their rows, the column being complete
 * and its zeroed slots given. */
bool rc_p_unstage(RSCOLUMN *col, uint32_t nrows, const RC_P_STAGE *s)
{
    uint32_t at = 0;
    for (uint32_t i = 0; i < nrows; i++) {
        if (col->ind[i] != RS_IND_PRESENT)
            continue;
        if (uint64_t{at} + 4 > s->used)
            return false;
        uint32_t n = rc_p_get<uint32_t>(s->bytes + at);
        if (n > col->width || uint64_t{at} + 4 + n > s->used)
            return false;
        if (n != 0)
            memcpy(col->data + size_t{i} * col->width, s->bytes + at + 4, n);
        at += 4 + n;
    }
    return true;
}

bool rc_p_column_rows(XDR *xdrs, RSCOLUMN *col, uint32_t nrows, uint64_t *budget,
                      RC_P_GROWTH *g)
{
    const bool staged = rc_p_staged(col->type);
    RC_P_STAGE stage;
    for (uint32_t i = 0; i < nrows; i++) {
        if (i >= g->ind_rows && !rc_p_grow_indicators(col, g, i + 1, nrows))
            return false;
        int16_t ind = 0;
        if (!xdr_sv_short(xdrs, &ind))
            return false;
        col->ind[i] = static_cast<uint16_t>(ind);
        if (ind != 0)
            continue;
        if (staged) {
            if (!rc_p_stage_value(xdrs, col->type, col->width, &stage))
                return false;
            continue;
        }
        if (i >= g->slot_rows && !rc_p_grow_slots(col, g, i + 1, nrows))
            return false;
        g->written_rows = i + 1;
        if (!rc_p_value(xdrs, col->type, col->width, col->data + size_t{i} * col->width, budget))
            return false;
    }
    /* Every row has come: the slots of the rows without a value at the
     * end, and indicator and data blocks of exactly the column's rows. */
    if (nrows != 0 && g->slot_rows < nrows && !rc_p_grow_slots(col, g, nrows, nrows))
        return false;
    return !staged || rc_p_unstage(col, nrows, &stage);
}

bool rc_p_column_decode(XDR *xdrs, RSCOLUMN *col, uint32_t nrows, uint64_t *budget)
{
    col->ind = nullptr;
    col->data = nullptr;
    uint32_t type = 0, wwidth = 0;
    if (!xdr_ctype(xdrs, &type) || !xdr_sv_ulong(xdrs, &wwidth))
        return false;
    if (type > CTYPE_MAX)
        return false;
    uint64_t width = wwidth;
    if (rc_p_is_cell(type))
        width = RS_CELL_WIDTH;
    else if (type == CTYPE_WCHAR)
        width = width * 2;
    if (!rc_p_width_fits(type, width))
        return false;
    /* A number, date or time has one slot width, its own: every producer
     * sizes slots with RS_ValueWidth, and a wider claim would only make the
     * column cost what its values never fill. A placeholder stores nothing,
     * so no slot of it needs more than its one byte. */
    if (type >= CTYPE_BIT && type <= CTYPE_TIMESTAMP && width != RS_ValueWidth(type, 0))
        return false;
    if (type == CTYPE_NONE && width > RS_ValueWidth(type, 0))
        return false;
    /* Slots, indicators and the spare byte of the whole claim, charged
     * before any row is read. */
    if (!rc_p_charge(budget, uint64_t{nrows} * (width + sizeof(uint16_t)) + 1))
        return false;
    col->type = type;
    col->width = static_cast<uint32_t>(width);
    RC_P_GROWTH growth;
    if (nrows == 0 || rc_p_column_rows(xdrs, col, nrows, budget, &growth))
        return true;
    /* The rows the slots hold are all the cells there can be; emptied, the
     * column is skipped by the freeing pass of its row set. */
    RS_FreeColumn(col, growth.slot_rows);
    return false;
}

} // namespace

bool_t DBSV_WireType(uint32_t type, uint32_t width, uint32_t *wire_type, uint32_t *wire_width)
{
    *wire_type = type;
    *wire_width = width;
    switch (type) {
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY:
    case CTYPE_LONGWCHAR:
        *wire_width = RS_CELL_WIDTH;
        return TRUE;
    case CTYPE_STRING:
    case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARCHAR32:
        *wire_type = CTYPE_LONGCHAR;
        return TRUE;
    case CTYPE_VARBIN8:
    case CTYPE_VARBIN16:
    case CTYPE_VARBIN32:
        *wire_type = CTYPE_LONGBINARY;
        return TRUE;
    case CTYPE_WCHAR:
        *wire_width = width / 2;
        return TRUE;
    case CTYPE_WSTRING:
        *wire_type = CTYPE_LONGWCHAR;
        *wire_width = width / 2;
        return TRUE;
    case CTYPE_WVARCHAR32:
        *wire_type = CTYPE_LONGWCHAR;
        *wire_width = width >= 4 ? (width - 4) / 2 : 0;
        return TRUE;
    default:
        return type <= CTYPE_MAX;
    }
}

bool_t xdr_rsval24(XDR *xdrs, uint16_t *units, uint32_t k)
{
    return rc_p_wide(xdrs, units, k);
}

bool_t xdr_RSCOLUMN(XDR *xdrs, RSCOLUMN *col, uint32_t nrows)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return rc_p_column_encode(xdrs, col, nrows);
    case XDR_DECODE: {
        uint64_t budget = DBSV_WIRE_ROWSET_MAX;
        return rc_p_column_decode(xdrs, col, nrows, &budget);
    }
    case XDR_FREE:
        RS_FreeColumn(col, nrows);
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_ROWSET(XDR *xdrs, ROWSET *rs)
{
    if (xdrs->x_op == XDR_FREE) {
        RS_Free(rs);
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        uint16_t ncols = rs->ncols;
        if (rs->nrows > INT32_MAX)
            return FALSE;
        int32_t nrows = static_cast<int32_t>(rs->nrows);
        if (!xdr_sv_ushort(xdrs, &ncols) || !xdr_sv_long(xdrs, &nrows))
            return FALSE;
        if (ncols == 0 || nrows == 0)
            return TRUE;
        if (rs->cols == nullptr || rs->ncols > rs->maxcols || rs->nrows > rs->maxrows)
            return FALSE;
        for (uint16_t c = 0; c < ncols; c++) {
            if (!rc_p_column_encode(xdrs, &rs->cols[c], rs->nrows))
                return FALSE;
        }
        return TRUE;
    }
    if (xdrs->x_op != XDR_DECODE)
        return FALSE;
    *rs = ROWSET{};
    uint16_t ncols = 0;
    int32_t nrows = 0;
    if (!xdr_sv_ushort(xdrs, &ncols) || !xdr_sv_long(xdrs, &nrows))
        return FALSE;
    if (nrows < 0)
        return FALSE;
    if (ncols == 0 || nrows == 0)
        return TRUE;
    uint64_t budget = DBSV_WIRE_ROWSET_MAX;
    if (!rc_p_charge(&budget, uint64_t{ncols} * sizeof(RSCOLUMN)))
        return FALSE;
    /* Counts first: the freeing pass walks maxrows cells of every column
     * that got storage, and a column that failed has none. The column
     * array grows as columns arrive; maxcols is always what it holds. */
    rs->nrows = static_cast<uint32_t>(nrows);
    rs->maxrows = static_cast<uint32_t>(nrows);
    for (uint16_t c = 0; c < ncols; c++) {
        if (c == rs->maxcols) {
            uint32_t more = rc_p_grown(rs->maxcols, c + 1u, ncols, sizeof(RSCOLUMN));
            auto *cols = static_cast<RSCOLUMN *>(DBSV_WireRealloc(rs->cols, more, sizeof(RSCOLUMN)));
            if (cols == nullptr)
                return FALSE;
            memset(cols + rs->maxcols, 0, (more - rs->maxcols) * sizeof(RSCOLUMN));
            rs->cols = cols;
            rs->maxcols = static_cast<uint16_t>(more);
        }
        rs->ncols = static_cast<uint16_t>(c + 1);
        if (!rc_p_column_decode(xdrs, &rs->cols[c], rs->nrows, &budget))
            return FALSE;
    }
    return TRUE;
}

bool_t xdr_COLDESC(XDR *xdrs, COLDESC *d)
{
    if (xdrs->x_op == XDR_FREE) {
        xdr_cstring(xdrs, &d->qualifier);
        xdr_cstring(xdrs, &d->owner);
        xdr_cstring(xdrs, &d->table);
        xdr_cstring(xdrs, &d->base_column);
        return TRUE;
    }
    if (xdrs->x_op == XDR_DECODE)
        d->qualifier = d->owner = d->table = d->base_column = nullptr;
    uint32_t len = 0;
    if (xdrs->x_op == XDR_ENCODE)
        len = static_cast<uint32_t>(strnlen(d->name, sizeof d->name));
    if (!xdr_uint32_t(xdrs, &len) || len > COLDESC_NAME_MAX)
        return FALSE;
    if (!xdr_sv_opaque(xdrs, d->name, len))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        d->name[len] = '\0';
    uint32_t reported = static_cast<uint32_t>(d->reported_type);
    if (!xdr_cstring(xdrs, &d->qualifier) || !xdr_cstring(xdrs, &d->owner) ||
        !xdr_cstring(xdrs, &d->table) || !xdr_cstring(xdrs, &d->base_column) ||
        !xdr_sv_short(xdrs, &d->sql_type) || !xdr_sv_enum(xdrs, &reported))
        return FALSE;
    d->reported_type = static_cast<int32_t>(reported);
    return xdr_sv_enum(xdrs, &d->flags) && xdr_sv_ulong(xdrs, &d->precision) &&
           xdr_sv_ushort(xdrs, &d->scale) && xdr_sv_ulong(xdrs, &d->display_size) &&
           xdr_ctype(xdrs, &d->value_type) && xdr_sv_ulong(xdrs, &d->width);
}

bool_t xdr_PARAMDESC(XDR *xdrs, PARAMDESC *d)
{
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    /* The second field is the client buffer's C type; it travels in the
     * 4-byte enum unit that the value type would take. */
    uint32_t sql_type = static_cast<uint32_t>(d->sql_type);
    uint32_t c_type = static_cast<uint32_t>(d->c_type);
    if (!xdr_sv_enum(xdrs, &sql_type) || !xdr_sv_enum(xdrs, &c_type))
        return FALSE;
    d->sql_type = static_cast<int32_t>(sql_type);
    d->c_type = static_cast<int32_t>(c_type);
    return xdr_sv_ulong(xdrs, &d->precision) && xdr_sv_ushort(xdrs, &d->scale) &&
           xdr_sv_short(xdrs, &d->kind);
}

bool_t xdr_NPARAMDESC(XDR *xdrs, NPARAMDESC *d)
{
    if (xdrs->x_op == XDR_FREE)
        return xdr_cstring(xdrs, &d->name);
    if (xdrs->x_op == XDR_DECODE)
        d->name = nullptr;
    return xdr_PARAMDESC(xdrs, &d->desc) && xdr_cstring(xdrs, &d->name);
}

bool_t xdr_FETCHBLOCK(XDR *xdrs, FETCHBLOCK *fb)
{
    if (xdrs->x_op == XDR_FREE) {
        RS_ClearFetchBlock(fb);
        return TRUE;
    }
    if (xdrs->x_op == XDR_ENCODE) {
        if (fb->nstatus > INT32_MAX)
            return FALSE;
        int32_t n = static_cast<int32_t>(fb->nstatus);
        if (!xdr_sv_long(xdrs, &n))
            return FALSE;
        if (n == 0)
            return TRUE;
        if (fb->rows == nullptr || fb->status == nullptr || !xdr_ROWSET(xdrs, fb->rows))
            return FALSE;
        for (int32_t i = 0; i < n; i++) {
            if (!xdr_sv_ushort(xdrs, &fb->status[i]))
                return FALSE;
        }
        return TRUE;
    }
    if (xdrs->x_op != XDR_DECODE)
        return FALSE;
    int32_t n = 0;
    if (!xdr_sv_long(xdrs, &n) || n < 0)
        return FALSE;
    if (n == 0)
        return TRUE;
    if (uint64_t(n) * sizeof(uint16_t) > DBSV_WIRE_ITEM_MAX)
        return FALSE;
    /* The statuses come after the rows: their array grows as they arrive,
     * and the count is the claim only once all of them have. */
    fb->status = nullptr;
    fb->nstatus = 0;
    fb->rows = static_cast<ROWSET *>(DBSV_WireAlloc(1, sizeof(ROWSET)));
    if (fb->rows == nullptr || !xdr_ROWSET(xdrs, fb->rows))
        return FALSE;
    uint32_t have = 0;
    for (uint32_t i = 0; i < uint32_t(n); i++) {
        if (i == have && !DBSV_WireGrow(reinterpret_cast<void **>(&fb->status), &have, i + 1,
                                        uint32_t(n), sizeof(uint16_t)))
            return FALSE;
        if (!xdr_sv_ushort(xdrs, &fb->status[i]))
            return FALSE;
    }
    fb->nstatus = uint32_t(n);
    return TRUE;
}

bool_t xdr_STRLIST(XDR *xdrs, STRLIST *list)
{
    if (xdrs->x_op == XDR_FREE) {
        RS_FreeStrList(list);
        return TRUE;
    }
    if (!xdr_sv_ulong(xdrs, &list->native))
        return FALSE;
    uint32_t count = list->count;
    if (xdrs->x_op == XDR_ENCODE && (count > STRLIST_MAX || (count != 0 && list->texts == nullptr)))
        return FALSE;
    if (!xdr_uint32_t(xdrs, &count) || count > STRLIST_MAX)
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        list->count = 0;
        list->texts = nullptr;
        if (count != 0) {
            list->texts = static_cast<char **>(DBSV_WireAlloc(count, sizeof(char *)));
            if (list->texts == nullptr)
                return FALSE;
            list->count = count;
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        if (!xdr_cstring(xdrs, &list->texts[i]))
            return FALSE;
    }
    return TRUE;
}

bool_t xdr_TYPEENTRY(XDR *xdrs, TYPEENTRY *e)
{
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    uint32_t sql_type = static_cast<uint32_t>(e->sql_type);
    if (!xdr_sv_enum(xdrs, &sql_type))
        return FALSE;
    e->sql_type = static_cast<int32_t>(sql_type);
    return xdr_sv_ulong(xdrs, &e->max_length) && xdr_sv_ulong(xdrs, &e->flags);
}

bool_t xdr_TYPELIST(XDR *xdrs, TYPELIST *list)
{
    if (xdrs->x_op == XDR_FREE) {
        /* A version other than 1 fails every direction; the entries go all
         * the same, so that a refused list does not leak. */
        free(list->entries);
        list->entries = nullptr;
        list->count = 0;
        return list->version == 1;
    }
    if (xdrs->x_op == XDR_DECODE) {
        list->count = 0;
        list->entries = nullptr;
    }
    if (!xdr_sv_ushort(xdrs, &list->version) || list->version != 1)
        return FALSE;
    uint32_t count = list->count;
    if (xdrs->x_op == XDR_ENCODE && count != 0 && list->entries == nullptr)
        return FALSE;
    if (!xdr_uint32_t(xdrs, &count))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        if (uint64_t{count} * sizeof(TYPEENTRY) > DBSV_WIRE_ITEM_MAX)
            return FALSE;
        /* Entries are held as they arrive; the count is what the array holds. */
        for (uint32_t i = 0; i < count; i++) {
            if (i == list->count &&
                !DBSV_WireGrow(reinterpret_cast<void **>(&list->entries), &list->count, i + 1,
                               count, sizeof(TYPEENTRY)))
                return FALSE;
            if (!xdr_TYPEENTRY(xdrs, &list->entries[i]))
                return FALSE;
        }
        return TRUE;
    }
    for (uint32_t i = 0; i < count; i++) {
        if (!xdr_TYPEENTRY(xdrs, &list->entries[i]))
            return FALSE;
    }
    return TRUE;
}
