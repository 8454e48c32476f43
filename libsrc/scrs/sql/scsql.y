/*
 * The statement grammar of the cursor library: an LALR(1) parser that
 * turns the scanner's tokens into the parse tree of one client statement.
 *
 * Every rule that builds something builds one node (sometimes with a few
 * name leaves under it) and stores it in the root slot, so after an
 * accepted statement the slot holds the statement's node. Templates use the
 * argument code of the template expander (T1 ... T6 below) in place of the
 * children's texts; the renderer fills them in later.
 *
 * Failures: bison's own "syntax error" (result 1) and "memory exhausted"
 * (result 2: the stacks start with 200 entries and stop at 10,000). A node
 * constructor that runs out of memory ends the parse as stack exhaustion
 * does. Nodes are never freed here: the analysis keeps every node a parse
 * makes on a per-parse list and frees them all when the parse fails.
 *
 * Two rewrites do not reproduce the client's statement: an assignment with
 * an operator other than "=" is rendered with "=", and every aggregate over
 * (*) is rendered as COUNT (*). Both set the grammar's lossy mark.
 */
%code top {
#include <cstring>
#include <strings.h>
}

%code requires {
#include "scrs/sql/scsql.h"
}

%code {
#include "scrs/sql/scparse.h"
#include "scrs/sql/sctree.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

/* The argument codes of children 1 to 6. */
#define T1 "\xFF\x01\x01"
#define T2 "\xFF\x01\x02"
#define T3 "\xFF\x01\x03"
#define T4 "\xFF\x01\x04"
#define T5 "\xFF\x01\x05"
#define T6 "\xFF\x01\x06"

/* Store a new node (or leaf) in dst and in the root slot, or end the parse
 * for lack of memory. */
#define NODE(dst, ...) \
    if (((dst) = scsql_p_Keep(TREE_NewNode(__VA_ARGS__))) == nullptr) YYNOMEM
#define LEAF(dst, kind, text) \
    if (((dst) = scsql_p_Keep(TREE_NewLeaf((kind), (text)))) == nullptr) YYNOMEM
#define NAME(dst, ...) \
    if (((dst) = scsql_p_Keep(scsql_p_TableName(__VA_ARGS__))) == nullptr) YYNOMEM

namespace {
PARSENODE *scsql_p_Keep(PARSENODE *node);
PARSENODE *scsql_p_TableName(int form, SQLSYMBOL *s1, SQLSYMBOL *s2, SQLSYMBOL *s3,
                             SQLSYMBOL *s4);
void scsql_p_Assignment(const SQLSYMBOL *op);
void scsql_p_Aggregate(const PARSENODE *name);
PARSENODE *scsql_p_BareSubquery(PARSENODE *expr);
/* The forms of a table name made of several name tokens. */
enum {
    NAME_TABLE,            /* t */
    NAME_QUAL_TABLE,       /* q.t */
    NAME_QUAL_DOTS_TABLE,  /* q..t */
    NAME_QUAL_OWNER_TABLE, /* q.o.t */
    NAME_TABLE_LINK,       /* t@link */
    NAME_OWNER_TABLE_LINK, /* o.t@link */
    NAME_DB_TABLE,         /* db:t */
    NAME_LINK_DB_TABLE,    /* db@srv:t */
    NAME_DB_OWNER_TABLE,   /* db:o.t */
    NAME_LINK_DB_OWNER_TABLE, /* db@srv:o.t */
};
}  // namespace
}

%define api.prefix {scsql_}
%define api.value.type {union SCSQL_VALUE}

/* A new conflict fails the build. The four are the places where an ORDER BY
 * (or a comma after one) could end an inner part or go on: shifting gives
 * it to the last SELECT core that can take it, and keeps a comma in the
 * ORDER BY list. */
%expect 4

%token <sym> TOK_NAME 258 TOK_STRING 259 TOK_INTNUM 260 TOK_DECNUM 261
%token <sym> TOK_APPROXNUM 262 TOK_COMPARISON 263 TOK_AGGFN 264 TOK_ESCAPE_CLAUSE 265
%token <sym> TOK_DATE_LIT 266 TOK_TIME_LIT 267 TOK_TIMESTAMP_LIT 268 TOK_HEXNUM 269
%token <sym> TOK_OJ_OPERATOR 270
%token TOK_OR 271 TOK_AND 272 TOK_NOT 273
%token TOK_ALL 275 TOK_ANY 276 TOK_AS 277 TOK_ASC 278 TOK_BETWEEN 279 TOK_BY 280
%token TOK_CURRENT 281 TOK_DELETE 282 TOK_DESC 283 TOK_DISTINCT 284 TOK_EXISTS 285
%token TOK_FN 286 TOK_FROM 287 TOK_FULL 288 TOK_GROUP 289 TOK_HAVING 290 TOK_IN 291
%token TOK_INNER 292 TOK_IS 293 TOK_INSERT 294 TOK_INTO 295 TOK_JOIN 296 TOK_LEFT 297
%token TOK_LIKE 298 TOK_NULLX 299 TOK_OF 300 TOK_OJ 301 TOK_ON 302 TOK_OUTER 303
%token TOK_ORDER 304 TOK_OTHER_STATEMENT 305 TOK_PARAM 306 TOK_PERCENT 307 TOK_RIGHT 308
%token TOK_SELECT 309 TOK_SET 310 TOK_UNION 311 TOK_UPDATE 312 TOK_USER 313
%token TOK_VALUES 314 TOK_WHERE 315 TOK_WITH 316 TOK_TIES 317 TOK_TOP 318 TOK_CASE 319
%token TOK_ELSE 320 TOK_END 321 TOK_THEN 322 TOK_WHEN 323 TOK_VENDOR_OPEN 324
%token TOK_VENDOR_CLOSE 325 TOK_LBRACE 326 TOK_RBRACE 327 TOK_CALL_ESCAPE 328

%left TOK_OR
%left TOK_AND
%precedence TOK_NOT

%type <node> statement data_statement other_statement call_statement positioned_delete
%type <node> searched_delete insert_statement insert_source query_statement select_core
%type <node> set_quantifier percent_opt ties_opt select_head positioned_update
%type <node> assignment_list assignment searched_update where_opt select_list select_tail
%type <node> table_list table_ref table_spec joined_or_derived joined_table join_type
%type <node> inner_word outer_side outer_opt where_clause group_by_opt column_list
%type <node> having_opt order_by_opt union_opt insert_columns_opt union_clause
%type <node> order_by_clause order_item_list order_item direction_opt search_condition
%type <node> predicate oj_predicate comparison_predicate between_predicate like_predicate
%type <node> like_escape_opt escape_clause null_predicate in_predicate value_list
%type <node> quantified_predicate quantifier exists_predicate subquery expr term factor
%type <node> primary as_opt select_item simple_value like_pattern aggregate_call literal
%type <node> table_name column_ref table_ident column_ident alias_ident cursor_ident param
%type <node> correlation_ident integer comparison_op oj_op aggregate_name datetime_escape
%type <node> date_escape time_escape timestamp_escape date_literal time_literal
%type <node> timestamp_literal oj_escape fn_escape function_call function_name
%type <node> function_args brace_open brace_close vendor_open vendor_close simple_case
%type <node> simple_when_list simple_when searched_case searched_when_list searched_when

%destructor { scsql_destruct(&$$); } <*>

%start statement

%%

statement
    : data_statement            { $$ = $1; scsql_ResetStart(); }
    | other_statement           { $$ = $1; }
    | call_statement            { $$ = $1; }
    ;

data_statement
    : query_statement
    | positioned_delete
    | searched_delete
    | insert_statement
    | positioned_update
    | searched_update
    ;

other_statement
    : TOK_OTHER_STATEMENT       { LEAF($$, NK_OTHER_STATEMENT, ""); }
    ;

call_statement
    : TOK_CALL_ESCAPE           { LEAF($$, NK_CALL_ESCAPE, ""); }
    ;

positioned_delete
    : TOK_DELETE TOK_FROM table_name TOK_WHERE TOK_CURRENT TOK_OF cursor_ident
        { NODE($$, NK_POSITIONED_DELETE, "DELETE FROM " T1 " WHERE CURRENT OF " T2, 2, $3, $7); }
    ;

searched_delete
    : TOK_DELETE TOK_FROM table_name where_opt
        { NODE($$, NK_SEARCHED_DELETE, "DELETE FROM " T1 " " T2, 2, $3, $4); }
    ;

insert_statement
    : TOK_INSERT TOK_INTO table_name insert_columns_opt insert_source
        { NODE($$, NK_INSERT, "INSERT INTO " T1 " " T2 " " T3, 3, $3, $4, $5); }
    ;

insert_source
    : TOK_VALUES '(' value_list ')'   { NODE($$, NK_INSERT_SOURCE, "VALUES ( " T1 " )", 1, $3); }
    | select_core                     { NODE($$, NK_INSERT_SOURCE, T1, 1, $1); }
    ;

query_statement
    : select_core order_by_opt  { NODE($$, NK_QUERY, T1 " " T2, 2, $1, $2); }
    ;

select_core
    : TOK_SELECT select_head select_list select_tail
        { NODE($$, NK_SELECT_CORE, "SELECT " T1 " " T2 " " T3, 3, $2, $3, $4); }
    ;

set_quantifier
    : %empty                    { LEAF($$, NK_SET_QUANTIFIER, ""); }
    | TOK_ALL                   { LEAF($$, NK_SET_QUANTIFIER, "ALL"); }
    | TOK_DISTINCT              { LEAF($$, NK_SET_QUANTIFIER, "DISTINCT"); }
    ;

percent_opt
    : %empty                    { LEAF($$, NK_SELECT_HEAD, ""); }
    | TOK_PERCENT               { LEAF($$, NK_SELECT_HEAD, "PERCENT"); }
    ;

ties_opt
    : %empty                    { LEAF($$, NK_SELECT_HEAD, ""); }
    | TOK_WITH TOK_TIES         { LEAF($$, NK_SELECT_HEAD, "WITH TIES"); }
    ;

select_head
    : set_quantifier            { NODE($$, NK_SELECT_HEAD, T1, 1, $1); }
    | set_quantifier TOK_TOP integer percent_opt ties_opt
        { NODE($$, NK_SELECT_HEAD, T1 " TOP " T2 " " T3 " " T4, 4, $1, $3, $4, $5); }
    | set_quantifier TOK_TOP integer ',' integer percent_opt ties_opt
        { NODE($$, NK_SELECT_HEAD, T1 " TOP " T2 "," T3 " " T4 " " T5, 5, $1, $3, $5, $6, $7); }
    | set_quantifier TOK_TOP '(' expr ')' percent_opt ties_opt
        { NODE($$, NK_SELECT_HEAD, T1 " TOP (" T2 ") " T3 " " T4, 4, $1, $4, $6, $7); }
    | set_quantifier TOK_TOP '(' expr ',' expr ')' percent_opt ties_opt
        { NODE($$, NK_SELECT_HEAD, T1 " TOP (" T2 ", " T3 ") " T4 " " T5, 5, $1, $4, $6, $8, $9); }
    ;

positioned_update
    : TOK_UPDATE table_name TOK_SET assignment_list TOK_WHERE TOK_CURRENT TOK_OF cursor_ident
        { NODE($$, NK_POSITIONED_UPDATE, "UPDATE " T1 " SET " T2 " WHERE CURRENT OF " T3, 3,
               $2, $4, $8); }
    ;

assignment_list
    : assignment                      { NODE($$, NK_ASSIGNMENT_LIST, T1, 1, $1); }
    | assignment_list ',' assignment  { NODE($$, NK_ASSIGNMENT_LIST, T1 ", " T2, 2, $1, $3); }
    ;

assignment
    : column_ident TOK_COMPARISON expr
        { scsql_p_Assignment($2); NODE($$, NK_ASSIGNMENT, T1 " = " T2, 2, $1, $3); }
    | column_ident TOK_COMPARISON TOK_NULLX
        { scsql_p_Assignment($2); NODE($$, NK_ASSIGNMENT, T1 " = NULL", 1, $1); }
    ;

searched_update
    : TOK_UPDATE table_name TOK_FROM table_list TOK_SET assignment_list where_opt
        { NODE($$, NK_SEARCHED_UPDATE, "UPDATE " T1 " FROM " T2 " SET " T3 " " T4, 4,
               $2, $4, $6, $7); }
    | TOK_UPDATE table_name TOK_SET assignment_list TOK_FROM table_list where_opt
        { NODE($$, NK_SEARCHED_UPDATE, "UPDATE " T1 " SET " T2 " FROM " T3 " " T4, 4,
               $2, $4, $6, $7); }
    | TOK_UPDATE table_name TOK_SET assignment_list where_opt
        { NODE($$, NK_SEARCHED_UPDATE, "UPDATE " T1 " SET " T2 " " T3, 3, $2, $4, $5); }
    ;

where_opt
    : %empty                    { LEAF($$, NK_WHERE_SLOT, ""); }
    | where_clause              { NODE($$, NK_WHERE_SLOT, T1, 1, $1); }
    ;

select_list
    : select_item                     { NODE($$, NK_SELECT_LIST, T1, 1, $1); }
    | select_list ',' select_item     { NODE($$, NK_SELECT_LIST, T1 ", " T2, 2, $1, $3); }
    | '*'                             { LEAF($$, NK_SELECT_LIST, "*"); }
    ;

select_tail
    : where_opt group_by_opt having_opt union_opt order_by_opt
        { NODE($$, NK_SELECT_TAIL, T1 " " T2 " " T3 " " T4 " " T5, 5, $1, $2, $3, $4, $5); }
    | TOK_FROM table_list where_opt group_by_opt having_opt union_opt order_by_opt
        { NODE($$, NK_SELECT_TAIL, "FROM " T1 " " T2 " " T3 " " T4 " " T5 " " T6, 6,
               $2, $3, $4, $5, $6, $7); }
    ;

table_list
    : table_ref                 { NODE($$, NK_TABLE_LIST, T1, 1, $1); }
    | table_list ',' table_ref  { NODE($$, NK_TABLE_LIST, T1 ", " T2, 2, $1, $3); }
    ;

table_ref
    : table_spec                { NODE($$, NK_TABLE_REF, T1, 1, $1); }
    | oj_escape                 { NODE($$, NK_TABLE_REF, T1, 1, $1); }
    | joined_or_derived         { NODE($$, NK_TABLE_REF, T1, 1, $1); }
    ;

table_spec
    : table_name                { NODE($$, NK_TABLE_SPEC, T1, 1, $1); }
    | table_name as_opt correlation_ident
        { NODE($$, NK_TABLE_SPEC, T1 " " T2 " " T3, 3, $1, $2, $3); }
    ;

joined_or_derived
    : joined_table              { NODE($$, NK_JOINED_OR_DERIVED, T1, 1, $1); }
    | '(' select_core ')' as_opt correlation_ident order_by_opt
        { NODE($$, NK_JOINED_OR_DERIVED, "( " T1 " ) " T2 " " T3 " " T4, 4, $2, $4, $5, $6); }
    | '(' joined_or_derived ')' { NODE($$, NK_JOINED_OR_DERIVED, "( " T1 " )", 1, $2); }
    ;

joined_table
    : table_ref join_type TOK_JOIN table_ref TOK_ON search_condition
        { NODE($$, NK_JOINED_TABLE, T1 " " T2 " JOIN " T3 " ON " T4, 4, $1, $2, $4, $6); }
    ;

join_type
    : inner_word                { NODE($$, NK_JOIN_TYPE, T1, 1, $1); }
    | outer_side outer_opt      { NODE($$, NK_JOIN_TYPE, T1 " " T2, 2, $1, $2); }
    ;

inner_word
    : TOK_INNER                 { LEAF($$, NK_INNER, "INNER"); }
    ;

outer_side
    : TOK_LEFT                  { LEAF($$, NK_OUTER_SIDE, "LEFT"); }
    | TOK_RIGHT                 { LEAF($$, NK_OUTER_SIDE, "RIGHT"); }
    | TOK_FULL                  { LEAF($$, NK_OUTER_SIDE, "FULL"); }
    ;

outer_opt
    : %empty                    { LEAF($$, NK_OUTER, ""); }
    | TOK_OUTER                 { LEAF($$, NK_OUTER, "OUTER"); }
    ;

where_clause
    : TOK_WHERE search_condition    { NODE($$, NK_WHERE, "WHERE " T1, 1, $2); }
    ;

group_by_opt
    : %empty                        { LEAF($$, NK_GROUP_BY, ""); }
    | TOK_GROUP TOK_BY column_list  { NODE($$, NK_GROUP_BY, "GROUP BY " T1, 1, $3); }
    ;

column_list
    : column_ref                    { NODE($$, NK_COLUMN_LIST, T1, 1, $1); }
    | column_list ',' column_ref    { NODE($$, NK_COLUMN_LIST, T1 ", " T2, 2, $1, $3); }
    ;

having_opt
    : %empty                        { LEAF($$, NK_HAVING, ""); }
    | TOK_HAVING search_condition   { NODE($$, NK_HAVING, "HAVING " T1, 1, $2); }
    ;

order_by_opt
    : %empty                    { LEAF($$, NK_ORDER_BY_SLOT, ""); }
    | order_by_clause           { NODE($$, NK_ORDER_BY_SLOT, T1, 1, $1); }
    ;

union_opt
    : %empty                    { LEAF($$, NK_UNION_SLOT, ""); }
    | union_clause              { NODE($$, NK_UNION_SLOT, T1, 1, $1); }
    ;

insert_columns_opt
    : %empty                    { LEAF($$, NK_INSERT_COLUMNS, ""); }
    | '(' column_list ')'       { NODE($$, NK_INSERT_COLUMNS, "( " T1 " )", 1, $2); }
    ;

union_clause
    : TOK_UNION select_core         { NODE($$, NK_UNION, "UNION " T1, 1, $2); }
    | TOK_UNION TOK_ALL select_core { NODE($$, NK_UNION, "UNION ALL " T1, 1, $3); }
    ;

order_by_clause
    : TOK_ORDER TOK_BY order_item_list  { NODE($$, NK_ORDER_BY, "ORDER BY " T1, 1, $3); }
    ;

order_item_list
    : order_item                        { NODE($$, NK_ORDER_ITEM_LIST, T1, 1, $1); }
    | order_item_list ',' order_item    { NODE($$, NK_ORDER_ITEM_LIST, T1 ", " T2, 2, $1, $3); }
    ;

order_item
    : integer direction_opt     { NODE($$, NK_ORDER_ITEM, T1 " " T2, 2, $1, $2); }
    | column_ref direction_opt  { NODE($$, NK_ORDER_ITEM, T1 " " T2, 2, $1, $2); }
    ;

direction_opt
    : %empty                    { LEAF($$, NK_DIRECTION, ""); }
    | TOK_ASC                   { LEAF($$, NK_DIRECTION, "ASC"); }
    | TOK_DESC                  { LEAF($$, NK_DIRECTION, "DESC"); }
    ;

search_condition
    : %empty                    { LEAF($$, NK_CONDITION, ""); }
    | search_condition TOK_OR search_condition
        { NODE($$, NK_CONDITION, T1 " OR " T2, 2, $1, $3); }
    | search_condition TOK_AND search_condition
        { NODE($$, NK_CONDITION, T1 " AND " T2, 2, $1, $3); }
    | TOK_NOT search_condition  { NODE($$, NK_CONDITION, "NOT " T1, 1, $2); }
    | '(' search_condition ')'  { NODE($$, NK_CONDITION, "( " T1 " )", 1, $2); }
    | predicate                 { NODE($$, NK_CONDITION, T1, 1, $1); }
    ;

predicate
    : comparison_predicate      { NODE($$, NK_PREDICATE, T1, 1, $1); }
    | between_predicate         { NODE($$, NK_PREDICATE, T1, 1, $1); }
    | like_predicate            { NODE($$, NK_PREDICATE, T1, 1, $1); }
    | null_predicate            { NODE($$, NK_PREDICATE, T1, 1, $1); }
    | in_predicate              { NODE($$, NK_PREDICATE, T1, 1, $1); }
    | quantified_predicate      { NODE($$, NK_PREDICATE, T1, 1, $1); }
    | exists_predicate          { NODE($$, NK_PREDICATE, T1, 1, $1); }
    | oj_predicate              { NODE($$, NK_PREDICATE, T1, 1, $1); }
    ;

oj_predicate
    : column_ref oj_op column_ref
        { NODE($$, NK_OJ_COMPARISON, T1 " " T2 " " T3, 3, $1, $2, $3); }
    ;

/* A comparison with a bare subquery on its right holds the subquery node
 * itself; written as a second production, that is a reduce/reduce conflict
 * with the subquery as a primary, so the one production unwraps it. */
comparison_predicate
    : expr comparison_op expr
        { NODE($$, NK_COMPARISON, T1 " " T2 " " T3, 3, $1, $2, scsql_p_BareSubquery($3)); }
    ;

between_predicate
    : expr TOK_NOT TOK_BETWEEN expr TOK_AND expr
        { NODE($$, NK_BETWEEN, T1 " NOT BETWEEN " T2 " AND " T3, 3, $1, $4, $6); }
    | expr TOK_BETWEEN expr TOK_AND expr
        { NODE($$, NK_BETWEEN, T1 " BETWEEN " T2 " AND " T3, 3, $1, $3, $5); }
    ;

like_predicate
    : expr TOK_NOT TOK_LIKE like_pattern like_escape_opt
        { NODE($$, NK_LIKE, T1 " NOT LIKE " T2 " " T3, 3, $1, $4, $5); }
    | expr TOK_LIKE like_pattern like_escape_opt
        { NODE($$, NK_LIKE, T1 " LIKE " T2 " " T3, 3, $1, $3, $4); }
    ;

like_escape_opt
    : %empty                    { LEAF($$, NK_LIKE_ESCAPE, ""); }
    | escape_clause             { NODE($$, NK_LIKE_ESCAPE, T1, 1, $1); }
    | vendor_open escape_clause vendor_close
        { NODE($$, NK_LIKE_ESCAPE, T1 " " T2 " " T3, 3, $1, $2, $3); }
    | brace_open escape_clause brace_close
        { NODE($$, NK_LIKE_ESCAPE, T1 " " T2 " " T3, 3, $1, $2, $3); }
    ;

escape_clause
    : TOK_ESCAPE_CLAUSE         { LEAF($$, NK_ESCAPE_CLAUSE, $1->text); }
    ;

null_predicate
    : column_ref TOK_IS TOK_NOT TOK_NULLX   { NODE($$, NK_NULL_TEST, T1 " IS NOT NULL", 1, $1); }
    | column_ref TOK_IS TOK_NULLX           { NODE($$, NK_NULL_TEST, T1 " IS NULL", 1, $1); }
    | simple_value TOK_IS TOK_NOT TOK_NULLX { NODE($$, NK_NULL_TEST, T1 " IS NOT NULL", 1, $1); }
    | simple_value TOK_IS TOK_NULLX         { NODE($$, NK_NULL_TEST, T1 " IS NULL", 1, $1); }
    ;

in_predicate
    : expr TOK_NOT TOK_IN subquery  { NODE($$, NK_IN, T1 " NOT IN " T2, 2, $1, $4); }
    | expr TOK_IN subquery          { NODE($$, NK_IN, T1 " IN " T2, 2, $1, $3); }
    | expr TOK_NOT TOK_IN '(' value_list ')'
        { NODE($$, NK_IN, T1 " NOT IN ( " T2 " )", 2, $1, $5); }
    | expr TOK_IN '(' value_list ')'
        { NODE($$, NK_IN, T1 " IN ( " T2 " )", 2, $1, $4); }
    ;

value_list
    : simple_value                  { NODE($$, NK_VALUE_LIST, T1, 1, $1); }
    | value_list ',' simple_value   { NODE($$, NK_VALUE_LIST, T1 ", " T2, 2, $1, $3); }
    ;

quantified_predicate
    : expr comparison_op quantifier subquery
        { NODE($$, NK_QUANTIFIED, T1 " " T2 " " T3 " " T4, 4, $1, $2, $3, $4); }
    ;

quantifier
    : TOK_ANY                   { LEAF($$, NK_QUANTIFIER, "ANY"); }
    | TOK_ALL                   { LEAF($$, NK_QUANTIFIER, "ALL"); }
    ;

exists_predicate
    : TOK_EXISTS subquery       { NODE($$, NK_EXISTS, "EXISTS " T1, 1, $2); }
    ;

subquery
    : '(' TOK_SELECT set_quantifier select_list TOK_FROM table_list where_opt group_by_opt
      having_opt ')'
        { NODE($$, NK_SUBQUERY, "( SELECT " T1 " " T2 " FROM " T3 " " T4 " " T5 " " T6 " )", 6,
               $3, $4, $6, $7, $8, $9); }
    ;

expr
    : term                      { NODE($$, NK_EXPR, T1, 1, $1); }
    | expr '+' term             { NODE($$, NK_EXPR, T1 " + " T2, 2, $1, $3); }
    | expr '-' term             { NODE($$, NK_EXPR, T1 " - " T2, 2, $1, $3); }
    | simple_case               { NODE($$, NK_EXPR, T1, 1, $1); }
    | searched_case             { NODE($$, NK_EXPR, T1, 1, $1); }
    ;

term
    : factor                    { NODE($$, NK_TERM, T1, 1, $1); }
    | term '*' factor           { NODE($$, NK_TERM, T1 " * " T2, 2, $1, $3); }
    | term '/' factor           { NODE($$, NK_TERM, T1 " / " T2, 2, $1, $3); }
    ;

factor
    : primary                   { NODE($$, NK_FACTOR, T1, 1, $1); }
    /* The sign stands apart: glued to a signed number it would scan as
     * another token, and "-" before "-1.5" would open a comment. */
    | '+' primary               { NODE($$, NK_FACTOR, "+ " T1, 1, $2); }
    | '-' primary               { NODE($$, NK_FACTOR, "- " T1, 1, $2); }
    ;

primary
    : column_ref                { NODE($$, NK_PRIMARY, T1, 1, $1); }
    | param                     { NODE($$, NK_PRIMARY, T1, 1, $1); }
    | literal                   { NODE($$, NK_PRIMARY, T1, 1, $1); }
    | fn_escape                 { NODE($$, NK_PRIMARY, T1, 1, $1); }
    | function_call             { NODE($$, NK_PRIMARY, T1, 1, $1); }
    | aggregate_call            { NODE($$, NK_PRIMARY, T1, 1, $1); }
    | TOK_USER                  { LEAF($$, NK_PRIMARY, "USER"); }
    | subquery                  { NODE($$, NK_PRIMARY, T1, 1, $1); }
    | '(' expr ')'              { NODE($$, NK_PRIMARY, "( " T1 " )", 1, $2); }
    ;

as_opt
    : %empty                    { LEAF($$, NK_AS, ""); }
    | TOK_AS                    { LEAF($$, NK_AS, "AS"); }
    ;

select_item
    : expr                      { NODE($$, NK_SELECT_ITEM, T1, 1, $1); }
    | expr as_opt alias_ident   { NODE($$, NK_SELECT_ITEM, T1 " " T2 " " T3, 3, $1, $2, $3); }
    | TOK_NAME '.' '*'
        { PARSENODE *n; NAME(n, NAME_TABLE, $1, nullptr, nullptr, nullptr);
          NODE($$, NK_SELECT_ITEM, T1 ".*", 1, n); }
    | TOK_NAME '.' TOK_NAME '.' '*'
        { PARSENODE *n; NAME(n, NAME_QUAL_TABLE, $1, $3, nullptr, nullptr);
          NODE($$, NK_SELECT_ITEM, T1 ".*", 1, n); }
    | TOK_NAME '.' TOK_NAME '.' TOK_NAME '.' '*'
        { PARSENODE *n; NAME(n, NAME_QUAL_OWNER_TABLE, $1, $3, $5, nullptr);
          NODE($$, NK_SELECT_ITEM, T1 ".*", 1, n); }
    | TOK_NAME '.' '.' TOK_NAME '.' '*'
        { PARSENODE *n; NAME(n, NAME_QUAL_DOTS_TABLE, $1, $4, nullptr, nullptr);
          NODE($$, NK_SELECT_ITEM, T1 ".*", 1, n); }
    | TOK_NAME ':' TOK_NAME '.' '*'
        { PARSENODE *n; NAME(n, NAME_DB_TABLE, $1, $3, nullptr, nullptr);
          NODE($$, NK_SELECT_ITEM, T1 ".*", 1, n); }
    | TOK_NAME ':' TOK_NAME '.' TOK_NAME '.' '*'
        { PARSENODE *n; NAME(n, NAME_DB_OWNER_TABLE, $1, $3, $5, nullptr);
          NODE($$, NK_SELECT_ITEM, T1 ".*", 1, n); }
    | TOK_NAME '@' TOK_NAME ':' TOK_NAME '.' TOK_NAME '.' '*'
        { PARSENODE *n; NAME(n, NAME_LINK_DB_OWNER_TABLE, $1, $3, $5, $7);
          NODE($$, NK_SELECT_ITEM, T1 ".*", 1, n); }
    | TOK_NAME '@' TOK_NAME ':' TOK_NAME '.' '*'
        { PARSENODE *n; NAME(n, NAME_LINK_DB_TABLE, $1, $3, $5, nullptr);
          NODE($$, NK_SELECT_ITEM, T1 ".*", 1, n); }
    ;

simple_value
    : param                     { NODE($$, NK_SIMPLE_VALUE, T1, 1, $1); }
    | literal                   { NODE($$, NK_SIMPLE_VALUE, T1, 1, $1); }
    | TOK_USER                  { LEAF($$, NK_SIMPLE_VALUE, "USER"); }
    ;

like_pattern
    : param                     { NODE($$, NK_LIKE_PATTERN, T1, 1, $1); }
    | TOK_STRING                { LEAF($$, NK_LIKE_PATTERN, $1->text); }
    | TOK_USER                  { LEAF($$, NK_LIKE_PATTERN, "USER"); }
    ;

aggregate_call
    : aggregate_name '(' '*' ')'
        { scsql_p_Aggregate($1); TREE_ParseListDrop($1);
          LEAF($$, NK_AGGREGATE, "COUNT (*)"); }
    | aggregate_name '(' TOK_DISTINCT column_ref ')'
        { NODE($$, NK_AGGREGATE, T1 "( DISTINCT " T2 " )", 2, $1, $4); }
    | aggregate_name '(' expr ')'
        { NODE($$, NK_AGGREGATE, T1 "( " T2 " )", 2, $1, $3); }
    ;

literal
    : TOK_STRING                { LEAF($$, NK_LITERAL, $1->text); }
    | integer                   { NODE($$, NK_LITERAL, T1, 1, $1); }
    | TOK_DECNUM                { LEAF($$, NK_LITERAL, $1->text); }
    | TOK_APPROXNUM             { LEAF($$, NK_LITERAL, $1->text); }
    | datetime_escape           { NODE($$, NK_LITERAL, T1, 1, $1); }
    | TOK_HEXNUM                { LEAF($$, NK_HEXNUM, $1->text); }
    ;

table_name
    : table_ident               { NODE($$, NK_TABLE_NAME, T1, 1, $1); }
    | TOK_NAME '.' TOK_NAME     { NAME($$, NAME_QUAL_TABLE, $1, $3, nullptr, nullptr); }
    | TOK_NAME '.' '.' TOK_NAME { NAME($$, NAME_QUAL_DOTS_TABLE, $1, $4, nullptr, nullptr); }
    | TOK_NAME '.' TOK_NAME '.' TOK_NAME
        { NAME($$, NAME_QUAL_OWNER_TABLE, $1, $3, $5, nullptr); }
    | TOK_NAME '@' TOK_NAME     { NAME($$, NAME_TABLE_LINK, $1, $3, nullptr, nullptr); }
    | TOK_NAME '.' TOK_NAME '@' TOK_NAME
        { NAME($$, NAME_OWNER_TABLE_LINK, $1, $3, $5, nullptr); }
    | TOK_NAME ':' TOK_NAME     { NAME($$, NAME_DB_TABLE, $1, $3, nullptr, nullptr); }
    | TOK_NAME '@' TOK_NAME ':' TOK_NAME
        { NAME($$, NAME_LINK_DB_TABLE, $1, $3, $5, nullptr); }
    | TOK_NAME ':' TOK_NAME '.' TOK_NAME
        { NAME($$, NAME_DB_OWNER_TABLE, $1, $3, $5, nullptr); }
    | TOK_NAME '@' TOK_NAME ':' TOK_NAME '.' TOK_NAME
        { NAME($$, NAME_LINK_DB_OWNER_TABLE, $1, $3, $5, $7); }
    ;

column_ref
    : column_ident              { NODE($$, NK_COLUMN_REF, T1, 1, $1); }
    | TOK_NAME '.' TOK_NAME
        { PARSENODE *t, *c; LEAF(t, NK_TABLE_IDENT, $1->text); LEAF(c, NK_COLUMN_NAME, $3->text);
          NODE($$, NK_COLUMN_REF, T1 "." T2, 2, t, c); }
    | TOK_NAME '.' TOK_NAME '.' TOK_NAME
        { PARSENODE *o, *t, *c; LEAF(o, NK_OWNER_NAME, $1->text);
          LEAF(t, NK_TABLE_IDENT, $3->text); LEAF(c, NK_COLUMN_NAME, $5->text);
          NODE($$, NK_COLUMN_REF, T1 "." T2 "." T3, 3, o, t, c); }
    ;

table_ident:       TOK_NAME         { LEAF($$, NK_TABLE_IDENT, $1->text); } ;
column_ident:      TOK_NAME         { LEAF($$, NK_COLUMN_NAME, $1->text); } ;
alias_ident:       TOK_NAME         { LEAF($$, NK_ALIAS, $1->text); } ;
cursor_ident:      TOK_NAME         { LEAF($$, NK_CURSOR_NAME, $1->text); } ;
param:             TOK_PARAM        { LEAF($$, NK_PARAM, "?"); } ;
correlation_ident: TOK_NAME         { LEAF($$, NK_CORRELATION, $1->text); } ;
integer:           TOK_INTNUM       { LEAF($$, NK_INTEGER, $1->text); } ;
comparison_op:     TOK_COMPARISON   { LEAF($$, NK_COMPARISON_OP, $1->text); } ;
oj_op:             TOK_OJ_OPERATOR  { LEAF($$, NK_OUTER_SIDE, $1->text); } ;
aggregate_name:    TOK_AGGFN        { LEAF($$, NK_AGGREGATE_NAME, $1->text); } ;

datetime_escape
    : date_escape               { NODE($$, NK_DATETIME_ESCAPE, T1, 1, $1); }
    | time_escape               { NODE($$, NK_DATETIME_ESCAPE, T1, 1, $1); }
    | timestamp_escape          { NODE($$, NK_DATETIME_ESCAPE, T1, 1, $1); }
    ;

date_escape
    : vendor_open date_literal vendor_close
        { NODE($$, NK_DATE_ESCAPE, T1 " " T2 " " T3, 3, $1, $2, $3); }
    | brace_open date_literal brace_close
        { NODE($$, NK_DATE_ESCAPE, T1 " " T2 " " T3, 3, $1, $2, $3); }
    ;

time_escape
    : vendor_open time_literal vendor_close
        { NODE($$, NK_TIME_ESCAPE, T1 " " T2 " " T3, 3, $1, $2, $3); }
    | brace_open time_literal brace_close
        { NODE($$, NK_TIME_ESCAPE, T1 " " T2 " " T3, 3, $1, $2, $3); }
    ;

timestamp_escape
    : vendor_open timestamp_literal vendor_close
        { NODE($$, NK_TIMESTAMP_ESCAPE, T1 " " T2 " " T3, 3, $1, $2, $3); }
    | brace_open timestamp_literal brace_close
        { NODE($$, NK_TIMESTAMP_ESCAPE, T1 " " T2 " " T3, 3, $1, $2, $3); }
    ;

date_literal:      TOK_DATE_LIT      { LEAF($$, NK_DATE_LIT, $1->text); } ;
time_literal:      TOK_TIME_LIT      { LEAF($$, NK_TIME_LIT, $1->text); } ;
timestamp_literal: TOK_TIMESTAMP_LIT { LEAF($$, NK_TIMESTAMP_LIT, $1->text); } ;

oj_escape
    : brace_open TOK_OJ joined_table brace_close
        { NODE($$, NK_OJ_ESCAPE, T1 " oj " T2 " " T3, 3, $1, $3, $4); }
    | vendor_open TOK_OJ joined_table vendor_close
        { NODE($$, NK_OJ_ESCAPE, T1 " oj " T2 " " T3, 3, $1, $3, $4); }
    ;

fn_escape
    : brace_open TOK_FN function_call brace_close
        { NODE($$, NK_FN_ESCAPE, T1 " fn " T2 " " T3, 3, $1, $3, $4); }
    | vendor_open TOK_FN function_call vendor_close
        { NODE($$, NK_FN_ESCAPE, T1 " fn " T2 " " T3, 3, $1, $3, $4); }
    ;

function_call
    : function_name '(' function_args ')'
        { NODE($$, NK_FUNCTION_CALL, T1 "( " T2 " )", 2, $1, $3); }
    ;

function_name: TOK_NAME         { LEAF($$, NK_FUNCTION_NAME, $1->text); } ;

function_args
    : %empty                    { LEAF($$, NK_FUNCTION_ARGS, ""); }
    | expr                      { NODE($$, NK_FUNCTION_ARGS, T1, 1, $1); }
    | expr ',' function_args    { NODE($$, NK_FUNCTION_ARGS, T1 ", " T2, 2, $1, $3); }
    | expr TOK_FROM expr        { NODE($$, NK_FUNCTION_ARGS, T1 " FROM " T2, 2, $1, $3); }
    | expr TOK_IN expr          { NODE($$, NK_FUNCTION_ARGS, T1 " IN " T2, 2, $1, $3); }
    ;

brace_open:   TOK_LBRACE        { LEAF($$, NK_ESCAPE_OPEN, "{"); } ;
brace_close:  TOK_RBRACE        { LEAF($$, NK_ESCAPE_CLOSE, "}"); } ;
vendor_open:  TOK_VENDOR_OPEN   { LEAF($$, NK_ESCAPE_OPEN, " --(* VENDOR(Microsoft), PRODUCT(ODBC) "); } ;
vendor_close: TOK_VENDOR_CLOSE  { LEAF($$, NK_ESCAPE_CLOSE, " *)--"); } ;

simple_case
    : TOK_CASE expr simple_when_list TOK_END
        { NODE($$, NK_SIMPLE_CASE, "CASE " T1 " " T2 " END", 2, $2, $3); }
    ;

simple_when_list
    : simple_when                   { NODE($$, NK_SIMPLE_WHEN_LIST, T1, 1, $1); }
    | simple_when_list simple_when  { NODE($$, NK_SIMPLE_WHEN_LIST, T1 " " T2, 2, $1, $2); }
    ;

simple_when
    : TOK_WHEN expr TOK_THEN expr   { NODE($$, NK_SIMPLE_WHEN, "WHEN " T1 " THEN " T2, 2, $2, $4); }
    | TOK_ELSE expr                 { NODE($$, NK_SIMPLE_WHEN, "ELSE " T1, 1, $2); }
    ;

searched_case
    : TOK_CASE searched_when_list TOK_END   { NODE($$, NK_SEARCHED_CASE, "CASE " T1 " END", 1, $2); }
    ;

searched_when_list
    : searched_when                     { NODE($$, NK_SEARCHED_WHEN_LIST, T1, 1, $1); }
    | searched_when_list searched_when  { NODE($$, NK_SEARCHED_WHEN_LIST, T1 " " T2, 2, $1, $2); }
    ;

searched_when
    : TOK_WHEN search_condition TOK_THEN expr
        { NODE($$, NK_SEARCHED_WHEN, "WHEN " T1 " THEN " T2, 2, $2, $4); }
    | TOK_ELSE expr                 { NODE($$, NK_SEARCHED_WHEN, "ELSE " T1, 1, $2); }
    ;

%%

PARSENODE *scsql_root = nullptr;
int scsql_grammar_lossy = 0;

void scsql_destruct(const void *)
{
    /* Nothing: a failed parse's nodes are on the per-parse list. */
}

namespace {

PARSENODE *scsql_p_Keep(PARSENODE *node)
{
    if (node != nullptr)
        scsql_root = node;
    return node;
}

PARSENODE *scsql_p_Part(uint32_t kind, const SQLSYMBOL *sym)
{
    return scsql_p_Keep(TREE_NewLeaf(kind, sym->text));
}

/* The table-name node of one form over its name tokens s1 ... s4, in
 * the order written; NULL when memory is short (what was made is on the
 * per-parse list). */
PARSENODE *scsql_p_TableName(int form, SQLSYMBOL *s1, SQLSYMBOL *s2, SQLSYMBOL *s3,
                             SQLSYMBOL *s4)
{
    PARSENODE *a = nullptr, *b = nullptr, *c = nullptr, *link = nullptr;
    switch (form) {
    case NAME_TABLE:
        if ((a = scsql_p_Part(NK_TABLE_IDENT, s1)) == nullptr)
            return nullptr;
        return TREE_NewNode(NK_TABLE_NAME, T1, 1, a);
    case NAME_QUAL_TABLE:
    case NAME_QUAL_DOTS_TABLE:
    case NAME_DB_TABLE:
        if ((a = scsql_p_Part(NK_QUALIFIER, s1)) == nullptr ||
            (b = scsql_p_Part(NK_TABLE_IDENT, s2)) == nullptr)
            return nullptr;
        return TREE_NewNode(NK_TABLE_NAME,
                            form == NAME_QUAL_TABLE        ? T1 "." T2
                            : form == NAME_QUAL_DOTS_TABLE ? T1 ".." T2
                                                           : T1 ":" T2,
                            2, a, b);
    case NAME_QUAL_OWNER_TABLE:
    case NAME_DB_OWNER_TABLE:
        if ((a = scsql_p_Part(NK_QUALIFIER, s1)) == nullptr ||
            (b = scsql_p_Part(NK_OWNER_NAME, s2)) == nullptr ||
            (c = scsql_p_Part(NK_TABLE_IDENT, s3)) == nullptr)
            return nullptr;
        return TREE_NewNode(NK_TABLE_NAME,
                            form == NAME_QUAL_OWNER_TABLE ? T1 "." T2 "." T3 : T1 ":" T2 "." T3,
                            3, a, b, c);
    case NAME_TABLE_LINK:
        if ((a = scsql_p_Part(NK_TABLE_IDENT, s1)) == nullptr ||
            (b = scsql_p_Part(NK_QUALIFIER, s2)) == nullptr)
            return nullptr;
        return TREE_NewNode(NK_TABLE_NAME, T1 "@" T2, 2, a, b);
    case NAME_OWNER_TABLE_LINK:
        if ((a = scsql_p_Part(NK_OWNER_NAME, s1)) == nullptr ||
            (b = scsql_p_Part(NK_TABLE_IDENT, s2)) == nullptr ||
            (c = scsql_p_Part(NK_QUALIFIER, s3)) == nullptr)
            return nullptr;
        return TREE_NewNode(NK_TABLE_NAME, T1 "." T2 "@" T3, 3, a, b, c);
    case NAME_LINK_DB_TABLE:
    case NAME_LINK_DB_OWNER_TABLE:
        if ((a = scsql_p_Part(NK_QUALIFIER_PART, s1)) == nullptr ||
            (b = scsql_p_Part(NK_QUALIFIER_PART, s2)) == nullptr ||
            (link = scsql_p_Keep(TREE_NewNode(NK_QUALIFIER, T1 "@" T2, 2, a, b))) == nullptr)
            return nullptr;
        if (form == NAME_LINK_DB_TABLE) {
            if ((c = scsql_p_Part(NK_TABLE_IDENT, s3)) == nullptr)
                return nullptr;
            return TREE_NewNode(NK_TABLE_NAME, T1 ":" T2, 2, link, c);
        }
        if ((b = scsql_p_Part(NK_OWNER_NAME, s3)) == nullptr ||
            (c = scsql_p_Part(NK_TABLE_IDENT, s4)) == nullptr)
            return nullptr;
        return TREE_NewNode(NK_TABLE_NAME, T1 ":" T2 "." T3, 3, link, b, c);
    default:
        return nullptr;
    }
}

void scsql_p_Assignment(const SQLSYMBOL *op)
{
    if (strcmp(op->text, "=") != 0)
        scsql_grammar_lossy = 1;
}

void scsql_p_Aggregate(const PARSENODE *name)
{
    if (strcasecmp(name->text, "COUNT") != 0)
        scsql_grammar_lossy = 1;
}

/* The subquery of an expression that is nothing but a subquery (no sign,
 * no operator), with the wrappers dropped; else the expression. */
PARSENODE *scsql_p_BareSubquery(PARSENODE *expr)
{
    PARSENODE *node = expr;
    const uint32_t chain[] = {NK_EXPR, NK_TERM, NK_FACTOR, NK_PRIMARY};
    for (uint32_t kind : chain) {
        if (node->kind != kind || node->nchildren != 1 || strcmp(node->tpl, T1) != 0)
            return expr;
        node = node->child;
    }
    if (node->kind != NK_SUBQUERY)
        return expr;
    for (PARSENODE *wrapper = expr; wrapper != node;) {
        PARSENODE *inner = wrapper->child;
        TREE_ParseListDrop(wrapper);
        wrapper = inner;
    }
    node->next = nullptr;
    return node;
}

}  // namespace
