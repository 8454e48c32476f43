/*
 * Column descriptors from the catalog, and identifier rules.
 *
 * Column descriptors from the catalog: the identifier rules under which the
 * cursor library writes and compares names, the resolution of a query's
 * tables and columns through the backend's Tables and Columns catalog slots
 * (run on the cursor's first auxiliary statement), the select list with its
 * wildcards expanded, the ORDER BY items, and the parameter descriptions of
 * generated statements.
 *
 * The catalog functions take search patterns; a name holding '_' or '%'
 * matches other names too. Every catalog answer is therefore filtered down
 * to the rows whose names equal the statement's (scs_p_CatalogNameEquals).
 */
#pragma once

#include <cstdint>
#include <string>

#include "scrs/sql/scarray.h"
#include "rowset/rowset.h"
#include "scrs/sql/scrdesc.h"
#include "scrs/scscursor.h"

struct ATTR;

/* Identifier case rules (ODBC): upper, lower, sensitive, mixed. */
enum : uint32_t {
    SCS_IC_UPPER = 1,
    SCS_IC_LOWER = 2,
    SCS_IC_SENSITIVE = 3,
    SCS_IC_MIXED = 4,
};

/* Normalises a 509-byte name field in place (unquote, case, requote). */
void scs_p_NormaliseIdent(char *name, char quote, uint32_t quoted_case, uint32_t ident_case,
                          uint32_t utf8, uint32_t requote);
/* The text enclosed in the quote character, each quote inside doubled. */
std::string scs_p_Enclose(const std::string &text, char quote);
/* 1 when the two names are equal under the identifier rules, else 0. */
int scs_p_IdentCompare(const char *a, const char *b, char quote, uint32_t quoted_case,
                       uint32_t ident_case, uint32_t utf8);
/* 0 when the name is a row identifier of an Oracle source (not quoted). */
int scs_p_QuoteRule(const char *column, const char *dbms_name);

/* The name as the catalog is asked for it: one pair of quotes removed, and
 * cased by the rule of its form (quoted: quoted_case, else ident_case).
 * *rule receives that rule. A heap text, or null when out of memory. */
char *scs_p_CatalogArg(const SCS_CURSOR *cursor, const char *name, uint32_t *rule);
/* Whether a name from a catalog row equals the name the catalog was asked
 * for: byte-wise under rule 3, else regardless of case. */
bool scs_p_CatalogNameEquals(const char *catalog, const char *asked, uint32_t rule);

/* The text of a catalog value: narrow types set *narrow, wide types *wide,
 * *length is bytes or UCS-2 units; 15 for other value types. */
int scs_p_ValueToText(const void *value, uint32_t type, uint32_t width, const char **narrow,
                      const uint16_t **wide, uint32_t *length);
/*
 * The text of one catalog cell as UTF-8 into a 509-byte field (narrow text
 * converted from the ANSI code page when the cursor says so), enclosed in
 * the quote character when quote is set and the cursor has one. *is_null
 * (when given) tells a NULL cell, which leaves the field empty. 15 for an
 * unreadable value type or a name that does not fit the field.
 */
int scs_p_CellText(const SCS_CURSOR *cursor, const ROWSET *rows, uint32_t row, uint16_t column,
                   bool quote, char out[SCS_NAME_FIELD], bool *is_null);
/* A 16-bit or 32-bit catalog number (value types 3 to 8); 0 for NULL. */
int32_t scs_p_CellInt(const ROWSET *rows, uint32_t row, uint16_t column, bool *is_null);
/* Reads the whole answer of the statement's last catalog call in fetches of
 * 10 rows into *rows (freed and reset first). */
int scs_p_FetchAll(SCS_CURSOR *cursor, uint32_t stmt, ROWSET *rows);

int scs_p_GetTblDescs(SCS_CURSOR *cursor, TABLEREF *tables, int32_t count);
int scs_p_GetTblColDescs(SCS_CURSOR *cursor, TABLEREF *tables, uint32_t count,
                         uint32_t skip_long, DYNARRAY *out);
/* The select list with wildcards expanded from the raw select items. */
int scs_p_ExpandSelectItems(SCS_CURSOR *cursor, const DYNARRAY *raw, DYNARRAY *out);
int scs_p_SelectColsGet(SCS_CURSOR *cursor, DYNARRAY *out, DYNARRAY **raw_out);
int scs_p_SelectCol_ColDescComplete(SCS_CURSOR *cursor);
int scs_p_OrderByColDescs(SCS_CURSOR *cursor);
int scs_p_OrderByFromSelectList(SCS_CURSOR *cursor);
void scs_p_OrderByCompleteNames(SCS_CURSOR *cursor);
/* Column reference for generated SQL (heap text), prefixed with more than
 * one table; null when out of memory. */
char *SCS_QualifiedColName(uint8_t table_count, const TABCOLDESC *column);
TABCOLDESC *scs_p_FindColDesc(TABCOLDESC *array, uint32_t count, const TABCOLDESC *probe,
                              uint32_t *index_out);
void scs_p_ParamBindFromColDesc(const TABCOLDESC *column, PARAMDESC *out);
/* The description a parameter column's own value type and width give, as
 * the backends bind a parameter the client did not describe. */
void scs_p_ParamBindFromValues(const RSCOLUMN *column, PARAMDESC *out);
int SCS_BuildParamBindings(SCS_CURSOR *cursor, const TABCOLDESC *columns, uint32_t n,
                           uint32_t with_user);
int scs_p_IsKeyColumn(const SCS_CURSOR *cursor, const TABCOLDESC *column);
int scs_p_IsExpression(const TABCOLDESC *column);

/*
 * Completes what a backend's column-attribute matrix knows of one result
 * column of a statement whose select list the library rewrote (flag
 * SCS_SELECT_REWRITTEN): with a description, its base column (mask 1),
 * table (2), owner (4) and qualifier (8) become copies of the select
 * column's names; with a matrix (n attribute rows of stride entries, the
 * column's entry at index column in each row), the entries stored as -1053
 * (key column) and -1055 (expression) get their answer and their code made
 * positive. Nothing for another statement or a column outside the select
 * list. 0, or 16 when a name cannot be copied (the names copied so far stay).
 */
int SCS_CompleteColAttrs(SCS_CURSOR *cursor, uint32_t column, COLDESC *description,
                         uint16_t mask, uint16_t stride, uint16_t n, ATTR *matrix);
