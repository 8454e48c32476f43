/*
 * The parse tree of one client statement, in first-child/next-sibling form.
 *
 * The grammar's actions build it bottom-up with TREE_NewLeaf and
 * TREE_NewNode; the renderer gives every inner node the text of its part of
 * the statement; the analysis finds clauses by node kind with the visitors
 * below. Lists of the client's SQL (select and IN lists, sums, AND chains)
 * make trees as deep as the list is long, so every walk here keeps its own
 * stack on the heap or in the nodes, never on the thread's stack.
 *
 * The nodes a parse makes are also kept on a per-parse list of the thread
 * that runs the parse, so that a parse that fails half way frees all of them
 * although no tree holds them together.
 */
#pragma once

#include <cstdint>

struct DYNARRAY;

struct PARSENODE {
    PARSENODE *child;    /* first child, NULL for a leaf */
    PARSENODE *next;     /* next sibling */
    uint32_t kind;       /* NK_ */
    uint32_t nchildren;  /* children given when the node was built */
    uint32_t done;       /* the renderer's count of rendered children */
    char *text;          /* leaf text; rendered SQL of an inner node */
    char *tpl;           /* template of an inner node, NULL for a leaf */
    PARSENODE *link;     /* per-parse list while parsing; TREE_Free's stack */
};

/* Node kinds; the numbers are fixed (8, 65, 82 and 83 are never built). */
enum : uint32_t {
    NK_OTHER_STATEMENT = 0,
    NK_AGGREGATE_NAME = 1,
    NK_QUANTIFIER = 2,
    NK_FUNCTION_ARGS = 3,
    NK_ASSIGNMENT = 4,
    NK_ASSIGNMENT_LIST = 5,
    NK_BETWEEN = 6,
    NK_HEXNUM = 7,
    NK_ALIAS = 9,
    NK_COLUMN_NAME = 10,
    NK_COLUMN_REF = 11,
    NK_COLUMN_LIST = 12,
    NK_COMPARISON_OP = 13,
    NK_COMPARISON = 14,
    NK_CORRELATION = 15,
    NK_CURSOR_NAME = 16,
    NK_DATE_LIT = 17,
    NK_POSITIONED_DELETE = 18,
    NK_SEARCHED_DELETE = 19,
    NK_PARAM = 20,
    NK_ESCAPE_CLAUSE = 21,
    NK_EXISTS = 22,
    NK_EXPR = 23,
    NK_FACTOR = 24,
    NK_FUNCTION_NAME = 25,
    NK_IN = 26,
    NK_INNER = 27,
    NK_INSERT = 28,
    NK_JOINED_OR_DERIVED = 29,
    NK_JOIN_TYPE = 30,
    NK_LIKE = 31,
    NK_LITERAL = 32,
    NK_NULL_TEST = 33,
    NK_DATE_ESCAPE = 34,
    NK_DATETIME_ESCAPE = 35,
    NK_ESCAPE_OPEN = 36,
    NK_ESCAPE_CLOSE = 37,
    NK_OJ_ESCAPE = 38,
    NK_FN_ESCAPE = 39,
    NK_TIME_ESCAPE = 40,
    NK_TIMESTAMP_ESCAPE = 41,
    NK_SET_QUANTIFIER = 42,
    NK_AS = 43,
    NK_DIRECTION = 44,
    NK_INSERT_COLUMNS = 45,
    NK_TABLE_SPEC = 46,
    NK_GROUP_BY = 47,
    NK_HAVING = 48,
    NK_LIKE_ESCAPE = 49,
    NK_ORDER_BY_SLOT = 50,
    NK_OUTER = 51,
    NK_UNION_SLOT = 52,
    NK_SELECT_HEAD = 53,
    NK_WHERE_SLOT = 54,
    NK_ORDER_BY = 55,
    NK_OUTER_SIDE = 56,
    NK_OWNER_NAME = 57,
    NK_LIKE_PATTERN = 58,
    NK_PREDICATE = 59,
    NK_PRIMARY = 60,
    NK_CALL_ESCAPE = 61,
    NK_JOINED_TABLE = 62,
    NK_QUALIFIER = 63,
    NK_QUALIFIER_PART = 64,
    NK_QUANTIFIED = 66,
    NK_FUNCTION_CALL = 67,
    NK_CONDITION = 68,
    NK_SEARCHED_CASE = 69,
    NK_SEARCHED_WHEN_LIST = 70,
    NK_SEARCHED_WHEN = 71,
    NK_SELECT_CORE = 72,
    NK_SELECT_LIST = 73,
    NK_QUERY = 74,
    NK_SELECT_ITEM = 75,
    NK_AGGREGATE = 76,
    NK_SIMPLE_CASE = 77,
    NK_SIMPLE_WHEN_LIST = 78,
    NK_SIMPLE_WHEN = 79,
    NK_ORDER_ITEM = 80,
    NK_ORDER_ITEM_LIST = 81,
    NK_OJ_COMPARISON = 84,
    NK_SUBQUERY = 85,
    NK_SELECT_TAIL = 86,
    NK_TABLE_IDENT = 87,
    NK_TABLE_NAME = 88,
    NK_TABLE_REF = 89,
    NK_TABLE_LIST = 90,
    NK_TERM = 91,
    NK_TIME_LIT = 92,
    NK_TIMESTAMP_LIT = 93,
    NK_UNION = 94,
    NK_INTEGER = 95,
    NK_POSITIONED_UPDATE = 96,
    NK_SEARCHED_UPDATE = 97,
    NK_SIMPLE_VALUE = 98,
    NK_VALUE_LIST = 99,
    NK_INSERT_SOURCE = 100,
    NK_WHERE = 101,
};

/* A node has at most this many children (the grammar builds at most 6). */
constexpr uint32_t TREE_MAX_CHILDREN = 10;

/* Copies of kind and text; NULL when memory is short. */
PARSENODE *TREE_NewLeaf(uint32_t kind, const char *text);
/* An inner node over n children (PARSENODE *), which it takes over: a node
 * given as a child must not be given again. Empty text; NULL when memory is
 * short or n is above TREE_MAX_CHILDREN. */
PARSENODE *TREE_NewNode(uint32_t kind, const char *tpl, uint32_t n, ...);
PARSENODE *TREE_NewNode1(uint32_t kind, const char *tpl, PARSENODE *child);

typedef void (*TREE_NODE_FN)(PARSENODE *node);
/* Frees the tree held in slot (the node, its children and its later
 * siblings) in post order: children, later siblings, callback, node. */
void TREE_Free(PARSENODE **slot, TREE_NODE_FN callback);
/* Frees and clears a node's text and template: TREE_Free's usual callback. */
void TREE_FreeNodeText(PARSENODE *node);

/* Visitors answer non-zero to go on below and beside the node. */
typedef int (*TREE_VISIT_FN)(PARSENODE *node, uint32_t a, void *b);
typedef int (*TREE_VISIT_STOP_FN)(PARSENODE *node, uint32_t a, uint32_t b, void *c);

/* Pre order: visitor(node); when it answers non-zero, the first child's
 * walk, then the next sibling's. An answer of 0 skips the node's
 * descendants and its later siblings; the walk goes on with the later
 * siblings of its ancestors. */
void TREE_Visit(PARSENODE *node, TREE_VISIT_FN visitor, uint32_t a, void *b);
void TREE_VisitStop(PARSENODE *node, TREE_VISIT_STOP_FN visitor, uint32_t a, uint32_t b,
                    void *c);
/* The node, and when it answers non-zero the walk of its first child (not
 * of the node's own later siblings). */
void TREE_VisitChildren(PARSENODE *node, TREE_VISIT_FN visitor, uint32_t a, void *b);

/* Appends nodes of kind to a DYNARRAY of PARSENODE pointers. */
int TREE_CollectKind(PARSENODE *node, uint32_t kind, void *array);
/* The same, but nothing at or after a node of stop_kind. */
int TREE_CollectKindStop(PARSENODE *node, uint32_t kind, uint32_t stop_kind, void *array);
/* Stores the first node of kind in *(PARSENODE **)out, when still unset. */
int TREE_FindKind(PARSENODE *node, uint32_t kind, void *out);
int TREE_FindKindStop(PARSENODE *node, uint32_t kind, uint32_t stop_kind, void *out);

/*
 * The per-parse list. Between TREE_ParseListBegin and TREE_ParseListEnd
 * every node the calling thread builds is put on the list; End with
 * free_nodes non-zero frees each of them with its text and template (the
 * parse failed and no tree owns them), with 0 leaves them to the tree.
 */
struct TREE_PARSELIST {
    PARSENODE *head;
    TREE_PARSELIST *outer;  /* the list this one hides, restored by End */
};
void TREE_ParseListBegin(TREE_PARSELIST *list);
void TREE_ParseListEnd(TREE_PARSELIST *list, int free_nodes);
/* A node of the running parse that no tree will hold: it is cut from its
 * children and freed by TREE_ParseListEnd whatever the parse's outcome. */
void TREE_ParseListDrop(PARSENODE *node);
