/*
 * XDR coding of the result records of program 300272 version 2 (the
 * arguments and shared records: dbsv_code.cpp).
 *
 * The agent encodes these and frees them after the reply; decoding is the
 * client's direction and is built by the same rules as the arguments' (a
 * client library and the tests use it). Every field travels whatever the
 * result code, so a result the slot left empty still encodes: arrays as a
 * count of 0, optional items as absent.
 *
 * Long wide values (DATACHUNK of type 24) travel as UTF-8 with their length
 * indicator in characters; in memory they are UCS-2 with lengths in bytes.
 */
#include "dbsv/dbsv_code.h"

#include <cstdlib>

#include "dbsv/codehelp.h"

namespace {

template <typename T> void dbsv_p_start(XDR *xdrs, T *rec)
{
    if (xdrs->x_op == XDR_DECODE)
        *rec = T{};
}

bool_t dbsv_p_coldescs(XDR *xdrs, DBSV_ARRAY<COLDESC> *arr)
{
    return dbsv_p_array(xdrs, arr, xdr_COLDESC);
}

bool_t dbsv_p_statuses(XDR *xdrs, DBSV_ARRAY<uint16_t> *arr)
{
    return dbsv_p_array(xdrs, arr, xdr_sv_ushort);
}

} // namespace

bool_t xdr_GETINFO_RES(XDR *xdrs, GETINFO_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_INFOVAL(xdrs, &r->value);
}

bool_t xdr_GETERRORS_RES(XDR *xdrs, GETERRORS_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_STRLIST(xdrs, &r->errors);
}

bool_t xdr_HANDLE_RES(XDR *xdrs, HANDLE_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_handle(xdrs, &r->handle);
}

bool_t xdr_CONNECT_RES(XDR *xdrs, CONNECT_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_handle(xdrs, &r->connection) &&
           xdr_cstring(xdrs, &r->message);
}

bool_t xdr_TEXT_RES(XDR *xdrs, TEXT_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_sv_string(xdrs, &r->text);
}

bool_t xdr_UNSUPPORTED_RES(XDR *xdrs, UNSUPPORTED_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_sv_ushort(xdrs, &r->value);
}

bool_t xdr_COLDESCS_RES(XDR *xdrs, COLDESCS_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && dbsv_p_coldescs(xdrs, &r->descs);
}

bool_t xdr_FETCH_RES(XDR *xdrs, FETCH_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_ROWSET(xdrs, &r->rows);
}

bool_t xdr_GETTYPELIST_RES(XDR *xdrs, GETTYPELIST_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && dbsv_p_optional(xdrs, &r->list, xdr_TYPELIST);
}

bool_t xdr_FETCHBLOCK_RES(XDR *xdrs, FETCHBLOCK_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && dbsv_p_optional(xdrs, &r->block, xdr_FETCHBLOCK) &&
           xdr_sv_ulong(xdrs, &r->nrows) && xdr_sv_long(xdrs, &r->total_rows);
}

bool_t xdr_SETPOS_RES(XDR *xdrs, SETPOS_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && dbsv_p_statuses(xdrs, &r->row_status);
}

bool_t xdr_DATACHUNK(XDR *xdrs, DATACHUNK *r)
{
    switch (xdrs->x_op) {
    case XDR_FREE:
        return dbsv_p_bytes(xdrs, &r->data);
    case XDR_ENCODE: {
        /* The length indicator of a wide value counts characters on the
         * wire; -1 (NULL) stays as it is. */
        int32_t length = r->length;
        if (r->value_type == CTYPE_WCHAR && length != -1)
            length /= 2;
        return xdr_rc(xdrs, &r->rc) && dbsv_p_chunk_data(xdrs, &r->data, r->value_type) &&
               xdr_ctype(xdrs, &r->value_type) && xdr_sv_long(xdrs, &length);
    }
    case XDR_DECODE: {
        *r = DATACHUNK{};
        /* The value type follows the bytes: they are read as they are and
         * widened once the type is known. */
        if (!xdr_rc(xdrs, &r->rc) || !dbsv_p_bytes(xdrs, &r->data) ||
            !xdr_ctype(xdrs, &r->value_type) || !xdr_sv_long(xdrs, &r->length))
            return FALSE;
        if (r->value_type != CTYPE_WCHAR)
            return TRUE;
        if (r->length != -1) {
            if (r->length > INT32_MAX / 2 || r->length < INT32_MIN / 2)
                return FALSE;
            r->length *= 2;
        }
        return dbsv_p_widen(&r->data);
    }
    }
    return FALSE;
}

bool_t xdr_PARAMDATA_RES(XDR *xdrs, PARAMDATA_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_sv_long(xdrs, &r->param) && xdr_sv_long(xdrs, &r->row) &&
           dbsv_p_statuses(xdrs, &r->row_status);
}

bool_t xdr_BULKOPERATIONS_RES(XDR *xdrs, BULKOPERATIONS_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && dbsv_p_statuses(xdrs, &r->row_status) &&
           xdr_sv_ushort(xdrs, &r->rows_processed) &&
           dbsv_p_optional(xdrs, &r->block, xdr_FETCHBLOCK);
}

bool_t xdr_EXECDESCRIBE_RES(XDR *xdrs, EXECDESCRIBE_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_sv_long(xdrs, &r->rowset_size) &&
           dbsv_p_coldescs(xdrs, &r->cols) && dbsv_p_coldescs(xdrs, &r->params) &&
           xdr_sv_long(xdrs, &r->row_count);
}

bool_t xdr_DESCRIBECOLS_RES(XDR *xdrs, DESCRIBECOLS_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && dbsv_p_coldescs(xdrs, &r->cols) &&
           xdr_ROWSET(xdrs, &r->rows);
}

bool_t xdr_EXECBATCH_RES(XDR *xdrs, EXECBATCH_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && dbsv_p_array(xdrs, &r->counts, xdr_sv_long);
}

bool_t xdr_COLATTRIBUTES_RES(XDR *xdrs, COLATTRIBUTES_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_sv_ushort(xdrs, &r->ncols) &&
           xdr_sv_ushort(xdrs, &r->nattrs) && dbsv_p_coldescs(xdrs, &r->cols) &&
           dbsv_p_array(xdrs, &r->attrs, xdr_ATTR);
}

bool_t xdr_EXECDESCRIBEEXTRA_RES(XDR *xdrs, EXECDESCRIBEEXTRA_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_rc(xdrs, &r->rc) && xdr_sv_long(xdrs, &r->rowset_size) &&
           dbsv_p_coldescs(xdrs, &r->cols) && dbsv_p_coldescs(xdrs, &r->params) &&
           xdr_sv_long(xdrs, &r->row_count) && xdr_sv_ushort(xdrs, &r->nattrs) &&
           dbsv_p_array(xdrs, &r->attrs, xdr_ATTR);
}

bool_t xdr_XACOMPLETE_RES(XDR *xdrs, XACOMPLETE_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_sv_long(xdrs, &r->xa_rc) && xdr_sv_long(xdrs, &r->retval);
}

bool_t xdr_XARECOVER_RES(XDR *xdrs, XARECOVER_RES *r)
{
    dbsv_p_start(xdrs, r);
    return xdr_sv_long(xdrs, &r->xa_rc) && dbsv_p_array(xdrs, &r->xids, xdr_XID);
}
