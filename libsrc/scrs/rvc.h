/*
 * Row versions of dynamic cursors, in the table TVXRVC.
 *
 * Row versions of dynamic cursors, kept in the table TVXRVC of the target
 * database (HCONN, HCURS, KEYVER, ROWVER, all text).
 *
 * Every attached cursor gets a backend connection of its own, opened with
 * the client connection's saved connect parameters, so that its version rows
 * are committed apart from the client's transaction. A row's version is the
 * MD5 digest of its values, its identity the digest of its key values; each
 * value lies at its column's fixed offset in the digested buffer, so values
 * that only join to the same bytes ("ab"+"c", "a"+"bc") digest apart.
 *
 * HCONN carries the client connection's handle XORed with a salt drawn once
 * per process: handle numbers repeat in every agent process, and two agents
 * on one database must never read or delete each other's rows.
 *
 * This header is read by dbsv/drv.h (the block lives in ENV_HEAD) and by
 * scrs/scscursor.h (the context lives in SCS_CURSOR), so it names the other
 * records only by declaration.
 */
#pragma once

#include <cstdint>

struct DBENGINE;
struct KSD;
struct ROWSET;
struct SCS_CURSOR;

/* One row-version connection of an environment. */
struct RVCCONN {
    uint32_t conn;       /* backend connection opened for TVXRVC */
    uint32_t stmt;       /* backend statement allocated on it */
    char *dsn;           /* copy of the data-source name, or none */
    uint32_t use_count;
    RVCCONN *next;
};

/* The environment's row-version block (ENV_HEAD.rvc), guarded by
 * scs_list_lock. */
struct RVCBLOCK {
    DBENGINE *engine;          /* set with the list's first entry */
    uint32_t param_desc_flag;  /* of the cursor that added the first entry */
    RVCCONN *conns;
};

/* A cursor's row-version context (SCS_CURSOR.rvc_ctx); zero: not attached. */
struct RVCCTX {
    RVCBLOCK *block;
    uint32_t client_conn;
    uint32_t client_cursor;
    uint32_t stmt;             /* the statement of the cursor's RVCCONN */
};

/* Length of the digest texts and of the handle texts. */
constexpr uint32_t RVC_DIGEST_TEXT = 32;
constexpr uint32_t RVC_HANDLE_TEXT = 8;

/* Gives the cursor a row-version connection of its own and fills ctx: 0;
 * 15 without saved connect parameters or a known connection; 16; or the
 * backend's code of a failed connect or allocation (nothing kept). */
int RVC_Attach(RVCCTX *ctx, DBENGINE *engine, uint32_t client_conn, uint32_t client_cursor,
               uint32_t param_desc_flag);
/* Gives up the cursor's use of its connection (the last use closes it) and
 * zeroes ctx: 0. */
int RVC_Detach(RVCCTX *ctx);
/* Sets statuses[i] for every row i of values from the recorded versions
 * (0 unchanged or newly recorded, 2 changed and re-recorded, 4/5 when a
 * version could not be recorded) and records new versions. */
int RVC_CheckRowVers(RVCCTX *ctx, KSD *ksd, ROWSET *values, uint16_t *statuses);
/* Records the new version of every row whose status is 2; a row whose
 * version could not be written gets 5. The code of the last backend call. */
int RVC_UpdateRowVers(RVCCTX *ctx, const uint8_t (*keys)[16], const uint8_t (*versions)[16],
                      uint16_t *statuses, int32_t rows);
/* Deletes the cursor's rows; a failure leaves the backend's records and then
 * IM926 in the client statement's list. */
int RVC_DeleteCursorRows(RVCCTX *ctx);
/* MD5 over the row's non-long values, each at its column's offset in a
 * zeroed buffer of the summed slot widths: 0, 15, 16. */
int RVC_RowDigest(const ROWSET *rows, uint32_t row, uint8_t out[16]);
/* Upper-case hexadecimal text of n bytes, cut to the room (NUL included). */
void RVC_HexDigest(const uint8_t *bytes, uint32_t n, char *out, uint32_t room,
                   uint32_t *length);
/* Moves the row-version statement's and connection's records to the end of
 * the client statement's list. */
void RVC_MoveErrors(RVCCTX *ctx);

/* The process's salt of HCONN (drawn once, never 0 on purpose or not). */
uint32_t RVC_Salt();
/* "%08" PRIX32 of value into out (9 bytes). */
void RVC_HandleText(uint32_t value, char out[RVC_HANDLE_TEXT + 1]);

/* The cursor library's uses: attach a dynamic cursor with row versions
 * (when the analysis allocates aux2 or the client changed the type), delete
 * its rows at every analysis, and delete and detach at its release. Each
 * does nothing unless the cursor is dynamic and keeps row versions. */
int SCS_RvcAttach(SCS_CURSOR *cursor);
int SCS_RvcDeleteRows(SCS_CURSOR *cursor);
void SCS_RvcRelease(SCS_CURSOR *cursor);
