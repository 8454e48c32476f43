/*
 * The SQL scanner's public face: the symbol record a valued token carries,
 * the token value the scanner fills for the parser, the scanner's entry
 * points, and the analyser input through which it reads.
 *
 * The scanner (scsql.l, generated at build time) cuts one client statement
 * into tokens for the statement parser. All of its state is process-wide and
 * touched only by an analysis that holds the analyser mutex; nothing here
 * locks. The token numbers are in scsql_tok.h, apart from this header, so
 * that the parser, whose generator writes its own token enum, can include
 * this one without declaring the tokens twice.
 */
#pragma once

#include <cstddef>
#include <cstdio>

struct PARSENODE;

/* One symbol of the table: its text, a private heap copy. Records live from
 * scsql_SymTabCreate to scsql_SymTabFree of one analysis. */
struct SQLSYMBOL {
    char *text;
};

/* The value of a token or grammar symbol. The scanner writes only sym, and
 * only for valued tokens; the other tokens leave the value as it was. The
 * parser names this type as its value type. */
union SCSQL_VALUE {
    SQLSYMBOL *sym;
    PARSENODE *node;
};

/* The token value of the last valued token. The parser's generated code
 * defines it; the scanner holds a weak definition so that it links alone. */
extern SCSQL_VALUE scsql_lval;

/* Start conditions, as scsql_StartCondition reports them. */
enum SCSQL_START {
    SCSQL_SC_INITIAL = 0,   /* never entered; the scanner begins in SC_FIRST */
    SCSQL_SC_FIRST,         /* before the first word of a statement */
    SCSQL_SC_BODY,          /* inside a data statement */
    SCSQL_SC_ESCAPE,        /* inside an ODBC escape */
    SCSQL_SC_STOP_OTHER,    /* after the first word of another statement */
    SCSQL_SC_STOP_CALL,     /* after a { that opens a statement */
};

/* The consumed text holds at most this many bytes, its NUL included. */
constexpr size_t SCSQL_TEXT_MAX = 20000;

/* Scanning */
/* The next token: 0 at the end of input, a character code, or a TOK_ number. */
int scsql_lex(void);
/* Discards all buffered input; reading begins afresh at the next scsql_lex.
 * The start condition stays. */
void scsql_restart(FILE *input);
/* The text and length of the last token (generated accessors). */
char *scsql_get_text(void);
int scsql_get_leng(void);
/* Start condition SC_FIRST; the parser calls it after a complete data
 * statement. */
void scsql_ResetStart(void);
/* The start of every analysis: SC_FIRST, escape depth 0, consumed text
 * empty, buffered input discarded, lossy mark, caret text and message
 * cleared (the last two freed). */
void scsql_StartAnalysis(void);

/* Errors of the scanner and the parser */
/* Caret text = consumed text + "^", message = copy of message; both new heap
 * strings replacing any earlier ones. */
void scsql_error(const char *message);
/* Moves the caret text and the message out (NULL when none); the caller
 * frees them with free(). Either pointer may be NULL to drop that one. */
void scsql_TakeError(char **caret, char **message);

/* Consumed text */
void scsql_TextReset(void);
void scsql_TextAppend(const char *text);
/* The consumed text so far (valid until the next scanner call). */
const char *scsql_Text(void);

/* State an analysis reads */
int scsql_StartCondition(void);   /* one of SCSQL_START */
int scsql_EscapeDepth(void);
/* Nonzero when the scanner has dropped or folded client text since the last
 * scsql_StartAnalysis, so that no rendering of the tokens is the client's
 * statement: a character no rule takes, an unterminated literal, a comment
 * opener in a body or escape, also inside an unquoted name. A lossy
 * statement's rewritten text is never executed. */
int scsql_Lossy(void);

/* Symbol table */
/* 1 when the table was created, 0 when memory is short. */
int scsql_SymTabCreate(void);
/* The record of text, made with a copy of text when absent; NULL when there
 * is no table or memory is short. */
SQLSYMBOL *scsql_SymIntern(const char *text);
/* Destroys the table with all records and texts. Safe without a table. */
void scsql_SymTabFree(void);
/* The table's callbacks (bst.h). */
int scsql_SymCompare(const void *record, const void *key);
int scsql_SymCreate(void **slot, const void *key);
void scsql_SymFree(void *record);

/* Analyser input: the start, the read position and the end of the text
 * being analysed. Process-wide, used under the analyser mutex. */
/* Points the input at [start, end); the position at start. */
void SCR_InputSet(const char *start, const char *end);
/* Copies at most max bytes from the position, which advances; the number
 * copied, 0 at the end. The scanner's only input. */
int SCR_ReadInput(char *buffer, int max);
