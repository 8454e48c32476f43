/*
 * The statement parser generated from scsql.y, as the analysis sees it.
 *
 * scsql_parse pulls tokens from scsql_lex and answers 0 for an accepted
 * statement, 1 after a syntax error, 2 when its stacks are exhausted or a
 * node cannot be made; errors go through scsql_error. The root slot and the
 * lossy mark are process-wide, used only under the analyser mutex.
 */
#pragma once

#include "scrs/sql/scsql.h"

struct PARSENODE;

int scsql_parse(void);
/* The node the last rule action built: the statement's node after an
 * accepted statement. Cleared by the analysis before every parse. */
extern PARSENODE *scsql_root;
/* Set by a rule whose rendering is not the client's text (an assignment
 * operator other than "=", an aggregate other than COUNT over (*)). Cleared
 * by the analysis before every parse. */
extern int scsql_grammar_lossy;
/* The destructor of values the parser discards while unwinding: nothing. */
void scsql_destruct(const void *value);
