/*
 * The test client's own XDR coding of the agent protocol's records: the
 * argument records it sends (enc_*) and the result records it receives
 * (dec_*), on any XDR stream of the RPC library (the client's connection, or
 * a memory stream in tests).
 *
 * This coding is written apart from the agent's, so that a fault in one shows
 * against the other. It is deliberately strict in decoding: a short or u_short
 * out of its range, a bool other than 0 or 1, non-zero padding, a text list of
 * more than 10, a wide value that is not valid UTF-8 or has the wrong number
 * of characters, or a value type above 27 all fail. Every routine answers
 * true on success; a decoder's out values are reset first, except that a row
 * set is decoded into the room it already holds (its strings written over)
 * and is left empty when decoding fails.
 */
#pragma once

#include <rpc/rpc.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/records.h"

namespace tvxc::wire {

/* The bytes a coder writes on a memory stream; false when it fails. */
bool to_bytes(const std::function<bool(XDR *)> &coder, std::vector<uint8_t> *out);

/* Pieces shared by several records. */
bool enc_cstring(XDR *x, const CString &s);
bool dec_cstring(XDR *x, CString &s);
bool enc_infoval(XDR *x, const InfoVal &v);
bool dec_infoval(XDR *x, InfoVal &v);
bool enc_rowset(XDR *x, const RowSet &rs);
bool dec_rowset(XDR *x, RowSet &rs);
bool dec_coldesc(XDR *x, ColDesc &d);
bool dec_strlist(XDR *x, StrList &l);
bool dec_fetchblock(XDR *x, FetchBlock &b);

/* Argument records. */
bool enc_handle(XDR *x, uint32_t handle);
bool enc_getinfo_args(XDR *x, uint32_t handle, uint32_t info_id);
bool enc_setoption_args(XDR *x, uint32_t handle, uint32_t option, const InfoVal &value);
bool enc_envinit_args(XDR *x, const CString &reserved1, const CString &reserved2);
bool enc_connect_args(XDR *x, uint32_t env, const ConnParams *params);
bool enc_text_args(XDR *x, uint32_t handle, const std::string &text);
bool enc_setparamdata_args(XDR *x, uint32_t stmt, const RowSet *data);
bool enc_fetch_args(XDR *x, uint32_t stmt, uint16_t rows);
bool enc_extendedfetch_args(XDR *x, uint32_t stmt, int32_t row);
bool enc_scrollfetch_args(XDR *x, uint32_t stmt, int32_t row, int32_t fetch_type);
bool enc_setpos_args(XDR *x, uint32_t stmt, int32_t row, uint16_t op, uint16_t lock,
                     const RowSet *data, const std::vector<uint16_t> &columns);
bool enc_getdata_args(XDR *x, uint32_t stmt, int32_t column, int32_t row, uint32_t max_length);
/* For value type 24 the data is UCS-2 units (an even number of bytes). */
bool enc_putdata_args(XDR *x, uint32_t stmt, uint32_t value_type, int16_t indicator,
                      const std::string &data);
/*
 * The catalog procedures 30 (DDColumnPrivileges) to 39 (DDTables); the
 * argument set must have the procedure's number of texts and numbers.
 */
bool enc_catalog_args(XDR *x, uint32_t proc, uint32_t stmt, const CatalogArgs *args);
bool catalog_shape(uint32_t proc, size_t *texts, size_t *numbers);
bool enc_ddtypeinfo_args(XDR *x, uint32_t stmt, int16_t sql_type);

bool enc_unsupported_args(XDR *x, uint32_t stmt, uint16_t value1, uint16_t value2);
bool enc_setparaminfo_args(XDR *x, uint32_t stmt, const std::vector<ParamDesc> &descs);
bool enc_gettypelist_args(XDR *x, uint32_t conn, uint16_t version);
bool enc_bulkoperations_args(XDR *x, uint32_t stmt, uint16_t op,
                             const std::vector<uint32_t> &bookmarks, uint16_t count,
                             const RowSet *data, const std::vector<uint16_t> &columns,
                             uint16_t reserved);
bool enc_prepbindexec_args(XDR *x, uint32_t stmt, const CString &sql, const RowSet *data,
                           const std::vector<ParamDesc> &descs);
bool enc_execdescribe_args(XDR *x, uint32_t stmt, const CString &sql, const RowSet *data,
                           const std::vector<ParamDesc> &descs, int32_t rowset_size);
bool enc_allocprepare_args(XDR *x, uint32_t conn, const CString &sql, int32_t concurrency,
                           int32_t cursor_type);
bool enc_execbatch_args(XDR *x, uint32_t stmt, const std::vector<BatchStmt> &stmts);
bool enc_reserved50_args(XDR *x, uint32_t handle, uint32_t code, const CString &text);
bool enc_execparamdescs_args(XDR *x, uint32_t stmt, const CString &sql, const RowSet *data,
                             const std::vector<NParamDesc> &descs);
bool enc_setparamdescs_args(XDR *x, uint32_t stmt, const std::vector<NParamDesc> &descs);
bool enc_xaclose_args(XDR *x, uint32_t conn, const CString &xa_info, int32_t rmid, int32_t flags);
bool enc_xa_xid_args(XDR *x, uint32_t conn, const Xid *xid, int32_t rmid, int32_t flags);
bool enc_xacomplete_args(XDR *x, uint32_t conn, const int32_t *xa_handle, int32_t rmid,
                         int32_t flags);
bool enc_xaopen_args(XDR *x, uint32_t conn, bool worker_thread, const CString &xa_info,
                     int32_t rmid, int32_t flags);
bool enc_xarecover_args(XDR *x, uint32_t conn, int32_t count, int32_t rmid, int32_t flags);

/* Result records; every one begins with the result code (XA: the XA code). */
bool dec_rc(XDR *x, uint32_t &rc);
bool dec_getinfo_res(XDR *x, uint32_t &rc, InfoVal &value);
bool dec_geterrors_res(XDR *x, uint32_t &rc, StrList &errors);
bool dec_handle_res(XDR *x, uint32_t &rc, uint32_t &handle);
bool dec_connect_res(XDR *x, uint32_t &rc, ConnectResult &res);
bool dec_text_res(XDR *x, uint32_t &rc, std::string &text);
bool dec_coldescs_res(XDR *x, uint32_t &rc, std::vector<ColDesc> &descs);
bool dec_fetch_res(XDR *x, uint32_t &rc, RowSet &rows);
bool dec_fetchblock_res(XDR *x, uint32_t &rc, FetchBlockResult &res);
bool dec_setpos_res(XDR *x, uint32_t &rc, std::vector<uint16_t> &row_status);
/* For value type 24 the UTF-8 data becomes UCS-2 units, the length doubles. */
bool dec_datachunk(XDR *x, uint32_t &rc, DataChunk &chunk);
bool dec_paramdata_res(XDR *x, uint32_t &rc, ParamDataResult &res);

bool dec_unsupported_res(XDR *x, uint32_t &rc, uint16_t &value);
bool dec_gettypelist_res(XDR *x, uint32_t &rc, std::optional<TypeList> &list);
bool dec_bulkoperations_res(XDR *x, uint32_t &rc, BulkResult &res);
bool dec_execdescribe_res(XDR *x, uint32_t &rc, ExecDescribeResult &res);
bool dec_execdescribeextra_res(XDR *x, uint32_t &rc, ExecDescribeResult &res);
bool dec_describecols_res(XDR *x, uint32_t &rc, DescribeColsResult &res);
bool dec_execbatch_res(XDR *x, uint32_t &rc, std::vector<int32_t> &counts);
bool dec_colattributes_res(XDR *x, uint32_t &rc, ColAttributesResult &res);
bool dec_xa_res(XDR *x, int32_t &xa_rc);
bool dec_xacomplete_res(XDR *x, int32_t &xa_rc, int32_t &retval);
bool dec_xarecover_res(XDR *x, int32_t &xa_rc, std::vector<Xid> &xids);
bool enc_xid(XDR *x, const Xid &xid);
bool dec_xid(XDR *x, Xid &xid);

} // namespace tvxc::wire
