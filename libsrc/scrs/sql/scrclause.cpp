/*
 * The clause routines of the statement analysis (scrclause.h): flag steps,
 * table, select-item and ORDER BY lists, and the marker and sort-order
 * rewrites of a rendered parse tree.
 *
 * Everything here works on the statement's own SCRINFO on the thread that
 * serves it; only the renderer takes a lock. Node arrays are DYNARRAYs of
 * PARSENODE pointers that each routine frees before it answers.
 */
#include "scrs/sql/scrclause.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "scrs/sql/scarray.h"
#include "scrs/sql/scrdesc.h"
#include "scrs/sql/scrender.h"
#include "scrs/sql/scrinfo.h"
#include "scrs/sql/sctpl.h"
#include "scrs/sql/sctree.h"

/* The template code of a node's first child. */
#define SCR_ARG1 "\xFF\x01\x01"

namespace {

struct scr_p_ArrayFree {
    void operator()(DYNARRAY *array) const { ARR_Free(&array, nullptr); }
};
using scr_p_Nodes = std::unique_ptr<DYNARRAY, scr_p_ArrayFree>;

PARSENODE *scr_p_NodeAt(const DYNARRAY *nodes, uint32_t i)
{
    return *static_cast<PARSENODE **>(ARR_At(nodes, i));
}

/* The first direct child of kind, or NULL. */
PARSENODE *scr_p_Child(const PARSENODE *node, uint32_t kind)
{
    if (node == nullptr)
        return nullptr;
    for (PARSENODE *c = node->child; c != nullptr; c = c->next)
        if (c->kind == kind)
            return c;
    return nullptr;
}

/* A place node holds its clause when it is an inner node. */
bool scr_p_Present(const PARSENODE *place)
{
    return place != nullptr && place->tpl != nullptr;
}

PARSENODE *scr_p_Query(const SCRINFO *info)
{
    return info->root != nullptr && info->root->kind == NK_QUERY ? info->root : nullptr;
}

PARSENODE *scr_p_Core(const SCRINFO *info)
{
    return scr_p_Child(scr_p_Query(info), NK_SELECT_CORE);
}

PARSENODE *scr_p_Tail(const SCRINFO *info)
{
    return scr_p_Child(scr_p_Core(info), NK_SELECT_TAIL);
}

/* The ORDER BY place after the correlation name of a derived table that
 * ends the tail's FROM list. The parser gives it an ORDER BY written there,
 * but in "FROM (SELECT ...) x ORDER BY x.a" the clause can only sort the
 * query that holds the FROM list. */
PARSENODE *scr_p_TrailingOrder(PARSENODE *tail)
{
    const PARSENODE *list = scr_p_Child(tail, NK_TABLE_LIST);
    if (list == nullptr || list->child == nullptr)
        return nullptr;
    const PARSENODE *last = list->child;
    while (last->next != nullptr)
        last = last->next;
    const PARSENODE *derived = last->kind == NK_TABLE_REF ? last->child : nullptr;
    if (derived == nullptr || derived->kind != NK_JOINED_OR_DERIVED || derived->child == nullptr ||
        derived->child->kind != NK_SELECT_CORE)
        return nullptr;
    /* Written before a WHERE, GROUP BY, HAVING or UNION, the clause is not
     * the query's (the database refuses it there). */
    for (uint32_t kind : {NK_WHERE_SLOT, NK_GROUP_BY, NK_HAVING, NK_UNION_SLOT})
        if (scr_p_Present(scr_p_Child(tail, kind)))
            return nullptr;
    return scr_p_Child(derived, NK_ORDER_BY_SLOT);
}

/* The tail of the last core of the UNION chain that starts at tail. */
PARSENODE *scr_p_LastTail(PARSENODE *tail)
{
    for (;;) {
        PARSENODE *union_place = scr_p_Child(tail, NK_UNION_SLOT);
        if (!scr_p_Present(union_place))
            break;
        PARSENODE *next = scr_p_Child(scr_p_Child(scr_p_Child(union_place, NK_UNION),
                                                  NK_SELECT_CORE),
                                      NK_SELECT_TAIL);
        if (next == nullptr)
            break;
        tail = next;
    }
    return tail;
}

/* The ORDER BY place of the query: the tail's own on the last core of the
 * UNION chain (or the trailing one of a derived table that ends its FROM
 * list), or the query's own when only that one holds a clause. */
PARSENODE *scr_p_OrderPlace(const SCRINFO *info)
{
    PARSENODE *query = scr_p_Query(info);
    PARSENODE *tail = scr_p_LastTail(scr_p_Tail(info));
    PARSENODE *place = scr_p_Child(tail, NK_ORDER_BY_SLOT);
    if (!scr_p_Present(place)) {
        PARSENODE *trailing = scr_p_TrailingOrder(tail);
        if (scr_p_Present(trailing))
            return trailing;
    }
    PARSENODE *own = scr_p_Child(query, NK_ORDER_BY_SLOT);
    if (!scr_p_Present(place) && scr_p_Present(own))
        return own;
    return place != nullptr ? place : own;
}

char *scr_p_Dup(const char *text, size_t n)
{
    auto *copy = static_cast<char *>(malloc(n + 1));
    if (copy != nullptr) {
        memcpy(copy, text, n);
        copy[n] = 0;
    }
    return copy;
}

/* Replaces a node's text (or template) with a copy of text; 0 when memory
 * is short (the node keeps what it had). */
int scr_p_SetText(char **field, const char *text)
{
    char *copy = scr_p_Dup(text, strlen(text));
    if (copy == nullptr)
        return 0;
    free(*field);
    *field = copy;
    return 1;
}

int scr_p_Render(SCRINFO *info)
{
    return TREE_Render(info->root) ? 0 : 16;
}

/* The separator ch in a name's text outside "..." and `...`: the first or
 * the last one at or after from, or NULL. */
const char *scr_p_Sep(const char *text, const char *end, char ch, bool last)
{
    const char *found = nullptr;
    char quote = 0;
    for (const char *p = text; p < end; p++) {
        if (quote != 0) {
            if (*p == quote)
                quote = 0;
        } else if (*p == '"' || *p == '`') {
            quote = *p;
        } else if (*p == ch) {
            found = p;
            if (!last)
                break;
        }
    }
    return found;
}

struct scr_p_Part {
    const char *start = "";
    size_t n = 0;
    void set(const char *from, const char *to)
    {
        start = from;
        n = static_cast<size_t>(to - from);
    }
};

struct scr_p_Collect {
    DYNARRAY *array;
    bool failed;
};

int scr_p_CollectVisit(PARSENODE *node, uint32_t kind, void *b)
{
    auto *c = static_cast<scr_p_Collect *>(b);
    if (c->failed)
        return 0;
    if (node->kind == kind && !ARR_Append(c->array, &node)) {
        c->failed = true;
        return 0;
    }
    return 1;
}

/* A node array of the nodes of kind below node; 16 or 0 in *rc. */
scr_p_Nodes scr_p_CollectBelow(uint32_t kind, PARSENODE *node, int *rc)
{
    scr_p_Nodes nodes(ARR_Create(sizeof(PARSENODE *)));
    *rc = nodes == nullptr ? 16 : SCR_CollectNodes(kind, node, nodes.get());
    return nodes;
}

/* The first node of kind among node's descendants, or NULL. */
PARSENODE *scr_p_Below(uint32_t kind, PARSENODE *node)
{
    PARSENODE *slot = node != nullptr ? node->child : nullptr;
    return slot != nullptr ? SCR_FindNode(kind, &slot) : nullptr;
}

/* Copies n bytes into a name field; false when they do not fit. */
bool scr_p_Field(char *field, const char *text, size_t n)
{
    if (n > SCS_NAME_MAX)
        return false;
    memcpy(field, text, n);
    field[n] = 0;
    return true;
}

template <typename RECORD>
int scr_p_SplitName(const PARSENODE *column_ref, RECORD *record)
{
    const char *text = column_ref != nullptr && column_ref->text != nullptr ? column_ref->text : "";
    const char *end = text + strlen(text);
    scr_p_Part owner, table, column;
    const char *dot1 = scr_p_Sep(text, end, '.', false);
    const char *dot2 = dot1 != nullptr ? scr_p_Sep(dot1 + 1, end, '.', false) : nullptr;
    if (dot2 != nullptr) {
        owner.set(text, dot1);
        table.set(dot1 + 1, dot2);
        column.set(dot2 + 1, end);
    } else if (dot1 != nullptr) {
        table.set(text, dot1);
        column.set(dot1 + 1, end);
    } else {
        column.set(text, end);
    }
    record->alias[0] = 0;
    record->qualifier[0] = 0;
    if (!scr_p_Field(record->column, column.start, column.n) ||
        !scr_p_Field(record->table, table.start, table.n) ||
        !scr_p_Field(record->owner, owner.start, owner.n))
        return 15;
    return 0;
}

/* The decimal value of an ORDER BY position's text; false when it does
 * not begin with a digit. Large values saturate (they match nothing). */
bool scr_p_Position(const char *text, unsigned long *value)
{
    if (text == nullptr || !isdigit(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    *value = strtoul(text, nullptr, 10);
    if (errno == ERANGE)
        *value = ULONG_MAX;
    return true;
}

/* The plain-column test of a select item, by the grammar's shape: an
 * expression of one term of one unsigned factor whose primary is a column
 * reference. A CASE, a sum, a sign, parentheses or a call is not one. */
PARSENODE *scr_p_PlainColumn(PARSENODE *item)
{
    PARSENODE *expr = item->child;
    if (expr == nullptr || expr->kind != NK_EXPR || expr->nchildren != 1)
        return nullptr;
    PARSENODE *term = expr->child;
    if (term == nullptr || term->kind != NK_TERM || term->nchildren != 1)
        return nullptr;
    PARSENODE *factor = term->child;
    if (factor == nullptr || factor->kind != NK_FACTOR || factor->nchildren != 1 ||
        factor->tpl == nullptr || strcmp(factor->tpl, SCR_ARG1) != 0)
        return nullptr;
    PARSENODE *primary = factor->child;
    if (primary == nullptr || primary->kind != NK_PRIMARY || primary->tpl == nullptr ||
        strcmp(primary->tpl, SCR_ARG1) != 0)
        return nullptr;
    PARSENODE *ref = primary->child;
    return ref != nullptr && ref->kind == NK_COLUMN_REF ? ref : nullptr;
}

/* The items of a left-recursive select list, in the order written. */
int scr_p_SelectItems(PARSENODE *list, DYNARRAY *items)
{
    scr_p_Nodes reversed(ARR_Create(sizeof(PARSENODE *)));
    if (reversed == nullptr)
        return 16;
    for (PARSENODE *node = list; node != nullptr && node->kind == NK_SELECT_LIST;) {
        PARSENODE *first = node->child;
        if (first == nullptr)
            break;
        PARSENODE *item = first->kind == NK_SELECT_LIST ? first->next : first;
        if (item != nullptr && item->kind == NK_SELECT_ITEM && !ARR_Append(reversed.get(), &item))
            return 16;
        node = first->kind == NK_SELECT_LIST ? first : nullptr;
    }
    for (uint32_t i = reversed->count; i > 0; i--) {
        PARSENODE *item = scr_p_NodeAt(reversed.get(), i - 1);
        if (!ARR_Append(items, &item))
            return 16;
    }
    return 0;
}

/* The core whose select list SCR_SelListGet reads: the query's, or that of
 * an INSERT's query. */
PARSENODE *scr_p_ListCore(const SCRINFO *info)
{
    if (info->root != nullptr && info->root->kind == NK_INSERT)
        return scr_p_Child(scr_p_Child(info->root, NK_INSERT_SOURCE), NK_SELECT_CORE);
    return scr_p_Core(info);
}

}  // namespace

int SCR_CollectNodes(uint32_t kind, PARSENODE *node, DYNARRAY *array)
{
    if (node == nullptr || array == nullptr)
        return array == nullptr ? 16 : 0;
    scr_p_Collect c{array, false};
    if (node->child != nullptr)
        TREE_Visit(node->child, scr_p_CollectVisit, kind, &c);
    return c.failed ? 16 : 0;
}

PARSENODE *SCR_FindNode(uint32_t kind, PARSENODE **slot)
{
    PARSENODE *found = nullptr;
    if (slot != nullptr && *slot != nullptr)
        TREE_Visit(*slot, TREE_FindKind, kind, &found);
    if (slot != nullptr)
        *slot = found;
    return found;
}

int scr_FlagOrderBy(SCRINFO *info, PARSENODE **slot_out)
{
    PARSENODE *place = scr_p_OrderPlace(info);
    if (place == nullptr)
        return 15;
    if (scr_p_Present(place))
        info->flags |= SCR_HAS_ORDER_BY;
    else
        info->flags &= static_cast<uint16_t>(~SCR_HAS_ORDER_BY);
    if (slot_out != nullptr)
        *slot_out = place;
    return 0;
}

namespace {

int scr_p_FlagPlace(SCRINFO *info, uint32_t kind, uint16_t flag)
{
    PARSENODE *place = scr_p_Child(scr_p_Tail(info), kind);
    if (place == nullptr)
        return 15;
    if (scr_p_Present(place))
        info->flags |= flag;
    else
        info->flags &= static_cast<uint16_t>(~flag);
    return 0;
}

void scr_p_Flag(SCRINFO *info, uint16_t flag, bool on)
{
    if (on)
        info->flags |= flag;
    else
        info->flags &= static_cast<uint16_t>(~flag);
}

}  // namespace

int scr_FlagGroupBy(SCRINFO *info)
{
    return scr_p_FlagPlace(info, NK_GROUP_BY, SCR_HAS_GROUP_BY);
}

int scr_FlagUnion(SCRINFO *info)
{
    return scr_p_FlagPlace(info, NK_UNION_SLOT, SCR_HAS_UNION);
}

int scr_FlagSeveralTables(SCRINFO *info, int keep_qualifier)
{
    DYNARRAY *refs = ARR_Create(sizeof(TABLEREF));
    if (refs == nullptr)
        return 16;
    const int rc = SCR_TablesGet(info, refs, keep_qualifier);
    scr_p_Flag(info, SCR_SEVERAL_TABLES, refs->count >= 2);
    ARR_Free(&refs, SCR_FreeTableRef);
    return rc;
}

int scr_FlagAggregate(SCRINFO *info)
{
    PARSENODE *core = scr_p_Core(info);
    if (core == nullptr)
        return 15;
    PARSENODE *slot = core;
    scr_p_Flag(info, SCR_HAS_AGGREGATE, SCR_FindNode(NK_AGGREGATE, &slot) != nullptr);
    return 0;
}

int scr_FlagOuterJoin(SCRINFO *info)
{
    if (info->root == nullptr)
        return 15;
    PARSENODE *slot = info->root;
    scr_p_Flag(info, SCR_HAS_OUTER_JOIN, SCR_FindNode(NK_OUTER_SIDE, &slot) != nullptr);
    return 0;
}

int scr_FlagSteps(SCRINFO *info, int keep_qualifier)
{
    int rc;
    if ((rc = scr_FlagOrderBy(info, nullptr)) != 0 || (rc = scr_FlagGroupBy(info)) != 0 ||
        (rc = scr_FlagUnion(info)) != 0 ||
        (rc = scr_FlagSeveralTables(info, keep_qualifier)) != 0 ||
        (rc = scr_FlagAggregate(info)) != 0 || (rc = scr_FlagOuterJoin(info)) != 0)
        return rc;
    return 0;
}

int SCR_TablesGet(SCRINFO *info, DYNARRAY *refs, int keep_qualifier)
{
    PARSENODE *tail = scr_p_Tail(info);
    if (tail == nullptr || refs == nullptr)
        return 15;
    PARSENODE *from = scr_p_Child(tail, NK_TABLE_LIST);
    if (from == nullptr)
        return 0;
    int rc;
    scr_p_Nodes tables = scr_p_CollectBelow(NK_TABLE_SPEC, from, &rc);
    if (rc != 0)
        return rc;
    if (tables->count == 0)
        return 15;
    for (uint32_t i = 0; i < tables->count && rc == 0; i++)
        rc = SCR_SplitTableRef(tables.get(), i, refs, keep_qualifier);
    return rc;
}

int SCR_SplitTableRef(DYNARRAY *tables, uint32_t index, DYNARRAY *refs, int keep_qualifier)
{
    if (tables == nullptr || refs == nullptr || index >= tables->count)
        return 15;
    PARSENODE *e = scr_p_NodeAt(tables, index);
    PARSENODE *correlation = scr_p_Below(NK_CORRELATION, e);
    PARSENODE *name = scr_p_Below(NK_TABLE_NAME, e);
    if (name == nullptr || name->text == nullptr)
        return 15;
    const char *text = name->text;
    const char *end = text + strlen(text);
    scr_p_Part qualifier, owner, table, alias;
    if (correlation != nullptr && correlation->text != nullptr)
        alias.set(correlation->text, correlation->text + strlen(correlation->text));

    /* [owner.]table after the first dot of rest, or all of rest. */
    auto owner_table = [&](const char *rest, const char *rest_end) {
        const char *dot = scr_p_Sep(rest, rest_end, '.', false);
        if (dot != nullptr) {
            owner.set(rest, dot);
            table.set(dot + 1, rest_end);
        } else {
            table.set(rest, rest_end);
        }
    };
    const char *at = scr_p_Sep(text, end, '@', false);
    const char *colon = at != nullptr ? scr_p_Sep(at + 1, end, ':', false) : nullptr;
    const char *last_dot = scr_p_Sep(text, end, '.', true);
    if (at != nullptr && colon != nullptr) {
        /* db@srv:t and db@srv:o.t: db@srv names where the table lives. */
        if (keep_qualifier)
            qualifier.set(text, colon);
        owner_table(colon + 1, end);
    } else if (at != nullptr) {
        owner_table(text, at);
    } else if (last_dot != nullptr) {
        table.set(last_dot + 1, end);
        const char *head_dot = scr_p_Sep(text, last_dot, '.', false);
        const char *head_colon = scr_p_Sep(text, last_dot, ':', false);
        if (head_dot != nullptr) {
            owner.set(head_dot + 1, last_dot);
            if (keep_qualifier)
                qualifier.set(text, head_dot);
        } else if (head_colon != nullptr) {
            owner.set(head_colon + 1, last_dot);
            if (keep_qualifier)
                qualifier.set(text, head_colon);
        } else {
            owner.set(text, last_dot);
        }
    } else if ((colon = scr_p_Sep(text, end, ':', false)) != nullptr) {
        table.set(colon + 1, end);
        if (keep_qualifier)
            qualifier.set(text, colon);
    } else {
        table.set(text, end);
    }
    for (const scr_p_Part *part : {&qualifier, &owner, &table, &alias})
        if (part->n > SCS_NAME_MAX)
            return 15;
    TABLEREF ref{scr_p_Dup(qualifier.start, qualifier.n), scr_p_Dup(owner.start, owner.n),
                 scr_p_Dup(table.start, table.n), scr_p_Dup(alias.start, alias.n)};
    if (ref.qualifier == nullptr || ref.owner == nullptr || ref.table == nullptr ||
        ref.alias == nullptr || !ARR_Append(refs, &ref)) {
        SCR_FreeTableRef(&ref);
        return 16;
    }
    return 0;
}

int SCR_SplitName(const PARSENODE *column_ref, TABCOLDESC *record)
{
    return scr_p_SplitName(column_ref, record);
}

int SCR_SplitName(const PARSENODE *column_ref, ORDERCOLDESC *record)
{
    return scr_p_SplitName(column_ref, record);
}

int SCR_SelListGet(SCRINFO *info, DYNARRAY *items)
{
    PARSENODE *list = scr_p_Child(scr_p_ListCore(info), NK_SELECT_LIST);
    if (list == nullptr || list->text == nullptr || items == nullptr)
        return 15;
    auto record = std::make_unique<TABCOLDESC>();
    if (strcmp(list->text, "*") == 0) {
        record->kind = SCS_ITEM_STAR;
        return ARR_Append(items, record.get()) ? 0 : 16;
    }
    scr_p_Nodes nodes(ARR_Create(sizeof(PARSENODE *)));
    if (nodes == nullptr)
        return 16;
    int rc = scr_p_SelectItems(list, nodes.get());
    if (rc != 0)
        return rc;
    if (nodes->count == 0)
        return 15;
    for (uint32_t i = 0; i < nodes->count; i++) {
        PARSENODE *item = scr_p_NodeAt(nodes.get(), i);
        const char *text = item->text != nullptr ? item->text : "";
        *record = TABCOLDESC{};
        /* A qualified star by its shape: a ".*" in a literal or a call's
         * argument is part of an expression. */
        const PARSENODE *table = item->child;
        if (table != nullptr && table->kind == NK_TABLE_NAME && item->nchildren == 1) {
            record->kind = SCS_ITEM_PREFIX_STAR;
            const char *name = table->text != nullptr ? table->text : "";
            if (!scr_p_Field(record->table, name, strlen(name)))
                return 15;
        } else {
            record->kind = SCS_ITEM_EXPRESSION;
            const size_t n = strlen(text);
            record->cut = n > SCS_NAME_MAX;
            scr_p_Field(record->column, text, record->cut ? SCS_NAME_MAX : n);
            if (PARSENODE *ref = scr_p_PlainColumn(item)) {
                record->kind = SCS_ITEM_COLUMN;
                record->cut = 0;
                if ((rc = SCR_SplitName(ref, record.get())) != 0)
                    return rc;
            }
        }
        if (!ARR_Append(items, record.get()))
            return 16;
    }
    return 0;
}

int SCR_OrderByCols(SCRINFO *info, DYNARRAY *cols)
{
    PARSENODE *place = scr_p_OrderPlace(info);
    if (place == nullptr || cols == nullptr)
        return 15;
    int rc;
    scr_p_Nodes items = scr_p_CollectBelow(NK_ORDER_ITEM, place, &rc);
    if (rc != 0)
        return rc;
    if (items->count == 0)
        return 15;
    scr_p_Flag(info, SCR_ORDER_BY_POSITION, false);
    auto record = std::make_unique<ORDERCOLDESC>();
    for (uint32_t i = 0; i < items->count; i++) {
        PARSENODE *item = scr_p_NodeAt(items.get(), i);
        *record = ORDERCOLDESC{};
        PARSENODE *direction = scr_p_Below(NK_DIRECTION, item);
        if (direction == nullptr)
            return 15;
        record->descending = direction->text != nullptr && strstr(direction->text, "DESC") != nullptr;
        if (PARSENODE *number = scr_p_Below(NK_INTEGER, item)) {
            scr_p_Flag(info, SCR_ORDER_BY_POSITION, true);
            unsigned long value = 0;
            /* A position must fit its 8-bit field: 257 is not position 1. */
            if (!scr_p_Position(number->text, &value) || value == 0 || value > UINT8_MAX)
                return 15;
            record->position = static_cast<uint8_t>(value);
        } else {
            PARSENODE *ref = scr_p_Below(NK_COLUMN_REF, item);
            if (ref == nullptr || ref->text == nullptr)
                return 15;
            const size_t n = strlen(ref->text);
            if (n >= sizeof record->text)
                return 15;
            memcpy(record->text, ref->text, n + 1);
            if ((rc = SCR_SplitName(ref, record.get())) != 0)
                return rc;
        }
        if (!ARR_Append(cols, record.get()))
            return 16;
    }
    return 0;
}

int SCR_OrderByNumsToNames(SCRINFO *info, DYNARRAY *cols)
{
    if (info->lossy || cols == nullptr)
        return 15;
    if (cols->count == 0)
        return 0;
    PARSENODE *clause = scr_p_Child(scr_p_OrderPlace(info), NK_ORDER_BY);
    if (clause == nullptr)
        return 15;
    int rc;
    scr_p_Nodes numbers = scr_p_CollectBelow(NK_INTEGER, clause, &rc);
    if (rc != 0)
        return rc;
    /* Every position is matched before any text changes, so a refusal
     * leaves the tree as it was. */
    scr_p_Nodes texts(ARR_Create(sizeof(const char *)));
    if (texts == nullptr)
        return 16;
    for (uint32_t i = 0; i < numbers->count; i++) {
        unsigned long value = 0;
        if (!scr_p_Position(scr_p_NodeAt(numbers.get(), i)->text, &value))
            return 15;
        const char *text = nullptr;
        for (uint32_t j = 0; j < cols->count && text == nullptr; j++) {
            const auto *col = static_cast<const ORDERCOLDESC *>(ARR_At(cols, j));
            if (col->position != 0 && col->position == value)
                text = col->text;
        }
        if (text == nullptr || text[0] == 0 || !ARR_Append(texts.get(), &text))
            return text == nullptr || text[0] == 0 ? 15 : 16;
    }
    for (uint32_t i = 0; i < numbers->count; i++) {
        const char *text = *static_cast<const char **>(ARR_At(texts.get(), i));
        if (!scr_p_SetText(&scr_p_NodeAt(numbers.get(), i)->text, text))
            return 16;
    }
    return scr_p_Render(info);
}

int SCR_ReverseOrderBy(SCRINFO *info, const char *nulls)
{
    if (info->lossy)
        return 15;
    PARSENODE *place = scr_p_OrderPlace(info);
    if (place == nullptr)
        return 15;
    int rc;
    scr_p_Nodes items = scr_p_CollectBelow(NK_ORDER_ITEM, place, &rc);
    if (rc != 0)
        return rc;
    if (items->count == 0)
        return 15;
    for (uint32_t i = 0; i < items->count; i++)
        if (scr_p_Below(NK_DIRECTION, scr_p_NodeAt(items.get(), i)) == nullptr)
            return 15;
    for (uint32_t i = 0; i < items->count; i++) {
        PARSENODE *direction = scr_p_Below(NK_DIRECTION, scr_p_NodeAt(items.get(), i));
        const bool descending = direction->text != nullptr && strstr(direction->text, "DESC");
        std::string turned = descending ? "" : "DESC";
        if (nulls)
            turned = (descending ? "ASC" : "DESC") + std::string(nulls);
        if (!scr_p_SetText(&direction->text, turned.c_str()))
            return 16;
    }
    return scr_p_Render(info);
}

int SCR_SelListToMarker(SCRINFO *info)
{
    if (info->lossy)
        return 15;
    PARSENODE *list = scr_p_Child(scr_p_Core(info), NK_SELECT_LIST);
    if (list == nullptr)
        return 15;
    char *marker = scr_p_Dup(TPL_MARKER, strlen(TPL_MARKER));
    if (marker == nullptr)
        return 16;
    TREE_Free(&list->child, TREE_FreeNodeText);
    list->nchildren = 0;
    free(list->tpl);
    list->tpl = nullptr;
    free(list->text);
    list->text = marker;
    return scr_p_Render(info);
}

int SCR_SelListEndToMarker(SCRINFO *info)
{
    if (info->lossy)
        return 15;
    PARSENODE *list = scr_p_Child(scr_p_Core(info), NK_SELECT_LIST);
    if (list == nullptr)
        return 15;
    /* An inner list renders from its template, a lone "*" from its text. */
    char **place = list->tpl ? &list->tpl : &list->text;
    if (*place == nullptr)
        return 15;
    const size_t n = strlen(*place);
    auto *text = static_cast<char *>(malloc(n + sizeof TPL_MARKER));
    if (text == nullptr)
        return 16;
    memcpy(text, *place, n);
    memcpy(text + n, TPL_MARKER, sizeof TPL_MARKER);
    free(*place);
    *place = text;
    return scr_p_Render(info);
}

int SCR_WhereToMarker(SCRINFO *info)
{
    if (info->lossy)
        return 15;
    PARSENODE *place = scr_p_Child(scr_p_Tail(info), NK_WHERE_SLOT);
    if (place == nullptr)
        return 15;
    if (scr_p_Present(place)) {
        PARSENODE *clause = scr_p_Child(place, NK_WHERE);
        if (clause == nullptr)
            return 15;
        if (!scr_p_SetText(&clause->tpl, "WHERE \x01\x01\x01 AND (" SCR_ARG1 ")"))
            return 16;
        scr_p_Flag(info, SCR_HAS_WHERE, true);
    } else {
        /* Before an ORDER BY that trails the FROM list's derived table,
         * which renders ahead of the WHERE place. */
        PARSENODE *order = scr_p_OrderPlace(info);
        const bool trailing = scr_p_Present(order) && order == scr_p_TrailingOrder(scr_p_Tail(info));
        if (trailing ? !scr_p_SetText(&order->tpl, "\x01\x01\x01 " SCR_ARG1)
                     : !scr_p_SetText(&place->text, TPL_MARKER))
            return 16;
        scr_p_Flag(info, SCR_HAS_WHERE, false);
    }
    return scr_p_Render(info);
}

int SCR_OrderByToMarker(SCRINFO *info)
{
    if (info->lossy)
        return 15;
    PARSENODE *place = nullptr;
    int rc = scr_FlagOrderBy(info, &place);
    if (rc != 0)
        return rc;
    if (info->flags & SCR_HAS_ORDER_BY) {
        PARSENODE *clause = scr_p_Child(place, NK_ORDER_BY);
        if (clause == nullptr || clause->tpl == nullptr)
            return 15;
        const size_t n = strlen(clause->tpl);
        auto *tpl = static_cast<char *>(malloc(n + sizeof TPL_MARKER));
        if (tpl == nullptr)
            return 16;
        memcpy(tpl, clause->tpl, n);
        memcpy(tpl + n, TPL_MARKER, sizeof TPL_MARKER);
        free(clause->tpl);
        clause->tpl = tpl;
    } else if (!scr_p_SetText(&place->text, TPL_MARKER)) {
        return 16;
    }
    return scr_p_Render(info);
}
