/*
 * Parameter values of the JDBC backend on their way from a client's data
 * set to a PreparedStatement setter (j-desc), and the description of one
 * result column from what ResultSetMetaData answered (j-exec). No JNI:
 * these are the rules the binder and the describer apply, so that each can
 * be checked on crafted cells and sizes without a driver.
 *
 * A cell is read only within its column's slot: lengths that a client
 * wrote into a cell are trusted only as far as the slot reaches.
 */
#pragma once

#include <cstdint>

#include "drv_jdbc/j-jdbc.h"
#include "rowset/rowset.h"

/* The date and time fields of one parameter, all 0 before each one. */
struct JDBC_DATETIME {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction; /* nanoseconds */
};

/* The class of a cell's value, by its column's value type. */
enum JDBC_SRCCLASS : uint32_t {
    JDBC_SRC_TEXT = 1,
    JDBC_SRC_SIGNED,
    JDBC_SRC_UNSIGNED,
    JDBC_SRC_REAL,
    JDBC_SRC_DATETIME,
    JDBC_SRC_BINARY,
};

/* One cell's value; bytes point into the cell (or its long buffer). */
struct JDBC_PARAMVALUE {
    JDBC_SRCCLASS cls;
    const uint8_t *bytes; /* text or binary */
    uint32_t length;
    int32_t i;
    uint32_t u;
    double d;
    JDBC_DATETIME dt;
};

/* The setter a binding calls, with the value it hands over. */
enum JDBC_SETTER : uint32_t {
    JDBC_SET_BOOLEAN = 1,
    JDBC_SET_BYTE,
    JDBC_SET_SHORT,
    JDBC_SET_INT,
    JDBC_SET_LONG,
    JDBC_SET_FLOAT,
    JDBC_SET_DOUBLE,
    JDBC_SET_STRING,
    JDBC_SET_BYTES,
    JDBC_SET_CHARACTER_STREAM,
    JDBC_SET_BINARY_STREAM,
    JDBC_SET_BIG_DECIMAL,
    JDBC_SET_DATE,
    JDBC_SET_TIME,
    JDBC_SET_TIMESTAMP,
};

struct JDBC_BINDING {
    JDBC_SETTER setter;
    uint8_t flag;          /* setBoolean */
    int32_t i;             /* setByte, setShort, setInt */
    int64_t l;             /* setLong */
    float f;               /* setFloat */
    double d;              /* setDouble */
    const uint8_t *data;   /* texts and bytes: the cell's, or own below */
    uint32_t length;
    uint8_t own[40];       /* a number's text or raw bytes; data points here then */
    JDBC_DATETIME dt;
};

/*
 * The fields of a date-time text of length bytes (need not end with a
 * NUL): year first when its fifth character is "-", else day first; a
 * fraction after the seconds is a decimal fraction of a second, at most
 * nine digits. True when a form matched; else false and dt unchanged.
 */
/* The ISO timestamp forms of a text: a date (year first with '-', or day
 * first with '.'), then optionally a 'T' or blanks and the hour, with or
 * without minutes, seconds and a fraction (nanoseconds, cut after nine
 * digits); blanks around. False for anything else (dt untouched). */
bool jdbc_ParseTimestampText(const char *text, uint32_t length, JDBC_DATETIME *dt);
bool jdbc_ParseDateTime(const char *text, uint32_t length, JDBC_DATETIME *dt);

/* Row row's cell of col as a value: 0, or 43 for a value type that has no
 * source class (the caller logs it). */
int jdbc_ReadParamCell(const RSCOLUMN *col, uint32_t row, JDBC_PARAMVALUE *out);

/* The setter and value for a parameter of sql_type: 0, 43 (no such
 * conversion) or 58 (out of range; the byte, short and float ranges are
 * logged). The binding's data points into value's bytes or into its own
 * array: it is used where it was filled, never copied. */
int jdbc_ConvertParam(int32_t sql_type, const JDBC_PARAMVALUE *value, JDBC_BINDING *out);

/* What ResultSetMetaData answered for one column. */
struct JDBC_COLMETA {
    int32_t type;          /* java.sql.Types */
    int32_t display_size;
    int32_t scale;
    int32_t nullable;      /* isNullable: 0, 1, 2 */
    uint8_t read_only;
    uint8_t writable;
    int32_t precision;
};

/* The descriptor of a column (the name is not touched) by the type rules
 * and the connection's options jetfix, patch_null_size_of_char and
 * negative_precision_fix. */
void jdbc_DescribeColumn(COLDESC *desc, const JDBC_COLMETA *meta, const JDBC_OPTIONS *options);

/* The widest text a NUL-terminated or fixed column gets before its values
 * travel as long text. */
constexpr uint32_t JDBC_MAX_SHORT_WIDTH = 60000;

/* A deep copy of a parameter data set into out (its earlier content is
 * not released): columns, indicators, cells and the long values' own
 * buffers. 0, or 16 with nothing kept. */
int jdbc_AllocProcOutputs(ROWSET *out, const ROWSET *src);

/*
 * The output parameters of a procedure call: out = a copy of data in which
 * row 0 of every parameter whose kind (info) is not 1 holds the value
 * call returns and its NULL indicator; a parameter beyond info_count is an
 * input. No data: out is empty. A copy without rows gets no value. 0, or
 * the first getter's or wasNull's code.
 */
int jdbc_ReadProcOutputs(JDBC_STMT *stmt, jobject call, const ROWSET *data, const PARAMDESC *info,
                         uint16_t info_count, ROWSET *out);

/* The descriptors of every column meta (a ResultSetMetaData) describes, in
 * the order of the result: 0 with *count of them (none for no columns), or
 * the first failing call's code with none. A scale or precision the driver
 * cannot give counts as 0, its record dropped. */
int jdbc_DescribeMetaData(JDBC_STMT *stmt, jobject meta, const JDBC_OPTIONS *options,
                          COLDESC **descs, uint16_t *count);

/* Statement slots of prepare and execute (j-exec), parameters (j-desc)
 * and procedure outputs (j-proc). Description modes: 0 prepare, 1 execute. */
int JDBC_Prepare(uint32_t handle, const char *sql);
int JDBC_SetParamData(uint32_t handle, ROWSET *rows /* taken */);
int JDBC_SetParamInfo(uint32_t handle, uint16_t count, const PARAMDESC *params);
int JDBC_Execute(uint32_t handle);
int JDBC_MoreResults(uint32_t handle);
int JDBC_GetColDescs(uint32_t handle, uint16_t *count_out, COLDESC **array_out);
int JDBC_GetParamDescs(uint32_t handle, uint16_t *count_out, COLDESC **array_out);
int JDBC_DescribeResult(JDBC_STMT *stmt, int mode);
int jdbc_ExecuteRow(JDBC_STMT *stmt, uint32_t row);
int jdbc_DefaultParamDescs(JDBC_STMT *stmt);
/* Binds row row of the data set: 0, 43, 48 (no such row), 58 or a setter's code. */
int JDBC_BindParams(JDBC_STMT *stmt, uint32_t row);
/* Improves a prepared statement's parameter descriptions by the cursor
 * library's describe queries, run on a statement of its own on the same
 * connection: 0 (also when there is nothing to describe), 22 before
 * prepare, or the failure of that statement. */
int JDBC_DescribeParamsByQuery(JDBC_STMT *stmt);
/* The output values of the statement's procedure call into out. */
int fetchCallProc(JDBC_STMT *stmt, ROWSET *out);
void jdbc_FillExecSlots(DRV_TABLE *table);
