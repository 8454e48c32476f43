/*
 * SCS_CURSOR, the cursor library's per-statement block.
 *
 * The cursor library's per-statement block SCS_CURSOR and its lookup of an
 * ODBC information type through a driver table.
 *
 * Every backend's statement head (dbsv/drv.h) ends with one SCS_CURSOR. The
 * backend's statement allocation zeroes the record and writes the fields
 * marked "backend" (the long-data and force-static flags); its statement
 * options write the option fields and the change flags; the cursor library's
 * AllocCursor initialises the rest. The member initialisers give the
 * library's defaults, so that SCS_CURSOR{} is a block in its base state.
 *
 * The records of the analysis, the keyset, the static set, the row versions
 * and the dataset cache belong to the modules of the cursor library that
 * build them. Their headers are included plainly: a header that only some
 * objects saw would give the block two layouts in one program.
 */
#pragma once

#include <cstdint>

#include "scrs/dsc.h"
#include "rowset/rowset.h"
#include "scrs/rvc.h"
#include "scrs/sql/scrinfo.h"

struct DBENGINE;
struct DYNARRAY;
struct KSD;
struct STATICSET;
struct STMT_HEAD;


/* Bits of SCS_CURSOR.flags. */
enum : uint16_t {
    SCS_ROWSET_SIZE_CHANGED = 0x1,    /* written by the backend's SetOption */
    SCS_KEY_ORDER_ADDED = 0x2,
    SCS_KEY_QUERY_PREPARED = 0x4,
    SCS_PARAMS_KEPT = 0x8,
    SCS_CURSOR_TYPE_CHANGED = 0x40,   /* written by the backend's SetOption */
    SCS_STATIC_FILLED = 0x80,
    SCS_KEYSET_SIZE_CHANGED = 0x100,  /* written by the backend's SetOption */
    SCS_ANALYSED = 0x200,
    SCS_REPREPARE = 0x400,
    SCS_DOWNGRADED = 0x800,
    SCS_SELECT_REWRITTEN = 0x1000,
    SCS_EXECUTED = 0x8000,
};

/* The prepared-query bits of SCS_CURSOR.aux2_prepared (key re-read 0x10,
 * values query 0x20), built for one rowset size: a new rowset size clears
 * them so that both are prepared again for it. */
constexpr uint16_t SCS_FETCH_STATE_MASK = 0x30;

struct SCS_CURSOR {
    uint32_t rowset_size = 1;
    uint32_t keyset_size = 0;
    int32_t row_count = -1;
    uint32_t cursor_type = 0;         /* 0 forward-only, 1 keyset, 2 dynamic, 3 static */
    uint32_t saved_type = 0;
    uint32_t concurrency = 1;         /* 1 read-only, 2 lock, 3 row versions, 4 values */
    uint32_t saved_concurrency = 0;
    uint32_t saved_keyset_size = 0;   /* a mixed cursor made a keyset keeps its size here */
    uint32_t simulate = 0;
    uint32_t use_bookmarks = 0;
    uint32_t retrieve_data = 1;
    uint32_t conn_handle = 0;
    uint32_t stmt_handle = 0;
    int32_t current_row = 0;
    int32_t saved_row = 0;
    DBENGINE *engine = nullptr;       /* the engine below the library once installed */
    STMT_HEAD *stmt = nullptr;
    uint32_t positioned_option = 1;   /* 1 or 2 */
    uint32_t terminator_flag = 0;
    int32_t window_state = -6;
    KSD *ksd = nullptr;               /* created by the library's AllocCursor */
    uint16_t flags = 0;               /* SCS_ bits */
    DYNARRAY *tables = nullptr;
    DYNARRAY *table_cols = nullptr;
    DYNARRAY *order_cols = nullptr;
    DYNARRAY *select_cols = nullptr;
    ROWSET *param_data = nullptr;
    ROWSET *values_cache = nullptr;
    uint16_t features = 0;
    char *sql = nullptr;
    SCRINFO scr{};
    uint32_t aux1 = 0;
    SCRINFO scr_aux1{};
    uint32_t aux2 = 0;
    SCRINFO scr_aux2{};
    uint16_t aux2_prepared = 0;
    uint16_t result_count = 0;
    COLDESC *result_cols = nullptr;
    uint32_t setpos_row = 0;
    uint16_t setpos_op = 0;           /* 0 position, 1 refresh, 2 update, 3 delete, 4 add */
    uint32_t param_desc_flag = 0;
    uint16_t aux_param_count = 0;
    PARAMDESC *aux_params = nullptr;
    uint16_t user_param_count = 0;
    PARAMDESC *user_params = nullptr;
    /* user_params taken from the parameter data's value types: the client
     * sent no descriptions of its own. */
    bool user_params_derived = false;
    uint32_t lock_by_update = 0;
    char quote_char = 0;
    uint32_t quoted_case = 4;
    uint32_t ident_case = 1;
    uint32_t max_params = 255;
    char *user_name = nullptr;
    char *dbms_name = nullptr;
    ROWSET *boundary_keys = nullptr;
    uint16_t null_collation = 0;
    RVCCTX rvc_ctx{};
    uint16_t pos_columns = 0;
    STATICSET *static_set = nullptr;  /* created by the library's AllocCursor */
    DSC values_dsc{};
    int32_t values_first = 0;
    ROWSET *setpos_data = nullptr;
    void *setpos_ops = nullptr;
    int32_t setpos_count = -1;
    uint32_t row_versions = 0;
    uint32_t no_qualifiers = 0;
    uint32_t long_data = 0;           /* backend: long values may be large */
    uint32_t expand_select = 0;       /* statement option 0x3203041C */
    uint32_t add_keys = 0;            /* statement option 0x3203041E */
    ROWSET *split_values = nullptr;   /* created empty by the library's AllocCursor */
    /* The split-off value being delivered, by its full place: a rowset may
     * hold more rows than 16 bits count. */
    uint32_t long_col = 0;
    uint32_t long_row = 0;
    uint32_t long_done = 0;
    uint32_t long_left = 0;
    uint32_t ansi_catalog = 0;
    uint32_t force_static = 0;        /* backend: the connection forces static cursors */
    uint16_t max_order_cols = 0;
    /* The backend announced output parameter values (80) that its next
     * 0-row fetch hands out. */
    uint32_t outputs_pending = 0;
    /* Execute left values sent at execution to the backend's collection
     * on the statement: the library's part of the execution waits for
     * them (SCS_ValuesArrived). */
    uint32_t values_pending = 0;
    /* The dynamic engine's rowset query while it stays prepared on the
     * statement (lock suffix left out), with the keys per batch and the
     * suffix it was built with; null when none is. */
    char *rowset_query = nullptr;
    uint32_t rowset_query_keys = 0;
    uint32_t rowset_query_locks = 0;
};

/*
 * The value of an ODBC information type, asked through slot 0 of the
 * engine's table on the connection. Integer types answer 4 bytes into a
 * buffer of at least 4 (21 for a smaller one); text types are cut to the
 * buffer (19). Other types answer 27 without a call; a failing slot answers
 * its code; an engine without a table answers 15.
 */
int SCS_GetInfoByNumber(DBENGINE *engine, uint32_t conn, uint16_t info_type, void *buffer,
                        int16_t buffer_length, uint16_t *length_out);
