/*
 * The scrollable cursor library as an interposed driver layer.
 *
 * SCS_Install copies the driver table it finds (the backend's), keeps the
 * engine record below as scs_backend for every call the library makes to
 * the backend, replaces the slots it implements and points the engine at its
 * copy. The slots here are the basic ones (information, connections,
 * statements, prepare, parameters, execute, fetch, close); the others keep
 * the backend's functions until the library takes them over. The scrolling
 * fetches are in sc_fetch. Besides the
 * slots the library keeps, per environment, the saved connect parameters of
 * each connection (CONNSAVE), per connection a key-column cache, and per
 * statement its SCS_CURSOR; the shared routines below serve its other
 * modules.
 */
#pragma once

#include <cstdint>

#include "dbsv/drv.h"
#include "platform/lock.h"
#include "scrs/scscursor.h"
#include "scrs/sql/scslock.h"

struct CONNPARAMS;

/* The saved connect parameters of one connection, in its environment's list
 * (oldest first). */
struct CONNSAVE {
    CONNPARAMS *params;  /* private copy: every text duplicated, the read-only
                            flag and both 16-bit fields copied, the rest zero */
    uint32_t conn;       /* the connection handle the backend returned */
    CONNSAVE *next;
};

/* The engine record as it stood before installation: its table is the layer
 * below, through which the library calls the backend. A table set means
 * installed. */
extern DBENGINE scs_backend;
/* The library's copy of the table, with its slots put in. */
extern DRV_TABLE scs_drv_table;
/* Guards every environment's CONNSAVE list (and its row-version list). The
 * front end's two locks, the parse mutex and the render lock, are in
 * scslock.h. */
extern PF_CRITSEC scs_list_lock;

/* Installs the library over the engine's table; a second call only points
 * the engine at the library's table again. */
void SCS_Install(DBENGINE *engine);

/* Slots (arguments as in dbsv/drv.h). */
int SCS_GetInfo(uint32_t handle, uint32_t code, void *buffer, uint16_t buffer_length,
                uint16_t *length_out);
int SCS_Connect(uint32_t env, CONNPARAMS *params, uint32_t *conn_out);
int SCS_Disconnect(uint32_t conn);
int SCS_AllocCursor(uint32_t conn, uint32_t *stmt_out);
int SCS_FreeCursor(uint32_t stmt);
int SCS_Prepare(uint32_t stmt, const char *sql);
int SCS_SetParamData(uint32_t stmt, ROWSET *rows /* taken */);
int SCS_Execute(uint32_t stmt);
/* The rest of a scrollable query's Execute once the values it sent at
 * execution are all there: the ODBC backend calls it at the last ParamData
 * with its parameter rows, the values merged in (copied), instead of
 * running the statement itself. */
int SCS_ValuesArrived(uint32_t stmt, const ROWSET *rows);
int SCS_SetParamInfo(uint32_t stmt, uint16_t count, const PARAMDESC *params);
int SCS_Fetch(uint32_t stmt, uint16_t rows_wanted, ROWSET *rows);
int SCS_CloseCursor(uint32_t stmt);
/* Positioned operations (sc_setpos): slot 37, and the performer of the
 * stored SetPos that the ODBC backend calls once the values it collected at
 * execution are merged into the stored data set (which the operation then
 * consumes, with the column list). */
int SCS_SetPos(uint32_t stmt, int32_t row, uint16_t operation, uint16_t lock,
               uint16_t **row_status_out, uint32_t *row_status_count_out,
               ROWSET *data /* taken */, uint16_t *columns /* taken */, uint16_t column_count);
int SCS_PerformSetPos(SCS_CURSOR *cursor, uint16_t **row_status_out,
                      uint32_t *row_status_count_out);
/* The scrolling slots (sc_fetch): one rowset in a new FETCHBLOCK that
 * becomes the caller's; ExtendedFetch is ScrollFetch with fetch type 0. */
int SCS_ScrollFetch(uint32_t stmt, FETCHBLOCK **block_out, int32_t row, uint32_t *rows_out,
                    int32_t *total_rows_out, int32_t fetch_type);
int SCS_ExtendedFetch(uint32_t stmt, FETCHBLOCK **block_out, int32_t row, uint32_t *rows_out,
                      int32_t *total_rows_out);

/* The saved parameters of a connection in the environment's list, or none;
 * the caller holds scs_list_lock while it reads the entry. */
const CONNSAVE *SCS_FindConnSave(uint32_t env, uint32_t conn);
/* Wipes the secrets of a saved copy (password, connect string) in place. */
void SCS_WipeConnSecrets(CONNPARAMS *params);

/* Shared routines of the library. */

/* Moves the error records of both auxiliary statements to the end of the
 * user statement's list. */
void SCS_MergeHelperErrors(SCS_CURSOR *cursor);
/* Sets the keep flag of a statement's error list; unknown handle: nothing. */
void SCS_SetErrorKeep(uint32_t stmt, uint32_t keep);
/*
 * Sizes of a re-select by keys: k key columns, u = user_param_count,
 * R = rowset_size, free = max_params - u (0 when u is not below max_params).
 * Rows per batch r = max(1, free / k), or R when k is 0; batches = R / r,
 * plus one when R is not a multiple of r; per_batch = min(R, r);
 * last = R mod r, or per_batch when that is 0. All 0 for a null cursor.
 */
void SCS_KeyBatchSizes(SCS_CURSOR *cursor, uint32_t *batches, uint32_t *last,
                       uint32_t *per_batch);
/* 0 and -3 set current and saved row, -2 the current row only; other
 * negatives and rows above a known row count answer 39. */
int SCS_SetCurrentRow(SCS_CURSOR *cursor, int32_t row);
/* row_count -1, then row 0. */
void SCS_ResetPosition(SCS_CURSOR *cursor);
int SCS_InitCursorDefaults(SCS_CURSOR *cursor, uint32_t stmt, uint32_t conn, DBENGINE *engine,
                           STMT_HEAD *record);
/* Description n (1-based) of the statement's result, read from the backend
 * once: 21 for a null out, 17 for n outside the result. */
int SCS_GetResultColDesc(SCS_CURSOR *cursor, uint16_t n, COLDESC **out);
