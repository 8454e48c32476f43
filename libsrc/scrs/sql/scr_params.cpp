/*
 * Parameter description by query: from the parse tree of a statement, the
 * describe queries whose result columns have the types of its markers.
 *
 * For each marker the walks choose the expression it is compared with or
 * assigned to (a "column"; none stands for the caller's filler) and collect
 * the columns of one SELECT core, UPDATE or DELETE into one query over that
 * statement's tables. An INSERT with VALUES and no column list reads all the
 * table's columns instead and says by its marker map which of them stand
 * for markers. Markers inside subqueries are never described: the caller
 * sees the select-item count differ from its marker count and ignores the
 * queries.
 *
 * Parse trees are as deep as the statement's lists are long, so every walk
 * keeps its stack on the heap.
 */
#include "scrs/sql/scr_params.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "scrs/sql/sctree.h"

namespace {

using COLLIST = std::vector<PARSENODE *>;  /* null: a marker without a column */
using TABLIST = std::vector<std::string>;

PARSENODE *scr_p_Child(const PARSENODE *node, uint32_t index)
{
    PARSENODE *c = node ? node->child : nullptr;
    for (; c && index; --index)
        c = c->next;
    return c;
}

const char *scr_p_Text(const PARSENODE *node)
{
    return node && node->text ? node->text : "";
}

/*
 * Appends, in pre-order, the descendants of node (not node itself) of kind
 * to out. A node of a stop kind is not entered (nor collected); with
 * stop_at_match a collected node is not entered either.
 */
void scr_p_CollectNodesStop(const PARSENODE *node, uint32_t kind, const uint32_t *stops,
                            uint32_t stop_count, bool stop_at_match, COLLIST *out)
{
    std::vector<PARSENODE *> stack;
    auto push_children = [&stack](const PARSENODE *n) {
        const size_t base = stack.size();
        for (PARSENODE *c = n->child; c; c = c->next)
            stack.push_back(c);
        for (size_t i = base, j = stack.size(); j > i + 1; ++i, --j)
            std::swap(stack[i], stack[j - 1]);
    };
    if (!node)
        return;
    push_children(node);
    while (!stack.empty()) {
        PARSENODE *n = stack.back();
        stack.pop_back();
        bool stop = false;
        for (uint32_t i = 0; i < stop_count; ++i)
            stop = stop || n->kind == stops[i];
        if (stop)
            continue;
        if (n->kind == kind) {
            out->push_back(n);
            if (stop_at_match)
                continue;
        }
        push_children(n);
    }
}

void scr_p_CollectNodes(const PARSENODE *node, uint32_t kind, COLLIST *out)
{
    scr_p_CollectNodesStop(node, kind, nullptr, 0, false, out);
}

/* The first descendant of kind, not entering stop kinds; null when none. */
PARSENODE *scr_p_FindNode(const PARSENODE *node, uint32_t kind, const uint32_t *stops,
                          uint32_t stop_count)
{
    COLLIST found;
    scr_p_CollectNodesStop(node, kind, stops, stop_count, true, &found);
    return found.empty() ? nullptr : found.front();
}

/* Whether a parameter marker stands anywhere below the node. */
int scr_p_HasMarker(const PARSENODE *node)
{
    return scr_p_FindNode(node, NK_PARAM, nullptr, 0) ? 1 : 0;
}

/* At or below the node. */
bool scr_p_HasKind(const PARSENODE *node, uint32_t kind)
{
    return node && (node->kind == kind || scr_p_FindNode(node, kind, nullptr, 0));
}

int scr_p_AddColumn(COLLIST *columns, PARSENODE *node)
{
    columns->push_back(node);
    return 0;
}

int scr_p_AddTableText(TABLIST *tables, const PARSENODE *node)
{
    tables->emplace_back(scr_p_Text(node));
    return 0;
}

/* The texts of the tables under a FROM list; a derived table's own tables
 * and those of subqueries are not the list's. */
int scr_p_ListTables(const PARSENODE *list, TABLIST *tables)
{
    static const uint32_t stops[] = {NK_SUBQUERY, NK_SELECT_CORE};
    COLLIST specs;
    scr_p_CollectNodesStop(list, NK_TABLE_SPEC, stops, 2, true, &specs);
    if (specs.empty())
        return 15;
    for (const PARSENODE *s : specs)
        scr_p_AddTableText(tables, s);
    return 0;
}

/* The tables of a SELECT core's table part: its own FROM list only. */
int scr_p_FromTables(const PARSENODE *table_part, TABLIST *tables)
{
    const PARSENODE *first = scr_p_Child(table_part, 0);
    if (!first || first->kind != NK_TABLE_LIST)
        return 0;
    return scr_p_ListTables(first, tables);
}

/* The comparison's right side or a quantified comparison's subquery: a
 * subquery counts as holding no marker, since markers inside it are not
 * described. */
int scr_p_OperandMarker(const PARSENODE *node)
{
    return node->kind == NK_SUBQUERY ? 0 : scr_p_HasMarker(node);
}

/* For each operand that holds a marker, the chosen column once. */
void scr_p_AppendChosen(COLLIST *columns, PARSENODE *chosen, const int *marked, int n)
{
    if (!chosen)
        return;
    for (int i = 0; i < n; ++i)
        if (marked[i])
            scr_p_AddColumn(columns, chosen);
}

int scr_p_PredicateParams(const PARSENODE *predicate, COLLIST *columns)
{
    const PARSENODE *p = scr_p_Child(predicate, 0);
    if (!p)
        return 15;
    switch (p->kind) {
    case NK_BETWEEN: {
        PARSENODE *op[3];
        int marked[3];
        for (uint32_t i = 0; i < 3; ++i) {
            if (!(op[i] = scr_p_Child(p, i)))
                return 15;
            marked[i] = scr_p_HasMarker(op[i]);
        }
        PARSENODE *chosen = nullptr;
        for (uint32_t i = 0; i < 3 && !chosen; ++i)
            if (!marked[i])
                chosen = op[i];
        scr_p_AppendChosen(columns, chosen, marked, 3);
        return 0;
    }
    case NK_COMPARISON:
    case NK_QUANTIFIED: {
        PARSENODE *left = scr_p_Child(p, 0);
        PARSENODE *right = scr_p_Child(p, p->kind == NK_COMPARISON ? 2 : 3);
        if (!left || !right)
            return 15;
        const int marked[2] = {scr_p_HasMarker(left), scr_p_OperandMarker(right)};
        scr_p_AppendChosen(columns, !marked[0] ? left : !marked[1] ? right : nullptr, marked, 2);
        return 0;
    }
    case NK_LIKE: {
        PARSENODE *value = scr_p_Child(p, 0), *pattern = scr_p_Child(p, 1);
        if (!value || !pattern)
            return 15;
        const int marked[2] = {scr_p_HasMarker(value), scr_p_HasMarker(pattern)};
        scr_p_AppendChosen(columns, !marked[0] ? value : !marked[1] ? pattern : nullptr, marked,
                           2);
        return 0;
    }
    case NK_NULL_TEST: {
        const PARSENODE *value = scr_p_Child(p, 0);
        if (!value)
            return 15;
        if (scr_p_HasMarker(value))
            scr_p_AddColumn(columns, nullptr);
        return 0;
    }
    case NK_IN: {
        PARSENODE *left = scr_p_Child(p, 0), *right = scr_p_Child(p, 1);
        if (!left || !right)
            return 15;
        const int left_marked = scr_p_HasMarker(left);
        if (!left_marked && !scr_p_HasMarker(right))
            return 0;
        COLLIST values;
        if (right->kind == NK_VALUE_LIST) {
            scr_p_CollectNodes(right, NK_SIMPLE_VALUE, &values);
            if (values.empty())
                return 15;
        }
        if (left_marked) {
            if (right->kind == NK_VALUE_LIST) {
                if (scr_p_HasMarker(values.front()))
                    return 15;
                scr_p_AddColumn(columns, values.front());
            } else {
                scr_p_AddColumn(columns, right);
            }
            return 0;
        }
        for (const PARSENODE *v : values)
            if (scr_p_HasMarker(v))
                scr_p_AddColumn(columns, left);
        return 0;
    }
    default:
        return 0;
    }
}

/* The WHERE clause of a table part (its own, never one of a UNION member,
 * a subquery or a derived table): the node itself, or its WHERE place's
 * child, or that of a direct child. */
const PARSENODE *scr_p_OwnClause(const PARSENODE *node, uint32_t kind, uint32_t slot)
{
    if (!node)
        return nullptr;
    if (node->kind == kind)
        return node;
    if (slot && node->kind == slot)
        return node->child && node->child->kind == kind ? node->child : nullptr;
    for (const PARSENODE *c = node->child; c; c = c->next) {
        if (c->kind == kind)
            return c;
        if (slot && c->kind == slot)
            return c->child && c->child->kind == kind ? c->child : nullptr;
    }
    return nullptr;
}

int scr_p_ConditionParams(const PARSENODE *clause, COLLIST *columns)
{
    if (!clause || !clause->child)
        return 0;
    const PARSENODE *condition =
        clause->child->kind == NK_CONDITION
            ? clause->child
            : scr_p_FindNode(clause, NK_CONDITION, nullptr, 0);
    if (!condition)
        return 15;
    static const uint32_t stops[] = {NK_SUBQUERY};
    COLLIST predicates;
    scr_p_CollectNodesStop(condition, NK_PREDICATE, stops, 1, false, &predicates);
    for (const PARSENODE *p : predicates)
        if (int rc = scr_p_PredicateParams(p, columns))
            return rc;
    return 0;
}

int scr_p_WhereParams(const PARSENODE *table_part, COLLIST *columns)
{
    return scr_p_ConditionParams(scr_p_OwnClause(table_part, NK_WHERE, NK_WHERE_SLOT), columns);
}

int scr_p_HavingParams(const PARSENODE *table_part, COLLIST *columns)
{
    return scr_p_ConditionParams(scr_p_OwnClause(table_part, NK_HAVING, 0), columns);
}

int scr_p_AssignmentParam(const PARSENODE *assignment, COLLIST *columns)
{
    if (!assignment || assignment->kind != NK_ASSIGNMENT)
        return 15;
    PARSENODE *column = scr_p_Child(assignment, 0);
    if (!column)
        return 15;
    const PARSENODE *value = column->next;
    if (value && scr_p_HasMarker(value))
        scr_p_AddColumn(columns, column);
    return 0;
}

int scr_p_SetParams(const PARSENODE *node, COLLIST *columns)
{
    const PARSENODE *set = node && node->kind == NK_ASSIGNMENT_LIST
                               ? node
                               : scr_p_FindNode(node, NK_ASSIGNMENT_LIST, nullptr, 0);
    if (!set)
        return 15;
    static const uint32_t stops[] = {NK_SUBQUERY};
    COLLIST assignments;
    scr_p_CollectNodesStop(set, NK_ASSIGNMENT, stops, 1, true, &assignments);
    for (const PARSENODE *a : assignments)
        if (int rc = scr_p_AssignmentParam(a, columns))
            return rc;
    return 0;
}

/* The aggregate's name: its name child, or the text of COUNT(*). */
bool scr_p_AggregateIs(const PARSENODE *aggregate, const char *name)
{
    const char *text = aggregate->child ? scr_p_Text(aggregate->child) : scr_p_Text(aggregate);
    const size_t n = strlen(name);
    if (strncasecmp(text, name, n) != 0)
        return false;
    return aggregate->child ? text[n] == 0 : text[n] == 0 || text[n] == ' ' || text[n] == '(';
}

void scr_p_AppendItem(std::string *sql, const PARSENODE *node, const std::string &qualifier,
                      size_t column_count)
{
    std::string prefix;
    if (!qualifier.empty() && scr_p_HasKind(node, NK_COLUMN_NAME) &&
        !scr_p_HasKind(node, NK_TABLE_IDENT))
        prefix = qualifier + ".";
    const PARSENODE *aggregate =
        node->kind == NK_AGGREGATE ? node : scr_p_FindNode(node, NK_AGGREGATE, nullptr, 0);
    if (aggregate && column_count > 1) {
        static const char *const rewritten[] = {"SUM", "AVG", "MAX", "MIN"};
        for (const char *name : rewritten) {
            if (scr_p_AggregateIs(aggregate, name)) {
                *sql += "(" + prefix + scr_p_Text(scr_p_Child(aggregate, 1)) + ")";
                return;
            }
        }
        if (scr_p_AggregateIs(aggregate, "COUNT")) {
            *sql += "1";
            return;
        }
    }
    *sql += prefix + scr_p_Text(node);
}

/*
 * One describe query over the tables from the columns. A subquery chosen
 * as a column has no item to give: it is left out with its separator, and
 * a query left with no item is not written, so no malformed text is ever
 * built (the item count then differs from the markers').
 */
int scr_p_BuildDescQuery(PARAMQUERIES *pq, const TABLIST &tables, const COLLIST &columns)
{
    std::string qualifier;
    if ((pq->info.kind == NK_POSITIONED_UPDATE || pq->info.kind == NK_SEARCHED_UPDATE) &&
        !tables.empty())
        qualifier = tables.front();
    std::string sql = "SELECT ";
    uint32_t items = 0;
    for (const PARSENODE *c : columns) {
        if (c && c->kind == NK_SUBQUERY)
            continue;
        if (items)
            sql += ", ";
        if (!c)
            sql += pq->filler ? pq->filler : "NULL";
        else
            scr_p_AppendItem(&sql, c, qualifier, columns.size());
        ++items;
    }
    if (!items)
        return 0;
    if (!tables.empty()) {
        sql += " FROM ";
        for (size_t i = 0; i < tables.size(); ++i)
            sql += (i ? ", " : "") + tables[i];
    }
    sql += " WHERE 1=0 ";
    char *copy = strdup(sql.c_str());
    if (!copy)
        return 16;
    auto *grown = static_cast<char **>(realloc(pq->queries, (pq->query_count + 1) * sizeof(char *)));
    if (!grown) {
        free(copy);
        return 16;
    }
    pq->queries = grown;
    pq->queries[pq->query_count++] = copy;
    pq->select_items += items;
    return 0;
}

int scr_p_DescInsertAll(PARAMQUERIES *pq, const PARSENODE *table, uint32_t values)
{
    const std::string sql = std::string("SELECT * FROM ") + scr_p_Text(table) + " WHERE 1=0 ";
    char *copy = strdup(sql.c_str());
    auto *grown = copy ? static_cast<char **>(realloc(pq->queries, (pq->query_count + 1) *
                                                                       sizeof(char *)))
                       : nullptr;
    if (!grown) {
        free(copy);
        return 16;
    }
    pq->queries = grown;
    pq->queries[pq->query_count++] = copy;
    pq->select_items += values;
    return 0;
}

/* The SELECT cores of a query: the first core, then each UNION member. */
int scr_p_SelectCores(const PARSENODE *node, COLLIST *cores)
{
    PARSENODE *core = node && node->kind == NK_SELECT_CORE
                          ? const_cast<PARSENODE *>(node)
                          : scr_p_FindNode(node, NK_SELECT_CORE, nullptr, 0);
    if (!core)
        return 15;
    while (core) {
        cores->push_back(core);
        const PARSENODE *union_place = nullptr;
        for (const PARSENODE *c = scr_p_Child(core, 2) ? scr_p_Child(core, 2)->child : nullptr;
             c && !union_place; c = c->next)
            if (c->kind == NK_UNION_SLOT)
                union_place = c;
        core = union_place ? scr_p_FindNode(union_place, NK_SELECT_CORE, nullptr, 0) : nullptr;
    }
    return 0;
}

int scr_p_DescSelectCores(PARAMQUERIES *pq, const PARSENODE *node)
{
    COLLIST cores;
    if (int rc = scr_p_SelectCores(node, &cores))
        return rc;
    for (const PARSENODE *core : cores) {
        const PARSENODE *table_part = scr_p_Child(core, 2);
        if (!scr_p_Child(core, 0) || !scr_p_Child(core, 1) || !table_part)
            return 0;
        TABLIST tables;
        COLLIST columns;
        if (int rc = scr_p_FromTables(table_part, &tables))
            return rc;
        /* A predicate the walk cannot describe ends that clause's columns;
         * what was collected before it stays. */
        (void)scr_p_WhereParams(table_part, &columns);
        (void)scr_p_HavingParams(table_part, &columns);
        if (!columns.empty())
            if (int rc = scr_p_BuildDescQuery(pq, tables, columns))
                return rc;
    }
    return 0;
}

int scr_p_DescQuery(PARAMQUERIES *pq)
{
    return scr_p_DescSelectCores(pq, pq->info.root);
}

int scr_p_DescUpdate(PARAMQUERIES *pq)
{
    const PARSENODE *update = pq->info.root;
    const PARSENODE *first = scr_p_Child(update, 0);
    if (!first || !first->next)
        return 15;
    TABLIST tables;
    COLLIST columns;
    scr_p_AddTableText(&tables, first);
    const PARSENODE *current = first->next;
    if (current->kind == NK_TABLE_LIST) {
        if (int rc = scr_p_ListTables(current, &tables))
            return rc;
        if (!(current = current->next))
            return 15;
        if (int rc = scr_p_SetParams(current, &columns))
            return rc;
    } else {
        if (int rc = scr_p_SetParams(current, &columns))
            return rc;
        if (!current->next)
            return 15;
        if (current->next->kind == NK_TABLE_LIST) {
            current = current->next;
            if (int rc = scr_p_ListTables(current, &tables))
                return rc;
        }
    }
    if (!current->next)
        return 15;
    if (int rc = scr_p_WhereParams(current->next, &columns))
        return rc;
    return columns.empty() ? 0 : scr_p_BuildDescQuery(pq, tables, columns);
}

int scr_p_DescPosUpdate(PARAMQUERIES *pq)
{
    const PARSENODE *first = scr_p_Child(pq->info.root, 0);
    if (!first || !first->next)
        return 15;
    TABLIST tables;
    COLLIST columns;
    scr_p_AddTableText(&tables, first);
    if (first->next->kind == NK_ASSIGNMENT_LIST)
        if (int rc = scr_p_SetParams(first->next, &columns))
            return rc;
    return columns.empty() ? 0 : scr_p_BuildDescQuery(pq, tables, columns);
}

int scr_p_DescDelete(PARAMQUERIES *pq)
{
    const PARSENODE *first = scr_p_Child(pq->info.root, 0);
    if (!first)
        return 15;
    TABLIST tables;
    COLLIST columns;
    scr_p_AddTableText(&tables, first);
    if (first->next)
        if (int rc = scr_p_WhereParams(first->next, &columns))
            return rc;
    return columns.empty() ? 0 : scr_p_BuildDescQuery(pq, tables, columns);
}

int scr_p_DescInsert(PARAMQUERIES *pq)
{
    const PARSENODE *table = scr_p_Child(pq->info.root, 0);
    const PARSENODE *listed = scr_p_Child(pq->info.root, 1);
    const PARSENODE *source = scr_p_Child(pq->info.root, 2);
    const PARSENODE *body = scr_p_Child(source, 0);
    if (!table || !listed || !body)
        return 15;
    COLLIST names;
    scr_p_CollectNodes(listed, NK_COLUMN_REF, &names);
    TABLIST tables;
    scr_p_AddTableText(&tables, table);
    COLLIST columns;
    if (body->kind == NK_VALUE_LIST) {
        COLLIST values;
        scr_p_CollectNodes(body, NK_SIMPLE_VALUE, &values);
        if (names.empty()) {
            auto *map = static_cast<char *>(malloc(values.size() + 1));
            if (!map)
                return 16;
            for (size_t i = 0; i < values.size(); ++i)
                map[i] = scr_p_HasMarker(values[i]) ? '?' : 'X';
            map[values.size()] = 0;
            free(pq->marker_map);
            pq->marker_map = map;
            return scr_p_DescInsertAll(pq, table, static_cast<uint32_t>(values.size()));
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (!scr_p_HasMarker(values[i]))
                continue;
            if (i >= names.size())
                return 15;
            scr_p_AddColumn(&columns, names[i]);
        }
        return columns.empty() ? 0 : scr_p_BuildDescQuery(pq, tables, columns);
    }
    if (body->kind != NK_SELECT_CORE)
        return 15;
    const PARSENODE *select_list = scr_p_Child(body, 1);
    if (!scr_p_Child(body, 0) || !select_list || !scr_p_Child(body, 2))
        return 15;
    static const uint32_t stops[] = {NK_SUBQUERY};
    COLLIST expressions;
    scr_p_CollectNodesStop(select_list, NK_EXPR, stops, 1, true, &expressions);
    for (size_t i = 0; i < expressions.size(); ++i) {
        if (!scr_p_HasMarker(expressions[i]))
            continue;
        if (i >= names.size())
            return 15;
        scr_p_AddColumn(&columns, names[i]);
    }
    if (!columns.empty())
        if (int rc = scr_p_BuildDescQuery(pq, tables, columns))
            return rc;
    return scr_p_DescSelectCores(pq, body);
}

int scr_p_Describe(PARAMQUERIES *pq)
{
    switch (pq->info.kind) {
    case NK_QUERY:
        return scr_p_DescQuery(pq);
    case NK_SEARCHED_UPDATE:
        return scr_p_DescUpdate(pq);
    case NK_POSITIONED_UPDATE:
        return scr_p_DescPosUpdate(pq);
    case NK_SEARCHED_DELETE:
        return scr_p_DescDelete(pq);
    case NK_INSERT:
        return scr_p_DescInsert(pq);
    default:
        return 0;
    }
}

void scr_p_FreeQueries(PARAMQUERIES *pq)
{
    for (uint32_t i = 0; i < pq->query_count; ++i)
        free(pq->queries[i]);
    free(pq->queries);
    pq->queries = nullptr;
    pq->query_count = 0;
    pq->select_items = 0;
    free(pq->marker_map);
    pq->marker_map = nullptr;
}

}  // namespace

void SCR_ParamQueriesInit(PARAMQUERIES *pq, const char *filler)
{
    if (!pq)
        return;
    SCR_InfoInit(&pq->info);
    pq->queries = nullptr;
    pq->query_count = 0;
    pq->select_items = 0;
    pq->marker_map = nullptr;
    pq->filler = filler;
}

int SCR_AnalyseParams(PARAMQUERIES *pq, const char *sql)
{
    if (!pq)
        return 15;
    scr_p_FreeQueries(pq);
    /* The statement analysis, without the flag steps of a query. */
    int rc = SCR_AnalyseSQL(&pq->info, sql, 1, 0);
    if (rc)
        return rc;
    if (pq->info.lossy)
        return 0;
    try {
        rc = scr_p_Describe(pq);
    } catch (const std::bad_alloc &) {
        rc = 16;
    }
    if (rc) {
        /* Nothing half-written is offered. */
        scr_p_FreeQueries(pq);
    }
    return rc;
}

void SCR_ParamQueriesFree(PARAMQUERIES *pq)
{
    if (!pq)
        return;
    scr_p_FreeQueries(pq);
    SCR_InfoFree(&pq->info);
}
