/*
 * SCRINFO, the analysis of one statement, and the analysis itself.
 *
 * A cursor keeps three of these: the user's statement and the queries
 * derived from it for its auxiliary statements. SCR_AnalyseSQL scans and
 * parses the text under the analyser mutex, then renders the tree (under the
 * render lock, never both at once). The parameter description by query
 * keeps a record whose first six fields are these, in this order.
 */
#pragma once

#include <cstdint>

struct PARSENODE;

/* kind of a record that holds no analysis. */
constexpr uint32_t SCR_KIND_NONE = UINT32_MAX;

struct SCRINFO {
    char *text;      /* the statement as analysed, without leading white space */
    char *text2;     /* the caret text after a failure; later a rewritten statement */
    char *message;   /* the last message of the parse */
    PARSENODE *root; /* the rendered parse tree, or NULL */
    uint32_t kind;   /* SCR_KIND_NONE, 0 while parsing or failed, else the root's kind */
    uint16_t flags;  /* feature flags of a query */
    /* Non-zero when a rendering of the tree is not the client's statement
     * (the scanner dropped or folded text, or a rule rewrote a part): no
     * rewritten text of such a statement is ever executed. */
    uint32_t lossy;
};

/* Everything NULL, kind SCR_KIND_NONE, flags and lossy 0. */
void SCR_InfoInit(SCRINFO *info);
/* Frees texts and tree and returns the record to SCR_InfoInit's state. */
void SCR_InfoFree(SCRINFO *info);
/*
 * Analyses sql into info (freeing what it held): 0; 68 when the statement
 * does not parse or its rendering would pass the render budget ("memory
 * exhausted", as at the parser's stack limit); 16 when memory is short;
 * for a query (unless no_flags) the first error of its flag steps (15, 16).
 * After a failure the tree is gone and kind is 0; text2 and message say why.
 */
int SCR_AnalyseSQL(SCRINFO *info, const char *sql, int no_flags, int keep_qualifier);
