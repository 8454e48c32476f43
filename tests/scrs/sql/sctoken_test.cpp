/*
 * The token numbers are written twice: in the scanner's header and in the
 * grammar, whose generator makes its own enum of them. This unit sees both
 * (the generated one in a namespace of its own) and fails to compile when
 * they differ.
 */
#include <gtest/gtest.h>

#include "scrs/sql/scsql_tok.h"

namespace grammar {
#include "scrs/sql/scsql.tab.h"
}

namespace {

#define SAME(token) static_assert(static_cast<int>(grammar::token) == static_cast<int>(::token), #token)
SAME(TOK_NAME);
SAME(TOK_STRING);
SAME(TOK_INTNUM);
SAME(TOK_DECNUM);
SAME(TOK_APPROXNUM);
SAME(TOK_COMPARISON);
SAME(TOK_AGGFN);
SAME(TOK_ESCAPE_CLAUSE);
SAME(TOK_DATE_LIT);
SAME(TOK_TIME_LIT);
SAME(TOK_TIMESTAMP_LIT);
SAME(TOK_HEXNUM);
SAME(TOK_OJ_OPERATOR);
SAME(TOK_OR);
SAME(TOK_AND);
SAME(TOK_NOT);
SAME(TOK_ALL);
SAME(TOK_ANY);
SAME(TOK_AS);
SAME(TOK_ASC);
SAME(TOK_BETWEEN);
SAME(TOK_BY);
SAME(TOK_CURRENT);
SAME(TOK_DELETE);
SAME(TOK_DESC);
SAME(TOK_DISTINCT);
SAME(TOK_EXISTS);
SAME(TOK_FN);
SAME(TOK_FROM);
SAME(TOK_FULL);
SAME(TOK_GROUP);
SAME(TOK_HAVING);
SAME(TOK_IN);
SAME(TOK_INNER);
SAME(TOK_IS);
SAME(TOK_INSERT);
SAME(TOK_INTO);
SAME(TOK_JOIN);
SAME(TOK_LEFT);
SAME(TOK_LIKE);
SAME(TOK_NULLX);
SAME(TOK_OF);
SAME(TOK_OJ);
SAME(TOK_ON);
SAME(TOK_OUTER);
SAME(TOK_ORDER);
SAME(TOK_OTHER_STATEMENT);
SAME(TOK_PARAM);
SAME(TOK_PERCENT);
SAME(TOK_RIGHT);
SAME(TOK_SELECT);
SAME(TOK_SET);
SAME(TOK_UNION);
SAME(TOK_UPDATE);
SAME(TOK_USER);
SAME(TOK_VALUES);
SAME(TOK_WHERE);
SAME(TOK_WITH);
SAME(TOK_TIES);
SAME(TOK_TOP);
SAME(TOK_CASE);
SAME(TOK_ELSE);
SAME(TOK_END);
SAME(TOK_THEN);
SAME(TOK_WHEN);
SAME(TOK_VENDOR_OPEN);
SAME(TOK_VENDOR_CLOSE);
SAME(TOK_LBRACE);
SAME(TOK_RBRACE);
SAME(TOK_CALL_ESCAPE);

TEST(SqlTokens, ScannerAndGrammarNumberEveryTokenAlike)
{
    /* The checks above are the test; this one keeps the unit in the run. */
    EXPECT_EQ(static_cast<int>(grammar::TOK_CALL_ESCAPE), 328);
}

}  // namespace
