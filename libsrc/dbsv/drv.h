/*
 * The driver interface: the seam between the network side of an agent and
 * its database side.
 *
 * Every protocol procedure is carried out by one slot of DRV_TABLE, found
 * through the process's engine record dbengine. A backend fills a table with
 * its own functions and points the engine at it; each layer above (the
 * scrollable cursor library, the XA worker layer) copies the table it finds,
 * keeps the engine record below for its own calls, replaces the slots it
 * implements and points the engine at its copy (DRV_InstallLayer). The server
 * routines call the slots of dbengine's table.
 *
 * The backends' environment, connection and statement records begin with
 * the heads ENV_HEAD, CONN_HEAD and STMT_HEAD, in which the layers above keep
 * their own state and find the error lists. A connection also remembers the
 * network host of the client that made it (DRV_OWNER, see drvowner.h).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbsv/err.h"
#include "rowset/rowset.h"
#include "scrs/scscursor.h"

/* Records of other modules that travel through the slots. */
struct ATTR;
struct BATCHSTMT;
struct CAT_COLUMNPRIVILEGES;
struct CAT_COLUMNS;
struct CAT_FOREIGNKEYS;
struct CAT_PRIMARYKEYS;
struct CAT_PROCEDURECOLUMNS;
struct CAT_PROCEDURES;
struct CAT_SPECIALCOLUMNS;
struct CAT_STATISTICS;
struct CAT_TABLEPRIVILEGES;
struct CAT_TABLES;
struct COLDESC;
struct CONNPARAMS;
struct CONNSAVE;
struct ENVINIT_ARGS;
struct FETCHBLOCK;
struct HASH_TABLE;
struct NPARAMDESC;
struct PARAMDESC;
struct ROWSET;
struct SCS_CURSOR;
struct SQLINFO;
struct STRLIST;
struct TP_CONTEXT;
struct TYPELIST;
struct XID;

/* Error codes the interface itself answers (rows of ERROR_TABLE). */
enum : int {
    DRV_OK = 0,
    DRV_ERR_INVALID_HANDLE = 21,  /* S1009: handle not in its table */
    DRV_ERR_NOT_CAPABLE = 43,     /* S1C00: slot empty in the installed stack */
    DRV_ERR_NEWER_BROKER = 152,   /* IM927: AllocCursor before the agent attribute */
};

/* The answer of an empty XA slot: an error of the resource manager. */
constexpr int DRV_XA_EMPTY_ANSWER = -3;

/* Information and option codes of DRV_GetInfo and DRV_SetOption. */
enum : uint32_t {
    DRV_LEVEL_AGENT = 1,  /* agent or environment: an environment handle */
    DRV_LEVEL_CONN = 2,
    DRV_LEVEL_STMT = 3,

    DRV_KIND_TEXT = 1,
    DRV_KIND_INT = 2,  /* one 32-bit number; other kinds carry no value */

    DRV_CLASS_ATTR = 1,    /* attribute of the agent or backend */
    DRV_CLASS_OPTION = 3,  /* option, by its ODBC option number */
    DRV_CLASS_INFO = 4,    /* ODBC information type, by its SQLGetInfo number */

    DRV_INFO_AGENT_WORD = 0x11010000,  /* the backend's word, "jdbc" or "odbc" */
    DRV_OPT_TLS_KEYFILE = 0x11030001,  /* served by the server routine itself */
    DRV_OPT_TLS_START = 0x10030002,    /* served by the server routine itself */
};

constexpr uint32_t DRV_CodeLevel(uint32_t code) { return code >> 28; }
constexpr uint32_t DRV_CodeKind(uint32_t code) { return (code >> 24) & 0xF; }
constexpr uint32_t DRV_CodeClass(uint32_t code) { return (code >> 16) & 0xFF; }
constexpr uint32_t DRV_CodeNumber(uint32_t code) { return code & 0xFFFF; }
constexpr uint32_t DRV_MakeCode(uint32_t level, uint32_t kind, uint32_t cls, uint32_t number)
{
    return (level & 0xF) << 28 | (kind & 0xF) << 24 | (cls & 0xFF) << 16 | (number & 0xFFFF);
}

/*
 * Slot signatures. Every slot answers an error code: 0, or a row of
 * ERROR_TABLE with records posted to the handle's list; the XA slots answer
 * X/Open XA codes. The first argument is the handle the slot works on (the
 * EnvInit arguments for DRV_EnvInit); an unknown handle answers 21. Out
 * arguments start zeroed by the caller; blocks returned through them are heap
 * memory the caller owns. Arguments marked "taken" belong to the slot from
 * the call on, whatever it answers.
 */

/* Information, options and errors (handle of the code's level, or any) */
typedef int (*DRV_GetInfo_fn)(uint32_t handle, uint32_t code, void *buffer,
                              uint16_t buffer_length, uint16_t *length_out);
typedef int (*DRV_SetOption_fn)(uint32_t handle, uint32_t code, const void *value);
typedef int (*DRV_GetErrors_fn)(uint32_t handle, STRLIST *out);

/* Environment and connections */
typedef int (*DRV_EnvInit_fn)(ENVINIT_ARGS *args, uint32_t *env_out);
typedef int (*DRV_EnvDone_fn)(uint32_t env);
typedef int (*DRV_Connect_fn)(uint32_t env, CONNPARAMS *params, uint32_t *conn_out);
typedef int (*DRV_Disconnect_fn)(uint32_t conn);
typedef int (*DRV_NativeSql_fn)(uint32_t conn, const char *sql, char *buffer,
                                uint16_t buffer_length, uint16_t *length_out);
typedef int (*DRV_Commit_fn)(uint32_t conn);
typedef int (*DRV_Rollback_fn)(uint32_t conn);
typedef int (*DRV_GetTypeList_fn)(uint32_t conn, TYPELIST *list);

/* Statements */
typedef int (*DRV_AllocCursor_fn)(uint32_t conn, uint32_t *stmt_out);
typedef int (*DRV_FreeCursor_fn)(uint32_t stmt);
typedef int (*DRV_GetCursorName_fn)(uint32_t stmt, char *buffer, uint16_t buffer_length,
                                    uint16_t *length_out);
typedef int (*DRV_SetCursorName_fn)(uint32_t stmt, const char *name);
typedef int (*DRV_Prepare_fn)(uint32_t stmt, const char *sql);
typedef int (*DRV_SetParamData_fn)(uint32_t stmt, ROWSET *rows /* taken */);
typedef int (*DRV_Execute_fn)(uint32_t stmt);
typedef int (*DRV_Unsupported_fn)(uint32_t stmt, uint16_t arg1, uint16_t arg2,
                                  uint16_t *value_out);
typedef int (*DRV_GetColDescs_fn)(uint32_t stmt, uint16_t *count_out, COLDESC **array_out);
typedef int (*DRV_GetParamDescs_fn)(uint32_t stmt, uint16_t *count_out, COLDESC **array_out);
typedef int (*DRV_SetParamInfo_fn)(uint32_t stmt, uint16_t count, const PARAMDESC *params);
typedef int (*DRV_Fetch_fn)(uint32_t stmt, uint16_t rows_wanted, ROWSET *rows);
typedef int (*DRV_CloseCursor_fn)(uint32_t stmt);
typedef int (*DRV_MoreResults_fn)(uint32_t stmt);
typedef int (*DRV_CheckStatement_fn)(uint32_t stmt);
typedef int (*DRV_SetParamDescs_fn)(uint32_t stmt, uint16_t count, const NPARAMDESC *params);

/* Catalog functions: the result is then described and fetched as any other */
typedef int (*DRV_DDColumnPrivileges_fn)(uint32_t stmt, const CAT_COLUMNPRIVILEGES *args);
typedef int (*DRV_DDColumns_fn)(uint32_t stmt, const CAT_COLUMNS *args);
typedef int (*DRV_DDForeignKeys_fn)(uint32_t stmt, const CAT_FOREIGNKEYS *args);
typedef int (*DRV_DDPrimaryKeys_fn)(uint32_t stmt, const CAT_PRIMARYKEYS *args);
typedef int (*DRV_DDProcedureColumns_fn)(uint32_t stmt, const CAT_PROCEDURECOLUMNS *args);
typedef int (*DRV_DDProcedures_fn)(uint32_t stmt, const CAT_PROCEDURES *args);
typedef int (*DRV_DDSpecialColumns_fn)(uint32_t stmt, const CAT_SPECIALCOLUMNS *args);
typedef int (*DRV_DDStatistics_fn)(uint32_t stmt, const CAT_STATISTICS *args);
typedef int (*DRV_DDTablePrivileges_fn)(uint32_t stmt, const CAT_TABLEPRIVILEGES *args);
typedef int (*DRV_DDTables_fn)(uint32_t stmt, const CAT_TABLES *args);
typedef int (*DRV_DDTypeInfo_fn)(uint32_t stmt, int16_t sql_type);

/* Scrolling, positioned and bulk operations */
typedef int (*DRV_ExtendedFetch_fn)(uint32_t stmt, FETCHBLOCK **block_out, int32_t row,
                                    uint32_t *rows_out, int32_t *total_rows_out);
typedef int (*DRV_SetPos_fn)(uint32_t stmt, int32_t row, uint16_t operation, uint16_t lock,
                             uint16_t **row_status_out, uint32_t *row_status_count_out,
                             ROWSET *data /* taken, may be absent */,
                             uint16_t *columns /* taken, may be absent */,
                             uint16_t column_count /* not used */);
typedef int (*DRV_ScrollFetch_fn)(uint32_t stmt, FETCHBLOCK **block_out, int32_t row,
                                  uint32_t *rows_out, int32_t *total_rows_out,
                                  int32_t fetch_type);
typedef int (*DRV_BulkOperations_fn)(uint32_t stmt, uint16_t operation,
                                     const uint32_t *bookmarks, uint16_t bookmark_count,
                                     ROWSET *data /* taken */, uint16_t *columns /* taken */,
                                     uint16_t reserved /* not used */,
                                     uint16_t **row_status_out, uint16_t *rows_processed_out,
                                     FETCHBLOCK **block_out);

/* Data at execution and long values */
typedef int (*DRV_ParamData_fn)(uint32_t stmt, int32_t *parameter_out, int32_t *row_out,
                                uint16_t **row_status_out, uint32_t *row_status_count_out);
typedef int (*DRV_PutData_fn)(uint32_t stmt, uint32_t value_type, int16_t indicator,
                              const void *data, uint32_t length);
typedef int (*DRV_GetData_fn)(uint32_t stmt, uint32_t column, uint32_t row,
                              uint32_t max_length, void **data_out, uint32_t *data_length_out,
                              uint32_t *value_type_out, int32_t *length_out);

/* Composite operations */
typedef int (*DRV_PrepBindExec_fn)(uint32_t stmt, const char *sql /* may be absent */,
                                   ROWSET *data /* taken, may be absent */, uint16_t count,
                                   const PARAMDESC *params);
typedef int (*DRV_ExecDescribe_fn)(uint32_t stmt, const char *sql, ROWSET *data /* taken */,
                                   uint16_t count, const PARAMDESC *params,
                                   int32_t *rowset_size /* in: asked, out: granted */,
                                   uint16_t *column_count_out, COLDESC **columns_out,
                                   uint16_t *parameter_count_out, COLDESC **parameters_out,
                                   int32_t *row_count_out);
typedef int (*DRV_AllocPrepare_fn)(uint32_t conn, const char *sql, int32_t concurrency,
                                   int32_t cursor_type, uint32_t *stmt_out);
typedef int (*DRV_DescribeCols_fn)(uint32_t stmt, uint16_t *count_out, COLDESC **array_out,
                                   ROWSET *rows_out);
typedef int (*DRV_ExecBatch_fn)(uint32_t stmt, uint16_t count, BATCHSTMT *statements,
                                uint16_t *count_out, int32_t **row_counts_out);
typedef int (*DRV_Reserved50_fn)(uint32_t handle, uint32_t code, const char *text);
typedef int (*DRV_ColAttributes_fn)(uint32_t stmt, uint16_t *column_count_out,
                                    uint16_t *attribute_count_out, COLDESC **columns_out,
                                    ATTR **attributes_out);
typedef int (*DRV_ExecDescribeExtra_fn)(uint32_t stmt, const char *sql,
                                        ROWSET *data /* taken */, uint16_t count,
                                        const PARAMDESC *params, int32_t *rowset_size,
                                        uint16_t *column_count_out, COLDESC **columns_out,
                                        uint16_t *parameter_count_out,
                                        COLDESC **parameters_out,
                                        uint16_t *attribute_count_out,
                                        ATTR **attributes_out, int32_t *row_count_out);
typedef int (*DRV_ExecParamDescs_fn)(uint32_t stmt, const char *sql, ROWSET *data /* taken */,
                                     uint16_t count, const NPARAMDESC *params);

/* Distributed transactions (XA codes) */
typedef int (*DRV_XaClose_fn)(uint32_t conn, const char *xa_info, int32_t rmid, int32_t flags);
typedef int (*DRV_XaXid_fn)(uint32_t conn, const XID *xid /* absent: -5 */, int32_t rmid,
                            int32_t flags);
typedef int (*DRV_XaComplete_fn)(uint32_t conn, int32_t *handle /* may be absent */,
                                 int32_t *return_value_out, int32_t rmid, int32_t flags);
typedef int (*DRV_XaOpen_fn)(uint32_t conn, uint32_t with_worker, const char *xa_info,
                             int32_t rmid, int32_t flags);
typedef int (*DRV_XaRecover_fn)(uint32_t conn, XID *xids /* room for count */, uint32_t count,
                                int32_t rmid, int32_t flags);

/*
 * The 66 slots in protocol order. A slot that no layer of the installed
 * stack implements holds a function that answers 43 ("Driver not capable")
 * and touches nothing (the XA slots: -3); DRV_FillEmptySlots puts those in,
 * so no caller tests for null entries.
 */
struct DRV_TABLE {
    DRV_GetInfo_fn DRV_GetInfo;                        /* 0 */
    DRV_SetOption_fn DRV_SetOption;                    /* 1 */
    DRV_GetErrors_fn DRV_GetErrors;                    /* 2 */
    DRV_EnvInit_fn DRV_EnvInit;                        /* 3 */
    DRV_EnvDone_fn DRV_EnvDone;                        /* 4 */
    DRV_Connect_fn DRV_Connect;                        /* 5 */
    DRV_Disconnect_fn DRV_Disconnect;                  /* 6 */
    DRV_AllocCursor_fn DRV_AllocCursor;                /* 7 */
    DRV_FreeCursor_fn DRV_FreeCursor;                  /* 8 */
    DRV_GetCursorName_fn DRV_GetCursorName;            /* 9 */
    DRV_SetCursorName_fn DRV_SetCursorName;            /* 10 */
    DRV_Prepare_fn DRV_Prepare;                        /* 11 */
    DRV_SetParamData_fn DRV_SetParamData;              /* 12 */
    DRV_Execute_fn DRV_Execute;                        /* 13 */
    DRV_Unsupported_fn DRV_Unsupported;                /* 14 */
    DRV_GetColDescs_fn DRV_GetColDescs;                /* 15 */
    DRV_GetParamDescs_fn DRV_GetParamDescs;            /* 16 */
    DRV_NativeSql_fn DRV_NativeSql;                    /* 17 */
    DRV_SetParamInfo_fn DRV_SetParamInfo;              /* 18 */
    DRV_Fetch_fn DRV_Fetch;                            /* 19 */
    DRV_CloseCursor_fn DRV_CloseCursor;                /* 20 */
    DRV_Commit_fn DRV_Commit;                          /* 21 */
    DRV_Rollback_fn DRV_Rollback;                      /* 22 */
    DRV_GetTypeList_fn DRV_GetTypeList;                /* 23 */
    DRV_MoreResults_fn DRV_MoreResults;                /* 24 */
    DRV_DDColumnPrivileges_fn DRV_DDColumnPrivileges;  /* 25 */
    DRV_DDColumns_fn DRV_DDColumns;                    /* 26 */
    DRV_DDForeignKeys_fn DRV_DDForeignKeys;            /* 27 */
    DRV_DDPrimaryKeys_fn DRV_DDPrimaryKeys;            /* 28 */
    DRV_DDProcedureColumns_fn DRV_DDProcedureColumns;  /* 29 */
    DRV_DDProcedures_fn DRV_DDProcedures;              /* 30 */
    DRV_DDSpecialColumns_fn DRV_DDSpecialColumns;      /* 31 */
    DRV_DDStatistics_fn DRV_DDStatistics;              /* 32 */
    DRV_DDTablePrivileges_fn DRV_DDTablePrivileges;    /* 33 */
    DRV_DDTables_fn DRV_DDTables;                      /* 34 */
    DRV_DDTypeInfo_fn DRV_DDTypeInfo;                  /* 35 */
    DRV_ExtendedFetch_fn DRV_ExtendedFetch;            /* 36 */
    DRV_SetPos_fn DRV_SetPos;                          /* 37 */
    DRV_ParamData_fn DRV_ParamData;                    /* 38 */
    DRV_PutData_fn DRV_PutData;                        /* 39 */
    DRV_GetData_fn DRV_GetData;                        /* 40 */
    DRV_ScrollFetch_fn DRV_ScrollFetch;                /* 41 */
    DRV_BulkOperations_fn DRV_BulkOperations;          /* 42 */
    DRV_PrepBindExec_fn DRV_PrepBindExec;              /* 43 */
    DRV_ExecDescribe_fn DRV_ExecDescribe;              /* 44 */
    DRV_AllocPrepare_fn DRV_AllocPrepare;              /* 45 */
    DRV_DescribeCols_fn DRV_DescribeCols;              /* 46 */
    DRV_ScrollFetch_fn DRV_FetchSplitLong;             /* 47 */
    DRV_GetData_fn DRV_GetLongData;                    /* 48 */
    DRV_ExecBatch_fn DRV_ExecBatch;                    /* 49 */
    DRV_Reserved50_fn DRV_Reserved50;                  /* 50: empty in every table */
    DRV_ColAttributes_fn DRV_ColAttributes;            /* 51 */
    DRV_ExecDescribeExtra_fn DRV_ExecDescribeExtra;    /* 52 */
    DRV_CheckStatement_fn DRV_CheckStatement;          /* 53 */
    DRV_ExecParamDescs_fn DRV_ExecParamDescs;          /* 54 */
    DRV_XaClose_fn DRV_XaClose;                        /* 55 */
    DRV_XaXid_fn DRV_XaCommit;                         /* 56 */
    DRV_XaComplete_fn DRV_XaComplete;                  /* 57 */
    DRV_XaXid_fn DRV_XaEnd;                            /* 58 */
    DRV_XaXid_fn DRV_XaForget;                         /* 59 */
    DRV_XaOpen_fn DRV_XaOpen;                          /* 60 */
    DRV_XaXid_fn DRV_XaPrepare;                        /* 61 */
    DRV_XaRecover_fn DRV_XaRecover;                    /* 62 */
    DRV_XaXid_fn DRV_XaRollback;                       /* 63 */
    DRV_XaXid_fn DRV_XaStart;                          /* 64 */
    DRV_SetParamDescs_fn DRV_SetParamDescs;            /* 65 */
};

/* X(number, member) for every slot in table order, for code that walks the
 * table member by member (the layers, their tests). */
#define DRV_SLOT_LIST(X) \
    X(0, DRV_GetInfo) X(1, DRV_SetOption) X(2, DRV_GetErrors) X(3, DRV_EnvInit) \
    X(4, DRV_EnvDone) X(5, DRV_Connect) X(6, DRV_Disconnect) X(7, DRV_AllocCursor) \
    X(8, DRV_FreeCursor) X(9, DRV_GetCursorName) X(10, DRV_SetCursorName) \
    X(11, DRV_Prepare) X(12, DRV_SetParamData) X(13, DRV_Execute) \
    X(14, DRV_Unsupported) X(15, DRV_GetColDescs) X(16, DRV_GetParamDescs) \
    X(17, DRV_NativeSql) X(18, DRV_SetParamInfo) X(19, DRV_Fetch) \
    X(20, DRV_CloseCursor) X(21, DRV_Commit) X(22, DRV_Rollback) \
    X(23, DRV_GetTypeList) X(24, DRV_MoreResults) X(25, DRV_DDColumnPrivileges) \
    X(26, DRV_DDColumns) X(27, DRV_DDForeignKeys) X(28, DRV_DDPrimaryKeys) \
    X(29, DRV_DDProcedureColumns) X(30, DRV_DDProcedures) X(31, DRV_DDSpecialColumns) \
    X(32, DRV_DDStatistics) X(33, DRV_DDTablePrivileges) X(34, DRV_DDTables) \
    X(35, DRV_DDTypeInfo) X(36, DRV_ExtendedFetch) X(37, DRV_SetPos) \
    X(38, DRV_ParamData) X(39, DRV_PutData) X(40, DRV_GetData) X(41, DRV_ScrollFetch) \
    X(42, DRV_BulkOperations) X(43, DRV_PrepBindExec) X(44, DRV_ExecDescribe) \
    X(45, DRV_AllocPrepare) X(46, DRV_DescribeCols) X(47, DRV_FetchSplitLong) \
    X(48, DRV_GetLongData) X(49, DRV_ExecBatch) X(50, DRV_Reserved50) \
    X(51, DRV_ColAttributes) X(52, DRV_ExecDescribeExtra) X(53, DRV_CheckStatement) \
    X(54, DRV_ExecParamDescs) X(55, DRV_XaClose) X(56, DRV_XaCommit) \
    X(57, DRV_XaComplete) X(58, DRV_XaEnd) X(59, DRV_XaForget) X(60, DRV_XaOpen) \
    X(61, DRV_XaPrepare) X(62, DRV_XaRecover) X(63, DRV_XaRollback) X(64, DRV_XaStart) \
    X(65, DRV_SetParamDescs)

constexpr unsigned DRV_SLOT_COUNT = 66;
/* The first XA slot; slots DRV_SLOT_XA_FIRST..DRV_SLOT_XA_LAST answer XA codes. */
constexpr unsigned DRV_SLOT_XA_FIRST = 55;
constexpr unsigned DRV_SLOT_XA_LAST = 64;

/* Bits of DBENGINE.flags. */
constexpr uint32_t DBENGINE_THREADED = 2;  /* a thread per stream connection */

/* The engine record: flags 0 means that no engine is installed. */
struct DBENGINE {
    uint32_t flags;
    DRV_TABLE *table;  /* the topmost layer's table, called by the server routines */
};

/* The process's engine, written on the main thread during start-up only. */
extern DBENGINE dbengine;

/* Puts the empty-slot function into every null slot of the table. */
void DRV_FillEmptySlots(DRV_TABLE *table);
/* Whether the slot (0 to 65) of the table holds the empty-slot function. */
bool DRV_SlotIsEmpty(const DRV_TABLE *table, unsigned slot);
/* Name of a slot ("DRV_GetInfo"), or none for a number outside 0 to 65. */
const char *DRV_SlotName(unsigned slot);

/*
 * The layering rule. Keeps a copy of the engine record as it stands in
 * *below (for the layer's own calls of the table underneath), copies the
 * current table into *own, puts the non-null slots of *replacements into it,
 * fills what is still null with the empty-slot function and points the
 * engine's table at *own. The flags stay. A layer whose *below is already
 * set is installed: 0 and nothing changes. 43 and nothing changed when the
 * engine has no table.
 */
int DRV_InstallLayer(DBENGINE *engine, DBENGINE *below, DRV_TABLE *own,
                     const DRV_TABLE *replacements);

/* Common heads of the backends' records. What follows a head is the
 * backend's own. Each record is zeroed when allocated. */

/* The network host of a client, without its port (see drvowner.h). */
struct DRV_OWNER {
    uint32_t family;   /* 0: no owner, no client may use the handle */
    uint32_t length;   /* bytes of host in use */
    uint8_t host[16];  /* IPv4 address, IPv6 address or IPX network and node */
};

/* Environment: the cursor library's saved connect parameters and its
 * row-version block (scrs/rvc.h). */
struct ENV_HEAD {
    CONNSAVE *connsave;  /* saved connect parameters of the environment's connections */
    RVCBLOCK rvc;        /* row-version connections of the environment */
};

struct CONN_HEAD {
    ERRLIST errors;           /* moved whole to the environment's list on a failed Connect */
    uint32_t scs_env;         /* the environment handle, written by the cursor library */
    HASH_TABLE *scs_keycols;  /* the cursor library's key-column cache */
    TP_CONTEXT *tp_context;   /* the XA worker layer's context; unused by the ODBC backend */
    DRV_OWNER owner;          /* the client host that made the connection (drvowner.h) */
    const void *transport;    /* the stream connection that made it, while no other
                                 transport has used it; none for UDP (drvowner.h) */
};

/* Bits of STMT_HEAD.flags that the layers above read. */
enum : uint16_t {
    STMT_PREPARED = 0x1,
    STMT_EXECUTED = 0x2,
    STMT_END_OF_DATA = 0x4,
    STMT_CATALOG_RESULT = 0x40,
};

/* Bits of STMT_HEAD.properties, written by the backend's prepare. */
enum : uint16_t {
    STMT_HAS_MARKERS = 0x2,
    STMT_PROCEDURE_CALL = 0x4,
};

/*
 * Statement: its text record `sqlinfo` (SQLINFO, rowset/rowset.h) and, at the
 * end, the cursor library's state `cursor` (SCS_CURSOR, scrs/scscursor.h).
 * A statement has no owner of its own: it is its connection's (conn->owner).
 */
struct STMT_HEAD {
    CONN_HEAD *conn;      /* head of the backend's connection record */
    ERRLIST errors;       /* the statement's error records */
    uint16_t flags;       /* STMT_ bits */
    SQLINFO sqlinfo;      /* the texts, parameter counts and kind of statement */
    uint16_t properties;  /* STMT_HAS_MARKERS, STMT_PROCEDURE_CALL */
    uint32_t dae_state;   /* data-at-execution state, 0 none */
    uint32_t max_length;  /* statement option 3 as last set */
    SCS_CURSOR cursor;    /* the cursor library's block */
};
