/*
 * Column descriptors from the catalog, and identifier rules.
 *
 * Column descriptors from the catalog (scscat.h): identifier rules, the
 * resolution of tables and columns through DRV_DDTables and DRV_DDColumns
 * on the cursor's first auxiliary statement, select-list and ORDER BY
 * descriptors, and parameter descriptions of generated statements.
 */
#include "scrs/scscat.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbsv/dbsv_code.h"
#include "dbsv/drv.h"
#include "dbsv/err.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/sql/scrclause.h"
#include "scrs/sql/scrinfo.h"
#include "scrs/scsint.h"
#include "util/log.h"
#include "util/strutil.h"
#include "util/unicode.h"

namespace {

/* Catalog columns read (0-based) of the Tables and Columns answers. */
enum : uint16_t {
    // Positions follow the column order of the two catalog answers, which differ: the table name
    // is column 2 in both, but column 3 is a column name only in the Columns answer. Positions 5
    // and 7 of that answer are not read here, hence the gaps. A changed position would make
    // scs_p_CellText or scs_p_CellInt read a neighbouring field without any error.
    CAT_TABLES_QUALIFIER = 0,
    CAT_TABLES_OWNER = 1,
    CAT_TABLES_NAME = 2,
    CAT_COLUMNS_OWNER = 1,
    CAT_COLUMNS_TABLE = 2,
    CAT_COLUMNS_NAME = 3,
    CAT_COLUMNS_TYPE = 4,
    CAT_COLUMNS_PRECISION = 6,
    CAT_COLUMNS_SCALE = 8,
};
// Rows asked of the backend per fetch. scs_p_FetchAll also uses it as its end test: a batch of
// exactly this size means more rows may follow, so both uses must keep the same value.
constexpr uint16_t SCS_CATALOG_BATCH = 10;

// The field must hold SCS_NAME_MAX + 1 bytes. Longer text is cut at SCS_NAME_MAX, a null pointer
// gives an empty name, and the result is terminated in either case.
void scs_p_CopyName(char *field, const char *text)
{
    size_t n = text ? strnlen(text, SCS_NAME_MAX) : 0;
    if (n)
        memcpy(field, text, n);
    field[n] = 0;
}

// Folds in place under the upper or lower rule; under the mixed and sensitive rules the text is
// left as it is. Callers that want a comparison without regard to case must therefore pass
// SCS_IC_UPPER themselves, as scs_p_IdentCompare and scs_p_CatalogNameEquals do.
void scs_p_ApplyCase(std::string &text, uint32_t rule, uint32_t utf8)
{
    if (rule != SCS_IC_UPPER && rule != SCS_IC_LOWER)
        return;
    if (utf8) {
        std::string buffer = text;
        // Changing case can change the byte length of a UTF-8 character, so the work is done in a
        // copy with room to spare. The padding is zero bytes, and the assignment from c_str()
        // below drops it again.
        buffer.resize(text.size() + 1 > SCS_NAME_FIELD ? text.size() + 1 : SCS_NAME_FIELD);
        if (rule == SCS_IC_UPPER)
            utf8_toupper(buffer.data(), buffer.size());
        else
            utf8_tolower(buffer.data(), buffer.size());
        text.assign(buffer.c_str());
        return;
    }
    for (char &ch : text)
        ch = static_cast<char>(rule == SCS_IC_UPPER ? toupper(static_cast<unsigned char>(ch))
                                                    : tolower(static_cast<unsigned char>(ch)));
}

/* A quoted name without its quotes, doubled quote characters made single;
 * *quoted tells whether it was quoted. */
std::string scs_p_Unquote(const char *name, char quote, bool *quoted)
{
    // With " as the quote, "a""b" gives a"b. The opening quote is skipped by starting at 1, and
    // the closing one lies at the excluded end. A quote character of 0 means the source has no
    // quoting, and every name then counts as unquoted.
    std::string text = name ? name : "";
    *quoted = quote && !text.empty() && text[0] == quote;
    if (!*quoted)
        return text;
    std::string inner;
    // The closing quote is dropped only when there is one besides the opening quote: "ab without
    // its end still gives ab, and a lone quote gives an empty name.
    size_t end = text.size() >= 2 && text.back() == quote ? text.size() - 1 : text.size();
    for (size_t i = 1; i < end; ++i) {
        inner += text[i];
        // The first of two quotes has just been copied, so the second is stepped over. The bound
        // is end, not the text size, so that the closing quote is not taken for the second half of
        // a pair.
        if (text[i] == quote && i + 1 < end && text[i + 1] == quote)
            ++i;
    }
    return inner;
}

// For an empty name the answer is either the pattern "%" or null, as the caller chooses, and the
// rule is that of unquoted names. Null can thus mean "no name given" as well as "no memory"; a
// caller that must tell them apart looks at the name again. The caller frees the result.
char *scs_p_CatalogDup(const SCS_CURSOR *c, const char *name, bool percent_when_empty,
                       uint32_t *rule)
{
    if (!name || !*name) {
        if (rule)
            *rule = c->ident_case;
        return percent_when_empty ? scs_p_strdup("%") : nullptr;
    }
    return scs_p_CatalogArg(c, name, rule);
}

// Clearing after the release lets the same row set be freed again or refilled, which the exits of
// scs_p_GetTblDescs and the start of scs_p_FetchAll rely on.
void scs_p_FreeRows(ROWSET *rows)
{
    RS_Free(rows);
    *rows = ROWSET{};
}

/* Raw select items and ORDER BY items of the statement's analysis. */
int scs_p_RawSelectItems(SCS_CURSOR *c, DYNARRAY *items)
{
    return SCR_SelListGet(&c->scr, items);
}

// Of the analysis flags only the ORDER BY position bit is passed on, and only on success;
// otherwise *flags stays 0. scs_p_OrderByColDescs merges the value into the cursor's features, so
// other bits must not leak through here.
int scs_p_RawOrderItems(SCS_CURSOR *c, DYNARRAY *cols, uint16_t *flags)
{
    *flags = 0;
    int rc = SCR_OrderByCols(&c->scr, cols);
    if (rc == 0)
        *flags = static_cast<uint16_t>(c->scr.flags & SCR_ORDER_BY_POSITION);
    return rc;
}

}  // namespace

/* Identifier rules */

std::string scs_p_Enclose(const std::string &text, char quote)
{
    // The inverse of scs_p_Unquote: with " as the quote, a"b becomes "a""b". The text must be
    // bare, since an already quoted name would have its own quotes doubled.
    std::string out(1, quote);
    for (char ch : text) {
        out += ch;
        if (ch == quote)
            out += ch;
    }
    out += quote;
    return out;
}

// Rewrites a name in place into the spelling used for generated SQL: quotes off, case rule
// applied, quotes back on where allowed. With upper-case plain names and case-sensitive quoted
// ones, emp becomes "EMP", and a second pass leaves "EMP" unchanged, so names may be normalised
// repeatedly. With requote 0 even a name that came in quotes ends up bare. The buffer must hold
// SCS_NAME_MAX + 1 bytes, however short the incoming name is.
void scs_p_NormaliseIdent(char *name, char quote, uint32_t quoted_case, uint32_t ident_case,
                          uint32_t utf8, uint32_t requote)
{
    if (!name || !*name)
        return;
    bool quoted = false;
    std::string text = scs_p_Unquote(name, quote, &quoted);
    scs_p_ApplyCase(text, quoted ? quoted_case : ident_case, utf8);
    if (quote && requote) {
        // A plain name stays plain where quotes would place it under a rule that treats it
        // differently. If plain names fold to upper case and quoted ones to lower, emp becomes
        // EMP, but "EMP" would be read as emp. A name that arrived quoted is already under the
        // quoted rule and gets its quotes back.
        bool stays_plain = false;
        if (!quoted)
            stays_plain = (ident_case == SCS_IC_SENSITIVE && ident_case != quoted_case) ||
                          (ident_case == SCS_IC_UPPER && quoted_case == SCS_IC_LOWER) ||
                          (ident_case == SCS_IC_LOWER && quoted_case == SCS_IC_UPPER);
        if (!stays_plain)
            text = scs_p_Enclose(text, quote);
    }
    scs_p_CopyName(name, text.c_str());
}

// Answers 1 for equal and 0 for different, the reverse of strcmp. An empty or null name equals
// nothing, not even another empty one, so a missing table name never counts as a match.
int scs_p_IdentCompare(const char *a, const char *b, char quote, uint32_t quoted_case,
                       uint32_t ident_case, uint32_t utf8)
{
    if (!a || !*a || !b || !*b)
        return 0;
    // Each name is folded under its own rule before the comparison, so a quoted and a plain
    // spelling can meet: with upper-case plain names and case-sensitive quoted ones, emp equals
    // "EMP" but not "emp".
    auto cased = [&](const char *name) {
        bool quoted = false;
        std::string text = scs_p_Unquote(name, quote, &quoted);
        uint32_t rule = quoted ? quoted_case : ident_case;
        // A mixed rule keeps the case of a name but does not distinguish by it, so both sides are
        // raised to upper case for the comparison only.
        scs_p_ApplyCase(text, rule == SCS_IC_MIXED ? SCS_IC_UPPER : rule, utf8);
        return text;
    };
    return cased(a) == cased(b) ? 1 : 0;
}

// The answer serves as the requote argument of scs_p_NormaliseIdent: 1 lets the column name be
// quoted, 0 keeps it bare. Oracle's ROWID and ROWNUM are pseudocolumns and lose that meaning
// inside quotes.
int scs_p_QuoteRule(const char *column, const char *dbms_name)
{
    // Without a known DBMS name the column is not quoted.
    if (!column || !dbms_name)
        return 0;
    std::string c = column, d = dbms_name;
    for (char &ch : c)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    for (char &ch : d)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    // The test is for a substring in any case, so an Oracle column called ORDER_ROWID is left bare
    // as well.
    if ((c.find("rowid") != std::string::npos || c.find("rownum") != std::string::npos) &&
        d.find("oracle") != std::string::npos)
        return 0;
    return 1;
}

// Turns a name as written in SQL into the form the catalog stores, without quotes and folded. The
// rule used goes back to the caller, because the answer rows must be compared under the same one:
// emp and "emp" may need different comparisons. The caller frees the result, which is null when
// memory runs out.
char *scs_p_CatalogArg(const SCS_CURSOR *c, const char *name, uint32_t *rule)
{
    bool quoted = false;
    std::string text = scs_p_Unquote(name, c->quote_char, &quoted);
    const uint32_t r = quoted ? c->quoted_case : c->ident_case;
    scs_p_ApplyCase(text, r, 1);
    if (rule)
        *rule = r;
    return scs_p_strdup(text.c_str());
}

// Compares a name from a catalog row with the one asked for. Only the sensitive rule compares
// exactly; the other rules ignore case, so Emp in the catalog answers a request for EMP.
bool scs_p_CatalogNameEquals(const char *catalog, const char *asked, uint32_t rule)
{
    if (!catalog || !asked)
        return false;
    if (rule == SCS_IC_SENSITIVE)
        return strcmp(catalog, asked) == 0;
    std::string a = catalog, b = asked;
    scs_p_ApplyCase(a, SCS_IC_UPPER, 1);
    scs_p_ApplyCase(b, SCS_IC_UPPER, 1);
    return a == b;
}

/* Catalog values */

int scs_p_ValueToText(const void *value, uint32_t type, uint32_t width, const char **narrow,
                      const uint16_t **wide, uint32_t *length)
{
    *narrow = nullptr;
    *wide = nullptr;
    *length = 0;
    // Nothing is copied: the answer points into the value itself, or into the buffer its cell
    // refers to, and is valid only as long as the row set. The text need not be terminated, so
    // callers must go by *length, which counts bytes for narrow text and 16-bit units for wide
    // text.
    const auto *p = static_cast<const uint8_t *>(value);
    auto cap = [](uint32_t n) { return n > SCS_NAME_MAX ? SCS_NAME_MAX : n; };
    switch (type) {
    case CTYPE_CHAR:
        *narrow = reinterpret_cast<const char *>(p);
        *length = cap(width);
        return 0;
    case CTYPE_LONGCHAR: {
        RSCELL cell;
        // The slot of a long column holds a cell with pointer and length instead of the text. It
        // is copied out because the position inside the row data need not be aligned for the
        // structure; the length prefixes below are read with memcpy for the same reason. A null
        // buffer leaves both text pointers null, and scs_p_CellText turns that into an empty name.
        memcpy(&cell, p, sizeof cell);
        *narrow = static_cast<const char *>(cell.buffer);
        *length = cell.buffer ? cap(cell.length) : 0;
        return 0;
    }
    case CTYPE_STRING:
        *narrow = reinterpret_cast<const char *>(p);
        *length = static_cast<uint32_t>(strnlen(*narrow, width ? width : SCS_NAME_FIELD));
        return 0;
    // The counted types carry their length in front of the text, in one, two or four bytes, and
    // the pointer is moved past it.
    case CTYPE_VARCHAR8:
        *narrow = reinterpret_cast<const char *>(p + 1);
        *length = p[0];
        return 0;
    case CTYPE_VARCHAR16: {
        uint16_t n;
        memcpy(&n, p, 2);
        *narrow = reinterpret_cast<const char *>(p + 2);
        *length = cap(n);
        return 0;
    }
    case CTYPE_VARCHAR32: {
        uint32_t n;
        memcpy(&n, p, 4);
        *narrow = reinterpret_cast<const char *>(p + 4);
        *length = cap(n);
        return 0;
    }
    // The width is in bytes and the length in 16-bit units: a column 20 bytes wide holds 10.
    case CTYPE_WCHAR:
        *wide = reinterpret_cast<const uint16_t *>(p);
        *length = cap(width / 2);
        return 0;
    case CTYPE_WSTRING: {
        const auto *w = reinterpret_cast<const uint16_t *>(p);
        uint32_t n = 0, max = width ? width : SCS_NAME_FIELD;
        while (n < max && w[n])
            ++n;
        *wide = w;
        *length = n;
        return 0;
    }
    case CTYPE_LONGWCHAR: {
        RSCELL cell;
        memcpy(&cell, p, sizeof cell);
        *wide = static_cast<const uint16_t *>(cell.buffer);
        *length = cell.buffer ? cap(cell.length) : 0;
        return 0;
    }
    case CTYPE_WVARCHAR32: {
        uint32_t n;
        memcpy(&n, p, 4);
        *wide = reinterpret_cast<const uint16_t *>(p + 4);
        *length = cap(n);
        return 0;
    }
    // Numbers, dates and binaries have no text form here and are refused, not converted.
    default:
        return 15;
    }
}

int scs_p_CellText(const SCS_CURSOR *c, const ROWSET *rows, uint32_t row, uint16_t column,
                   bool quote, char out[SCS_NAME_FIELD], bool *is_null)
{
    // The output is a valid empty string on every path, including the failures. A NULL value is a
    // success with an empty name and *is_null set, so a caller that cares must look at the flag
    // and not only at the return code.
    out[0] = 0;
    if (is_null)
        *is_null = false;
    if (!rows || column >= rows->ncols || row >= rows->nrows)
        return 15;
    const RSCOLUMN &col = rows->cols[column];
    if (col.ind[row] == RS_IND_NULL) {
        if (is_null)
            *is_null = true;
        return 0;
    }
    const char *narrow = nullptr;
    const uint16_t *wide = nullptr;
    uint32_t length = 0;
    // The row number is widened before the multiplication, so that the offset into a large row set
    // does not wrap at 32 bits.
    if (scs_p_ValueToText(col.data + size_t{row} * col.width, col.type, col.width, &narrow,
                          &wide, &length))
        return 15;
    std::string text;
    if (narrow) {
        // The length is only an upper bound: text that ends in a zero byte earlier is cut there.
        std::string raw(narrow, strnlen(narrow, length));
        if (c->ansi_catalog) {
            char converted[SCS_NAME_FIELD];
            ansi_to_utf8_copy(converted, raw.c_str(), sizeof converted);
            text = converted;
        } else {
            text = raw;
        }
    } else if (wide) {
        // The converter is limited to SCS_NAME_FIELD bytes. Should it use them all, the terminator
        // goes one position further, and the spare bytes leave room for it.
        char converted[SCS_NAME_FIELD + 4] = {};
        size_t n = ucs2_to_utf8_n(wide, converted, length, SCS_NAME_FIELD, nullptr);
        converted[n] = 0;
        text = converted;
    }
    /* A name cut to its field would name another object. */
    if (text.size() > SCS_NAME_MAX)
        return 15;
    // Catalog names come bare. Quoting them here gives the spelling that scs_p_NormaliseIdent
    // produces, so that later comparisons by strcmp can succeed.
    if (quote && c->quote_char && !text.empty())
        text = scs_p_Enclose(text, c->quote_char);
    // The length is tested again because quoting adds at least two bytes: a name of SCS_NAME_MAX -
    // 1 bytes fits bare but not quoted.
    if (text.size() > SCS_NAME_MAX)
        return 15;
    memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

// Answers 0 for a missing cell, a NULL or a type that is not one of the listed integers. Only
// *is_null separates these from a real 0; it starts as true and is cleared once a value has been
// read.
int32_t scs_p_CellInt(const ROWSET *rows, uint32_t row, uint16_t column, bool *is_null)
{
    if (is_null)
        *is_null = true;
    if (!rows || column >= rows->ncols || row >= rows->nrows)
        return 0;
    const RSCOLUMN &col = rows->cols[column];
    if (col.ind[row] == RS_IND_NULL)
        return 0;
    const uint8_t *p = col.data + size_t{row} * col.width;
    int32_t v = 0;
    switch (col.type) {
    case CTYPE_TINYINT: v = static_cast<int8_t>(p[0]); break;
    case CTYPE_UTINYINT: v = p[0]; break;
    case CTYPE_SHORT: { int16_t s; memcpy(&s, p, 2); v = s; break; }
    case CTYPE_USHORT: { uint16_t s; memcpy(&s, p, 2); v = s; break; }
    // Unsigned values keep their 32 bits in the signed result; a caller that expects an unsigned
    // number casts back, as is done for the precision in scs_p_GetTblColDescs.
    case CTYPE_LONG:
    case CTYPE_ULONG: memcpy(&v, p, 4); break;
    default: return 0;
    }
    if (is_null)
        *is_null = false;
    return v;
}

int scs_p_FetchAll(SCS_CURSOR *c, uint32_t stmt, ROWSET *rows)
{
    DRV_TABLE *below = scs_p_Below(c);
    // The row set must be initialised, since its old contents are released first. After a failure
    // it may still hold rows, and the caller frees it in either case.
    scs_p_FreeRows(rows);
    int rc = below->DRV_Fetch(stmt, SCS_CATALOG_BATCH, rows);
    if (rc)
        return rc;
    uint32_t last = rows->nrows;
    // A full batch is the only sign that more may follow. For 23 rows the fetches bring 10, 10 and
    // 3; for 20 rows a third fetch is needed, which brings none and ends the loop.
    while (last == SCS_CATALOG_BATCH) {
        ROWSET batch{};
        rc = below->DRV_Fetch(stmt, SCS_CATALOG_BATCH, &batch);
        if (rc) {
            RS_Free(&batch);
            return rc;
        }
        last = batch.nrows;
        if (last) {
            // The code of a failed append becomes the code of the whole call, since a partly
            // collected answer could hide a second matching table.
            uint32_t append = RS_AppendRows(rows, &batch);
            if (append) {
                RS_Free(&batch);
                return static_cast<int>(append);
            }
        }
        RS_Free(&batch);
    }
    return 0;
}

/* Tables and columns */

int scs_p_GetTblDescs(SCS_CURSOR *c, TABLEREF *tables, int32_t count)
{
    // Looks up each table in the catalog and replaces its qualifier, owner and name with the
    // catalog's own spelling, quoted. With upper-case plain names, emp is asked for as EMP and
    // stored as "EMP". The call stops at the first table it cannot resolve, and the references
    // before that one stay rewritten. The answers are 10 for an unknown table, 97 for an ambiguous
    // one and 16 for lack of memory.
    if (!c || (!tables && count > 0))
        return 15;
    DRV_TABLE *below = scs_p_Below(c);
    for (int32_t i = 0; i < count; ++i) {
        TABLEREF &ref = tables[i];
        // At most two attempts are made per table. The first accepts any owner unless the
        // statement names one; the second, reached only through an ambiguous answer, narrows an
        // unnamed owner to the current user.
        for (int attempt = 1;; ++attempt) {
            uint32_t owner_rule = c->ident_case, table_rule = c->ident_case;
            const bool owner_named = ref.owner && *ref.owner;
            char *owner = owner_named ? scs_p_CatalogArg(c, ref.owner, &owner_rule)
                          : attempt == 2 && c->user_name ? scs_p_strdup(c->user_name)
                                                         : scs_p_strdup("%");
            char *table = scs_p_CatalogDup(c, ref.table, false, &table_rule);
            char *qualifier = scs_p_CatalogDup(c, ref.qualifier, false, nullptr);
            CAT_TABLES args{qualifier, owner, table, nullptr};
            // A null table pattern is a memory failure only if the reference has a table name; for
            // an empty name scs_p_CatalogDup answers null on purpose.
            int rc = (!owner || (!table && ref.table && *ref.table)) ? 16
                     : below->DRV_DDTables(c->aux1, &args);
            if (rc && rc != 16)
                log_message(LOG_LEVEL_ERROR, LOG_AT,
                            "scs_p_GetTblAttribs: DRV_DDTables failed (%s).",
                            ref.table ? ref.table : "");
            ROWSET rows{};
            if (!rc) {
                rc = scs_p_FetchAll(c, c->aux1, &rows);
                if (rc)
                    log_message(LOG_LEVEL_ERROR, LOG_AT,
                                "scs_p_GetTblDescs: Couldn't fetch table descriptors.");
            }
            /* The arguments are patterns: only the rows that name exactly
             * this table (and this owner, when one is asked) count. */
            const bool filter_owner = owner && strcmp(owner, "%") != 0;
            uint32_t matches = 0, match = 0;
            char name[SCS_NAME_FIELD];
            for (uint32_t r = 0; !rc && r < rows.nrows; ++r) {
                bool is_null = false;
                if (scs_p_CellText(c, &rows, r, CAT_TABLES_NAME, false, name, &is_null) ||
                    !scs_p_CatalogNameEquals(name, table ? table : "", table_rule))
                    continue;
                // The name buffer is reused for the owner here, after the comparison of the table
                // name is finished.
                if (filter_owner &&
                    (scs_p_CellText(c, &rows, r, CAT_TABLES_OWNER, false, name, &is_null) ||
                     !scs_p_CatalogNameEquals(name, owner, owner_rule)))
                    continue;
                // Only the first match is remembered; the count alone decides whether it may be
                // used.
                if (!matches++)
                    match = r;
            }
            free(owner);
            free(table);
            free(qualifier);
            if (rc) {
                scs_p_FreeRows(&rows);
                return rc;
            }
            // This also ends a second attempt: when several owners have the table but the current
            // user does not, the answer is 10 and not 97.
            if (matches == 0) {
                scs_p_FreeRows(&rows);
                if (c->stmt)
                    ERR_Post(&c->stmt->errors, 10);
                log_message(LOG_LEVEL_ERROR, LOG_AT, "scs_p_GetTblDescs: Table %s does not exist.",
                            ref.table ? ref.table : "");
                return 10;
            }
            if (matches > 1) {
                scs_p_FreeRows(&rows);
                log_message(LOG_LEVEL_ERROR, LOG_AT,
                            "scs_p_GetTblDescs: Duplicate table name (%s).\n\tRequire owner "
                            "qualifier to resolve.",
                            ref.table ? ref.table : "");
                if (attempt == 1) {
                    log_message(LOG_LEVEL_ERROR, LOG_AT,
                                "Trying current username (%s) as owner qualifier.",
                                c->user_name ? c->user_name : "");
                    // The row set and the arguments are already released at this point, so the
                    // next attempt starts afresh. If an owner was named, or no user name is known,
                    // it asks the same question again and ends with 97.
                    continue;
                }
                if (c->stmt)
                    ERR_Post(&c->stmt->errors, 97);
                return 97;
            }
            char *TABLEREF::*fields[3] = {&TABLEREF::qualifier, &TABLEREF::owner,
                                          &TABLEREF::table};
            const uint16_t columns[3] = {CAT_TABLES_QUALIFIER, CAT_TABLES_OWNER, CAT_TABLES_NAME};
            for (int f = 0; f < 3; ++f) {
                bool is_null = false;
                int text_rc = scs_p_CellText(c, &rows, match, columns[f], true, name, &is_null);
                if (text_rc) {
                    scs_p_FreeRows(&rows);
                    return text_rc;
                }
                // A source without qualifiers or owners returns these columns as NULL or empty;
                // what the statement said is then kept.
                if (is_null || !*name)
                    continue;
                // The copy is made before the old text is freed, so a failure leaves the reference
                // with a valid pointer.
                char *copy = scs_p_strdup(name);
                if (!copy) {
                    scs_p_FreeRows(&rows);
                    return 16;
                }
                free(ref.*fields[f]);
                ref.*fields[f] = copy;
            }
            scs_p_FreeRows(&rows);
            break;
        }
    }
    return 0;
}

int scs_p_GetTblColDescs(SCS_CURSOR *c, TABLEREF *tables, uint32_t count, uint32_t skip_long,
                         DYNARRAY *out)
{
    // Appends one descriptor per column, table by table in the order given, behind whatever the
    // array already holds. On failure the entries added so far stay in it, and the caller has to
    // discard them. The table names in the descriptors are copied from the references, so
    // scs_p_GetTblDescs should have run first if they are to carry the catalog's spelling.
    if (!c || !out || (!tables && count > 0))
        return 15;
    DRV_TABLE *below = scs_p_Below(c);
    for (uint32_t i = 0; i < count; ++i) {
        const TABLEREF &ref = tables[i];
        uint32_t owner_rule = 0, table_rule = 0;
        char *qualifier = scs_p_CatalogDup(c, ref.qualifier, false, nullptr);
        char *owner = scs_p_CatalogDup(c, ref.owner, true, &owner_rule);
        char *table = scs_p_CatalogDup(c, ref.table, true, &table_rule);
        char column_pattern[] = "%";
        CAT_COLUMNS args{qualifier, owner, table, column_pattern};
        // Both names fall back to "%" when empty, so a null here can only mean that memory ran
        // out.
        int rc = (!owner || !table) ? 16 : below->DRV_DDColumns(c->aux1, &args);
        if (rc && rc != 16)
            log_message(LOG_LEVEL_ERROR, LOG_AT, "scs_p_GetTblColDescs: DRV_DDColumns failed.");
        ROWSET rows{};
        if (!rc) {
            rc = scs_p_FetchAll(c, c->aux1, &rows);
            if (rc)
                log_message(LOG_LEVEL_ERROR, LOG_AT,
                            "scs_p_GetTblColDescs: Couldn't fetch column descriptors.");
        }
        // Table and owner are patterns for the backend, where _ also matches any character: A_B
        // brings the columns of AXB too. The comparisons in the loop sort those out.
        const bool filter_owner = owner && strcmp(owner, "%") != 0;
        uint32_t taken = 0;
        char name[SCS_NAME_FIELD];
        for (uint32_t r = 0; !rc && r < rows.nrows; ++r) {
            bool is_null = false;
            if (scs_p_CellText(c, &rows, r, CAT_COLUMNS_TABLE, false, name, &is_null) ||
                !scs_p_CatalogNameEquals(name, table, table_rule))
                continue;
            if (filter_owner &&
                (scs_p_CellText(c, &rows, r, CAT_COLUMNS_OWNER, false, name, &is_null) ||
                 !scs_p_CatalogNameEquals(name, owner, owner_rule)))
                continue;
            // Counted before long columns are skipped, so that a table made up only of long
            // columns is not mistaken for one without an answer.
            ++taken;
            const auto type = static_cast<int16_t>(scs_p_CellInt(&rows, r, CAT_COLUMNS_TYPE, nullptr));
            // skip_long leaves out the types -1, -4 and -10; the other columns keep their relative
            // order.
            if (skip_long && (type == -1 || type == -4 || type == -10))
                continue;
            TABCOLDESC d{};
            rc = scs_p_CellText(c, &rows, r, CAT_COLUMNS_NAME, true, d.column, nullptr);
            if (rc)
                break;
            scs_p_CopyName(d.qualifier, ref.qualifier);
            scs_p_CopyName(d.owner, ref.owner);
            scs_p_CopyName(d.table, ref.table);
            scs_p_CopyName(d.alias, ref.alias);
            d.sql_type = type;
            d.precision = static_cast<uint32_t>(scs_p_CellInt(&rows, r, CAT_COLUMNS_PRECISION, nullptr));
            // Only types 2 and 3 take their scale from the catalog; for the rest it is 0, whatever
            // the catalog says.
            d.scale = (type == 2 || type == 3)
                          ? static_cast<int16_t>(scs_p_CellInt(&rows, r, CAT_COLUMNS_SCALE, nullptr))
                          : 0;
            d.kind = SCS_ITEM_COLUMN;
            if (!ARR_Append(out, &d))
                rc = 16;
        }
        scs_p_FreeRows(&rows);
        free(qualifier);
        free(owner);
        free(table);
        if (rc)
            return rc;
        // No matching row at all means the table is unknown under this name, which is an error and
        // not an empty list.
        if (!taken)
            return 15;
    }
    return 0;
}

/* Select list and ORDER BY */

int scs_p_ExpandSelectItems(SCS_CURSOR *c, const DYNARRAY *raw, DYNARRAY *out)
{
    // Turns the items as written into one descriptor per result column, so that an index in the
    // output is a position in the result. For SELECT e.*, d.NAME with three columns in e, the
    // output has four entries and d.NAME is the last.
    if (!c || !raw || !out)
        return 15;
    int answer = 0;
    const uint32_t ntables = c->tables ? c->tables->count : 0;
    for (uint32_t i = 0; i < raw->count; ++i) {
        const auto *item = ARR_Get<TABCOLDESC>(raw, i);
        switch (item->kind) {
        case SCS_ITEM_STAR: {
            // A bare star covers all tables of the statement in their FROM order. Long columns are
            // included, since the positions must match those of the result.
            int rc = scs_p_GetTblColDescs(c, ntables ? ARR_Get<TABLEREF>(c->tables, 0) : nullptr,
                                          ntables, 0, out);
            if (rc) {
                log_message(LOG_LEVEL_DEBUG, LOG_AT, "scs_p_SelectColsGet failed");
                return rc;
            }
            break;
        }
        case SCS_ITEM_EXPRESSION:
        case SCS_ITEM_COLUMN:
            if (!ARR_Append(out, item))
                return 16;
            break;
        case SCS_ITEM_PREFIX_STAR: {
            TABLEREF *found = nullptr;
            bool by_alias = false;
            // Aliases are tried before table names, because an alias hides the name it stands for:
            // in FROM EMP DEPT, the prefix DEPT means EMP. The alias is compared exactly as
            // written.
            for (uint32_t t = 0; t < ntables && !found; ++t) {
                auto *ref = ARR_Get<TABLEREF>(c->tables, t);
                if (ref->alias && *ref->alias && strcmp(ref->alias, item->table) == 0) {
                    found = ref;
                    by_alias = true;
                }
            }
            for (uint32_t t = 0; t < ntables && !found; ++t) {
                auto *ref = ARR_Get<TABLEREF>(c->tables, t);
                char a[SCS_NAME_FIELD], b[SCS_NAME_FIELD];
                // Normalising works in place, so it is done on local copies; the shared table
                // references and the raw item keep their text.
                scs_p_CopyName(a, ref->table);
                scs_p_CopyName(b, item->table);
                scs_p_NormaliseIdent(a, c->quote_char, c->quoted_case, c->ident_case,
                                     c->ansi_catalog, 1);
                scs_p_NormaliseIdent(b, c->quote_char, c->quoted_case, c->ident_case,
                                     c->ansi_catalog, 1);
                if (strcmp(a, b) == 0)
                    found = ref;
            }
            if (!found) {
                log_message(LOG_LEVEL_DEBUG, LOG_AT,
                            "scs_p_SelectColsGet: Unable to find descriptor for table/alias %s",
                            item->table);
                // The break leaves only the switch. The remaining items are still expanded, and
                // the failure is reported at the end, while a failed catalog call returns at once.
                answer = 15;
                break;
            }
            const uint32_t before = out->count;
            int rc = scs_p_GetTblColDescs(c, found, 1, 0, out);
            if (rc) {
                log_message(LOG_LEVEL_DEBUG, LOG_AT, "scs_p_SelectColsGet failed");
                return rc;
            }
            if (by_alias)
                for (uint32_t k = before; k < out->count; ++k)
                    scs_p_CopyName(ARR_Get<TABCOLDESC>(out, k)->alias, found->alias);
            break;
        }
        default:
            return 15;
        }
    }
    return answer;
}

// Fetches the raw select items and expands them into out. The raw list goes to the caller, who
// must then free it, only on success and only if asked for; otherwise it is freed here and
// *raw_out is null.
int scs_p_SelectColsGet(SCS_CURSOR *c, DYNARRAY *out, DYNARRAY **raw_out)
{
    if (raw_out)
        *raw_out = nullptr;
    if (!c || !out)
        return 15;
    DYNARRAY *raw = ARR_Create(sizeof(TABCOLDESC));
    if (!raw)
        return 16;
    int rc = scs_p_RawSelectItems(c, raw);
    // SCS_NOT_ANALYSED is an internal answer and is replaced by the general error 15 before it
    // reaches the caller.
    if (rc == SCS_NOT_ANALYSED)
        rc = 15;
    if (!rc)
        rc = scs_p_ExpandSelectItems(c, raw, out);
    if (!rc && raw_out)
        *raw_out = raw;
    else
        ARR_Free(&raw, nullptr);
    return rc;
}

int scs_p_SelectCol_ColDescComplete(SCS_CURSOR *c)
{
    // Without both lists there is nothing to match, which counts as success. Otherwise each plain
    // column of the select list takes over the names of the first table column that fits; one that
    // fits none keeps its normalised names.
    if (!c || !c->select_cols || !c->table_cols)
        return 0;
    const uint32_t ntables = c->tables ? c->tables->count : 0;
    for (uint32_t i = 0; i < c->select_cols->count; ++i) {
        auto *s = ARR_Get<TABCOLDESC>(c->select_cols, i);
        if (s->kind != SCS_ITEM_COLUMN)
            continue;
        scs_p_NormaliseIdent(s->column, c->quote_char, c->quoted_case, c->ident_case,
                             c->ansi_catalog, scs_p_QuoteRule(s->column, c->dbms_name));
        scs_p_NormaliseIdent(s->table, c->quote_char, c->quoted_case, c->ident_case,
                             c->ansi_catalog, 1);
        scs_p_NormaliseIdent(s->owner, c->quote_char, c->quoted_case, c->ident_case,
                             c->ansi_catalog, 1);
        for (uint32_t t = 0; t < c->table_cols->count; ++t) {
            const auto *tc = ARR_Get<TABCOLDESC>(c->table_cols, t);
            if (!scs_p_IdentCompare(s->column, tc->column, c->quote_char, c->quoted_case,
                                    c->ident_case, c->ansi_catalog))
                continue;
            // The table prefix matters only with two or more tables, and it may be the name or the
            // alias. With EMP e and DEPT d both having ID, the item d.ID passes over EMP's ID,
            // because d is neither EMP nor e, and takes DEPT's. An item without a prefix takes the
            // first column of that name.
            if (ntables >= 2 && *s->table &&
                !scs_p_IdentCompare(s->table, tc->table, c->quote_char, c->quoted_case,
                                    c->ident_case, c->ansi_catalog) &&
                !(*tc->alias && scs_p_IdentCompare(s->table, tc->alias, c->quote_char,
                                                   c->quoted_case, c->ident_case,
                                                   c->ansi_catalog)))
                continue;
            // All five names are taken over together, so that later exact comparisons, such as
            // those in scs_p_IsKeyColumn, see the same spelling on both sides.
            scs_p_CopyName(s->table, tc->table);
            scs_p_CopyName(s->alias, tc->alias);
            scs_p_CopyName(s->owner, tc->owner);
            scs_p_CopyName(s->qualifier, tc->qualifier);
            scs_p_CopyName(s->column, tc->column);
            break;
        }
    }
    return 0;
}

int scs_p_OrderByColDescs(SCS_CURSOR *c)
{
    if (!c)
        return 15;
    // The list is rebuilt on each call, so an earlier result must not be held across it.
    ARR_Free(&c->order_cols, nullptr);
    c->order_cols = ARR_Create(sizeof(ORDERCOLDESC));
    if (!c->order_cols)
        return 16;
    uint16_t flags = 0;
    int rc = scs_p_RawOrderItems(c, c->order_cols, &flags);
    if (rc == SCS_NOT_ANALYSED)
        return 15;
    if (rc)
        return rc;
    c->features |= flags;
    // Items given by position have no names yet. They are filled in from the select list first,
    // because scs_p_OrderByCompleteNames works on names.
    if (flags & 0x40) {
        rc = scs_p_OrderByFromSelectList(c);
        if (rc)
            return rc;
    }
    scs_p_OrderByCompleteNames(c);
    return 0;
}

int scs_p_OrderByFromSelectList(SCS_CURSOR *c)
{
    if (!c || !c->order_cols)
        return 15;
    DYNARRAY *list = ARR_Create(sizeof(TABCOLDESC));
    if (!list)
        return 16;
    // The list is expanded anew, since positions count result columns and not written items: with
    // SELECT * over the columns A, B and C, ORDER BY 2 means B.
    int rc = scs_p_SelectColsGet(c, list, nullptr);
    const auto ntables = static_cast<uint8_t>(c->tables ? c->tables->count : 0);
    for (uint32_t i = 0; !rc && i < c->order_cols->count; ++i) {
        auto *o = ARR_Get<ORDERCOLDESC>(c->order_cols, i);
        // Position 0 marks an item written by name, which needs nothing from the select list.
        if (!o->position)
            continue;
        // Positions start at 1, so the last valid one equals the count. One beyond it ends with
        // 68, and one that points at an expression ends with 99, as an expression has no column to
        // order by.
        if (o->position > list->count) {
            rc = 68;
            break;
        }
        const auto *s = ARR_Get<TABCOLDESC>(list, o->position - 1u);
        if (s->kind == SCS_ITEM_EXPRESSION) {
            rc = 99;
            break;
        }
        memcpy(o->column, s->column, SCS_NAME_FIELD);
        memcpy(o->table, s->table, SCS_NAME_FIELD);
        memcpy(o->alias, s->alias, SCS_NAME_FIELD);
        memcpy(o->owner, s->owner, SCS_NAME_FIELD);
        memcpy(o->qualifier, s->qualifier, SCS_NAME_FIELD);
        o->sql_type = s->sql_type;
        o->precision = s->precision;
        o->scale = s->scale;
        char *text = SCS_QualifiedColName(ntables, s);
        if (!text) {
            rc = 16;
            break;
        }
        // The text must leave room for its terminator, hence >= and not >. This test is what makes
        // the strcpy below fit.
        if (strlen(text) >= SCS_ORDER_TEXT_FIELD) {
            free(text);
            rc = 15;
            break;
        }
        strcpy(o->text, text);
        free(text);
    }
    ARR_Free(&list, nullptr);
    return rc;
}

void scs_p_OrderByCompleteNames(SCS_CURSOR *c)
{
    // Brings the names of the ORDER BY items to the spelling of the table references. Names that
    // were copied from the select list pass through unchanged if they are already normalised.
    if (!c || !c->order_cols)
        return;
    const uint32_t ntables = c->tables ? c->tables->count : 0;
    for (uint32_t i = 0; i < c->order_cols->count; ++i) {
        auto *o = ARR_Get<ORDERCOLDESC>(c->order_cols, i);
        scs_p_NormaliseIdent(o->column, c->quote_char, c->quoted_case, c->ident_case,
                             c->ansi_catalog, scs_p_QuoteRule(o->column, c->dbms_name));
        // An item without a table prefix cannot be tied to a reference by alias, so only its
        // column name is normalised.
        if (!*o->table)
            continue;
        const TABLEREF *by_alias = nullptr;
        for (uint32_t t = 0; t < ntables && !by_alias; ++t) {
            auto *ref = ARR_Get<TABLEREF>(c->tables, t);
            // The comparison uses the prefix as written and so has to come before any normalising,
            // which could fold or quote it.
            if (ref->alias && *ref->alias && strcmp(ref->alias, o->table) == 0)
                by_alias = ref;
        }
        if (by_alias) {
            // The prefix is saved as the alias before the real table name overwrites it; in the
            // reverse order the alias would be lost.
            scs_p_CopyName(o->alias, o->table);
            scs_p_CopyName(o->table, by_alias->table);
            scs_p_CopyName(o->owner, by_alias->owner);
        } else {
            scs_p_NormaliseIdent(o->table, c->quote_char, c->quoted_case, c->ident_case,
                                 c->ansi_catalog, 1);
            scs_p_NormaliseIdent(o->owner, c->quote_char, c->quoted_case, c->ident_case,
                                 c->ansi_catalog, 1);
        }
    }
}

/* Generated SQL and parameters */

char *SCS_QualifiedColName(uint8_t table_count, const TABCOLDESC *d)
{
    // Builds the name under which generated SQL refers to a column. With one table it is the
    // column alone; with more, the alias comes first, then owner and table, then the table:
    // e."ID", "SCOTT"."EMP"."ID" or "EMP"."ID". The alias has precedence because a table that has
    // one can no longer be addressed by its name. The parts are used as stored, so they must
    // already be quoted. The caller frees the result.
    if (!d)
        return nullptr;
    std::string text;
    if (table_count > 1) {
        if (*d->alias)
            text = d->alias;
        else if (*d->owner)
            text = std::string(d->owner) + "." + d->table;
        else
            text = d->table;
        text += ".";
    }
    text += d->column;
    return scs_p_strdup(text.c_str());
}

// Returns the first match as a pointer into the array, not a copy. An empty table or owner in the
// probe matches any, while the column name must be equal. The comparison is exact, so both sides
// must have been normalised the same way. *index_out is written only when something is found.
TABCOLDESC *scs_p_FindColDesc(TABCOLDESC *array, uint32_t count, const TABCOLDESC *probe,
                              uint32_t *index_out)
{
    if (!array || !probe)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        const TABCOLDESC &d = array[i];
        if (strcmp(d.column, probe->column) != 0)
            continue;
        if (*probe->table && strcmp(d.table, probe->table) != 0)
            continue;
        if (*probe->owner && strcmp(d.owner, probe->owner) != 0)
            continue;
        if (index_out)
            *index_out = i;
        return &array[i];
    }
    return nullptr;
}

// Describes a parameter that is compared with or assigned to a column: the SQL type is the
// column's own, and the C type says in what form the value is handed over.
void scs_p_ParamBindFromColDesc(const TABCOLDESC *d, PARAMDESC *out)
{
    *out = PARAMDESC{};
    out->kind = 1;
    out->sql_type = d->sql_type;
    out->precision = d->precision;
    out->scale = static_cast<uint16_t>(d->scale);
    int32_t c_type;
    switch (d->sql_type) {
    case -10: case -9: case -8: c_type = -8; break;
    case -7: c_type = -7; break;
    case -6: c_type = -6; break;
    case -4: case -3: case -2: c_type = -2; break;
    case 4: c_type = 4; break;
    case 5: c_type = 5; break;
    case 6: case 8: c_type = 8; break;
    case 7: c_type = 7; break;
    case 9: case 10: case 11: case 91: case 92: case 93: c_type = d->sql_type; break;
    // Types without a case of their own, such as 2 and 3, are passed as character data (C type 1).
    default: c_type = 1; break;
    }
    out->c_type = c_type;
}

void scs_p_ParamBindFromValues(const RSCOLUMN *col, PARAMDESC *out)
{
    /* {value type, SQL type, C type}; texts and binaries take their
     * widths as precision. */
    static const struct {
        uint32_t type;
        int16_t sql_type, c_type;
    } map[] = {
        {CTYPE_CHAR, 1, 1},           {CTYPE_BIT, -7, -7},          {CTYPE_TINYINT, -6, -26},
        {CTYPE_SHORT, 5, 5},          {CTYPE_LONG, 4, 4},           {CTYPE_UTINYINT, -6, -28},
        {CTYPE_USHORT, 5, -17},       {CTYPE_ULONG, 4, -18},        {CTYPE_FLOAT, 7, 7},
        {CTYPE_DOUBLE, 8, 8},         {CTYPE_DATE, 9, 9},           {CTYPE_TIME, 10, 10},
        {CTYPE_TIMESTAMP, 11, 11},    {CTYPE_BINARY, -2, -2},       {CTYPE_LONGCHAR, -1, 1},
        {CTYPE_LONGBINARY, -4, -2},   {CTYPE_STRING, 12, 1},        {CTYPE_VARCHAR8, 12, 1},
        {CTYPE_VARCHAR16, 12, 1},     {CTYPE_VARCHAR32, 12, 1},     {CTYPE_VARBIN8, -3, -2},
        {CTYPE_VARBIN16, -3, -2},     {CTYPE_VARBIN32, -3, -2},     {CTYPE_WCHAR, -8, -8},
        {CTYPE_WSTRING, -9, -8},      {CTYPE_LONGWCHAR, -10, -8},   {CTYPE_WVARCHAR32, -9, -8},
    };
    *out = PARAMDESC{};
    out->kind = 1;
    // These values stand for a value type that the table does not list: it is described as
    // variable-length text.
    out->sql_type = 12;
    out->c_type = 1;
    for (const auto &m : map) {
        if (m.type != col->type)
            continue;
        out->sql_type = m.sql_type;
        out->c_type = m.c_type;
        break;
    }
    const uint32_t w = col->width;
    // The width of a column includes its overhead, and the precision must not. A terminated wide
    // string of 22 bytes has 10 characters, a text with a two-byte count and width 34 has 32, and
    // a wide text with a four-byte count and width 24 has 10. The tests for small widths keep the
    // unsigned subtraction from wrapping around to a huge precision.
    switch (col->type) {
    case CTYPE_STRING: out->precision = w ? w - 1 : 0; break;
    case CTYPE_CHAR: case CTYPE_BINARY: out->precision = w; break;
    case CTYPE_WCHAR: out->precision = w / 2; break;
    case CTYPE_WSTRING: out->precision = w >= 2 ? w / 2 - 1 : 0; break;
    case CTYPE_VARCHAR8: case CTYPE_VARBIN8: out->precision = w > 1 ? w - 1 : 0; break;
    case CTYPE_VARCHAR16: case CTYPE_VARBIN16: out->precision = w > 2 ? w - 2 : 0; break;
    case CTYPE_VARCHAR32: case CTYPE_VARBIN32: out->precision = w > 4 ? w - 4 : 0; break;
    case CTYPE_WVARCHAR32: out->precision = w > 4 ? (w - 4) / 2 : 0; break;
    // The width of a long column is that of its cell and says nothing about the text, so the
    // largest signed 32-bit value is given.
    case CTYPE_LONGCHAR: case CTYPE_LONGBINARY: case CTYPE_LONGWCHAR:
        out->precision = 0x7FFFFFFF;
        break;
    case CTYPE_TIMESTAMP: out->precision = 23; out->scale = 3; break;
    case CTYPE_DATE: out->precision = 10; break;
    case CTYPE_TIME: out->precision = 8; break;
    case CTYPE_DOUBLE: out->precision = 15; break;
    case CTYPE_FLOAT: out->precision = 7; break;
    case CTYPE_LONG: case CTYPE_ULONG: out->precision = 10; break;
    case CTYPE_SHORT: case CTYPE_USHORT: out->precision = 5; break;
    case CTYPE_TINYINT: case CTYPE_UTINYINT: out->precision = 3; break;
    case CTYPE_BIT: out->precision = 1; break;
    default: break;
    }
}

int SCS_BuildParamBindings(SCS_CURSOR *c, const TABCOLDESC *columns, uint32_t n,
                           uint32_t with_user)
{
    if (!c || (!columns && n))
        return 15;
    // Descriptions are added behind those already present: first the n columns, then, if asked,
    // the user's own parameters. With 2 present, 3 columns and 4 user parameters the total is 9,
    // the columns take 2 to 4 and the user's 5 to 8. Repeated calls keep adding, so their order
    // must be that of the parameters in the generated statement, and the user's parameters should
    // be asked for only once.
    const uint32_t user = with_user ? c->user_param_count : 0;
    const uint32_t total = c->aux_param_count + n + user;
    // The count is stored in 16 bits, so a larger total is refused before anything is changed.
    if (total > UINT16_MAX)
        return 15;
    // At least one element is requested, because an allocation of size zero may return null and
    // would look like a lack of memory.
    auto *grown = static_cast<PARAMDESC *>(scs_p_calloc(total ? total : 1, sizeof(PARAMDESC)));
    if (!grown)
        return 16;
    if (c->aux_param_count)
        memcpy(grown, c->aux_params, c->aux_param_count * sizeof(PARAMDESC));
    for (uint32_t i = 0; i < n; ++i)
        scs_p_ParamBindFromColDesc(&columns[i], &grown[c->aux_param_count + i]);
    if (user && c->user_params)
        memcpy(&grown[c->aux_param_count + n], c->user_params, user * sizeof(PARAMDESC));
    // The old array is released only after its contents have been copied, so the failures above
    // leave the cursor's descriptions intact.
    free(c->aux_params);
    c->aux_params = grown;
    c->aux_param_count = static_cast<uint16_t>(total);
    return 0;
}

int scs_p_IsKeyColumn(const SCS_CURSOR *c, const TABCOLDESC *d)
{
    // Without a keyset description no column is a key column. Otherwise all four names must agree
    // exactly; the alias is not compared, so a table that appears twice under different aliases
    // gives the same answer for both.
    if (!c || !d || !c->ksd || !c->ksd->key_cols)
        return 0;
    for (uint32_t i = 0; i < c->ksd->key_cols->count; ++i) {
        const auto *k = ARR_Get<TABCOLDESC>(c->ksd->key_cols, i);
        if (!strcmp(k->column, d->column) && !strcmp(k->table, d->table) &&
            !strcmp(k->owner, d->owner) && !strcmp(k->qualifier, d->qualifier))
            return 1;
    }
    return 0;
}

int scs_p_IsExpression(const TABCOLDESC *d)
{
    return d && d->kind == SCS_ITEM_EXPRESSION ? 1 : 0;
}

namespace {

/* Replaces an owned COLDESC text with a copy of a name field. The field
 * holds the name as generated SQL writes it, in the source's quotes where
 * it has them; a description carries the name itself, as the catalog and
 * the driver give it. */
bool scs_p_ReplaceName(char **field, const char *name, char quote)
{
    // The field is replaced only once the copy exists; on failure it keeps its old text and its
    // owner can still free it.
    bool quoted = false;
    const std::string bare = scs_p_Unquote(name, quote, &quoted);
    char *copy = strdup(bare.c_str());
    if (!copy)
        return false;
    free(*field);
    *field = copy;
    return true;
}

}  // namespace

// Corrects the backend's column description after the select list has been rewritten, since the
// backend then describes the rewritten statement. Columns count from 1; column 0 and columns
// beyond the select list are left as the backend answered. The descriptor and the attribute matrix
// are independent, and either may be null.
int SCS_CompleteColAttrs(SCS_CURSOR *c, uint32_t column, COLDESC *d, uint16_t mask,
                         uint16_t stride, uint16_t n, ATTR *matrix)
{
    if (!c || !(c->flags & SCS_SELECT_REWRITTEN) || !c->select_cols || column == 0 ||
        column > c->select_cols->count)
        return 0;
    const auto *s = ARR_Get<TABCOLDESC>(c->select_cols, column - 1);
    if (d) {
        const struct {
            uint16_t bit;
            char **field;
            const char *name;
        } names[] = {
            {1, &d->base_column, s->column},
            {2, &d->table, s->table},
            {4, &d->owner, s->owner},
            {8, &d->qualifier, s->qualifier},
        };
        // Only the names selected by the mask are replaced. When memory runs out halfway, the
        // names already replaced stay, each of them a valid text.
        for (const auto &nm : names)
            if ((mask & nm.bit) && !scs_p_ReplaceName(nm.field, nm.name, c->quote_char))
                return 16;
    }
    // The matrix has a slot for column 0 in each row, so the column number is used without
    // subtracting 1 and must be below the stride.
    if (!matrix || column >= stride)
        return 0;
    for (uint32_t a = 0; a < n; ++a) {
        // One row per attribute: with a stride of 4, attribute 2 of column 3 is at 2 * 4 + 3 = 11.
        ATTR *e = &matrix[a * stride + column];
        // Only entries with the negated number are answered here. The sign is turned when the
        // value is set, so a second pass leaves the entry alone.
        if (e->attribute == -1053) {
            e->attribute = 1053;
            e->value.kind = ATTRVAL_LONG;
            e->value.lvalue = scs_p_IsKeyColumn(c, s);
        } else if (e->attribute == -1055) {
            e->attribute = 1055;
            e->value.kind = ATTRVAL_LONG;
            e->value.lvalue = scs_p_IsExpression(s);
        }
    }
    return 0;
}
