/*
 * The clause routines of the statement analysis: the feature flags of a
 * query, its tables, select items and ORDER BY items, and the rewrites that
 * leave the marker 01 01 01 in the rendered statement where a caller splices
 * its own text (TPL_Splice), or that change the sort order in place.
 *
 * A query's own clauses are found by the grammar's fixed shape, child by
 * child: query, SELECT core, select list, tail, and below the tail the FROM
 * list and the WHERE, GROUP BY, UNION and ORDER BY places. The ORDER BY
 * place is the tail's own on the last core of the UNION chain (the parser
 * gives ORDER BY to the last core). So a derived table, a subquery in the
 * WHERE clause or the select list, or TOP (subquery) never takes the
 * statement's marker nor lends it flags. Aggregates, outer joins and the
 * tables under the FROM list are searched for at any depth.
 *
 * The rewriting routines refuse (15) a lossy analysis and change nothing:
 * its rendering is not the client's statement and must never be executed.
 *
 * Answers: 0; 15 a clause the routine needs is missing, a name longer than
 * its field, or a lossy analysis; 16 no memory or a failed rendering.
 */
#pragma once

#include <cstdint>

struct DYNARRAY;
struct PARSENODE;
struct SCRINFO;
struct TABCOLDESC;

/* Feature flags of SCRINFO.flags. */
enum : uint16_t {
    SCR_HAS_WHERE = 0x0002,
    SCR_HAS_ORDER_BY = 0x0004,
    SCR_HAS_GROUP_BY = 0x0008,
    SCR_HAS_UNION = 0x0010,
    SCR_SEVERAL_TABLES = 0x0020,
    SCR_ORDER_BY_POSITION = 0x0040,
    SCR_HAS_AGGREGATE = 0x0080,
    SCR_HAS_OUTER_JOIN = 0x0100,
};

/* The flag steps in their order; the first error is the answer. */
int scr_FlagSteps(SCRINFO *info, int keep_qualifier);
/* Each sets its flag when the feature is there and clears it when not.
 * scr_FlagOrderBy also stores the ORDER BY place in *slot_out when given. */
int scr_FlagOrderBy(SCRINFO *info, PARSENODE **slot_out);
int scr_FlagGroupBy(SCRINFO *info);
int scr_FlagUnion(SCRINFO *info);
int scr_FlagSeveralTables(SCRINFO *info, int keep_qualifier);
int scr_FlagAggregate(SCRINFO *info);
int scr_FlagOuterJoin(SCRINFO *info);

/* Appends one TABLEREF per table under the FROM list to refs (none for a
 * SELECT without FROM). keep_qualifier non-zero keeps a written qualifier. */
int SCR_TablesGet(SCRINFO *info, DYNARRAY *refs, int keep_qualifier);
/* Appends the TABLEREF of the table node (kind 46) at index of the node
 * array tables. Forms: t, o.t, q.o.t, q..t, db:t, db:o.t, t@link, o.t@link,
 * db@srv:t, db@srv:o.t (db@srv is the qualifier). */
int SCR_SplitTableRef(DYNARRAY *tables, uint32_t index, DYNARRAY *refs, int keep_qualifier);
/* Splits a column reference's text into column, table and owner of a
 * TABCOLDESC or ORDERCOLDESC (alias and qualifier emptied); 15 when a part
 * is longer than its field (a cut name would name another column). */
int SCR_SplitName(const PARSENODE *column_ref, TABCOLDESC *record);
struct ORDERCOLDESC;
int SCR_SplitName(const PARSENODE *column_ref, ORDERCOLDESC *record);
/* Appends one TABCOLDESC per item of the query's own select list. */
int SCR_SelListGet(SCRINFO *info, DYNARRAY *items);
/* Appends one ORDERCOLDESC per item of the query's ORDER BY clause and sets
 * (or clears) SCR_ORDER_BY_POSITION; a position beyond 255 answers 15. */
int SCR_OrderByCols(SCRINFO *info, DYNARRAY *cols);
/* Writes in place of every ORDER BY position the column text of the record
 * of cols with that position, and renders again. */
int SCR_OrderByNumsToNames(SCRINFO *info, DYNARRAY *cols);
/* Turns every ORDER BY item's direction round and renders again. With a
 * NULL placement (" NULLS FIRST" or " NULLS LAST") each turned item also
 * says where its NULLs go: a source that sorts NULLs at the start (or end)
 * whatever the direction would otherwise keep them there in the reversed
 * order too. */
int SCR_ReverseOrderBy(SCRINFO *info, const char *nulls = nullptr);
/* The marker in place of the select list. */
int SCR_SelListToMarker(SCRINFO *info);
/* The marker after the select list's last item. */
int SCR_SelListEndToMarker(SCRINFO *info);
/* With a WHERE clause: "WHERE <marker> AND (<condition>)", SCR_HAS_WHERE
 * on; without: the marker where the clause would stand, the flag off. */
int SCR_WhereToMarker(SCRINFO *info);
/* With an ORDER BY clause: the marker after its last item; without: the
 * marker where the clause would stand. */
int SCR_OrderByToMarker(SCRINFO *info);

/* Appends every node of kind among node's descendants (not node, not its
 * siblings) to the node-pointer array, in pre-order; 16 when the array
 * cannot grow. */
int SCR_CollectNodes(uint32_t kind, PARSENODE *node, DYNARRAY *array);
/* The first node of kind from *slot on (the node, its descendants, its
 * later siblings and theirs), also stored in *slot; NULL when none. */
PARSENODE *SCR_FindNode(uint32_t kind, PARSENODE **slot);
