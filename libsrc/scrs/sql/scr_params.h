/*
 * Parameter description by query: describe queries for the parameter
 * markers of a statement.
 *
 * Many drivers cannot say what type a marker has. The backends ask the data
 * source instead: for each group of markers this module writes a query
 * "SELECT expressions FROM tables WHERE 1=0" whose result columns stand where
 * the markers stand, in marker order; the backend prepares the queries and
 * copies their column descriptions onto its parameter descriptions. The
 * backends call the three functions by name; the analysis shares the
 * statement analyser's parse (and its mutex) and otherwise walks the tree.
 */
#pragma once

#include <cstdint>

#include "scrs/sql/scrinfo.h"

/* The caller's record (usually on its stack). The analysis of the statement
 * comes first, laid out as SCRINFO. */
struct PARAMQUERIES {
    SCRINFO info;          /* text, caret text, message, root, kind, flags */
    char **queries;        /* owned, in the order of the markers they describe */
    uint32_t query_count;
    uint32_t select_items; /* items written into the queries; for an INSERT
                              with VALUES and no column list, the values */
    char *marker_map;      /* that INSERT only: '?' or 'X' per value, NUL-ended */
    const char *filler;    /* the caller's: written for a marker without a column */
};

/* Everything empty, kind SCR_KIND_NONE, the filler stored; nothing for null. */
void SCR_ParamQueriesInit(PARAMQUERIES *pq, const char *filler);
/*
 * Analyses sql (freeing what pq held) and writes its describe queries: 0,
 * 68 when it does not parse (caret text and message kept), 15 for a tree
 * that lacks an expected part, 16 when memory is short. A statement whose
 * rendering is not the client's text gets no queries and answers 0.
 */
int SCR_AnalyseParams(PARAMQUERIES *pq, const char *sql);
/* Frees queries, map, texts and tree; the filler stays; nothing for null. */
void SCR_ParamQueriesFree(PARAMQUERIES *pq);
