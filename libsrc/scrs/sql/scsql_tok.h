/*
 * The token numbers of the SQL scanner, shared by the scanner and the
 * statement parser. 0 is the end of input; single-character tokens
 * ( ) , . * + - / : ; @ are their character codes.
 *
 * The parser's generator writes an enum of the same names and numbers into
 * its own files; those files include scsql.h, not this header. A unit that
 * includes the generated parser header before this one sees this enum
 * skipped (the generator's guard SCSQL_TOKENTYPE is then defined).
 */
#pragma once

#include "scrs/sql/scsql.h"

#ifndef SCSQL_TOKENTYPE
enum SCSQL_TOKEN {
    TOK_NAME = 258,
    TOK_STRING = 259,
    TOK_INTNUM = 260,
    TOK_DECNUM = 261,
    TOK_APPROXNUM = 262,
    TOK_COMPARISON = 263,
    TOK_AGGFN = 264,
    TOK_ESCAPE_CLAUSE = 265,
    TOK_DATE_LIT = 266,
    TOK_TIME_LIT = 267,
    TOK_TIMESTAMP_LIT = 268,
    TOK_HEXNUM = 269,
    TOK_OJ_OPERATOR = 270,
    TOK_OR = 271,
    TOK_AND = 272,
    TOK_NOT = 273,
    /* 274: no input produces it; it only orders operator precedence in the grammar */
    TOK_ALL = 275,
    TOK_ANY = 276,
    TOK_AS = 277,
    TOK_ASC = 278,
    TOK_BETWEEN = 279,
    TOK_BY = 280,
    TOK_CURRENT = 281,
    TOK_DELETE = 282,
    TOK_DESC = 283,
    TOK_DISTINCT = 284,
    TOK_EXISTS = 285,
    TOK_FN = 286,
    TOK_FROM = 287,
    TOK_FULL = 288,
    TOK_GROUP = 289,
    TOK_HAVING = 290,
    TOK_IN = 291,
    TOK_INNER = 292,
    TOK_IS = 293,
    TOK_INSERT = 294,
    TOK_INTO = 295,
    TOK_JOIN = 296,
    TOK_LEFT = 297,
    TOK_LIKE = 298,
    TOK_NULLX = 299,
    TOK_OF = 300,
    TOK_OJ = 301,
    TOK_ON = 302,
    TOK_OUTER = 303,
    TOK_ORDER = 304,
    TOK_OTHER_STATEMENT = 305,
    TOK_PARAM = 306,
    TOK_PERCENT = 307,
    TOK_RIGHT = 308,
    TOK_SELECT = 309,
    TOK_SET = 310,
    TOK_UNION = 311,
    TOK_UPDATE = 312,
    TOK_USER = 313,
    TOK_VALUES = 314,
    TOK_WHERE = 315,
    TOK_WITH = 316,
    TOK_TIES = 317,
    TOK_TOP = 318,
    TOK_CASE = 319,
    TOK_ELSE = 320,
    TOK_END = 321,
    TOK_THEN = 322,
    TOK_WHEN = 323,
    TOK_VENDOR_OPEN = 324,
    TOK_VENDOR_CLOSE = 325,
    TOK_LBRACE = 326,
    TOK_RBRACE = 327,
    TOK_CALL_ESCAPE = 328,
};
#endif
