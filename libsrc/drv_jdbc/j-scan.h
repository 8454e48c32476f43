/*
 * Classification and scan of a JDBC statement's SQL text (j-scan): no JNI,
 * callable from any thread. Prepare classifies; the statement's head
 * receives the two texts, the counts, the kind and the properties.
 */
#pragma once

#include <cstdint>

#include "dbsv/drv.h"
#include "rowset/rowset.h"

struct MPL_POOL;

/* The state one classification shares with the nested scans of its escape
 * clauses: the marker counter and the statement's properties bits
 * (STMT_HAS_MARKERS, STMT_PROCEDURE_CALL). */
struct JDBC_SCAN {
    uint32_t counter;
    uint16_t properties;
};

/*
 * The statement's texts into info (earlier ones freed): text = sql without
 * its leading white space, {fn null} forms outside literals turned into
 * null and blanks; exec_text = the scan of it. Kind 1 SELECT, 2 INSERT,
 * DELETE or UPDATE, 3 other; *properties (when given) the scan's bits.
 * 0, or 68 for an escape clause left open (both texts set, kind 0).
 */
int JDBC_ClassifySQL(SQLINFO *info, const char *sql, uint16_t *properties);

/* The scan of text appended to out (not terminated). With info given (the
 * statement's own scan) the counter and properties start at 0 and
 * n_input, n_output and kind are set; the nested scans pass none.
 * 0, or 68 when an escape is still open at the end. */
int jdbc_ScanSQL(MPL_POOL *out, const char *text, JDBC_SCAN *scan, SQLINFO *info);

/* One escape clause collected in clause (emptied after) translated into
 * out: vendor nonzero for a --*( ... --*) comment. Only procedure calls
 * leave text; info given marks the statement as a procedure call. */
void jdbc_ParseEscapeClause(MPL_POOL *out, MPL_POOL *clause, uint32_t vendor, JDBC_SCAN *scan,
                            SQLINFO *info);

/* Whether every statement of text (split at the ';' outside literals,
 * comments and escape clauses; empty ones skipped) is a query by the kind
 * rule of JDBC_ClassifySQL. */
bool jdbc_AllQueries(const char *text);
