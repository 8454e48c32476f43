/*
 * The messages of program 300272 version 2: every argument and result
 * record of the 65 procedures, the records they share (INFOVAL, ATTR,
 * XID, CONNPARAMS, the catalog argument sets, BATCHSTMT) and one XDR
 * coding routine per record.
 *
 * Each routine encodes, decodes or frees according to the stream's
 * direction and answers 1 or 0, so that the dispatcher can hand it to the
 * RPC runtime for decoding the arguments, encoding the reply and freeing
 * both. Rows, descriptors, fetch blocks, string and type lists are coded by
 * dbsv/rowcode; the scalar kinds and the protocol's string form by
 * dbsv/xdrbase.
 *
 * Ownership: a decoded record owns every text, array, optional item and
 * row set it points to (heap blocks freed with free() or the row-set
 * routines); the freeing pass releases them and leaves the pointers null.
 * A record is decoded into zeroed memory; whatever a failed decoding left
 * in it is released by the freeing pass. Decoding never ends the agent:
 * every count and length from the wire is bounded (DBSV_WireAlloc) and a
 * failed allocation fails the call.
 *
 * Memory types follow the wire types: handle and u_long are uint32_t, rc,
 * enum and bool uint32_t, long int32_t, short int16_t, u_short uint16_t.
 */
#pragma once

#include "dbsv/rowcode.h"
#include "dbsv/xdrbase.h"
#include "rowset/rowset.h"

/* A variable-length array T<> of the wire: count, then the elements. */
template <typename T> struct DBSV_ARRAY {
    uint32_t count;
    T *items;
};

/* A variable-length opaque item ("bytes") of the wire. */
struct DBSV_BYTES {
    uint32_t length;
    uint8_t *bytes;
};

/* ---- Fields that never travel ---------------------------------------- */

/* A field left alone in every direction. */
bool_t xdr_localonly(XDR *xdrs, uint32_t *field);
/* A pointer that never travels: decoding sets it to none, freeing frees
 * it and sets it to none. */
bool_t xdr_localptr(XDR *xdrs, void **field);

/* An XDR string without bound (decoding is bounded by DBSV_WIRE_ITEM_MAX).
 * An absent text encodes as the empty string. */
bool_t xdr_sv_string(XDR *xdrs, char **text);

/* ---- Records shared by several procedures ---------------------------- */

enum : int16_t {
    INFOVAL_NONE = 0,
    INFOVAL_TEXT = 1,
    INFOVAL_NUMBER = 2,
};

/* A value of GetInfo or SetOption. */
struct INFOVAL {
    int16_t kind;           /* INFOVAL_*; any other kind fails the coding */
    union {
        char *text;         /* kind 1, cstring */
        int32_t number;     /* kind 2, long */
    };
};

enum : int16_t {
    ATTRVAL_TEXT = 0,
    ATTRVAL_LONG = 1,
    ATTRVAL_ULONG = 2,
    ATTRVAL_DOUBLE = 3,
};

/* A column attribute's value (numbered unlike INFOVAL). */
struct ATTRVAL {
    int16_t kind;           /* ATTRVAL_*; any other kind fails the coding */
    union {
        char *text;         /* cstring */
        int32_t lvalue;     /* long */
        uint32_t ulvalue;   /* u_long */
        double dvalue;      /* double */
    };
};

struct ATTR {
    uint16_t column;        /* 0: the value for every column without its own */
    int16_t attribute;      /* ODBC column-attribute code */
    ATTRVAL value;
};

/* The X/Open transaction identifier; 524 bytes on the wire whatever its
 * lengths say (each data byte one 4-byte unit). */
constexpr size_t XID_DATA_SIZE = 128;
struct XID {
    int32_t format_id;
    int32_t gtrid_length;
    int32_t bqual_length;
    char data[XID_DATA_SIZE];
};

/* One statement of ExecBatch. */
struct BATCHSTMT {
    char *sql;                      /* cstring */
    DBSV_ARRAY<PARAMDESC> descs;
    ROWSET *data;                   /* optional */
};

/* The connect parameter block. */
struct CONNPARAMS {
    char *spare1;           /* carried, read by no backend */
    char *client_caps;      /* 'W', 0x7F, 1, 1 first: a wide-character client */
    char *spare2;
    char *dsn;              /* data source, or the JDBC driver/data-source class */
    char *spare3;
    char *connect_string;   /* driver-connect string, or the JDBC URL */
    uint32_t read_only;     /* bool */
    char *user;
    char *password;
    uint16_t spare4;
    char *spare5;
    uint16_t spare6;
    uint32_t local_flag;    /* never on the wire, left alone */
    void *local_ptr;        /* never on the wire; none after decoding */
};

/* Catalog argument sets (search patterns; every text may be absent). */
struct CAT_COLUMNPRIVILEGES {
    char *qualifier, *owner, *table, *column;
};
struct CAT_COLUMNS {
    char *qualifier, *owner, *table, *column;
};
struct CAT_FOREIGNKEYS {
    char *pk_qualifier, *pk_owner, *pk_table, *fk_qualifier, *fk_owner, *fk_table;
};
struct CAT_PRIMARYKEYS {
    char *qualifier, *owner, *table;
};
struct CAT_PROCEDURECOLUMNS {
    char *qualifier, *owner, *procedure, *column;
};
struct CAT_PROCEDURES {
    char *qualifier, *owner, *procedure;
};
struct CAT_SPECIALCOLUMNS {
    char *qualifier, *owner, *table;
    uint16_t col_type, scope, nullable;
};
struct CAT_STATISTICS {
    char *qualifier, *owner, *table;
    uint16_t unique, accuracy;
};
struct CAT_TABLEPRIVILEGES {
    char *qualifier, *owner, *table;
};
struct CAT_TABLES {
    char *qualifier, *owner, *table, *table_type;
};

bool_t xdr_INFOVAL(XDR *xdrs, INFOVAL *v);
bool_t xdr_ATTRVAL(XDR *xdrs, ATTRVAL *v);
bool_t xdr_ATTR(XDR *xdrs, ATTR *a);
bool_t xdr_XID(XDR *xdrs, XID *xid);
bool_t xdr_BATCHSTMT(XDR *xdrs, BATCHSTMT *s);
bool_t xdr_CONNPARAMS(XDR *xdrs, CONNPARAMS *p);
bool_t xdr_CAT_COLUMNPRIVILEGES(XDR *xdrs, CAT_COLUMNPRIVILEGES *c);
bool_t xdr_CAT_COLUMNS(XDR *xdrs, CAT_COLUMNS *c);
bool_t xdr_CAT_FOREIGNKEYS(XDR *xdrs, CAT_FOREIGNKEYS *c);
bool_t xdr_CAT_PRIMARYKEYS(XDR *xdrs, CAT_PRIMARYKEYS *c);
bool_t xdr_CAT_PROCEDURECOLUMNS(XDR *xdrs, CAT_PROCEDURECOLUMNS *c);
bool_t xdr_CAT_PROCEDURES(XDR *xdrs, CAT_PROCEDURES *c);
bool_t xdr_CAT_SPECIALCOLUMNS(XDR *xdrs, CAT_SPECIALCOLUMNS *c);
bool_t xdr_CAT_STATISTICS(XDR *xdrs, CAT_STATISTICS *c);
bool_t xdr_CAT_TABLEPRIVILEGES(XDR *xdrs, CAT_TABLEPRIVILEGES *c);
bool_t xdr_CAT_TABLES(XDR *xdrs, CAT_TABLES *c);

/* ---- Argument records --------------------------------------------------
 * The procedures whose argument is a bare handle (GetErrors, EnvDone,
 * Disconnect, AllocCursor, FreeCursor, GetCursorName, Execute,
 * GetColDescs, GetParamDescs, CloseCursor, Commit, Rollback, MoreResults,
 * ParamData, DescribeCols, ColAttributes) use xdr_handle.
 */

struct GETINFO_ARGS {
    uint32_t handle;
    uint32_t info_id;
};
struct SETOPTION_ARGS {
    uint32_t handle;
    uint32_t option;
    INFOVAL value;
};
struct ENVINIT_ARGS {
    char *reserved1;        /* no backend reads them */
    char *reserved2;
};
struct CONNECT_ARGS {
    uint32_t environment;
    CONNPARAMS *params;     /* optional */
};
/* SetCursorName, Prepare, NativeSql. */
struct TEXT_ARGS {
    uint32_t handle;
    char *text;             /* string */
};
struct SETPARAMDATA_ARGS {
    uint32_t statement;
    ROWSET *data;           /* optional */
};
struct UNSUPPORTED_ARGS {
    uint32_t statement;
    uint16_t value1;
    uint16_t value2;
};
struct SETPARAMINFO_ARGS {
    uint32_t statement;
    DBSV_ARRAY<PARAMDESC> descs;
};
struct FETCH_ARGS {
    uint32_t statement;
    uint16_t rows;
};
struct GETTYPELIST_ARGS {
    uint32_t connection;
    uint16_t version;
};
struct EXTENDEDFETCH_ARGS {
    uint32_t statement;
    int32_t row;
};
struct SETPOS_ARGS {
    uint32_t statement;
    int32_t row;
    uint16_t op;
    uint16_t lock;
    ROWSET *data;                   /* optional */
    DBSV_ARRAY<uint16_t> columns;   /* 1-based result columns that get values */
};
/* GetData, GetLongData. */
struct GETDATA_ARGS {
    uint32_t statement;
    int32_t column;
    int32_t row;
    uint32_t max_length;
};
/* Value type 24 travels as UTF-8; in memory data holds UCS-2 units and
 * its length counts bytes (units x 2). */
struct PUTDATA_ARGS {
    uint32_t statement;
    uint32_t value_type;    /* enum */
    int16_t indicator;      /* -1 NULL */
    DBSV_BYTES data;
};
struct DDCOLUMNPRIVILEGES_ARGS {
    uint32_t statement;
    CAT_COLUMNPRIVILEGES *args;     /* optional, as in every DD*_ARGS */
};
struct DDCOLUMNS_ARGS {
    uint32_t statement;
    CAT_COLUMNS *args;
};
struct DDFOREIGNKEYS_ARGS {
    uint32_t statement;
    CAT_FOREIGNKEYS *args;
};
struct DDPRIMARYKEYS_ARGS {
    uint32_t statement;
    CAT_PRIMARYKEYS *args;
};
struct DDPROCEDURECOLUMNS_ARGS {
    uint32_t statement;
    CAT_PROCEDURECOLUMNS *args;
};
struct DDPROCEDURES_ARGS {
    uint32_t statement;
    CAT_PROCEDURES *args;
};
struct DDSPECIALCOLUMNS_ARGS {
    uint32_t statement;
    CAT_SPECIALCOLUMNS *args;
};
struct DDSTATISTICS_ARGS {
    uint32_t statement;
    CAT_STATISTICS *args;
};
struct DDTABLEPRIVILEGES_ARGS {
    uint32_t statement;
    CAT_TABLEPRIVILEGES *args;
};
struct DDTABLES_ARGS {
    uint32_t statement;
    CAT_TABLES *args;
};
struct DDTYPEINFO_ARGS {
    uint32_t statement;
    int16_t sql_type;
};
/* ScrollFetch, FetchSplitLong. */
struct SCROLLFETCH_ARGS {
    uint32_t statement;
    int32_t row;            /* absolute row or offset */
    int32_t fetch_type;
};
struct BULKOPERATIONS_ARGS {
    uint32_t statement;
    uint16_t op;
    DBSV_ARRAY<uint32_t> bookmarks;
    uint16_t count;
    ROWSET *data;                   /* optional */
    DBSV_ARRAY<uint16_t> columns;   /* 1-based result columns that get values */
    uint16_t reserved;              /* not used */
};
struct PREPBINDEXEC_ARGS {
    uint32_t statement;
    char *sql;                      /* cstring */
    ROWSET *data;                   /* optional */
    DBSV_ARRAY<PARAMDESC> descs;
};
/* ExecDescribe, ExecDescribeExtra. */
struct EXECDESCRIBE_ARGS {
    uint32_t statement;
    char *sql;                      /* cstring */
    ROWSET *data;                   /* optional */
    DBSV_ARRAY<PARAMDESC> descs;
    int32_t rowset_size;            /* requested */
};
struct ALLOCPREPARE_ARGS {
    uint32_t connection;
    char *sql;                      /* cstring */
    int32_t concurrency;            /* 0 with cursor_type 0: leave both options */
    int32_t cursor_type;
};
struct EXECBATCH_ARGS {
    uint32_t statement;
    DBSV_ARRAY<BATCHSTMT> stmts;
};
struct RESERVED50_ARGS {
    uint32_t handle;
    uint32_t code;                  /* enum */
    char *text;                     /* cstring */
};
struct EXECPARAMDESCS_ARGS {
    uint32_t statement;
    char *sql;                      /* cstring */
    ROWSET *data;                   /* optional */
    DBSV_ARRAY<NPARAMDESC> descs;
};
struct SETPARAMDESCS_ARGS {
    uint32_t statement;
    DBSV_ARRAY<NPARAMDESC> descs;
};
struct XACLOSE_ARGS {
    uint32_t connection;
    char *xa_info;                  /* cstring */
    int32_t rmid;
    int32_t flags;
};
/* XaCommit, XaEnd, XaForget, XaPrepare, XaRollback, XaStart. */
struct XA_XID_ARGS {
    uint32_t connection;
    XID *xid;                       /* optional */
    int32_t rmid;
    int32_t flags;
};
struct XACOMPLETE_ARGS {
    uint32_t connection;
    int32_t *xa_handle;             /* optional */
    int32_t rmid;
    int32_t flags;
};
struct XAOPEN_ARGS {
    uint32_t connection;
    uint32_t worker_thread;         /* bool */
    char *xa_info;                  /* cstring */
    int32_t rmid;
    int32_t flags;
};
struct XARECOVER_ARGS {
    uint32_t connection;
    int32_t count;
    int32_t rmid;
    int32_t flags;
};

bool_t xdr_GETINFO_ARGS(XDR *xdrs, GETINFO_ARGS *a);
bool_t xdr_SETOPTION_ARGS(XDR *xdrs, SETOPTION_ARGS *a);
bool_t xdr_ENVINIT_ARGS(XDR *xdrs, ENVINIT_ARGS *a);
bool_t xdr_CONNECT_ARGS(XDR *xdrs, CONNECT_ARGS *a);
bool_t xdr_TEXT_ARGS(XDR *xdrs, TEXT_ARGS *a);
bool_t xdr_SETPARAMDATA_ARGS(XDR *xdrs, SETPARAMDATA_ARGS *a);
bool_t xdr_UNSUPPORTED_ARGS(XDR *xdrs, UNSUPPORTED_ARGS *a);
bool_t xdr_SETPARAMINFO_ARGS(XDR *xdrs, SETPARAMINFO_ARGS *a);
bool_t xdr_FETCH_ARGS(XDR *xdrs, FETCH_ARGS *a);
bool_t xdr_GETTYPELIST_ARGS(XDR *xdrs, GETTYPELIST_ARGS *a);
bool_t xdr_EXTENDEDFETCH_ARGS(XDR *xdrs, EXTENDEDFETCH_ARGS *a);
bool_t xdr_SETPOS_ARGS(XDR *xdrs, SETPOS_ARGS *a);
bool_t xdr_GETDATA_ARGS(XDR *xdrs, GETDATA_ARGS *a);
bool_t xdr_PUTDATA_ARGS(XDR *xdrs, PUTDATA_ARGS *a);
bool_t xdr_DDCOLUMNPRIVILEGES_ARGS(XDR *xdrs, DDCOLUMNPRIVILEGES_ARGS *a);
bool_t xdr_DDCOLUMNS_ARGS(XDR *xdrs, DDCOLUMNS_ARGS *a);
bool_t xdr_DDFOREIGNKEYS_ARGS(XDR *xdrs, DDFOREIGNKEYS_ARGS *a);
bool_t xdr_DDPRIMARYKEYS_ARGS(XDR *xdrs, DDPRIMARYKEYS_ARGS *a);
bool_t xdr_DDPROCEDURECOLUMNS_ARGS(XDR *xdrs, DDPROCEDURECOLUMNS_ARGS *a);
bool_t xdr_DDPROCEDURES_ARGS(XDR *xdrs, DDPROCEDURES_ARGS *a);
bool_t xdr_DDSPECIALCOLUMNS_ARGS(XDR *xdrs, DDSPECIALCOLUMNS_ARGS *a);
bool_t xdr_DDSTATISTICS_ARGS(XDR *xdrs, DDSTATISTICS_ARGS *a);
bool_t xdr_DDTABLEPRIVILEGES_ARGS(XDR *xdrs, DDTABLEPRIVILEGES_ARGS *a);
bool_t xdr_DDTABLES_ARGS(XDR *xdrs, DDTABLES_ARGS *a);
bool_t xdr_DDTYPEINFO_ARGS(XDR *xdrs, DDTYPEINFO_ARGS *a);
bool_t xdr_SCROLLFETCH_ARGS(XDR *xdrs, SCROLLFETCH_ARGS *a);
bool_t xdr_BULKOPERATIONS_ARGS(XDR *xdrs, BULKOPERATIONS_ARGS *a);
bool_t xdr_PREPBINDEXEC_ARGS(XDR *xdrs, PREPBINDEXEC_ARGS *a);
bool_t xdr_EXECDESCRIBE_ARGS(XDR *xdrs, EXECDESCRIBE_ARGS *a);
bool_t xdr_ALLOCPREPARE_ARGS(XDR *xdrs, ALLOCPREPARE_ARGS *a);
bool_t xdr_EXECBATCH_ARGS(XDR *xdrs, EXECBATCH_ARGS *a);
bool_t xdr_RESERVED50_ARGS(XDR *xdrs, RESERVED50_ARGS *a);
bool_t xdr_EXECPARAMDESCS_ARGS(XDR *xdrs, EXECPARAMDESCS_ARGS *a);
bool_t xdr_SETPARAMDESCS_ARGS(XDR *xdrs, SETPARAMDESCS_ARGS *a);
bool_t xdr_XACLOSE_ARGS(XDR *xdrs, XACLOSE_ARGS *a);
bool_t xdr_XA_XID_ARGS(XDR *xdrs, XA_XID_ARGS *a);
bool_t xdr_XACOMPLETE_ARGS(XDR *xdrs, XACOMPLETE_ARGS *a);
bool_t xdr_XAOPEN_ARGS(XDR *xdrs, XAOPEN_ARGS *a);
bool_t xdr_XARECOVER_ARGS(XDR *xdrs, XARECOVER_ARGS *a);

/* ---- Result records ----------------------------------------------------
 * A bare error code (SetOption, EnvDone, Disconnect, FreeCursor,
 * SetCursorName, Prepare, SetParamData, Execute, SetParamInfo,
 * CloseCursor, Commit, Rollback, MoreResults, PutData, the ten catalog
 * procedures, DDTypeInfo, PrepBindExec, Reserved50, ExecParamDescs,
 * SetParamDescs) uses xdr_rc; a bare XA code (XaClose, XaCommit, XaEnd,
 * XaForget, XaOpen, XaPrepare, XaRollback, XaStart) xdr_sv_long (int32_t).
 * Every field travels whatever the code: an array or optional item the
 * operation did not fill goes as a count of 0 or as absent.
 */

struct GETINFO_RES {
    uint32_t rc;
    INFOVAL value;
};
struct GETERRORS_RES {
    uint32_t rc;
    STRLIST errors;
};
/* EnvInit, AllocCursor, AllocPrepare. */
struct HANDLE_RES {
    uint32_t rc;
    uint32_t handle;
};
struct CONNECT_RES {
    uint32_t rc;
    uint32_t connection;
    char *message;                  /* cstring */
};
/* GetCursorName, NativeSql. */
struct TEXT_RES {
    uint32_t rc;
    char *text;                     /* string */
};
struct UNSUPPORTED_RES {
    uint32_t rc;
    uint16_t value;
};
/* GetColDescs, GetParamDescs. */
struct COLDESCS_RES {
    uint32_t rc;
    DBSV_ARRAY<COLDESC> descs;
};
struct FETCH_RES {
    uint32_t rc;
    ROWSET rows;
};
struct GETTYPELIST_RES {
    uint32_t rc;
    TYPELIST *list;                 /* optional */
};
/* ExtendedFetch, ScrollFetch, FetchSplitLong. */
struct FETCHBLOCK_RES {
    uint32_t rc;
    FETCHBLOCK *block;              /* optional */
    uint32_t nrows;                 /* rows in the block */
    int32_t total_rows;             /* the cursor's row count, -1 while unknown */
};
struct SETPOS_RES {
    uint32_t rc;
    DBSV_ARRAY<uint16_t> row_status;
};
/* GetData, GetLongData. Value type 24 travels as UTF-8 with its length
 * in characters; in memory data holds UCS-2 units, length counts bytes. */
struct DATACHUNK {
    uint32_t rc;
    DBSV_BYTES data;
    uint32_t value_type;            /* enum */
    int32_t length;                 /* length indicator, -1 NULL */
};
/* The first value after the code is the parameter (column) index, the
 * second the row index of the next data-at-execution value. */
struct PARAMDATA_RES {
    uint32_t rc;
    int32_t param;
    int32_t row;
    DBSV_ARRAY<uint16_t> row_status;
};
struct BULKOPERATIONS_RES {
    uint32_t rc;
    DBSV_ARRAY<uint16_t> row_status;    /* as many as rows_processed */
    uint16_t rows_processed;
    FETCHBLOCK *block;                  /* optional */
};
struct EXECDESCRIBE_RES {
    uint32_t rc;
    int32_t rowset_size;            /* granted */
    DBSV_ARRAY<COLDESC> cols;
    DBSV_ARRAY<COLDESC> params;
    int32_t row_count;
};
struct DESCRIBECOLS_RES {
    uint32_t rc;
    DBSV_ARRAY<COLDESC> cols;
    ROWSET rows;
};
struct EXECBATCH_RES {
    uint32_t rc;
    DBSV_ARRAY<int32_t> counts;     /* one row count per statement */
};
struct COLATTRIBUTES_RES {
    uint32_t rc;
    uint16_t ncols;
    uint16_t nattrs;
    DBSV_ARRAY<COLDESC> cols;       /* ncols of them */
    DBSV_ARRAY<ATTR> attrs;         /* nattrs of them */
};
struct EXECDESCRIBEEXTRA_RES {
    uint32_t rc;
    int32_t rowset_size;
    DBSV_ARRAY<COLDESC> cols;
    DBSV_ARRAY<COLDESC> params;
    int32_t row_count;
    uint16_t nattrs;
    DBSV_ARRAY<ATTR> attrs;
};
struct XACOMPLETE_RES {
    int32_t xa_rc;
    int32_t retval;
};
struct XARECOVER_RES {
    int32_t xa_rc;                  /* the number of identifiers when 0 or more */
    DBSV_ARRAY<XID> xids;
};

bool_t xdr_GETINFO_RES(XDR *xdrs, GETINFO_RES *r);
bool_t xdr_GETERRORS_RES(XDR *xdrs, GETERRORS_RES *r);
bool_t xdr_HANDLE_RES(XDR *xdrs, HANDLE_RES *r);
bool_t xdr_CONNECT_RES(XDR *xdrs, CONNECT_RES *r);
bool_t xdr_TEXT_RES(XDR *xdrs, TEXT_RES *r);
bool_t xdr_UNSUPPORTED_RES(XDR *xdrs, UNSUPPORTED_RES *r);
bool_t xdr_COLDESCS_RES(XDR *xdrs, COLDESCS_RES *r);
bool_t xdr_FETCH_RES(XDR *xdrs, FETCH_RES *r);
bool_t xdr_GETTYPELIST_RES(XDR *xdrs, GETTYPELIST_RES *r);
bool_t xdr_FETCHBLOCK_RES(XDR *xdrs, FETCHBLOCK_RES *r);
bool_t xdr_SETPOS_RES(XDR *xdrs, SETPOS_RES *r);
bool_t xdr_DATACHUNK(XDR *xdrs, DATACHUNK *r);
bool_t xdr_PARAMDATA_RES(XDR *xdrs, PARAMDATA_RES *r);
bool_t xdr_BULKOPERATIONS_RES(XDR *xdrs, BULKOPERATIONS_RES *r);
bool_t xdr_EXECDESCRIBE_RES(XDR *xdrs, EXECDESCRIBE_RES *r);
bool_t xdr_DESCRIBECOLS_RES(XDR *xdrs, DESCRIBECOLS_RES *r);
bool_t xdr_EXECBATCH_RES(XDR *xdrs, EXECBATCH_RES *r);
bool_t xdr_COLATTRIBUTES_RES(XDR *xdrs, COLATTRIBUTES_RES *r);
bool_t xdr_EXECDESCRIBEEXTRA_RES(XDR *xdrs, EXECDESCRIBEEXTRA_RES *r);
bool_t xdr_XACOMPLETE_RES(XDR *xdrs, XACOMPLETE_RES *r);
bool_t xdr_XARECOVER_RES(XDR *xdrs, XARECOVER_RES *r);
