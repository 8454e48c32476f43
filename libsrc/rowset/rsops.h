/*
 * Operations on whole rows, columns and values of row sets.
 *
 * The cursor library builds keysets and result windows with these, merges
 * key columns with data columns, reverses backward fetches, re-orders rows
 * by bookmark, compares rows for concurrency checks and cuts values to a
 * statement's maximum length; both backends use them too. All work in
 * place on the records given and answer 0, RS_ERR_GENERAL (15) for a
 * missing argument, an index out of range or a shape mismatch, or
 * RS_ERR_NOMEM (16); none logs.
 *
 * Two row sets have the same shape when their column counts agree and
 * column i of both has the same type and slot width. Handing a long value
 * over moves the cell's pointer to the target and empties it in the source
 * (length and indicator stay); copying one gives the target a buffer of its
 * own.
 */
#pragma once

#include <cstdint>

#include "rowset/rowset.h"

/* Rows */

/* Opens a NULL row at row (0 .. row count) in a row set with a free row. */
uint32_t RS_InsertRow(ROWSET *rs, uint32_t row);
/* *equal = 1 when row i of a and row j of b agree slot by slot. */
uint32_t RS_RowsEqual(const ROWSET *a, uint32_t i, const ROWSET *b, uint32_t j, int *equal);
/* *equal = 1 when the value of column ac of row i of a is the value of
 * column bc of row j of b: the same type, both NULL or the same bytes
 * (slots of different widths compared by their values). */
uint32_t RS_ValuesEqual(const ROWSET *a, uint16_t ac, uint32_t i, const ROWSET *b, uint16_t bc,
                        uint32_t j, int *equal);
/* Copies (or, with handover, moves the long values of) one row; a target
 * row at or past the row count appends. */
uint32_t RS_CopyRow(ROWSET *target, ROWSET *source, uint32_t trow, uint32_t srow, int handover);
/* Appends all rows of a source of the same shape, handing its long values
 * over; the caller releases the source afterwards. */
uint32_t RS_AppendRows(ROWSET *target, ROWSET *source);
/* Shapes *rs (a new record when it is null) like tmpl, with storage for
 * rows rows and none in use. */
uint32_t RS_InitLike(ROWSET **rs, const ROWSET *tmpl, uint32_t rows);
/* Replaces *rs with a row set holding its rows last first. */
uint32_t RS_ReverseRows(ROWSET **rs);
/* A new record with copies of every row and long value of src. */
uint32_t RS_Clone(ROWSET **out, const ROWSET *src);

/* Columns */

uint32_t RS_ColumnType(const ROWSET *rs, uint16_t column, uint32_t *type, uint32_t *width);
/* A new all-NULL column of the given type and slot width at index. */
uint32_t RS_InsertColumn(ROWSET *rs, uint16_t index, uint32_t type, uint32_t width);
uint32_t RS_DeleteColumn(ROWSET *rs, uint16_t index);
/* Moves the columns of front, with their storage, before those of target. */
uint32_t RS_PrependColumns(ROWSET *target, ROWSET *front);
/* Replaces one column's values by copies of another's. */
uint32_t RS_CopyColumn(ROWSET *target, const ROWSET *source, uint16_t tcol, uint16_t scol);
/* Widens a column so that values of new_width fit; measure takes the
 * lengths of fixed texts up to their first NUL. */
uint32_t RS_RetypeColumn(ROWSET *rs, uint16_t column, uint32_t new_width, int measure);

/* Values */

/* Copies at most *length bytes of a value into buf; *length becomes the
 * number copied (0 for NULL). */
uint32_t RS_GetValue(const ROWSET *rs, int32_t row, uint16_t column, void *buf, uint32_t *length);
/* Cuts every present value to at most max bytes (units for wide types). */
uint32_t RS_TruncateValues(ROWSET *rs, uint32_t max);
