/*
 * Interposition: the library's installation and its basic slots.
 *
 * The cursor library's installation and its basic slots: information,
 * Connect and Disconnect with the saved connect parameters and key-column
 * cache, the statement's cursor set-up and release, Prepare, the parameter
 * slots, Execute, Fetch and CloseCursor; it installs the scrolling slots
 * of sc_fetch too.
 *
 * Every call to the backend goes through scs_backend's table (the layer
 * below), never through the engine's current table, so the library never
 * meets its own slots or a layer above it. Backend failures are answered as
 * they are; the library's own failures after a backend step first move the
 * auxiliary statements' error records into the user statement's list.
 */
#include "scrs/scs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dbsv/backend.h"
#include "dbsv/dbsv_code.h"
#include "dbsv/err.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/rvc.h"
#include "scrs/sc_fetch.h"
#include "scrs/sql/scrclause.h"
#include "scrs/scs3.h"
#include "scrs/scscat.h"
#include "scrs/scsint.h"
#include "scrs/ss.h"
#include "util/hash.h"
#include "util/log.h"
#include "util/strutil.h"

/* The backend's handle tables. Weak: a program that links the library
 * without a backend (the library's own unit tests, in whose builds a shared
 * template instance can pull this file in) sees none, and every lookup
 * answers nothing. */
extern HANDLE_TABLE stmt_handles __attribute__((weak));
extern HANDLE_TABLE conn_handles __attribute__((weak));
extern HANDLE_TABLE env_handles __attribute__((weak));

DBENGINE scs_backend;
DRV_TABLE scs_drv_table;
PF_CRITSEC scs_list_lock;

namespace {

/* Statement options and information codes the slots use. */
constexpr uint32_t SCS_OPT_CURSOR_TYPE = 0x32030006;
constexpr uint32_t SCS_INFO_ROW_COUNT = 0x32010000;
constexpr uint32_t SCS_INFO_CAPABILITIES = 0x21010010;
constexpr uint32_t SCS_CURSOR_STATIC = 3;

DRV_TABLE *scs_p_Backend()
{
    return scs_backend.table;
}

bool scs_p_Scrollable(const SCS_CURSOR &c)
{
    return c.cursor_type != 0;
}

/* The capability values of the connection, each left at its default when
 * the backend does not answer. */
void scs_p_ReadCapabilities(SCS_CURSOR *c)
{
    DRV_TABLE *below = scs_p_Below(c);
    auto attribute = [&](uint32_t code, uint32_t *value) {
        return below->DRV_GetInfo(c->conn_handle, code, value, 4, nullptr) == 0;
    };
    uint32_t v = 0;
    const struct {
        uint32_t code;
        uint32_t *field;
        bool as_flag;
    } attributes[] = {
        {0x22010004, &c->terminator_flag, true}, {0x22010002, &c->param_desc_flag, true},
        {0x22010007, &c->lock_by_update, true},  {0x2201000B, &c->row_versions, true},
        {0x22010009, &c->max_params, false},     {0x22010013, &c->ansi_catalog, false},
    };
    for (const auto &a : attributes) {
        v = 0;
        if (attribute(a.code, &v))
            *a.field = a.as_flag ? (v != 0) : v;
    }
    char quote[2] = {};
    if (SCS_GetInfoByNumber(c->engine, c->conn_handle, 29, quote, 2, nullptr) == 0)
        c->quote_char = quote[0] == ' ' ? 0 : quote[0];
    if (SCS_GetInfoByNumber(c->engine, c->conn_handle, 28, &v, 4, nullptr) == 0)
        c->ident_case = v;
    if (SCS_GetInfoByNumber(c->engine, c->conn_handle, 93, &v, 4, nullptr) == 0)
        c->quoted_case = v;
    const struct {
        uint16_t type;
        char **field;
    } texts[] = {{47, &c->user_name}, {17, &c->dbms_name}};
    for (const auto &t : texts) {
        char text[509] = {};  /* the longest name a name field holds */
        if (SCS_GetInfoByNumber(c->engine, c->conn_handle, t.type, text, sizeof text, nullptr) ==
            0) {
            free(*t.field);
            *t.field = scs_p_strdup(text);
        }
    }
    if (SCS_GetInfoByNumber(c->engine, c->conn_handle, 99, &v, 4, nullptr) == 0)
        c->max_order_cols = static_cast<uint16_t>(v);
    /* Where NULLs sort decides which side of a boundary value they lie on
     * in a seek; a source that does not say keeps "high". */
    v = 0;
    if (below->DRV_GetInfo(c->conn_handle, 0x22040055, &v, 4, nullptr) == 0)
        c->null_collation = static_cast<uint16_t>(v);
}

/* Sets up the library's part of a statement the backend has just allocated. */
int scs_p_InitCursor(STMT_HEAD *record, uint32_t stmt, uint32_t conn)
{
    SCS_CURSOR &c = record->cursor;
    /* The backend's allocation wrote these; everything else starts afresh. */
    const uint32_t long_data = c.long_data;
    const uint32_t force_static = c.force_static;
    c = SCS_CURSOR{};
    c.long_data = long_data;
    c.force_static = force_static;
    SCS_InitCursorDefaults(&c, stmt, conn, &scs_backend, record);
    scs_p_ScrInit(&c.scr);
    scs_p_ScrInit(&c.scr_aux1);
    scs_p_ScrInit(&c.scr_aux2);

    c.split_values = static_cast<ROWSET *>(scs_p_calloc(1, sizeof(ROWSET)));
    if (!c.split_values)
        return 16;
    scs_p_ReadCapabilities(&c);
    DSC_Init(&c.values_dsc);
    int rc = KS_Create(&c.ksd);
    if (rc == 0)
        rc = SS_Create(&c.static_set);
    if (rc) {
        SCS_MergeHelperErrors(&c);
        return rc;
    }
    return 0;
}

void scs_p_FreeRowSet(ROWSET **rows)
{
    if (*rows) {
        RS_Free(*rows);
        free(*rows);
        *rows = nullptr;
    }
}

/* A private copy of the connect parameters, or none when memory runs out. */
CONNPARAMS *scs_p_CopyParams(const CONNPARAMS *p)
{
    auto *copy = static_cast<CONNPARAMS *>(scs_p_calloc(1, sizeof(CONNPARAMS)));
    if (!copy)
        return nullptr;
    bool ok = true;
    auto dup = [&](char *CONNPARAMS::*field) {
        if (p->*field) {
            copy->*field = scs_p_strdup(p->*field);
            ok = ok && copy->*field;
        }
    };
    for (auto field : {&CONNPARAMS::spare1, &CONNPARAMS::client_caps, &CONNPARAMS::spare2,
                       &CONNPARAMS::dsn, &CONNPARAMS::spare3, &CONNPARAMS::connect_string,
                       &CONNPARAMS::user, &CONNPARAMS::password, &CONNPARAMS::spare5})
        dup(field);
    copy->read_only = p->read_only;
    copy->spare4 = p->spare4;
    copy->spare6 = p->spare6;
    if (!ok) {
        SCS_WipeConnSecrets(copy);
        for (auto field : {&CONNPARAMS::spare1, &CONNPARAMS::client_caps, &CONNPARAMS::spare2,
                           &CONNPARAMS::dsn, &CONNPARAMS::spare3, &CONNPARAMS::connect_string,
                           &CONNPARAMS::user, &CONNPARAMS::password, &CONNPARAMS::spare5})
            free(copy->*field);
        free(copy);
        return nullptr;
    }
    return copy;
}

void scs_p_FreeConnSave(CONNSAVE *save)
{
    if (!save)
        return;
    if (CONNPARAMS *p = save->params) {
        SCS_WipeConnSecrets(p);
        for (auto field : {&CONNPARAMS::spare1, &CONNPARAMS::client_caps, &CONNPARAMS::spare2,
                           &CONNPARAMS::dsn, &CONNPARAMS::spare3, &CONNPARAMS::connect_string,
                           &CONNPARAMS::user, &CONNPARAMS::password, &CONNPARAMS::spare5})
            free(p->*field);
        free(p);
    }
    free(save);
}

/* Unlinks and frees the first entry of the environment's list that belongs
 * to the connection, wherever it stands. */
void scs_p_DropConnSave(ENV_HEAD *env, uint32_t conn)
{
    CONNSAVE *found = nullptr;
    {
        std::lock_guard<PF_CRITSEC> guard(scs_list_lock);
        for (CONNSAVE **at = &env->connsave; *at; at = &(*at)->next) {
            if ((*at)->conn == conn) {
                found = *at;
                *at = found->next;
                break;
            }
        }
    }
    scs_p_FreeConnSave(found);
}

/* Prepares the saved text again with the client's parameters and their
 * descriptions, as a statement closed since its last execution needs. */
int scs_p_Reprepare(SCS_CURSOR *c, STMT_HEAD *record, uint32_t stmt)
{
    DRV_TABLE *below = scs_p_Below(c);
    const char *text = c->sql ? c->sql : record->sqlinfo.text;
    int rc = below->DRV_Prepare(stmt, text ? text : "");
    if (rc)
        return rc;
    c->flags &= static_cast<uint16_t>(~SCS_REPREPARE);
    if ((c->flags & SCS_PARAMS_KEPT) && c->param_data) {
        ROWSET *clone = nullptr;
        rc = static_cast<int>(RS_Clone(&clone, c->param_data));
        if (rc)
            return rc;
        rc = below->DRV_SetParamData(stmt, clone);
        if (rc)
            return rc;
    }
    /* The client's own text binds as the client described it: with
     * descriptions derived from the values, as undescribed. */
    if (c->param_desc_flag) {
        rc = c->user_params_derived
                 ? below->DRV_SetParamInfo(stmt, 0, nullptr)
                 : below->DRV_SetParamInfo(stmt, c->user_param_count, c->user_params);
        if (rc)
            return rc;
    }
    return 0;
}

/* The capability string of the connection (code 0x21010010). */
/* A static cursor with a concurrency other than read-only runs the key
 * ordered text, FOR UPDATE where the source locks that way. */
int scs_p_PrepareLocking(SCS_CURSOR *c, STMT_HEAD *record, uint32_t stmt)
{
    DRV_TABLE *below = scs_p_Backend();
    const char *text = c->scr.text2 ? c->scr.text2 : c->sql;
    std::string sql = text ? text : "";
    if (c->concurrency == 2 && !c->lock_by_update)
        sql += " FOR UPDATE";
    int rc = below->DRV_Prepare(stmt, sql.c_str());
    if (rc)
        return rc;
    (void)record;
    if ((c->flags & SCS_PARAMS_KEPT) && c->param_data) {
        ROWSET *clone = nullptr;
        if ((rc = static_cast<int>(RS_Clone(&clone, c->param_data))) != 0)
            return rc;
        if ((rc = below->DRV_SetParamData(stmt, clone)) != 0)
            return rc;
    }
    if (c->param_desc_flag)
        return c->user_params_derived
                   ? below->DRV_SetParamInfo(stmt, 0, nullptr)
                   : below->DRV_SetParamInfo(stmt, c->user_param_count, c->user_params);
    return 0;
}

void scs_p_Capabilities(uint32_t conn, char *out, size_t size)
{
    DRV_TABLE *below = scs_p_Backend();
    auto ask = [&](uint32_t code, uint32_t *value) {
        *value = 0;
        return below->DRV_GetInfo(conn, code, value, 4, nullptr) == 0;
    };
    int d[12] = {};
    uint32_t mask = 0, v = 0;
    if (ask(0x22010011, &mask)) {
        const uint32_t bits[5] = {0x8, 0x80, 0x4, 0x10, 0x40};
        for (int i = 0; i < 5; ++i)
            d[i] = (mask & bits[i]) != 0;
        d[9] = (mask & 0x400) != 0;
        d[10] = (mask & 0x2000) != 0;
        d[11] = (mask & 0x4000) != 0;
    } else {
        const uint32_t codes[5] = {0x22010006, 0x2201000E, 0x22010004, 0x22010008, 0x22010005};
        for (int i = 0; i < 5; ++i)
            d[i] = ask(codes[i], &v) && v != 0;
    }
    d[5] = 1;
    d[6] = ask(0x22040017, &v) ? static_cast<int>(v) : 0;
    d[7] = ask(0x22010014, &v) && v != 0;
    d[8] = ask(0x22010015, &v) && v != 0;
    snprintf(out, size, "%.3d.%.3d:%d%d%d%d%d%d%d%d%d%d%d%d", 1, 5, d[0], d[1], d[2], d[3],
             d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
}

/* Whether the statement's result has columns (an INSERT has none): only
 * such a result is read into the static set. */
bool scs_p_HasResultColumns(SCS_CURSOR &c)
{
    if (c.result_count > 0)
        return true;
    DRV_TABLE *below = scs_p_Below(&c);
    uint16_t count = 0;
    COLDESC *descs = nullptr;
    const int rc = below->DRV_GetColDescs(c.stmt_handle, &count, &descs);
    RS_FreeColDescs(descs, count);
    return rc == 0 && count > 0;
}

/* A query on a static read-only cursor, or any statement with result
 * columns on a connection that forces static cursors. */
bool scs_p_ServedStatic(SCS_CURSOR &c)
{
    const bool static_query = scs_p_ScrKind(&c.scr) == SCS_KIND_QUERY &&
                              c.cursor_type == SCS_CURSOR_STATIC && c.concurrency == 1;
    if (!static_query && !c.force_static)
        return false;
    return c.static_set && scs_p_HasResultColumns(c);
}

int scs_p_FillStatic(SCS_CURSOR *c, uint32_t stmt, bool close_cursor)
{
    uint32_t count = 0;
    int rc = SS_GetRsltSet(c->static_set, &scs_backend, stmt, &count);
    if (rc) {
        SCS_MergeHelperErrors(c);
        return rc;
    }
    c->row_count = static_cast<int32_t>(count);
    if (close_cursor && (rc = scs_p_Below(c)->DRV_CloseCursor(stmt)) != 0)
        return rc;
    c->flags |= SCS_STATIC_FILLED;
    return 0;
}

/* The next rows of the static set into the caller's row set. */
int scs_p_StaticRows(SCS_CURSOR *c, uint16_t n, ROWSET *rows)
{
    if (!rows)
        return 15;
    ROWSET *got = nullptr;
    int rc = SS_GetRows(c->static_set, -1, n, &got);
    if (rc == 0) {
        RS_Free(rows);
        *rows = *got;
    } else if (got) {
        RS_Free(got);
    }
    free(got);
    return rc;
}

/* Whether a parameter row set holds a value sent at execution. */
bool scs_p_ValuesAtExecution(const ROWSET *rows)
{
    for (uint16_t c = 0; rows && c < rows->ncols; ++c)
        for (uint32_t r = 0; rows->cols[c].ind && r < rows->nrows; ++r)
            if (rows->cols[c].ind[r] == RS_IND_DATA_AT_EXEC)
                return true;
    return false;
}

}  // namespace

/* Allocation and lookups */

__attribute__((weak)) void *scs_p_calloc(size_t n, size_t size)
{
    if (size != 0 && n > SIZE_MAX / size)
        return nullptr;
    return calloc(n, size);
}

char *scs_p_strdup(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    auto *copy = static_cast<char *>(scs_p_calloc(1, n));
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

STMT_HEAD *scs_p_FindStmt(uint32_t handle)
{
    return static_cast<STMT_HEAD *>(handle_lookup(&stmt_handles, handle));
}

CONN_HEAD *scs_p_FindConn(uint32_t handle)
{
    return static_cast<CONN_HEAD *>(handle_lookup(&conn_handles, handle));
}

ENV_HEAD *scs_p_FindEnv(uint32_t handle)
{
    return static_cast<ENV_HEAD *>(handle_lookup(&env_handles, handle));
}

/* Installation */

void SCS_Install(DBENGINE *engine)
{
    if (!engine)
        return;
    if (!scs_backend.table) {
        DRV_TABLE mine{};
        mine.DRV_GetInfo = SCS_GetInfo;
        mine.DRV_Connect = SCS_Connect;
        mine.DRV_Disconnect = SCS_Disconnect;
        mine.DRV_AllocCursor = SCS_AllocCursor;
        mine.DRV_FreeCursor = SCS_FreeCursor;
        mine.DRV_Prepare = SCS_Prepare;
        mine.DRV_SetParamData = SCS_SetParamData;
        mine.DRV_Execute = SCS_Execute;
        mine.DRV_SetParamInfo = SCS_SetParamInfo;
        mine.DRV_Fetch = SCS_Fetch;
        mine.DRV_CloseCursor = SCS_CloseCursor;
        mine.DRV_SetPos = SCS_SetPos;
        mine.DRV_ExtendedFetch = SCS_ExtendedFetch;
        mine.DRV_ScrollFetch = SCS_ScrollFetch;
        SCS_FillSlots3(&mine);
        if (DRV_InstallLayer(engine, &scs_backend, &scs_drv_table, &mine) != 0)
            return;
    }
    engine->table = &scs_drv_table;
}

/* Release of a cursor */

void scs_p_ReleaseCursor(SCS_CURSOR *c)
{
    if (!c)
        return;
    DRV_TABLE *below = scs_p_Below(c);
    KS_Free(&c->ksd);
    SS_Free(&c->static_set);
    DSC_Close(&c->values_dsc);
    ARR_Free(&c->tables, SCR_FreeTableRef);
    ARR_Free(&c->table_cols, nullptr);
    ARR_Free(&c->order_cols, nullptr);
    ARR_Free(&c->select_cols, nullptr);
    scs_p_FreeRowSet(&c->param_data);
    scs_p_FreeRowSet(&c->values_cache);
    free(c->sql);
    c->sql = nullptr;
    scs_p_ScrFree(&c->scr);
    scs_p_ScrFree(&c->scr_aux1);
    scs_p_ScrFree(&c->scr_aux2);
    SCS_DropRowsetQuery(c);
    if (c->aux1 && below)
        below->DRV_FreeCursor(c->aux1);
    c->aux1 = 0;
    /* The row-version rows of a dynamic cursor go with aux2. */
    if (c->aux2)
        SCS_RvcRelease(c);
    if (c->aux2 && below)
        below->DRV_FreeCursor(c->aux2);
    c->aux2 = 0;
    RS_FreeColDescs(c->result_cols, c->result_count);
    c->result_cols = nullptr;
    c->result_count = 0;
    free(c->aux_params);
    c->aux_params = nullptr;
    c->aux_param_count = 0;
    free(c->user_params);
    c->user_params = nullptr;
    c->user_param_count = 0;
    c->user_params_derived = false;
    free(c->user_name);
    c->user_name = nullptr;
    free(c->dbms_name);
    c->dbms_name = nullptr;
    scs_p_FreeRowSet(&c->boundary_keys);
    scs_p_FreeRowSet(&c->split_values);
    scs_p_FreeRowSet(&c->setpos_data);
    free(c->setpos_ops);
    c->setpos_ops = nullptr;
}

/* Saved connect parameters */

void SCS_WipeConnSecrets(CONNPARAMS *params)
{
    if (!params)
        return;
    for (char *secret : {params->password, params->connect_string})
        if (secret)
            explicit_bzero(secret, strlen(secret));
}

const CONNSAVE *SCS_FindConnSave(uint32_t env_handle, uint32_t conn)
{
    ENV_HEAD *env = scs_p_FindEnv(env_handle);
    if (!env)
        return nullptr;
    for (const CONNSAVE *s = env->connsave; s; s = s->next)
        if (s->conn == conn)
            return s;
    return nullptr;
}

/* Slots */

int SCS_GetInfo(uint32_t handle, uint32_t code, void *buffer, uint16_t buffer_length,
                uint16_t *length_out)
{
    DRV_TABLE *below = scs_p_Backend();
    switch (DRV_CodeLevel(code)) {
    case DRV_LEVEL_CONN:
        if (!scs_p_FindConn(handle))
            return 21;
        if (code == SCS_INFO_CAPABILITIES) {
            char text[64];
            scs_p_Capabilities(handle, text, sizeof text);
            if (buffer && buffer_length)
                str_copy_out(text, static_cast<char *>(buffer), buffer_length, length_out);
            else if (length_out)
                *length_out = static_cast<uint16_t>(strlen(text));
            return 0;
        }
        break;
    case DRV_LEVEL_STMT: {
        STMT_HEAD *record = scs_p_FindStmt(handle);
        if (!record)
            return 21;
        const SCS_CURSOR &c = record->cursor;
        if (code == SCS_INFO_ROW_COUNT && scs_p_Scrollable(c) &&
            scs_p_ScrKind(&c.scr) == SCS_KIND_QUERY) {
            int32_t count = c.setpos_count != -1 ? c.setpos_count : c.row_count;
            if (buffer && buffer_length >= 4)
                memcpy(buffer, &count, 4);
            if (length_out)
                *length_out = 4;
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return below->DRV_GetInfo(handle, code, buffer, buffer_length, length_out);
}

int SCS_Connect(uint32_t env_handle, CONNPARAMS *params, uint32_t *conn_out)
{
    DRV_TABLE *below = scs_p_Backend();
    int rc = below->DRV_Connect(env_handle, params, conn_out);
    if (rc)
        return rc;
    const uint32_t conn = *conn_out;
    /* From here on a failure must not leave the data source's session
     * behind a handle the client was never given. */
    auto undo = [&](int code) {
        below->DRV_Disconnect(conn);
        *conn_out = 0;
        return code;
    };
    ENV_HEAD *env = scs_p_FindEnv(env_handle);
    CONN_HEAD *record = scs_p_FindConn(conn);
    if (!env || !record)
        return undo(21);
    auto *save = static_cast<CONNSAVE *>(scs_p_calloc(1, sizeof(CONNSAVE)));
    if (!save)
        return undo(16);
    save->params = params ? scs_p_CopyParams(params) : nullptr;
    if (params && !save->params) {
        free(save);
        return undo(16);
    }
    save->conn = conn;
    HASH_TABLE *cache = KS_CacheCreate();
    if (!cache) {
        scs_p_FreeConnSave(save);
        return undo(16);
    }
    {
        std::lock_guard<PF_CRITSEC> guard(scs_list_lock);
        CONNSAVE **at = &env->connsave;
        while (*at)
            at = &(*at)->next;
        *at = save;
    }
    record->scs_env = env_handle;
    record->scs_keycols = cache;
    return 0;
}

int SCS_Disconnect(uint32_t conn)
{
    DRV_TABLE *below = scs_p_Backend();
    CONN_HEAD *record = scs_p_FindConn(conn);
    if (!record)
        return 21;
    if (ENV_HEAD *env = scs_p_FindEnv(record->scs_env))
        scs_p_DropConnSave(env, conn);
    /*
     * The backend's disconnect frees the connection's statement records
     * without knowing what the library keeps in them: release the cursors
     * first. The handles are collected under the table's lock and each is
     * looked up again when its turn comes, for releasing one cursor frees
     * its auxiliary statements, which are in the list too.
     */
    std::vector<uint32_t> statements;
    handle_table_lock(&stmt_handles);
    for (uint32_t i = 0; &stmt_handles && i < stmt_handles.capacity; ++i) {
        const HANDLE_ENTRY &entry = stmt_handles.entries[i];
        auto *stmt = static_cast<STMT_HEAD *>(entry.object);
        if (entry.tag && stmt && stmt->conn == record)
            statements.push_back(static_cast<uint32_t>(entry.tag) << 16 | i);
    }
    handle_table_unlock(&stmt_handles);
    for (uint32_t handle : statements) {
        STMT_HEAD *stmt = scs_p_FindStmt(handle);
        if (stmt && stmt->conn == record)
            scs_p_ReleaseCursor(&stmt->cursor);
    }
    KS_CacheFree(&record->scs_keycols);
    return below->DRV_Disconnect(conn);
}

int SCS_AllocCursor(uint32_t conn, uint32_t *stmt_out)
{
    DRV_TABLE *below = scs_p_Backend();
    int rc = below->DRV_AllocCursor(conn, stmt_out);
    if (rc)
        return rc;
    const uint32_t stmt = *stmt_out;
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    rc = record ? scs_p_InitCursor(record, stmt, conn) : 21;
    if (rc) {
        /* The client, told of the failure, would never free the handle. */
        if (record)
            scs_p_ReleaseCursor(&record->cursor);
        below->DRV_FreeCursor(stmt);
        *stmt_out = 0;
        return rc;
    }
    if (record->cursor.force_static) {
        const uint32_t value = SCS_CURSOR_STATIC;
        return below->DRV_SetOption(stmt, SCS_OPT_CURSOR_TYPE, &value);
    }
    return 0;
}

int SCS_FreeCursor(uint32_t stmt)
{
    DRV_TABLE *below = scs_p_Backend();
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record)
        return 21;
    scs_p_ReleaseCursor(&record->cursor);
    return below->DRV_FreeCursor(stmt);
}

/* A failure of the library's own analysis after the backend's step: the
 * helpers' records are merged, and the row of the code is added unless a
 * record with its SQLSTATE is there already, so that the client's GetErrors
 * tells why (the code alone carries no text). */
static void scs_p_PostOwnFailure(SCS_CURSOR *c, STMT_HEAD *record, int rc)
{
    SCS_MergeHelperErrors(c);
    if (rc <= 0 || static_cast<uint32_t>(rc) > ERR_TABLE_LAST)
        return;
    const char *state = ERROR_TABLE[rc].sqlstate;
    for (const ERRREC *r = record->errors.first; r; r = r->next)
        if (r->sqlstate && strcmp(r->sqlstate, state) == 0)
            return;
    ERR_Append(&record->errors, ERR_NewFromCode(static_cast<uint32_t>(rc)));
}

int SCS_Prepare(uint32_t stmt, const char *sql)
{
    DRV_TABLE *below = scs_p_Backend();
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record)
        return 21;
    SCS_CURSOR &c = record->cursor;
    c.setpos_count = -1;
    c.outputs_pending = 0;
    c.values_pending = 0;
    SCS_DropRowsetQuery(&c);
    int rc = below->DRV_Prepare(stmt, sql);
    if (rc)
        return rc;
    /* A new statement's snapshot starts empty. */
    SS_Reset(c.static_set);
    c.flags &= static_cast<uint16_t>(~SCS_STATIC_FILLED);
    rc = scs_p_AnalyseStmt(&c, sql);
    /* 75: served, as another cursor than asked. */
    if (rc) {
        scs_p_PostOwnFailure(&c, record, rc);
        if (rc != 75)
            return rc;
    }
    if ((record->properties & STMT_HAS_MARKERS) && c.cursor_type == 1)
        c.flags |= SCS_PARAMS_KEPT;
    c.flags |= SCS_EXECUTED;
    return rc;
}

int SCS_SetParamInfo(uint32_t stmt, uint16_t count, const PARAMDESC *params)
{
    DRV_TABLE *below = scs_p_Backend();
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record)
        return 21;
    SCS_CURSOR &c = record->cursor;
    free(c.user_params);
    c.user_params = nullptr;
    c.user_param_count = 0;
    c.user_params_derived = false;
    if (count > 0 && params) {
        auto *copy = static_cast<PARAMDESC *>(scs_p_calloc(count, sizeof(PARAMDESC)));
        if (!copy)
            return 16;
        memcpy(copy, params, count * sizeof(PARAMDESC));
        c.user_params = copy;
        c.user_param_count = count;
    }
    return below->DRV_SetParamInfo(stmt, count, params);
}

int SCS_SetParamData(uint32_t stmt, ROWSET *rows)
{
    DRV_TABLE *below = scs_p_Backend();
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record) {
        /* Taken whatever the answer. */
        if (rows) {
            RS_Free(rows);
            free(rows);
        }
        return 21;
    }
    SCS_CURSOR &c = record->cursor;
    if (scs_p_Scrollable(c) && rows) {
        scs_p_FreeRowSet(&c.param_data);
        uint32_t rc = RS_Clone(&c.param_data, rows);
        if (rc) {
            c.param_data = nullptr;
            RS_Free(rows);
            free(rows);
            return static_cast<int>(rc);
        }
        c.flags |= SCS_PARAMS_KEPT;
        /* The library's own statements describe the client's markers after
         * their key markers; without the client's descriptions those
         * markers take the types of the values, as the backend takes
         * them for the client's statement. */
        if ((c.user_param_count == 0 || c.user_params_derived) && rows->ncols > 0) {
            auto *derived = static_cast<PARAMDESC *>(scs_p_calloc(rows->ncols, sizeof(PARAMDESC)));
            if (!derived) {
                RS_Free(rows);
                free(rows);
                return 16;
            }
            for (uint16_t i = 0; i < rows->ncols; ++i)
                scs_p_ParamBindFromValues(&rows->cols[i], &derived[i]);
            free(c.user_params);
            c.user_params = derived;
            c.user_param_count = rows->ncols;
            c.user_params_derived = true;
        }
    }
    return below->DRV_SetParamData(stmt, rows);
}

int SCS_Execute(uint32_t stmt)
{
    DRV_TABLE *below = scs_p_Backend();
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record)
        return 21;
    SCS_CURSOR &c = record->cursor;
    if (!(record->flags & STMT_PREPARED)) {
        log_message(LOG_LEVEL_WARNING, "sc_s", __LINE__, "execute without prior prepare");
        return 22;
    }
    c.setpos_count = -1;
    c.values_pending = 0;
    c.flags |= SCS_EXECUTED;
    /* A new result: its first dynamic fetch builds the rowset query. */
    SCS_DropRowsetQuery(&c);
    /* Nor is the last result's snapshot this one's. */
    SS_Reset(c.static_set);
    c.flags &= static_cast<uint16_t>(~SCS_STATIC_FILLED);
    int rc;
    if (scs_p_Scrollable(c)) {
        /* A fetch left the library's rowset query prepared on the
         * statement: the client's text goes back, as after CloseCursor. */
        if (c.flags & SCS_KEY_QUERY_PREPARED)
            c.flags |= SCS_REPREPARE;
        if (c.flags & SCS_REPREPARE) {
            rc = scs_p_Reprepare(&c, record, stmt);
            if (rc)
                return rc;
        }
        /* A statement prepared while it was forward-only was left alone. */
        if (!(c.flags & SCS_ANALYSED)) {
            const char *text = c.sql ? c.sql : record->sqlinfo.text;
            rc = scs_p_AnalyseStmt(&c, text ? text : "");
            if (rc) {
                scs_p_PostOwnFailure(&c, record, rc);
                if (rc != 75)
                    return rc;
                rc = 0;
            }
        }
        if (scs_p_ScrKind(&c.scr) == SCS_KIND_QUERY && (c.flags & SCS_PARAMS_KEPT) &&
            scs_p_ValuesAtExecution(c.param_data)) {
            /* The client sends values by ParamData and PutData on this
             * statement first; the keyset, and all else that needs them,
             * waits until they are all there. */
            rc = below->DRV_Execute(stmt);
            c.values_pending = rc == 102;
            return rc;
        }
        /* An aggregate's rows are fetched forward: the table's keys are
         * not its rows. */
        const bool aggregate = (c.features & SCR_HAS_AGGREGATE) != 0;
        if (scs_p_ScrKind(&c.scr) == SCS_KIND_QUERY && (c.flags & SCS_ANALYSED) &&
            !c.scr.lossy &&
            ((c.cursor_type == 1 && c.keyset_size == 0 && !aggregate) ||
             (c.cursor_type == SCS_CURSOR_STATIC && c.concurrency != 1 &&
              SCS_CheckKeysetSelect(&c) == 0))) {
            rc = KS_GetKeySet_KSD(&c);
            if (rc) {
                SCS_MergeHelperErrors(&c);
                return rc;
            }
            if (c.cursor_type == SCS_CURSOR_STATIC) {
                rc = scs_p_PrepareLocking(&c, record, stmt);
                if (rc)
                    return rc;
            }
        }
    }
    rc = below->DRV_Execute(stmt);
    c.outputs_pending = rc == 80;
    if (rc)
        return rc;
    if ((c.cursor_type == 1 && c.keyset_size > 0) || c.cursor_type == 2) {
        /* A new result: the window and its boundary keys belong to the last
         * one, so the first move starts from before the first row. */
        scs_p_FreeRowSet(&c.boundary_keys);
        c.window_state = -6;
        SCS_ResetPosition(&c);
    }
    /* Nor is their count known before they are read. */
    if (c.cursor_type == 1 && (c.features & SCR_HAS_AGGREGATE))
        c.row_count = -1;
    if (scs_p_Scrollable(c) && scs_p_ScrKind(&c.scr) == SCS_KIND_QUERY) {
        COLDESC *first = nullptr;
        rc = SCS_GetResultColDesc(&c, 1, &first);
        if (rc && rc != 17) {
            SCS_MergeHelperErrors(&c);
            return rc;
        }
    }
    if (scs_p_ServedStatic(c) && !(c.flags & SCS_STATIC_FILLED)) {
        /* A call escape's cursor stays open for MoreResults; a locking
         * cursor keeps its locks. */
        rc = scs_p_FillStatic(&c, stmt, scs_p_ScrKind(&c.scr) != SCS_KIND_CALL && c.concurrency != 2);
        if (rc)
            return rc;
    }
    return 0;
}

int SCS_ValuesArrived(uint32_t stmt, const ROWSET *rows)
{
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record || !rows)
        return 21;
    SCS_CURSOR &c = record->cursor;
    c.values_pending = 0;
    ROWSET *copy = nullptr;
    if (const uint32_t rc = RS_Clone(&copy, rows))
        return static_cast<int>(rc);
    scs_p_FreeRowSet(&c.param_data);
    c.param_data = copy;
    c.flags |= SCS_PARAMS_KEPT;
    return SCS_Execute(stmt);
}

int SCS_Fetch(uint32_t stmt, uint16_t rows_wanted, ROWSET *rows)
{
    DRV_TABLE *below = scs_p_Backend();
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record)
        return 21;
    SCS_CURSOR &c = record->cursor;
    c.outputs_pending = 0;
    int rc;
    if (rows_wanted > 0 && c.cursor_type == SCS_CURSOR_STATIC && scs_p_ServedStatic(c)) {
        if (!(c.flags & SCS_STATIC_FILLED)) {
            /* Left open for a call escape, as at Execute. */
            rc = scs_p_FillStatic(&c, stmt, scs_p_ScrKind(&c.scr) != SCS_KIND_CALL &&
                                                c.concurrency != 2);
            if (rc)
                return rc;
        }
        rc = scs_p_StaticRows(&c, rows_wanted, rows);
    } else if (rows_wanted == 0 && rows && c.cursor_type == SCS_CURSOR_STATIC &&
               scs_p_ServedStatic(c) && (c.flags & SCS_STATIC_FILLED) &&
               scs_p_ScrKind(&c.scr) != SCS_KIND_CALL && c.concurrency != 2) {
        /* The fill closed the backend's cursor: nothing is pending there, so
         * no rows, as a forward-only cursor answers once its rows are read. */
        *rows = ROWSET{};
        rc = static_cast<int>(RS_Init(rows, 0));
    } else {
        rc = below->DRV_Fetch(stmt, rows_wanted, rows);
    }
    if (rc) {
        SCS_MergeHelperErrors(&c);
        return rc;
    }
    if (record->max_length > 0 && rows)
        return static_cast<int>(RS_TruncateValues(rows, record->max_length));
    return 0;
}

int SCS_CloseCursor(uint32_t stmt)
{
    DRV_TABLE *below = scs_p_Backend();
    STMT_HEAD *record = scs_p_FindStmt(stmt);
    if (!record)
        return 21;
    SCS_CURSOR &c = record->cursor;
    c.flags |= SCS_REPREPARE;
    c.flags &= static_cast<uint16_t>(~(SCS_STATIC_FILLED | SCS_EXECUTED));
    c.outputs_pending = 0;
    c.values_pending = 0;
    SCS_DropRowsetQuery(&c);
    int rc = below->DRV_CloseCursor(stmt);
    if (rc)
        SCS_MergeHelperErrors(&c);
    return rc;
}
