/*
 * XDR coding of the shared records and of every argument record of
 * program 300272 version 2 (results: dbsv_coderes.cpp).
 *
 * The dispatcher decodes these straight from the network, so this is where
 * client bytes first become memory: every count and length goes through
 * DBSV_WireAlloc's bound, a value out of its range (a kind, an identifier
 * length) is refused, and a record that fails at any byte still frees
 * cleanly. Each record zeroes itself before decoding, so a failed decoding
 * never leaves a stale pointer for the freeing pass.
 */
#include "dbsv/dbsv_code.h"

#include <cstdlib>
#include <cstring>

#include "dbsv/codehelp.h"
#include "util/unicode.h"

namespace {

/* Every record but CONNPARAMS starts its decoding empty. */
template <typename T> void dbsv_p_start(XDR *xdrs, T *rec)
{
    // Encoding and freeing both work on what the record already holds, so only decoding clears it.
    // Clearing on XDR_FREE would lose the pointers that are about to be released.
    if (xdrs->x_op == XDR_DECODE)
        *rec = T{};
}

/* X/Open bounds of the two parts of a transaction identifier. */
constexpr int32_t XID_PART_MAX = 64;

/* Row storage of a decoded row set, for the budget of a batch. */
uint64_t dbsv_p_rowset_bytes(const ROWSET *rs)
{
    // A batch statement may come without a row set, and it then costs nothing.
    if (rs == nullptr || rs->cols == nullptr)
        return 0;
    uint64_t total = 0;
    // Each cell costs its column's width plus two bytes, for maxrows rows whether filled or not.
    // With maxrows 100 and widths 10 and 20 that is 100 * 12 + 100 * 22 = 3400. The factors are
    // widened to 64 bits before they are multiplied, so the product does not wrap at 32 bits.
    for (uint16_t c = 0; c < rs->ncols; c++)
        total += uint64_t{rs->maxrows} * (uint64_t{rs->cols[c].width} + sizeof(uint16_t));
    return total;
}

} // namespace

/* ---- Helpers shared with the result coders ---------------------------- */

bool_t dbsv_p_bytes(XDR *xdrs, DBSV_BYTES *b)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        free(b->bytes);
        b->bytes = nullptr;
        b->length = 0;
        return TRUE;
    case XDR_ENCODE: {
        uint32_t len = b->length;
        // A length without a buffer is refused before anything is written, so no count goes out
        // that no bytes follow.
        if (len != 0 && b->bytes == nullptr)
            return FALSE;
        return xdr_uint32_t(xdrs, &len) &&
               xdr_sv_opaque(xdrs, reinterpret_cast<char *>(b->bytes), len);
    }
    case XDR_DECODE: {
        b->bytes = nullptr;
        b->length = 0;
        uint32_t len = 0;
        if (!xdr_uint32_t(xdrs, &len))
            return FALSE;
        if (len == 0)
            return TRUE;
        // The length is stored before the bytes arrive. If reading them fails, the freeing pass
        // still works, because it goes by the pointer and not by the length.
        b->length = len;
        return DBSV_WireGetBytes(xdrs, reinterpret_cast<void **>(&b->bytes), len, 0);
    }
    }
    return FALSE;
}

// Replaces UTF-8 bytes by UCS-2 units in the same record. On failure the record keeps its original
// buffer, which the freeing pass then releases; on success the old buffer is freed here. An empty
// item stays as it is.
bool dbsv_p_widen(DBSV_BYTES *b)
{
    if (b->length == 0)
        return true;
    const auto *src = reinterpret_cast<const char *>(b->bytes);
    /* One unit per byte that does not continue a sequence, two for a
     * four-byte lead (a surrogate pair): room for what the bytes can give. */
    uint64_t chars = 0;
    for (uint32_t i = 0; i < b->length; i++) {
        auto lead = static_cast<uint8_t>(src[i]);
        // Example: 61, C3 A9, F0 9F 98 80 (hex) is one ASCII letter, one two-byte character and
        // one four-byte character. The leads count 1, 1 and 2, the continuation bytes count
        // nothing, so chars is 4.
        if ((lead & 0xC0) != 0x80)
            chars += (lead & 0xF8) == 0xF0 ? 2 : 1;
    }
    // The unit beyond chars is outside the room given to the converter and outside the final
    // length. It also keeps the request above zero when the input consists of continuation bytes
    // only.
    auto *units = static_cast<uint16_t *>(DBSV_WireAlloc(chars + 1, sizeof(uint16_t)));
    if (units == nullptr)
        return false;
    /* In pieces: the converter reports the bytes it consumed in 16 bits. */
    constexpr uint32_t PIECE = 32768;
    uint32_t pos = 0;
    uint64_t done = 0;
    // A text of 70000 ASCII bytes goes through in pieces of 32768, 32768 and 4464 bytes. The
    // position moves by the bytes the converter reports as used, not by the bytes offered, so the
    // next piece starts where the converter stopped.
    while (pos < b->length) {
        uint32_t take = b->length - pos < PIECE ? b->length - pos : PIECE;
        uint16_t used = 0;
        size_t got = utf8_to_ucs2_n(src + pos, units + done, take,
                                    static_cast<size_t>(chars - done), &used);
        // Without this exit a piece that uses no bytes would leave pos unchanged and the loop
        // would not end.
        if (got == 0 || used == 0) {
            /* Invalid UTF-8: refused rather than cut short. */
            free(units);
            return false;
        }
        done += got;
        pos += used;
    }
    // The source may be released only now, since src points into it during the whole loop.
    free(b->bytes);
    b->bytes = reinterpret_cast<uint8_t *>(units);
    // The length goes back to counting bytes: 4 units give 8.
    b->length = static_cast<uint32_t>(done * 2);
    return true;
}

// Wide values take their own way only when encoding and decoding. Freeing goes through
// dbsv_p_bytes whatever the type, because the buffer is a plain heap block before and after the
// widening.
bool_t dbsv_p_chunk_data(XDR *xdrs, DBSV_BYTES *b, uint32_t value_type)
{
    // The length counts bytes while the coder wants units, hence the halving: 6 bytes go as 3
    // units. An empty wide value falls through to dbsv_p_bytes and travels as a zero length.
    if (xdrs->x_op == XDR_ENCODE && value_type == CTYPE_WCHAR && b->length >= 2) {
        if (b->bytes == nullptr)
            return FALSE;
        return xdr_rsval24(xdrs, reinterpret_cast<uint16_t *>(b->bytes), b->length / 2);
    }
    if (!dbsv_p_bytes(xdrs, b))
        return FALSE;
    // Widening has to wait until all the bytes are in, since it measures the whole text before it
    // allocates.
    if (xdrs->x_op == XDR_DECODE && value_type == CTYPE_WCHAR)
        return dbsv_p_widen(b);
    return TRUE;
}

/* ---- Fields that never travel ----------------------------------------- */

bool_t xdr_localonly(XDR *, uint32_t *)
{
    // Touches neither the stream nor the field. The answer must be TRUE, or the && chain of the
    // record that holds the field would stop here.
    return TRUE;
}

// Decoding sets the pointer to none, so a client cannot supply one; encoding leaves it alone and
// writes nothing. Freeing hands it to free(), so whoever sets the field must store a malloc-family
// block or null.
bool_t xdr_localptr(XDR *xdrs, void **field)
{
    if (xdrs->x_op == XDR_DECODE) {
        *field = nullptr;
    } else if (xdrs->x_op == XDR_FREE) {
        free(*field);
        *field = nullptr;
    }
    return TRUE;
}

bool_t xdr_sv_string(XDR *xdrs, char **text)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        free(*text);
        *text = nullptr;
        return TRUE;
    case XDR_ENCODE: {
        /* A result text the slot never filled goes as the empty string
         * rather than failing the whole reply. */
        size_t len = *text == nullptr ? 0 : strlen(*text);
        // The length travels as a 32-bit count; a longer text would be cut by the cast below.
        if (len > UINT32_MAX)
            return FALSE;
        uint32_t n = static_cast<uint32_t>(len);
        return xdr_uint32_t(xdrs, &n) && xdr_sv_opaque(xdrs, *text, n);
    }
    case XDR_DECODE: {
        *text = nullptr;
        uint32_t n = 0;
        if (!xdr_uint32_t(xdrs, &n))
            return FALSE;
        // Unlike dbsv_p_bytes there is no shortcut for length 0, so an empty text is also left to
        // DBSV_WireGetBytes.
        return DBSV_WireGetBytes(xdrs, reinterpret_cast<void **>(text), n, 1);
    }
    }
    return FALSE;
}

/* ---- Shared records ---------------------------------------------------- */

bool_t xdr_INFOVAL(XDR *xdrs, INFOVAL *v)
{
    // The kind alone decides what is released: only a text owns memory. An unknown kind answers
    // FALSE and the value is left untouched.
    if (xdrs->x_op == XDR_FREE) {
        if (v->kind == INFOVAL_TEXT)
            return xdr_cstring(xdrs, &v->text);
        return v->kind == INFOVAL_NONE || v->kind == INFOVAL_NUMBER;
    }
    int16_t kind = v->kind;
    if (xdrs->x_op == XDR_DECODE) {
        /* Kind 0 until a valid kind is read, so that the freeing pass
         * never takes a number for a text. */
        *v = INFOVAL{};
        v->text = nullptr;
    } else if (kind != INFOVAL_NONE && kind != INFOVAL_TEXT && kind != INFOVAL_NUMBER) {
        // An unknown kind is refused before the first byte is written.
        return FALSE;
    }
    // The kind is coded through a local copy, so that a number read from the network enters the
    // record only after the switch has recognised it.
    if (!xdr_sv_short(xdrs, &kind))
        return FALSE;
    switch (kind) {
    case INFOVAL_NONE:
        return TRUE;
    case INFOVAL_TEXT:
        // Set before the text is read: if reading fails halfway, the freeing pass sees a text and
        // releases whatever is already attached.
        v->kind = kind;
        return xdr_cstring(xdrs, &v->text);
    case INFOVAL_NUMBER:
        v->kind = kind;
        return xdr_sv_long(xdrs, &v->number);
    default:
        return FALSE;
    }
}

// Works like xdr_INFOVAL with one difference: here there is no kind for "no value", and a cleared
// record counts as a text without a pointer, which can be freed as it stands.
bool_t xdr_ATTRVAL(XDR *xdrs, ATTRVAL *v)
{
    if (xdrs->x_op == XDR_FREE) {
        if (v->kind == ATTRVAL_TEXT)
            return xdr_cstring(xdrs, &v->text);
        return v->kind == ATTRVAL_LONG || v->kind == ATTRVAL_ULONG || v->kind == ATTRVAL_DOUBLE;
    }
    int16_t kind = v->kind;
    if (xdrs->x_op == XDR_DECODE) {
        /* Kind 0 is a text: start with none. */
        *v = ATTRVAL{};
        v->text = nullptr;
    } else if (kind < ATTRVAL_TEXT || kind > ATTRVAL_DOUBLE) {
        return FALSE;
    }
    if (!xdr_sv_short(xdrs, &kind))
        return FALSE;
    switch (kind) {
    case ATTRVAL_TEXT:
        // The kind needs no assignment here: when encoding it is already right, and when decoding
        // the cleared record already has the text kind.
        return xdr_cstring(xdrs, &v->text);
    case ATTRVAL_LONG:
        // The number kinds are stored before their value is read, so a failure in between does not
        // leave number bytes behind under the text kind.
        v->kind = kind;
        return xdr_sv_long(xdrs, &v->lvalue);
    case ATTRVAL_ULONG:
        v->kind = kind;
        return xdr_sv_ulong(xdrs, &v->ulvalue);
    case ATTRVAL_DOUBLE:
        v->kind = kind;
        return xdr_sv_double(xdrs, &v->dvalue);
    default:
        return FALSE;
    }
}

bool_t xdr_ATTR(XDR *xdrs, ATTR *a)
{
    // Column and attribute code own nothing, so freeing concerns the value alone.
    if (xdrs->x_op == XDR_FREE)
        return xdr_ATTRVAL(xdrs, &a->value);
    dbsv_p_start(xdrs, a);
    return xdr_sv_ushort(xdrs, &a->column) && xdr_sv_short(xdrs, &a->attribute) &&
           xdr_ATTRVAL(xdrs, &a->value);
}

bool_t xdr_XID(XDR *xdrs, XID *xid)
{
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    dbsv_p_start(xdrs, xid);
    if (!xdr_sv_long(xdrs, &xid->format_id) || !xdr_sv_long(xdrs, &xid->gtrid_length) ||
        !xdr_sv_long(xdrs, &xid->bqual_length))
        return FALSE;
    // The whole data area travels whatever the two lengths say, so both sides must agree on
    // XID_DATA_SIZE. The range check can wait until after it because the record owns no memory: a
    // refusal here leaves nothing to release.
    for (size_t i = 0; i < XID_DATA_SIZE; i++) {
        if (!xdr_sv_char(xdrs, reinterpret_cast<int8_t *>(&xid->data[i])))
            return FALSE;
    }
    /* The backends read gtrid_length + bqual_length bytes of data: lengths
     * beyond the X/Open bounds would take them past the 128 bytes. */
    if (xdrs->x_op == XDR_DECODE &&
        (xid->gtrid_length < 0 || xid->gtrid_length > XID_PART_MAX || xid->bqual_length < 0 ||
         xid->bqual_length > XID_PART_MAX))
        return FALSE;
    return TRUE;
}

// The order of the && chain is the order on the wire. Here the descriptors come before the row
// set, while PREPBINDEXEC_ARGS and EXECDESCRIBE_ARGS have the row set first, so the chains cannot
// be exchanged.
bool_t xdr_BATCHSTMT(XDR *xdrs, BATCHSTMT *s)
{
    dbsv_p_start(xdrs, s);
    return xdr_cstring(xdrs, &s->sql) && dbsv_p_array(xdrs, &s->descs, xdr_PARAMDESC) &&
           dbsv_p_optional(xdrs, &s->data, xdr_ROWSET);
}

bool_t xdr_CONNPARAMS(XDR *xdrs, CONNPARAMS *p)
{
    if (xdrs->x_op == XDR_DECODE) {
        /* local_flag is the caller's and stays as it is. */
        uint32_t keep = p->local_flag;
        *p = CONNPARAMS{};
        p->local_flag = keep;
    }
    // The spare fields are coded like the others, and dropping one would shift everything after
    // it. The last two calls add no bytes to the stream; they are there so that decoding and
    // freeing also deal with the local fields.
    return xdr_cstring(xdrs, &p->spare1) && xdr_cstring(xdrs, &p->client_caps) &&
           xdr_cstring(xdrs, &p->spare2) && xdr_cstring(xdrs, &p->dsn) &&
           xdr_cstring(xdrs, &p->spare3) && xdr_cstring(xdrs, &p->connect_string) &&
           xdr_sv_bool(xdrs, &p->read_only) && xdr_cstring(xdrs, &p->user) &&
           xdr_cstring(xdrs, &p->password) && xdr_sv_ushort(xdrs, &p->spare4) &&
           xdr_cstring(xdrs, &p->spare5) && xdr_sv_ushort(xdrs, &p->spare6) &&
           xdr_localonly(xdrs, &p->local_flag) && xdr_localptr(xdrs, &p->local_ptr);
}

bool_t xdr_CAT_COLUMNPRIVILEGES(XDR *xdrs, CAT_COLUMNPRIVILEGES *c)
{
    dbsv_p_start(xdrs, c);
    return xdr_cstring(xdrs, &c->qualifier) && xdr_cstring(xdrs, &c->owner) &&
           xdr_cstring(xdrs, &c->table) && xdr_cstring(xdrs, &c->column);
}

// Same layout as CAT_COLUMNPRIVILEGES, but a coder of its own, because dbsv_p_optional takes a
// function typed for exactly the record it allocates.
bool_t xdr_CAT_COLUMNS(XDR *xdrs, CAT_COLUMNS *c)
{
    dbsv_p_start(xdrs, c);
    return xdr_cstring(xdrs, &c->qualifier) && xdr_cstring(xdrs, &c->owner) &&
           xdr_cstring(xdrs, &c->table) && xdr_cstring(xdrs, &c->column);
}

bool_t xdr_CAT_FOREIGNKEYS(XDR *xdrs, CAT_FOREIGNKEYS *c)
{
    dbsv_p_start(xdrs, c);
    // The three names of the primary-key side go first, then the three of the foreign-key side;
    // all six are texts, so a swap would decode without an error.
    return xdr_cstring(xdrs, &c->pk_qualifier) && xdr_cstring(xdrs, &c->pk_owner) &&
           xdr_cstring(xdrs, &c->pk_table) && xdr_cstring(xdrs, &c->fk_qualifier) &&
           xdr_cstring(xdrs, &c->fk_owner) && xdr_cstring(xdrs, &c->fk_table);
}

bool_t xdr_CAT_PRIMARYKEYS(XDR *xdrs, CAT_PRIMARYKEYS *c)
{
    dbsv_p_start(xdrs, c);
    return xdr_cstring(xdrs, &c->qualifier) && xdr_cstring(xdrs, &c->owner) &&
           xdr_cstring(xdrs, &c->table);
}

bool_t xdr_CAT_PROCEDURECOLUMNS(XDR *xdrs, CAT_PROCEDURECOLUMNS *c)
{
    dbsv_p_start(xdrs, c);
    return xdr_cstring(xdrs, &c->qualifier) && xdr_cstring(xdrs, &c->owner) &&
           xdr_cstring(xdrs, &c->procedure) && xdr_cstring(xdrs, &c->column);
}

bool_t xdr_CAT_PROCEDURES(XDR *xdrs, CAT_PROCEDURES *c)
{
    dbsv_p_start(xdrs, c);
    return xdr_cstring(xdrs, &c->qualifier) && xdr_cstring(xdrs, &c->owner) &&
           xdr_cstring(xdrs, &c->procedure);
}

bool_t xdr_CAT_SPECIALCOLUMNS(XDR *xdrs, CAT_SPECIALCOLUMNS *c)
{
    dbsv_p_start(xdrs, c);
    return xdr_cstring(xdrs, &c->qualifier) && xdr_cstring(xdrs, &c->owner) &&
           xdr_cstring(xdrs, &c->table) && xdr_sv_ushort(xdrs, &c->col_type) &&
           xdr_sv_ushort(xdrs, &c->scope) && xdr_sv_ushort(xdrs, &c->nullable);
}

bool_t xdr_CAT_STATISTICS(XDR *xdrs, CAT_STATISTICS *c)
{
    dbsv_p_start(xdrs, c);
    return xdr_cstring(xdrs, &c->qualifier) && xdr_cstring(xdrs, &c->owner) &&
           xdr_cstring(xdrs, &c->table) && xdr_sv_ushort(xdrs, &c->unique) &&
           xdr_sv_ushort(xdrs, &c->accuracy);
}

bool_t xdr_CAT_TABLEPRIVILEGES(XDR *xdrs, CAT_TABLEPRIVILEGES *c)
{
    dbsv_p_start(xdrs, c);
    return xdr_cstring(xdrs, &c->qualifier) && xdr_cstring(xdrs, &c->owner) &&
           xdr_cstring(xdrs, &c->table);
}

bool_t xdr_CAT_TABLES(XDR *xdrs, CAT_TABLES *c)
{
    dbsv_p_start(xdrs, c);
    return xdr_cstring(xdrs, &c->qualifier) && xdr_cstring(xdrs, &c->owner) &&
           xdr_cstring(xdrs, &c->table) && xdr_cstring(xdrs, &c->table_type);
}

/* ---- Argument records --------------------------------------------------- */

bool_t xdr_GETINFO_ARGS(XDR *xdrs, GETINFO_ARGS *a)
{
    // Argument records use one chain for encoding, decoding and freeing. A field coder must
    // therefore answer TRUE on XDR_FREE for a normal value, or the fields after it are not
    // released.
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->handle) && xdr_sv_ulong(xdrs, &a->info_id);
}

bool_t xdr_SETOPTION_ARGS(XDR *xdrs, SETOPTION_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->handle) && xdr_sv_ulong(xdrs, &a->option) &&
           xdr_INFOVAL(xdrs, &a->value);
}

bool_t xdr_ENVINIT_ARGS(XDR *xdrs, ENVINIT_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_cstring(xdrs, &a->reserved1) && xdr_cstring(xdrs, &a->reserved2);
}

bool_t xdr_CONNECT_ARGS(XDR *xdrs, CONNECT_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // The parameter block comes zeroed from dbsv_p_optional, so the local_flag that xdr_CONNPARAMS
    // preserves while decoding is 0 here.
    return xdr_handle(xdrs, &a->environment) &&
           dbsv_p_optional(xdrs, &a->params, xdr_CONNPARAMS);
}

bool_t xdr_TEXT_ARGS(XDR *xdrs, TEXT_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // The text goes through xdr_sv_string, which sends a null pointer as an empty string.
    return xdr_handle(xdrs, &a->handle) && xdr_sv_string(xdrs, &a->text);
}

bool_t xdr_SETPARAMDATA_ARGS(XDR *xdrs, SETPARAMDATA_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && dbsv_p_optional(xdrs, &a->data, xdr_ROWSET);
}

bool_t xdr_UNSUPPORTED_ARGS(XDR *xdrs, UNSUPPORTED_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && xdr_sv_ushort(xdrs, &a->value1) &&
           xdr_sv_ushort(xdrs, &a->value2);
}

bool_t xdr_SETPARAMINFO_ARGS(XDR *xdrs, SETPARAMINFO_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && dbsv_p_array(xdrs, &a->descs, xdr_PARAMDESC);
}

bool_t xdr_FETCH_ARGS(XDR *xdrs, FETCH_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && xdr_sv_ushort(xdrs, &a->rows);
}

bool_t xdr_GETTYPELIST_ARGS(XDR *xdrs, GETTYPELIST_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->connection) && xdr_sv_ushort(xdrs, &a->version);
}

bool_t xdr_EXTENDEDFETCH_ARGS(XDR *xdrs, EXTENDEDFETCH_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && xdr_sv_long(xdrs, &a->row);
}

bool_t xdr_SETPOS_ARGS(XDR *xdrs, SETPOS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // The columns are plain 16-bit numbers; the scalar coder serves directly as the element
    // function of the array.
    return xdr_handle(xdrs, &a->statement) && xdr_sv_long(xdrs, &a->row) &&
           xdr_sv_ushort(xdrs, &a->op) && xdr_sv_ushort(xdrs, &a->lock) &&
           dbsv_p_optional(xdrs, &a->data, xdr_ROWSET) &&
           dbsv_p_array(xdrs, &a->columns, xdr_sv_ushort);
}

bool_t xdr_GETDATA_ARGS(XDR *xdrs, GETDATA_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && xdr_sv_long(xdrs, &a->column) &&
           xdr_sv_long(xdrs, &a->row) && xdr_sv_ulong(xdrs, &a->max_length);
}

bool_t xdr_PUTDATA_ARGS(XDR *xdrs, PUTDATA_ARGS *a)
{
    // Only the data owns memory, so freeing skips the scalar fields and needs no value type.
    if (xdrs->x_op == XDR_FREE)
        return dbsv_p_bytes(xdrs, &a->data);
    dbsv_p_start(xdrs, a);
    // The value type must be decoded before the data: dbsv_p_chunk_data uses it to decide about
    // widening, and && guarantees that it is stored by the time the argument is evaluated.
    return xdr_handle(xdrs, &a->statement) && xdr_ctype(xdrs, &a->value_type) &&
           xdr_sv_short(xdrs, &a->indicator) &&
           dbsv_p_chunk_data(xdrs, &a->data, a->value_type);
}

bool_t xdr_DDCOLUMNPRIVILEGES_ARGS(XDR *xdrs, DDCOLUMNPRIVILEGES_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // This shape recurs in the catalog calls below: a statement handle, then an optional record.
    // When the client sends no record, args stays null, and the call still decodes successfully.
    return xdr_handle(xdrs, &a->statement) &&
           dbsv_p_optional(xdrs, &a->args, xdr_CAT_COLUMNPRIVILEGES);
}

bool_t xdr_DDCOLUMNS_ARGS(XDR *xdrs, DDCOLUMNS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && dbsv_p_optional(xdrs, &a->args, xdr_CAT_COLUMNS);
}

bool_t xdr_DDFOREIGNKEYS_ARGS(XDR *xdrs, DDFOREIGNKEYS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) &&
           dbsv_p_optional(xdrs, &a->args, xdr_CAT_FOREIGNKEYS);
}

bool_t xdr_DDPRIMARYKEYS_ARGS(XDR *xdrs, DDPRIMARYKEYS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) &&
           dbsv_p_optional(xdrs, &a->args, xdr_CAT_PRIMARYKEYS);
}

bool_t xdr_DDPROCEDURECOLUMNS_ARGS(XDR *xdrs, DDPROCEDURECOLUMNS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) &&
           dbsv_p_optional(xdrs, &a->args, xdr_CAT_PROCEDURECOLUMNS);
}

bool_t xdr_DDPROCEDURES_ARGS(XDR *xdrs, DDPROCEDURES_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) &&
           dbsv_p_optional(xdrs, &a->args, xdr_CAT_PROCEDURES);
}

bool_t xdr_DDSPECIALCOLUMNS_ARGS(XDR *xdrs, DDSPECIALCOLUMNS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) &&
           dbsv_p_optional(xdrs, &a->args, xdr_CAT_SPECIALCOLUMNS);
}

bool_t xdr_DDSTATISTICS_ARGS(XDR *xdrs, DDSTATISTICS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) &&
           dbsv_p_optional(xdrs, &a->args, xdr_CAT_STATISTICS);
}

bool_t xdr_DDTABLEPRIVILEGES_ARGS(XDR *xdrs, DDTABLEPRIVILEGES_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) &&
           dbsv_p_optional(xdrs, &a->args, xdr_CAT_TABLEPRIVILEGES);
}

bool_t xdr_DDTABLES_ARGS(XDR *xdrs, DDTABLES_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && dbsv_p_optional(xdrs, &a->args, xdr_CAT_TABLES);
}

bool_t xdr_DDTYPEINFO_ARGS(XDR *xdrs, DDTYPEINFO_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // No optional record here, just a type number, so the record owns nothing on the heap.
    return xdr_handle(xdrs, &a->statement) && xdr_sv_short(xdrs, &a->sql_type);
}

bool_t xdr_SCROLLFETCH_ARGS(XDR *xdrs, SCROLLFETCH_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && xdr_sv_long(xdrs, &a->row) &&
           xdr_sv_long(xdrs, &a->fetch_type);
}

bool_t xdr_BULKOPERATIONS_ARGS(XDR *xdrs, BULKOPERATIONS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // The count field is a value of its own on the wire, separate from the element counts that the
    // bookmarks and columns arrays carry.
    return xdr_handle(xdrs, &a->statement) && xdr_sv_ushort(xdrs, &a->op) &&
           dbsv_p_array(xdrs, &a->bookmarks, xdr_sv_ulong) && xdr_sv_ushort(xdrs, &a->count) &&
           dbsv_p_optional(xdrs, &a->data, xdr_ROWSET) &&
           dbsv_p_array(xdrs, &a->columns, xdr_sv_ushort) && xdr_sv_ushort(xdrs, &a->reserved);
}

bool_t xdr_PREPBINDEXEC_ARGS(XDR *xdrs, PREPBINDEXEC_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && xdr_cstring(xdrs, &a->sql) &&
           dbsv_p_optional(xdrs, &a->data, xdr_ROWSET) &&
           dbsv_p_array(xdrs, &a->descs, xdr_PARAMDESC);
}

bool_t xdr_EXECDESCRIBE_ARGS(XDR *xdrs, EXECDESCRIBE_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && xdr_cstring(xdrs, &a->sql) &&
           dbsv_p_optional(xdrs, &a->data, xdr_ROWSET) &&
           dbsv_p_array(xdrs, &a->descs, xdr_PARAMDESC) && xdr_sv_long(xdrs, &a->rowset_size);
}

bool_t xdr_ALLOCPREPARE_ARGS(XDR *xdrs, ALLOCPREPARE_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // The handle is a connection, unlike in the neighbouring records, which address a statement.
    return xdr_handle(xdrs, &a->connection) && xdr_cstring(xdrs, &a->sql) &&
           xdr_sv_long(xdrs, &a->concurrency) && xdr_sv_long(xdrs, &a->cursor_type);
}

bool_t xdr_EXECBATCH_ARGS(XDR *xdrs, EXECBATCH_ARGS *a)
{
    // Encoding and freeing use the common array helper. Decoding is written out below only to keep
    // a running budget, and it must go on reading the same layout: a count, then the elements.
    if (xdrs->x_op != XDR_DECODE) {
        return xdr_handle(xdrs, &a->statement) &&
               dbsv_p_array(xdrs, &a->stmts, xdr_BATCHSTMT);
    }
    dbsv_p_start(xdrs, a);
    if (!xdr_handle(xdrs, &a->statement))
        return FALSE;
    uint32_t count = 0;
    if (!xdr_uint32_t(xdrs, &count))
        return FALSE;
    if (count == 0)
        return TRUE;
    // The count is checked in 64 bits and before any allocation, as in dbsv_p_array.
    if (uint64_t{count} * sizeof(BATCHSTMT) > DBSV_WIRE_ITEM_MAX)
        return FALSE;
    /* Each statement's row set has its own bound; the batch as a whole is
     * held to the bound of one row set, or a few hundred bytes of NULL
     * indicators per statement could claim gigabytes. Statements are held
     * as they arrive. */
    uint64_t budget = DBSV_WIRE_ROWSET_MAX;
    for (uint32_t i = 0; i < count; i++) {
        if (i == a->stmts.count &&
            !DBSV_WireGrow(reinterpret_cast<void **>(&a->stmts.items), &a->stmts.count, i + 1,
                           count, sizeof(BATCHSTMT)))
            return FALSE;
        // Decoded in place inside the array, so a statement that fails halfway is released
        // together with those before it.
        if (!xdr_BATCHSTMT(xdrs, &a->stmts.items[i]))
            return FALSE;
        // A statement is charged once it has been decoded. If two statements each need 60 percent
        // of the limit, the first leaves 40 percent and the second is refused. The comparison has
        // to come before the subtraction, because the unsigned budget would wrap to a huge value.
        uint64_t used = dbsv_p_rowset_bytes(a->stmts.items[i].data);
        if (used > budget)
            return FALSE;
        budget -= used;
    }
    return TRUE;
}

bool_t xdr_RESERVED50_ARGS(XDR *xdrs, RESERVED50_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->handle) && xdr_sv_enum(xdrs, &a->code) &&
           xdr_cstring(xdrs, &a->text);
}

bool_t xdr_EXECPARAMDESCS_ARGS(XDR *xdrs, EXECPARAMDESCS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // Same order as PREPBINDEXEC_ARGS, but the descriptors are NPARAMDESC records with a coder of
    // their own.
    return xdr_handle(xdrs, &a->statement) && xdr_cstring(xdrs, &a->sql) &&
           dbsv_p_optional(xdrs, &a->data, xdr_ROWSET) &&
           dbsv_p_array(xdrs, &a->descs, xdr_NPARAMDESC);
}

bool_t xdr_SETPARAMDESCS_ARGS(XDR *xdrs, SETPARAMDESCS_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->statement) && dbsv_p_array(xdrs, &a->descs, xdr_NPARAMDESC);
}

bool_t xdr_XACLOSE_ARGS(XDR *xdrs, XACLOSE_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->connection) && xdr_cstring(xdrs, &a->xa_info) &&
           xdr_sv_long(xdrs, &a->rmid) && xdr_sv_long(xdrs, &a->flags);
}

bool_t xdr_XA_XID_ARGS(XDR *xdrs, XA_XID_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // A transaction identifier with lengths out of range fails the whole record. Its block is
    // already attached to xid by then, so the freeing pass finds it.
    return xdr_handle(xdrs, &a->connection) && dbsv_p_optional(xdrs, &a->xid, xdr_XID) &&
           xdr_sv_long(xdrs, &a->rmid) && xdr_sv_long(xdrs, &a->flags);
}

bool_t xdr_XACOMPLETE_ARGS(XDR *xdrs, XACOMPLETE_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // The optional item is a single number: when present it gets a heap block of its own, so null
    // can be told apart from a value of 0.
    return xdr_handle(xdrs, &a->connection) &&
           dbsv_p_optional(xdrs, &a->xa_handle, xdr_sv_long) && xdr_sv_long(xdrs, &a->rmid) &&
           xdr_sv_long(xdrs, &a->flags);
}

bool_t xdr_XAOPEN_ARGS(XDR *xdrs, XAOPEN_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    return xdr_handle(xdrs, &a->connection) && xdr_sv_bool(xdrs, &a->worker_thread) &&
           xdr_cstring(xdrs, &a->xa_info) && xdr_sv_long(xdrs, &a->rmid) &&
           xdr_sv_long(xdrs, &a->flags);
}

bool_t xdr_XARECOVER_ARGS(XDR *xdrs, XARECOVER_ARGS *a)
{
    dbsv_p_start(xdrs, a);
    // All four fields are scalars, so the freeing pass has no memory to release here.
    return xdr_handle(xdrs, &a->connection) && xdr_sv_long(xdrs, &a->count) &&
           xdr_sv_long(xdrs, &a->rmid) && xdr_sv_long(xdrs, &a->flags);
}
