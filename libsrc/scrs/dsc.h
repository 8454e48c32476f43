/*
 * The dataset cache: a result's rows read whole, in memory or in files.
 *
 * The dataset cache: every row of a result that the cursor library must
 * read whole before it can scroll (a static cursor's rows, a keyset's keys,
 * the optimistic-concurrency values of a cursor).
 *
 * The cache fetches from the backend 200 rows at a time into its owner's
 * row set. Up to 5000 rows stay there; the 5001st moves all of them into a
 * pair of temporary files (a data file and an index of 32-bit row offsets)
 * and from then on only a window of rows is in memory, moved by DSC_Seek.
 * The owner keeps the row set and the number of its first row (-1 while no
 * window is loaded): a STATICSET, a KSD or the cursor's values cache.
 *
 * The files are created exclusively with owner-only permissions under the
 * process's temporary directory and unlinked at once, so they vanish when
 * closed or when the process ends. The dscf_ coder below writes and reads
 * them in the machine's byte order: they are never read by another machine.
 */
#pragma once

#include <cstdint>
#include <cstdio>

#include "rowset/rowset.h"

struct DBENGINE;

/* DSC.state */
enum : uint32_t {
    DSC_NO_FILES = 0,   /* all rows, if any, in the owner's row set */
    DSC_OPEN = 1,       /* files open, nothing written yet */
    DSC_FILE_BACKED = 2,
};

constexpr uint16_t DSC_FETCH_ROWS = 200;
constexpr uint32_t DSC_MEMORY_ROWS = 5000;  /* more than this go to files */
constexpr uint32_t DSC_WINDOW_ROWS = 5000;

struct DSC {
    uint32_t state;
    FILE *data;
    FILE *index;
    uint32_t window;   /* rows of a window; raised to 2n by a seek of n rows */
};

/* No files, state 0, window 5000. */
void DSC_Init(DSC *cache);
/* Closes (and so deletes) both files; state 0. */
void DSC_Close(DSC *cache);
/*
 * Fetches every remaining row of the backend statement through the engine's
 * table (slot 19), 200 at a time. Afterwards either the state is 0 and rows
 * holds them all, or the state is 2 and rows is empty. *count (when given)
 * receives the rows fetched. 15 for a missing cache or row set or a failed
 * file write; a backend failure is answered as it came.
 */
int DSC_Fill(DSC *cache, DBENGINE *engine, uint32_t stmt, ROWSET *rows, uint32_t *count);
/* Makes rows [row, row + n) present in rows as far as they exist; *first is
 * the number of rows' row 0 (-1 none loaded). */
int DSC_Seek(DSC *cache, int32_t row, uint32_t n, int32_t *first, ROWSET *rows);

/* Creates both files; state 1. 15 when either cannot be created. */
int dsc_Open(DSC *cache);
/* One new temporary file, already unlinked, or null. *counter advances by
 * one per name tried. */
FILE *dsc_TempFile(uint32_t *counter);
/* Reads up to a window of rows from first on into rows (released first). */
int dsc_ReadWindow(DSC *cache, ROWSET *rows, uint32_t first);

/* The file coder: every routine answers true when the whole item moved. */
enum : uint32_t { DSCF_WRITE = 0, DSCF_READ = 1 };
struct DSCF {
    uint32_t direction;
    FILE *file;
    /* Reading from a block already read from the file, when not null. */
    const uint8_t *block = nullptr;
    size_t block_left = 0;
};

/* Writing: header, column descriptions and every row from the start of the
 * files. Reading: from row first on, at most limit rows when limit > 0. */
bool dscf_rowset(uint32_t direction, FILE *data, FILE *index, ROWSET *rows, int32_t first,
                 int32_t limit);
/* Appends the rows to a pair of files and rewrites the header's count. */
bool dscf_append(FILE *data, FILE *index, ROWSET *rows);
/* The rows themselves: writing rows first .. first + count - 1 behind
 * in_file rows; reading count rows from row first into rows 0 ... */
bool dscf_rows(DSCF *stream, ROWSET *rows, uint32_t first, uint32_t count, FILE *index,
               uint32_t in_file);
bool dscf_coldesc(DSCF *stream, RSCOLUMN *column, uint32_t rows);
bool dscf_value(DSCF *stream, RSCOLUMN *column, uint32_t row);
