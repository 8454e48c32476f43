/*
 * Rendering a parse tree: every inner node's text becomes its template
 * expanded with its children's texts, so the root's text is the statement.
 *
 * Each inner node keeps the text of its whole subtree, so a long list (a
 * sum, an IN list, an AND chain) costs memory quadratic in its length. A
 * rendering therefore builds at most TREE_RENDER_BUDGET bytes of text; a
 * tree that needs more is refused as the parser refuses a statement that
 * exhausts its stacks.
 */
#pragma once

#include <cstdint>

struct PARSENODE;

/* The bytes of node text (NULs included) one rendering may build. */
constexpr uint64_t TREE_RENDER_BUDGET = uint64_t{100} << 20;

/* 1 after every inner node has its rendered text; 0 for a NULL root, no
 * memory, a malformed tree or a tree beyond the budget. After a 0 the
 * texts of inner nodes are not to be used. */
int TREE_Render(PARSENODE *root);
/* The same as an error code: 0 rendered, 68 beyond the budget, 16 any
 * other failure. */
int TREE_RenderCode(PARSENODE *root);
/* The renderer's visitor (its two extra arguments are ignored). */
int TREE_RenderNode(PARSENODE *node, uint32_t a, void *b);
