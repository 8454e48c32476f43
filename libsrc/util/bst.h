/*
 * Unbalanced binary search trees whose records are made, compared and
 * destroyed by callbacks. The SQL scanner keeps its symbol table in one.
 *
 * Order: at a node, a key for which compare(record, key) is negative lies in
 * the left subtree, positive in the right. Keys come from client SQL, so a
 * sorted run of them makes a chain as deep as the tree is large: every
 * operation here is a loop, never a recursion, and runs on a small stack.
 * The tree owns its nodes and records; no lock.
 */
#pragma once

#include <cstdint>

struct BST_TREE;

/* < 0: key lies left of the record, > 0: right, 0: the record's key. */
typedef int (*BST_COMPARE_FN)(const void *record, const void *key);
/* Stores a new heap record for key through slot; nonzero on success. */
typedef int (*BST_CREATE_FN)(void **slot, const void *key);
/* Frees what the record owns, not the record itself. */
typedef void (*BST_DESTROY_FN)(void *record);
typedef void (*BST_WALK_FN)(void *record);

struct BST_NODE {
    BST_NODE *left;
    BST_NODE *right;
    BST_TREE *tree;   /* the owning tree */
    void *record;     /* made by create; freed by the tree after destroy */
};

struct BST_TREE {
    BST_NODE *root;
    BST_COMPARE_FN compare;
    BST_CREATE_FN create;
    BST_DESTROY_FN destroy;
    uint32_t count;
};

/* An empty tree; NULL when a callback is NULL or out of memory. */
BST_TREE *bst_create(BST_COMPARE_FN compare, BST_CREATE_FN create, BST_DESTROY_FN destroy);
/* The node of key, made when absent; NULL for a NULL tree or when the node
 * or its record cannot be made (the tree is then unchanged). */
BST_NODE *bst_insert(BST_TREE *tree, const void *key);
/* The node of key, or NULL. */
BST_NODE *bst_find(BST_TREE *tree, const void *key);
/* fn for every record: left subtree, node, right subtree. The walk links
 * the tree temporarily, so fn must not search or change it. */
void bst_walk(BST_TREE *tree, BST_WALK_FN fn);
/* Destroys every node, children before their parent, then the tree. */
void bst_destroy(BST_TREE *tree);

/* The same steps from a given node of a tree. */
BST_NODE *bst_new_node(BST_TREE *tree, const void *key);
BST_NODE *bst_find_node(BST_NODE *node, const void *key);
/* Inserts key below node, which must be where the key's search passes. */
BST_NODE *bst_insert_node(BST_NODE *node, const void *key);
void bst_walk_node(BST_NODE *node, BST_WALK_FN fn);
/* Destroys node and its subtrees; the caller unhooks node from its parent. */
void bst_destroy_node(BST_NODE *node);
