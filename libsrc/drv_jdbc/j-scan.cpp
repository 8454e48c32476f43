/*
 * The SQL text of a JDBC statement at prepare: its kind, the driver's text
 * (escape clauses left to the driver, only {fn null} and its forms turned
 * into the word null) and the agent's own text, in which parameter markers
 * are numbered (:1, :2, ...), procedure-call escapes reduced to their call
 * and every other escape clause dropped.
 *
 * Plain C++ over the memory pools; no JNI. The marker counter lives in the
 * scan record of one classification, so concurrent prepares never share
 * it; the nested scans of escape clauses continue the same record.
 */
#include "drv_jdbc/j-scan.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/mpl.h"
#include "util/strutil.h"
#include "util/utalloc.h"

namespace {

enum : uint8_t { JDBC_ESC_BRACE = 1, JDBC_ESC_VENDOR = 2 };

bool jdbc_p_IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool jdbc_p_Vendor(const char *p, char last)
{
    return p[0] == '-' && p[1] == '-' && p[2] == '*' && p[3] == last;
}

/* The finished text of a pool (NUL added) as a string of the pool. */
char *jdbc_p_Finish(MPL_POOL *pool)
{
    mpl_add_byte(pool, '\0');
    return static_cast<char *>(mpl_finish(pool));
}

void jdbc_p_Append(MPL_POOL *pool, const char *text, size_t n)
{
    if (n)
        mpl_append(pool, text, n);
}

/* Past a quoted literal that starts at p (the quote itself): a doubled
 * quote stays inside; an unclosed literal runs to the end. */
const char *jdbc_p_SkipLiteral(const char *p)
{
    char quote = *p++;
    while (*p) {
        if (*p == quote) {
            if (p[1] == quote) {
                p += 2;
                continue;
            }
            return p + 1;
        }
        ++p;
    }
    return p;
}

/* Past a comment that starts at p: "--" to the end of its line (the line
 * feed stays), a slash-star comment to its close (an unclosed one runs to
 * the end); p itself when no comment starts there. A "--*" opens a vendor
 * escape, not a comment. */
const char *jdbc_p_SkipComment(const char *p)
{
    if (p[0] == '-' && p[1] == '-' && p[2] != '*') {
        while (*p && *p != '\n' && *p != '\r')
            ++p;
        return p;
    }
    if (p[0] == '/' && p[1] == '*') {
        const char *close = strstr(p + 2, "*/");
        return close ? close + 2 : p + strlen(p);
    }
    return p;
}

bool jdbc_p_IsQuery(const char *p)
{
    while (*p == '(')
        ++p;
    return str_keyword("SELECT", p) != nullptr;
}

/* {fn null}, {fn (null)} and {fn ()} in text become the word null padded
 * with blanks; literals are skipped, so the client's data never changes. */
void jdbc_p_RewriteNullFunctions(char *text)
{
    char *p = text;
    while (*p) {
        if (*p == '\'' || *p == '"') {
            p = const_cast<char *>(jdbc_p_SkipLiteral(p));
            continue;
        }
        if (*p != '{') {
            ++p;
            continue;
        }
        char *open = p++;
        while (jdbc_p_IsSpace(*p))
            ++p;
        if (tolower(static_cast<unsigned char>(p[0])) != 'f' ||
            tolower(static_cast<unsigned char>(p[1])) != 'n')
            continue;
        p += 2;
        while (jdbc_p_IsSpace(*p))
            ++p;
        size_t matched = 0;
        if (strncmp(p, "(null)", 6) == 0)
            matched = 6;
        else if (strncmp(p, "()", 2) == 0)
            matched = 2;
        else if (strncmp(p, "null", 4) == 0)
            matched = 4;
        if (!matched)
            continue;
        p += matched;
        while (jdbc_p_IsSpace(*p) || *p == '(' || *p == ')')
            ++p;
        if (*p != '}')
            continue;
        char *close = p++;
        memcpy(open, "null", 4);
        memset(open + 4, ' ', static_cast<size_t>(close - open + 1) - 4);
    }
}

}  // namespace

int jdbc_ScanSQL(MPL_POOL *out, const char *text, JDBC_SCAN *scan, SQLINFO *info)
{
    if (info) {
        scan->counter = 0;
        scan->properties = 0;
        info->n_output = 0;
        info->kind = 0;
    }
    char quote = 0;
    uint32_t depth = 0;
    uint8_t kind = 0;
    std::vector<uint8_t> kinds;
    MPL_POOL clause{};
    const char *p = text ? text : "";
    while (*p) {
        char c = *p;
        if (depth == 0 && quote) {
            mpl_add_byte(out, c);
            if (c == quote) {
                if (p[1] == quote) {
                    mpl_add_byte(out, p[1]);
                    ++p;
                } else {
                    quote = 0;
                }
            }
            ++p;
            continue;
        }
        if (depth == 0) {
            /* A comment is copied whole: a quote or marker in it is text. */
            const char *end = jdbc_p_SkipComment(p);
            if (end != p) {
                jdbc_p_Append(out, p, static_cast<size_t>(end - p));
                p = end;
                continue;
            }
        }
        if (depth == 0 && (c == '\'' || c == '"')) {
            quote = c;
            mpl_add_byte(out, c);
            ++p;
            continue;
        }
        if (jdbc_p_Vendor(p, '(')) {
            kinds.push_back(kind);
            kind = JDBC_ESC_VENDOR;
            if (depth++ == 0) {
                mpl_free(&clause);
                mpl_init(&clause);
            } else {
                jdbc_p_Append(&clause, p, 4);
            }
            p += 4;
            continue;
        }
        if (jdbc_p_Vendor(p, ')') && depth > 0 && kind == JDBC_ESC_VENDOR) {
            --depth;
            kind = kinds.back();
            kinds.pop_back();
            if (depth == 0)
                jdbc_ParseEscapeClause(out, &clause, 1, scan, info);
            else
                jdbc_p_Append(&clause, p, 4);
            p += 4;
            continue;
        }
        if (p[0] == '-' && p[1] == '-' && p[2] == '*') {
            jdbc_p_Append(depth ? &clause : out, p, 3);
            p += 3;
            continue;
        }
        if (c == '{') {
            kinds.push_back(kind);
            kind = JDBC_ESC_BRACE;
            if (depth++ == 0) {
                mpl_free(&clause);
                mpl_init(&clause);
            } else {
                mpl_add_byte(&clause, c);
            }
            ++p;
            continue;
        }
        if (c == '}' && depth > 0 && kind == JDBC_ESC_BRACE) {
            --depth;
            kind = kinds.back();
            kinds.pop_back();
            if (depth == 0)
                jdbc_ParseEscapeClause(out, &clause, 0, scan, info);
            else
                mpl_add_byte(&clause, c);
            ++p;
            continue;
        }
        if (depth > 0) {
            mpl_add_byte(&clause, c);
            ++p;
            continue;
        }
        if (c == ';') {
            const char *q = p + 1;
            while (jdbc_p_IsSpace(*q))
                ++q;
            if (!*q)
                break;
            mpl_add_byte(out, ';');
            mpl_add_byte(out, '\n');
            /* The next statement's first character goes through the rules
             * like any other: it may open a literal or be a marker. */
            p = q;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            mpl_add_byte(out, c == '\r' || c == '\n' ? '\n' : ' ');
            ++p;
            continue;
        }
        if (c == '?') {
            char number[16];
            int n = snprintf(number, sizeof number, ":%u", ++scan->counter);
            jdbc_p_Append(out, number, static_cast<size_t>(n));
            if (info)
                scan->properties |= STMT_HAS_MARKERS;
            ++p;
            continue;
        }
        mpl_add_byte(out, c);
        ++p;
    }
    mpl_free(&clause);
    if (info)
        info->n_input = static_cast<uint16_t>(scan->counter);
    return depth ? 68 : 0;
}

void jdbc_ParseEscapeClause(MPL_POOL *out, MPL_POOL *clause, uint32_t vendor, JDBC_SCAN *scan,
                            SQLINFO *info)
{
    char *raw = jdbc_p_Finish(clause);
    MPL_POOL scanned_pool{};
    jdbc_ScanSQL(&scanned_pool, raw, scan, nullptr);
    const char *p = jdbc_p_Finish(&scanned_pool);
    while (jdbc_p_IsSpace(*p))
        ++p;
    if (vendor && strncasecmp(p, "Vendor", 6) == 0) {
        const char *first = strchr(p, ',');
        const char *second = first ? strchr(first + 1, ',') : nullptr;
        if (second) {
            p = second + 1;
            while (jdbc_p_IsSpace(*p))
                ++p;
        }
    }
    if (*p == ':') {
        const char *equals = strchr(p, '=');
        if (!equals) {
            jdbc_p_Append(out, p, strlen(p));
            mpl_add_byte(out, ':');
        } else {
            jdbc_p_Append(out, p, static_cast<size_t>(equals - p));
            mpl_add_byte(out, ':');
            const char *call = str_find_nocase(equals, "CALL ");
            if (call) {
                if (info)
                    scan->properties |= STMT_PROCEDURE_CALL;
                jdbc_p_Append(out, equals, static_cast<size_t>(call - equals));
                const char *after = call + 5;
                jdbc_p_Append(out, after, strlen(after));
            }
        }
    } else if (const char *rest = str_keyword("CALL", p)) {
        if (info)
            scan->properties |= STMT_PROCEDURE_CALL;
        jdbc_p_Append(out, rest, strlen(rest));
    }
    mpl_free(&scanned_pool);
    mpl_free(clause);
    mpl_init(clause);
}

bool jdbc_AllQueries(const char *text)
{
    const char *p = text ? text : "";
    const char *start = p;
    uint32_t depth = 0;
    for (;;) {
        if (*p == '\0' || (*p == ';' && depth == 0)) {
            const char *q = start;
            while (jdbc_p_IsSpace(*q))
                ++q;
            if (q != p) {
                std::string one(q, static_cast<size_t>(p - q));
                if (!jdbc_p_IsQuery(one.c_str()))
                    return false;
            }
            if (*p == '\0')
                return true;
            start = ++p;
            continue;
        }
        if (*p == '\'' || *p == '"') {
            p = jdbc_p_SkipLiteral(p);
            continue;
        }
        const char *end = jdbc_p_SkipComment(p);
        if (end != p) {
            p = end;
            continue;
        }
        if (*p == '{')
            ++depth;
        else if (*p == '}' && depth > 0)
            --depth;
        ++p;
    }
}

int JDBC_ClassifySQL(SQLINFO *info, const char *sql, uint16_t *properties)
{
    RS_FreeSqlInfoTexts(info);
    const char *rest = sql ? sql : "";
    while (jdbc_p_IsSpace(*rest))
        ++rest;
    info->text = s_strdup(rest);
    JDBC_SCAN scan{};
    MPL_POOL pool{};
    int rc = jdbc_ScanSQL(&pool, rest, &scan, info);
    info->exec_text = s_strdup(jdbc_p_Finish(&pool));
    mpl_free(&pool);
    if (properties)
        *properties = scan.properties;
    if (rc)
        return rc;
    const char *p = info->text;
    while (*p == '(')
        ++p;
    if (str_keyword("SELECT", p))
        info->kind = 1;
    else if (str_keyword("INSERT", info->text) || str_keyword("DELETE", info->text) ||
             str_keyword("UPDATE", info->text))
        info->kind = 2;
    else
        info->kind = 3;
    jdbc_p_RewriteNullFunctions(info->text);
    return 0;
}
