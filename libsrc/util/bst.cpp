/*
 * Search trees: insertion, lookup, in-order walk and destruction, all as
 * loops. A tree built from sorted client keys is a chain of any length, and
 * a recursion over it would overrun a connection thread's stack.
 *
 * The walk threads the tree temporarily (each left subtree's last node
 * points back to its successor) and restores every link before it returns,
 * so it needs no memory. The destruction reuses each node's tree field as
 * the link back to its parent, since the node is going away anyway.
 */
#include "util/bst.h"

#include <cstdlib>

BST_TREE *bst_create(BST_COMPARE_FN compare, BST_CREATE_FN create, BST_DESTROY_FN destroy)
{
    if (compare == nullptr || create == nullptr || destroy == nullptr)
        return nullptr;
    auto *tree = static_cast<BST_TREE *>(calloc(1, sizeof(BST_TREE)));
    if (tree == nullptr)
        return nullptr;
    tree->compare = compare;
    tree->create = create;
    tree->destroy = destroy;
    return tree;
}

BST_NODE *bst_new_node(BST_TREE *tree, const void *key)
{
    auto *node = static_cast<BST_NODE *>(calloc(1, sizeof(BST_NODE)));
    if (node == nullptr)
        return nullptr;
    node->tree = tree;
    if (!tree->create(&node->record, key)) {
        free(node);
        return nullptr;
    }
    tree->count++;
    return node;
}

BST_NODE *bst_insert_node(BST_NODE *node, const void *key)
{
    BST_TREE *tree = node->tree;
    for (;;) {
        int order = tree->compare(node->record, key);
        if (order == 0)
            return node;
        BST_NODE **child = order < 0 ? &node->left : &node->right;
        if (*child == nullptr) {
            *child = bst_new_node(tree, key);
            return *child;
        }
        node = *child;
    }
}

BST_NODE *bst_insert(BST_TREE *tree, const void *key)
{
    if (tree == nullptr)
        return nullptr;
    if (tree->root == nullptr) {
        tree->root = bst_new_node(tree, key);
        return tree->root;
    }
    return bst_insert_node(tree->root, key);
}

BST_NODE *bst_find_node(BST_NODE *node, const void *key)
{
    while (node != nullptr) {
        int order = node->tree->compare(node->record, key);
        if (order == 0)
            return node;
        node = order < 0 ? node->left : node->right;
    }
    return nullptr;
}

BST_NODE *bst_find(BST_TREE *tree, const void *key)
{
    return tree != nullptr ? bst_find_node(tree->root, key) : nullptr;
}

void bst_walk_node(BST_NODE *node, BST_WALK_FN fn)
{
    while (node != nullptr) {
        if (node->left == nullptr) {
            fn(node->record);
            node = node->right;
            continue;
        }
        /* The last node of the left subtree; its right link either is free
         * or already leads back here (the subtree has been walked). */
        BST_NODE *last = node->left;
        while (last->right != nullptr && last->right != node)
            last = last->right;
        if (last->right == nullptr) {
            last->right = node;
            node = node->left;
        } else {
            last->right = nullptr;
            fn(node->record);
            node = node->right;
        }
    }
}

void bst_walk(BST_TREE *tree, BST_WALK_FN fn)
{
    if (tree != nullptr && fn != nullptr)
        bst_walk_node(tree->root, fn);
}

void bst_destroy_node(BST_NODE *node)
{
    if (node == nullptr)
        return;
    BST_TREE *tree = node->tree;
    node->tree = nullptr;  /* the parent link of the subtree's top */
    while (node != nullptr) {
        BST_NODE *child = node->left != nullptr ? node->left : node->right;
        if (child != nullptr) {
            /* Descend, cutting the link so the node is a leaf on return. */
            if (child == node->left)
                node->left = nullptr;
            else
                node->right = nullptr;
            child->tree = reinterpret_cast<BST_TREE *>(node);
            node = child;
            continue;
        }
        BST_NODE *parent = reinterpret_cast<BST_NODE *>(node->tree);
        tree->destroy(node->record);
        free(node->record);
        tree->count--;
        free(node);
        node = parent;
    }
}

void bst_destroy(BST_TREE *tree)
{
    if (tree == nullptr)
        return;
    bst_destroy_node(tree->root);
    tree->root = nullptr;
    free(tree);
}
