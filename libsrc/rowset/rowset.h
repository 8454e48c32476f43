/*
 * Row sets, value types and the descriptor records that travel with rows.
 *
 * ROWSET is the one container of rows in the system: parameter rows from a
 * client, fetched rows, catalog results, keysets, cached rows and the rows
 * sent back all live column-wise in RSCOLUMNs (one array of equal slots and
 * one array of 16-bit indicators per column). This module owns the records,
 * the slot widths of the 28 value types and the basic allocation and release
 * of row sets and descriptor arrays; the operations on whole rows, columns
 * and values are in rowset/rsops.h. The wire coder (dbsv/rowcode), both
 * backends and the cursor library call it.
 *
 * Every function answers 0, RS_ERR_GENERAL (15) for a bad argument or state,
 * or RS_ERR_NOMEM (16) when memory runs out; none logs, and none uses the
 * fatal allocators, so that sizes that come from outside can fail softly.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Error codes of the shared table that this module answers. */
enum : uint32_t {
    RS_ERR_GENERAL = 15, /* S1000 "General error" */
    RS_ERR_NOMEM = 16,   /* S1001 "Memory allocation failure" */
};

/* Value types: how one value lies in its slot. */
enum : uint32_t {
    CTYPE_NONE = 0,       /* placeholder column, nothing stored or sent */
    CTYPE_CHAR = 1,       /* text of fixed width, not terminated */
    CTYPE_BIT = 2,        /* u8 (bit values) */
    CTYPE_TINYINT = 3,    /* i8 */
    CTYPE_SHORT = 4,      /* i16 */
    CTYPE_LONG = 5,       /* i32 */
    CTYPE_UTINYINT = 6,   /* u8 */
    CTYPE_USHORT = 7,     /* u16 */
    CTYPE_ULONG = 8,      /* u32 */
    CTYPE_FLOAT = 9,      /* IEEE single */
    CTYPE_DOUBLE = 10,    /* IEEE double */
    CTYPE_DATE = 11,      /* RS_DATE */
    CTYPE_TIME = 12,      /* RS_TIME */
    CTYPE_TIMESTAMP = 13, /* RS_TIMESTAMP */
    CTYPE_BINARY = 14,    /* binary of fixed width */
    CTYPE_LONGCHAR = 15,  /* cell: bytes */
    CTYPE_LONGBINARY = 16, /* cell: bytes */
    CTYPE_STRING = 17,    /* NUL-terminated text, up to w bytes */
    CTYPE_VARCHAR8 = 18,  /* u8 length, then the bytes */
    CTYPE_VARCHAR16 = 19, /* u16 length, then the bytes */
    CTYPE_VARCHAR32 = 20, /* u32 length, then the bytes */
    CTYPE_VARBIN8 = 21,   /* u8 length, then the bytes */
    CTYPE_VARBIN16 = 22,  /* u16 length, then the bytes */
    CTYPE_VARBIN32 = 23,  /* u32 length, then the bytes */
    CTYPE_WCHAR = 24,     /* w UCS-2 units, not terminated */
    CTYPE_WSTRING = 25,   /* up to w UCS-2 units and a 0 unit */
    CTYPE_LONGWCHAR = 26, /* cell: UCS-2 units, length in units */
    CTYPE_WVARCHAR32 = 27, /* u32 length in units, then the units */
    CTYPE_MAX = 27,
};

/* Indicator values (as signed 16-bit values -1 to -4). */
enum : uint16_t {
    RS_IND_PRESENT = 0,
    RS_IND_NULL = 0xFFFF,
    RS_IND_DATA_AT_EXEC = 0xFFFE,
    RS_IND_SPLIT_OFF = 0xFFFD,   /* long value moved out, delivered apart */
    RS_IND_LEAVE_ALONE = 0xFFFC, /* first column of a positioned-op data row */
};

/* Row statuses of a FETCHBLOCK (the ODBC row-status codes). */
enum : uint16_t {
    RS_ROW_SUCCESS = 0,
    RS_ROW_DELETED = 1,
    RS_ROW_UPDATED = 2,
    RS_ROW_NOROW = 3,
    RS_ROW_ADDED = 4,
    RS_ROW_ERROR = 5,
};

/* Slot layouts of the date and time types (those of ODBC's structures). */
struct RS_DATE {
    int16_t year;
    uint16_t month;
    uint16_t day;
};
struct RS_TIME {
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
};
struct RS_TIMESTAMP {
    int16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;
};

/*
 * The slot of the cell types 15, 16 and 26: the value lives in a buffer of
 * its own that the column owns. length counts bytes (15, 16) or UCS-2 units
 * (26).
 */
struct RSCELL {
    uint32_t length;
    void *buffer;
};

/* The slot width of every cell type, whatever width was declared. */
constexpr uint32_t RS_CELL_WIDTH = 16;

struct RSCOLUMN {
    uint32_t type;      /* value type 0..27 */
    uint32_t width;     /* slot width in bytes; row i at i x width */
    uint16_t *ind;      /* one indicator per allocated row */
    uint8_t *data;      /* rows x width + 1 bytes (room for a last NUL) */
};

struct ROWSET {
    uint16_t maxcols;   /* entries of the column array */
    uint32_t maxrows;   /* rows for which every defined column has storage */
    uint16_t ncols;     /* columns in use, the first entries */
    uint32_t nrows;     /* rows in use, 0 .. nrows - 1 */
    RSCOLUMN *cols;
};

/* The description of one result column or parameter: 112 bytes. */
constexpr size_t COLDESC_NAME_MAX = 40;
struct COLDESC {
    char name[48];      /* NUL-terminated, at most COLDESC_NAME_MAX characters */
    char *qualifier;    /* the four texts are owned; each may be null */
    char *owner;
    char *table;
    char *base_column;
    int16_t sql_type;   /* ODBC SQL type as the data source describes it */
    int32_t reported_type; /* SQL type reported to the client */
    uint32_t flags;     /* COLDESC_NULLABLE_MASK, COLDESC_UPDATABLE_MASK */
    uint32_t precision;
    uint16_t scale;
    uint32_t display_size;
    uint32_t value_type; /* 1..27, how values of this column travel */
    uint32_t width;     /* declared width (UCS-2 units for 24, 25, 27) */
};
static_assert(sizeof(COLDESC) == 112, "COLDESC is a 112-byte record");

enum : uint32_t {
    COLDESC_NULLABLE_MASK = 0x0F,   /* 0 no NULLs, 1 nullable, 2 unknown */
    COLDESC_UPDATABLE_MASK = 0x30,  /* (updatability + 1) << 4 */
    COLDESC_UPDATABLE_SHIFT = 4,
};

/* The description of one parameter for binding: 16 bytes. */
struct PARAMDESC {
    int32_t sql_type;
    int32_t c_type;     /* the SQL_C_ code of the client's buffer */
    uint32_t precision;
    uint16_t scale;
    int16_t kind;       /* 1 input; other kinds are the backends' */
};
static_assert(sizeof(PARAMDESC) == 16, "PARAMDESC is a 16-byte record");

/* A PARAMDESC with the parameter's name (owned, may be null). */
struct NPARAMDESC {
    PARAMDESC desc;
    char *name;
};

/* The result of a scrollable fetch. */
struct FETCHBLOCK {
    uint16_t *status;   /* one row status per row asked for */
    ROWSET *rows;       /* separately allocated */
    uint32_t nstatus;   /* at least 1 */
};

/* A list of texts (GetErrors); owns the array and the texts. */
struct STRLIST {
    uint32_t native;    /* native code of the first error */
    uint32_t count;
    char **texts;
};

/*
 * The text record of a statement (in its head): the text as given and as
 * executed, both owned, then the parameter counts by kind and the kind of
 * statement (0 not classified, 1 SELECT, 2 INSERT/DELETE/UPDATE, 3 other).
 */
struct SQLINFO {
    char *text;
    char *exec_text;
    uint16_t n_output;
    uint16_t n_input;   /* also the number of markers after prepare */
    uint16_t n_inout;
    int16_t kind;
};

/* Slot width of a value type for a declared width. */
uint32_t RS_ValueWidth(uint32_t type, uint32_t w);

/* A fresh zeroed array of n columns; does not release what was held. */
uint32_t RS_Init(ROWSET *rs, uint16_t n);
/* Storage for n rows of a column whose type and width are set; all NULL. */
uint32_t RS_AllocColumn(RSCOLUMN *col, uint32_t n);
/* Storage for n rows in each of the first ncols columns. */
uint32_t RS_AllocRows(ROWSET *rs, uint32_t n);
/* Releases the storage of a column and the buffers of its first n cells. */
void RS_FreeColumn(RSCOLUMN *col, uint32_t n);
/* Releases what the row set owns (never the record) and zeroes the counts. */
void RS_Free(ROWSET *rs);
/* Shapes a row set from n descriptors and gives it storage for rows. */
uint32_t RS_FromColDescs(const COLDESC *descs, uint16_t n, uint32_t rows, ROWSET *rs);

/* A zeroed array of n descriptors (one when n is 0), or null. */
COLDESC *RS_AllocColDescs(uint16_t n);
/* Frees the four texts of each of n descriptors, then the array. */
void RS_FreeColDescs(COLDESC *descs, uint16_t n);
/* Frees the two texts of a statement's SQLINFO and empties both. */
void RS_FreeSqlInfoTexts(SQLINFO *info);
/* Frees every text of the list and its array; the count becomes 0. */
void RS_FreeStrList(STRLIST *list);

/* Fetch blocks. */
uint32_t RS_NewFetchBlock(FETCHBLOCK **out, int32_t rows);
uint32_t RS_InitFetchBlock(FETCHBLOCK *fb, int32_t rows);
void RS_ClearFetchBlock(FETCHBLOCK *fb);
void RS_FreeFetchBlock(FETCHBLOCK **fb);
