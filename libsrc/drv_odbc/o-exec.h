/*
 * Execution and fetching of the ODBC backend: Execute over the parameter
 * rows (as arrays where the driver takes them, row by row otherwise),
 * MoreResults, Fetch row by row or in blocks, and GetData of long values in
 * pieces.
 *
 * o-exec owns the execution core and the two parameter binders, o-fetch the
 * two fetches and GetData; neither owns a record of its own: they work on
 * the statement records of o-stmt. The engine initialiser (o-conn) puts the
 * slots into the backend's table through odbc_FillExecSlots; the type cache
 * and the description by query call Fetch by name.
 */
#pragma once

#include <cstdint>

#include "drv_odbc/o-stmt.h"

/* Slots (o-exec, o-fetch). */
int ODBC_Execute(uint32_t stmt);
int ODBC_MoreResults(uint32_t stmt);
int ODBC_Fetch(uint32_t stmt, uint16_t rows_wanted, ROWSET *rows);
int ODBC_GetData(uint32_t stmt, uint32_t column, uint32_t row, uint32_t piece, void **data_out,
                 uint32_t *length_out, uint32_t *value_type_out, int32_t *indicator_out);

/* Puts the slots of o-exec and o-fetch into the backend's table. */
void odbc_FillExecSlots(DRV_TABLE *table);

/* 1 when the driver counted no markers in the prepared text: parameter rows
 * and descriptions left from an earlier statement are not applied to it. */
int odbc_TakesNoParams(const ODBC_STMT *stmt);
/* The execution core: binds when needed, executes, describes the result.
 * Also run by ParamData once every value sent at execution is in. */
int odbc_ExecutePrepared(ODBC_STMT *stmt);
/* Binds row `row` of the parameter rows (rows of them) one value each. */
int ODBC_BindParams(ODBC_STMT *stmt, uint32_t rows, uint32_t row);
/* Binds all rows column-wise for one array execution. */
int ODBC_BindParamArrays(ODBC_STMT *stmt, uint32_t rows);
/* Makes room in `lengths` for rows x params cells and one scratch cell
 * per parameter: 0 or 16. */
int odbc_SizeLengthCells(ODBC_STMT *stmt, uint32_t rows, uint32_t params);
/* The length field in front of a value of the types 18 to 23 and 27: its
 * size in bytes (0 for the other types), reading it, and writing it
 * (saturating at what a field of that size holds). */
uint32_t odbc_LengthFieldBytes(uint32_t value_type);
uint32_t odbc_LoadLengthField(const uint8_t *at, uint32_t bytes);
void odbc_StoreLengthField(uint8_t *at, uint32_t bytes, uint32_t value);
/* Length of a text of at most max bytes, up to its first NUL. */
uint32_t odbc_TextLength(const uint8_t *text, uint32_t max);
/* Units of a UCS-2 text of at most max units, up to its first 0 unit. */
uint32_t odbc_WideUnits(const uint8_t *text, uint32_t max);

/*
 * Procedure calls with output parameters (o-proc). Parameter kinds are those
 * of SQLBindParameter: 1 input, 2 input/output, 4 output. A statement with
 * any of the last two runs once, with row 0 of its parameter rows, on the
 * buffers of a one-row output row set that it keeps pending; MoreResults
 * after its last result completes that row and answers 80, and a Fetch of
 * 0 rows hands it over.
 */
/* Counts the parameter kinds of the client's descriptions into sqlinfo and
 * sets the output-parameters flag: 0, 15 (an unknown kind) or 48 (not one
 * description per described parameter). */
int odbc_CountParamKinds(ODBC_STMT *stmt);
/* The procedure path of the execution core. */
int odbc_ExecuteProc(ODBC_STMT *stmt);
/* Builds the output descriptors and row, copies the input/output values
 * into it and binds every parameter. */
int odbc_PrepareProcOutputs(ODBC_STMT *stmt);
int odbc_BindProcParams(ODBC_STMT *stmt);
/* Completes the output row after the last result of the execution. */
int odbc_SetOutputLengths(ODBC_STMT *stmt);
/* Takes the completed output row for a zero-row Fetch, or null when none
 * is ready; the statement's parameters are unbound from it. */
ROWSET *odbc_TakeOutputRows(ODBC_STMT *stmt);
/* Unbinds and frees a pending output row, if any. */
void odbc_DropOutputRows(ODBC_STMT *stmt);

/* Single cells (row 0 of a column). 1 for the fixed-length value types 2
 * to 13. */
int odbc_IsFixedLengthCType(uint32_t value_type);
/* Where a value's bytes begin, how many there are, and whether the type
 * has a length of its own; never past the slot. */
uint8_t *odbc_ValueData(const RSCOLUMN *col, uint32_t value_type, uint32_t *length,
                        int *has_length);
/* Writes a byte length into the cell's length field, for types that have one. */
void odbc_SetValueLength(RSCOLUMN *col, uint32_t value_type, uint32_t bytes);
/* Copies an input/output parameter's input value into its output cell. */
void odbc_CopyInOutValue(const RSCOLUMN *input, RSCOLUMN *output);

/* 1 when one of the n descriptions is of a long SQL type; *long_count (when
 * given) the number of them. */
int odbc_HasLongColumn(const COLDESC *descs, uint16_t n, uint16_t *long_count);
int odbc_FetchRowWise(ODBC_STMT *stmt, ROWSET *rows, int has_long);
int odbc_FetchBlock(ODBC_STMT *stmt, ROWSET *rows, int has_long);

/* Data at execution (o-param): Execute asks DAEDatasetStartExec, which
 * answers 0 to execute now and 102 when values are still to come. */
int DAEDatasetStartExec(ODBC_STMT *stmt);
int ODBC_ParamData(uint32_t stmt, int32_t *param_out, int32_t *row_out,
                   uint16_t **row_status_out, uint32_t *row_status_count_out);
int ODBC_PutData(uint32_t stmt, uint32_t value_type, int16_t indicator, const void *data,
                 uint32_t length);
int DAEBuffersAlloc(uint32_t ncols, uint32_t nrows, DAEBUF **out);
void DAEBuffersFree(DAEBUF *bufs, uint32_t ncols);
int DAEBufferAppend(DAEBUF *buf, int32_t row, uint32_t value_type, int16_t indicator,
                    const void *data, uint32_t length);
int DAEDatasetFindNext(const ROWSET *rows, int32_t row, int32_t col, int32_t *next_row,
                       int32_t *next_col);
int DAEDatasetMerge(ODBC_STMT *stmt, ROWSET *rows, DAEBUF *bufs);
