/*
 * Private calls among the cursor library's modules.
 *
 * Private calls among the cursor library's modules: record lookups through
 * the backend's handle tables, soft allocation, the release of a cursor, and
 * the statement analysis as the slots see it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dbsv/drv.h"
#include "scrs/scscursor.h"

/* Every soft allocation of the library: zeroed, or null when memory runs
 * out. Weak, so that a test binary can make a chosen allocation fail. */
void *scs_p_calloc(size_t n, size_t size);
/* A heap copy of text (null text: null), or null when memory runs out. */
char *scs_p_strdup(const char *text);

/* The heads of the backend's records by handle, or none. */
STMT_HEAD *scs_p_FindStmt(uint32_t handle);
CONN_HEAD *scs_p_FindConn(uint32_t handle);
ENV_HEAD *scs_p_FindEnv(uint32_t handle);
/* The table of the layer below the library. */
inline DRV_TABLE *scs_p_Below(const SCS_CURSOR *cursor)
{
    return cursor && cursor->engine ? cursor->engine->table : nullptr;
}

/* Frees everything the cursor holds, the auxiliary statements included. */
void scs_p_ReleaseCursor(SCS_CURSOR *cursor);

/* Statement analysis (scsanalyse). */
int scs_p_AnalyseStmt(SCS_CURSOR *cursor, const char *sql);
void scs_p_ResetAnalysis(SCS_CURSOR *cursor);
/* The decision's steps (scs_analyse). */
int scs_p_ChangeCursorType(SCS_CURSOR *cursor);
int scs_p_CheckKeysetSuitable(SCS_CURSOR *cursor);
int SCS_CheckKeysetSelect(SCS_CURSOR *cursor);
int scs_p_GetPosColumns(SCS_CURSOR *cursor);
void scs_p_MatchKeysToOrderBy(SCS_CURSOR *cursor);
struct DYNARRAY;
int scs_p_SelListAddKeysnXpandWC(SCS_CURSOR *cursor, DYNARRAY *raw, uint32_t *changed);
/* The positioned operations' dispatch and steps (sc_setpos); each takes the
 * data set and column list it is given. */
int scs_p_SetPosOp(SCS_CURSOR *cursor, int32_t row, uint16_t operation, uint16_t **status_out,
                   uint32_t *count_out, ROWSET *data, uint16_t *columns);
int scs_p_PosDelete(SCS_CURSOR *cursor, int32_t row, uint16_t **status_out, uint32_t *count_out,
                    ROWSET *data);
int scs_p_PosUpdate(SCS_CURSOR *cursor, int32_t row, uint16_t **status_out, uint32_t *count_out,
                    ROWSET *data, uint16_t *columns);
int scs_p_PosInsert(SCS_CURSOR *cursor, int32_t row, uint16_t **status_out, uint32_t *count_out,
                    ROWSET *data, uint16_t *columns);
/* Pieces of the generated positioned statements (sc_setpos), shared with
 * the bulk operations: the key count, the columns compared under values
 * concurrency, the auxiliary parameter descriptions (cleared, or one added
 * for a listed result column), a listed column's name as the statement
 * writes it and the key condition " WHERE k1 = ? AND ...". */
uint32_t SCS_PosKeyCount(const SCS_CURSOR *cursor);
DYNARRAY *SCS_PosComparedCols(const SCS_CURSOR *cursor);
void SCS_PosClearDescs(SCS_CURSOR *cursor);
int SCS_PosListedBinding(SCS_CURSOR *cursor, uint16_t column);
int SCS_PosAppendName(SCS_CURSOR *cursor, uint16_t column, std::string &text);
void SCS_PosAppendKeyWhere(const SCS_CURSOR *cursor, std::string &text);
/* One execution of aux1's prepared statement over params (handed over),
 * with the auxiliary parameter descriptions when the backend wants them;
 * the rows it affected go to *affected. */
int SCS_PosExecuteRow(SCS_CURSOR *cursor, DRV_TABLE *below, ROWSET *params, int32_t *affected);
/* Analysis records: set up empty, released, and the statement kind
 * (SCS_KIND_NONE when nothing was analysed). */
void scs_p_ScrInit(SCRINFO *info);
void scs_p_ScrFree(SCRINFO *info);
uint32_t scs_p_ScrKind(const SCRINFO *info);

constexpr uint32_t SCS_KIND_NONE = 0xFFFFFFFFu;
constexpr uint32_t SCS_KIND_QUERY = 74;
constexpr uint32_t SCS_KIND_CALL = 61;
/* features after the analysis of a statement that is not a query. */
constexpr uint16_t SCS_FEATURES_NOT_QUERY = 0x200;
/* Code of scs_p_AnalyseInto while no SQL analyser is linked: the statement
 * stays as the backend prepared it. Never a row of the error table. */
constexpr int SCS_NOT_ANALYSED = -1;
