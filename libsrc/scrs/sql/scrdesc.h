/*
 * The descriptor records through which the cursor library knows the tables,
 * columns and sort items of a query.
 *
 * TABLEREF is one table of the FROM clause; TABCOLDESC one column (of a
 * table from the catalog, of the select list, or a key column); ORDERCOLDESC
 * one ORDER BY item. The statement analysis creates them from the parse,
 * the catalog routines (scscat) complete them, the key-column discovery (ks)
 * and the builders of generated SQL read them. Names are kept in the form in
 * which generated SQL writes them: cased by the data source's identifier
 * rules and, when it has a quote character, enclosed in it.
 */
#pragma once

#include <cstdint>

#include "scrs/sql/scarray.h"

/* A name field holds at most this many bytes and a NUL. */
constexpr uint32_t SCS_NAME_MAX = 508;
constexpr uint32_t SCS_NAME_FIELD = SCS_NAME_MAX + 1;
/* The column-reference text of an ORDER BY item: at most 2035 bytes and a NUL. */
constexpr uint32_t SCS_ORDER_TEXT_FIELD = 2036;

/* One table of the FROM clause: four heap strings, each possibly empty,
 * never null; owned by the array that holds the record. */
struct TABLEREF {
    char *qualifier;
    char *owner;
    char *table;
    char *alias;
};
static_assert(sizeof(TABLEREF) == 32, "TABLEREF is four text pointers");

/* Select-item kinds of TABCOLDESC.kind. */
enum : uint32_t {
    SCS_ITEM_STAR = 1,        /* the whole select list is a bare star */
    SCS_ITEM_PREFIX_STAR = 2, /* prefix.* (the prefix in the table field) */
    SCS_ITEM_EXPRESSION = 3,  /* any other expression, its text in the column field */
    SCS_ITEM_COLUMN = 4,      /* a column */
};

struct TABCOLDESC {
    char column[SCS_NAME_FIELD];
    char table[SCS_NAME_FIELD];
    char alias[SCS_NAME_FIELD];
    char owner[SCS_NAME_FIELD];
    char qualifier[SCS_NAME_FIELD];
    int16_t sql_type;    /* ODBC SQL type, 0 = none yet */
    uint32_t precision;
    int16_t scale;
    uint8_t ordinal;     /* key columns: 1-based ORDER BY position naming it, 0 none */
    uint32_t kind;       /* SCS_ITEM_ */
    /* Non-zero when an expression's text (kind 3) did not fit the column
     * field: the field holds only its start, so no statement may be built
     * from it (a select list rebuilt from the records would differ). */
    uint32_t cut;
};

struct ORDERCOLDESC {
    char text[SCS_ORDER_TEXT_FIELD];  /* the column reference as generated SQL writes it */
    char column[SCS_NAME_FIELD];
    char table[SCS_NAME_FIELD];
    char alias[SCS_NAME_FIELD];
    char owner[SCS_NAME_FIELD];
    char qualifier[SCS_NAME_FIELD];
    uint32_t descending;
    uint8_t position;    /* the select-list position written, 0 for a name */
    uint32_t key_matched;
    int16_t sql_type;
    uint32_t precision;
    int16_t scale;
};

/* Frees the four strings of a TABLEREF (the element callback of ARR_Free
 * for table lists) and leaves them null. */
void SCR_FreeTableRef(void *ref);
