/*
 * Compaction of column-attribute matrices into attribute lists.
 *
 * Both backends' matrix builders end in ATTR_CompactList; the list it makes
 * is what a ColAttributes reply carries. Two passes over the matrix (count,
 * then copy) keep the allocation exact. Texts are compared by identity, not
 * by content: a builder that wants a column to inherit a text default gives
 * the column the default's own pointer, and any text of its own is sent.
 */
#include "dbsv/attr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

void attr_p_free_list(ATTR *list, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++)
        attr_free_value(&list[i].value);
    free(list);
}

}  // namespace

bool attr_values_equal(const ATTRVAL *a, const ATTRVAL *b)
{
    if (a->kind != b->kind)
        return false;
    switch (a->kind) {
    case ATTRVAL_TEXT:
        return a->text == b->text;
    case ATTRVAL_LONG:
        return a->lvalue == b->lvalue;
    case ATTRVAL_ULONG:
        return a->ulvalue == b->ulvalue;
    case ATTRVAL_DOUBLE:
        return !std::isnan(a->dvalue) && !std::isnan(b->dvalue) && a->dvalue == b->dvalue;
    default:
        return false;
    }
}

bool attr_copy_entry(ATTR *to, const ATTR *from, uint32_t mode)
{
    *to = *from;
    if (mode == ATTR_COPY_TEXTS && from->value.kind == ATTRVAL_TEXT && from->value.text) {
        to->value.text = strdup(from->value.text);
        return to->value.text != nullptr;
    }
    return true;
}

int32_t attr_compact_walk(uint16_t count, const ATTR *matrix, ATTR *list, uint16_t capacity,
                          uint32_t mode)
{
    int32_t kept = 0;
    /* A group is a run of entries with one attribute code; a skipped entry
     * with a code of its own ends the run as well. */
    int32_t group = count ? std::abs(int32_t{matrix[0].attribute}) : 0;
    const ATTRVAL *fallback = nullptr;
    for (uint16_t i = 0; i < count; i++) {
        if (list && kept >= capacity)
            break;
        const ATTR *e = &matrix[i];
        if (e->attribute != group) {
            group = e->attribute;
            fallback = nullptr;
        }
        if (e->attribute < 0)
            continue;
        if (e->column == 0)
            fallback = &e->value;
        else if (fallback && attr_values_equal(&e->value, fallback))
            continue;
        if (list && !attr_copy_entry(&list[kept], e, mode))
            return -1;
        kept++;
    }
    return kept;
}

int ATTR_CompactList(uint16_t count, const ATTR *matrix, uint16_t *list_count_out,
                     ATTR **list_out, uint32_t mode)
{
    *list_count_out = 0;
    *list_out = nullptr;
    if (count == 0 || !matrix)
        return 0;
    int32_t wanted = attr_compact_walk(count, matrix, nullptr, 0, mode);
    if (wanted <= 0)
        return 0;
    auto *list = static_cast<ATTR *>(calloc(static_cast<size_t>(wanted), sizeof(ATTR)));
    if (!list)
        return 16;
    int32_t copied = attr_compact_walk(count, matrix, list, static_cast<uint16_t>(wanted), mode);
    if (copied < 0) {
        attr_p_free_list(list, static_cast<uint16_t>(wanted));
        return 16;
    }
    *list_count_out = static_cast<uint16_t>(copied);
    *list_out = list;
    return 0;
}

void attr_free_value(ATTRVAL *value)
{
    if (value && value->kind == ATTRVAL_TEXT) {
        free(value->text);
        value->text = nullptr;
    }
}

void attr_free(ATTR *entry)
{
    if (!entry)
        return;
    attr_free_value(&entry->value);
    free(entry);
}
