/*
 * Tests of the parse-tree module: the walks against a plain recursive
 * reference on random trees, deep chains on a small stack, the visitors,
 * the per-parse list and the growable array.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "scrs/sql/scarray.h"
#include "scrs/sql/sctree.h"
#include "util/utthread.h"

namespace {

/* A random tree whose nodes carry their creation number as text. */
PARSENODE *random_tree(std::mt19937 &rng, int *made, int depth)
{
    PARSENODE *leaf = TREE_NewLeaf(static_cast<uint32_t>(rng() % 5), "");
    if (depth == 0 || rng() % 3 == 0) {
        free(leaf->text);
        leaf->text = strdup(std::to_string((*made)++).c_str());
        return leaf;
    }
    TREE_FreeNodeText(leaf);
    free(leaf);
    const uint32_t n = 1 + rng() % 4;
    PARSENODE *kids[4] = {};
    for (uint32_t i = 0; i < n; i++)
        kids[i] = random_tree(rng, made, depth - 1);
    PARSENODE *node = TREE_NewNode(static_cast<uint32_t>(rng() % 5), "t", n, kids[0], kids[1],
                                   kids[2], kids[3]);
    free(node->text);
    node->text = strdup(std::to_string((*made)++).c_str());
    return node;
}

std::vector<std::string> *order;

void record_free(PARSENODE *node)
{
    order->push_back(node->text);
    TREE_FreeNodeText(node);
}

/* The walk orders written as the recursion they replace. */
void ref_free_order(const PARSENODE *node, std::vector<std::string> &out)
{
    if (node == nullptr)
        return;
    ref_free_order(node->child, out);
    ref_free_order(node->next, out);
    out.push_back(node->text);
}

void ref_visit(const PARSENODE *node, const std::set<std::string> &skip,
               std::vector<std::string> &out)
{
    if (node == nullptr)
        return;
    out.push_back(node->text);
    if (skip.count(node->text))
        return;
    ref_visit(node->child, skip, out);
    ref_visit(node->next, skip, out);
}

struct VisitLog {
    std::set<std::string> skip;
    std::vector<std::string> seen;
};

int log_visit(PARSENODE *node, uint32_t, void *b)
{
    auto *log = static_cast<VisitLog *>(b);
    log->seen.push_back(node->text);
    return log->skip.count(node->text) ? 0 : 1;
}

int log_visit_stop(PARSENODE *node, uint32_t a, uint32_t, void *c)
{
    return log_visit(node, a, c);
}

TEST(TreeWalks, FreeAndVisitsKeepTheRecursiveOrderAndSkipRule)
{
    std::mt19937 rng(27);
    for (int round = 0; round < 200; round++) {
        int made = 0;
        PARSENODE *root = random_tree(rng, &made, 5);
        VisitLog log;
        for (int i = 0; i < made; i++)
            if (rng() % 4 == 0)
                log.skip.insert(std::to_string(i));

        std::vector<std::string> want;
        ref_visit(root, log.skip, want);
        TREE_Visit(root, log_visit, 0, &log);
        EXPECT_EQ(log.seen, want);

        log.seen.clear();
        TREE_VisitStop(root, log_visit_stop, 0, 0, &log);
        EXPECT_EQ(log.seen, want);

        /* VisitChildren: the node, then its first child's walk only. */
        if (root->child != nullptr) {
            want.assign(1, root->text);
            if (!log.skip.count(root->text))
                ref_visit(root->child, log.skip, want);
            log.seen.clear();
            TREE_VisitChildren(root, log_visit, 0, &log);
            EXPECT_EQ(log.seen, want);
        }

        std::vector<std::string> freed, want_freed;
        ref_free_order(root, want_freed);
        order = &freed;
        TREE_Free(&root, record_free);
        EXPECT_EQ(root, nullptr);
        EXPECT_EQ(freed, want_freed);
    }
}

TEST(TreeWalks, AZeroAnswerSkipsDescendantsAndLaterSiblingsOnly)
{
    /* r(a(a1, a2), b(b1), c): skipping at a1 drops a2, not b or c. */
    PARSENODE *a = TREE_NewNode(1, "", 2, TREE_NewLeaf(1, "a1"), TREE_NewLeaf(1, "a2"));
    PARSENODE *b = TREE_NewNode(1, "", 1, TREE_NewLeaf(1, "b1"));
    PARSENODE *root = TREE_NewNode(1, "", 3, a, b, TREE_NewLeaf(1, "c"));
    free(root->text);
    root->text = strdup("r");
    free(a->text);
    a->text = strdup("a");
    free(b->text);
    b->text = strdup("b");
    VisitLog log;
    log.skip = {"a1"};
    TREE_Visit(root, log_visit, 0, &log);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"r", "a", "a1", "b", "b1", "c"}));
    log.seen.clear();
    log.skip = {"a"};
    TREE_Visit(root, log_visit, 0, &log);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"r", "a"}));
    TREE_Free(&root, TREE_FreeNodeText);
}

/* A tree as deep as a 200,000-term list: every node an inner node whose
 * first child is the rest of the list and whose second child a leaf. */
PARSENODE *deep_list(int n)
{
    PARSENODE *list = TREE_NewLeaf(2, "x");
    for (int i = 0; i < n; i++)
        list = TREE_NewNode(1, "", 2, list, TREE_NewLeaf(2, "x"));
    return list;
}

struct DeepRun {
    int n;
    size_t seen = 0;
    bool done = false;
};

int count_visit(PARSENODE *, uint32_t, void *b)
{
    ++*static_cast<size_t *>(b);
    return 1;
}

uint32_t deep_walks(void *arg)
{
    auto *run = static_cast<DeepRun *>(arg);
    PARSENODE *root = deep_list(run->n);
    TREE_Visit(root, count_visit, 0, &run->seen);
    PARSENODE *found = nullptr;
    TREE_Visit(root, TREE_FindKind, 2, &found);
    TREE_Free(&root, TREE_FreeNodeText);
    __atomic_store_n(&run->done, true, __ATOMIC_RELEASE);
    return 0;
}

TEST(TreeWalks, DeepTreesWalkAndFreeOnASmallStack)
{
    DeepRun run{200000};
    ASSERT_NE(thread_start(deep_walks, 256 * 1024, &run), 0u);
    while (!__atomic_load_n(&run.done, __ATOMIC_ACQUIRE))
        usleep(1000);
    EXPECT_EQ(run.seen, 2u * 200000 + 1);
}

TEST(TreeVisitors, CollectAndFindByKindWithAStopKind)
{
    /* 1(5(7, 9(7)), 7, 9(7)) in pre-order: kinds 1 5 7 9 7 7 9 7 */
    PARSENODE *root =
        TREE_NewNode(1, "", 3,
                     TREE_NewNode(5, "", 2, TREE_NewLeaf(7, "a"),
                                  TREE_NewNode(9, "", 1, TREE_NewLeaf(7, "b"))),
                     TREE_NewLeaf(7, "c"), TREE_NewNode(9, "", 1, TREE_NewLeaf(7, "d")));
    DYNARRAY *found = ARR_Create(sizeof(PARSENODE *));
    TREE_Visit(root, TREE_CollectKind, 7, found);
    std::string texts;
    for (uint32_t i = 0; i < found->count; i++)
        texts += (*static_cast<PARSENODE **>(ARR_At(found, i)))->text;
    EXPECT_EQ(texts, "abcd");

    /* Stopping at kind 9 drops b (below a 9) and everything after the
     * inner 9 among its siblings; d lies below the outer 9. */
    found->count = 0;
    TREE_VisitStop(root, TREE_CollectKindStop, 7, 9,
                   found);
    texts.clear();
    for (uint32_t i = 0; i < found->count; i++)
        texts += (*static_cast<PARSENODE **>(ARR_At(found, i)))->text;
    EXPECT_EQ(texts, "ac");
    ARR_Free(&found, nullptr);
    EXPECT_EQ(found, nullptr);

    PARSENODE *first = nullptr;
    TREE_Visit(root, TREE_FindKind, 9, &first);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->kind, 9u);
    EXPECT_STREQ(first->child->text, "b");
    /* A stop at 5 hides the inner 9; from the node after 5 the outer 9 is
     * the first; from the root the stop hides both. */
    first = nullptr;
    TREE_VisitStop(root->child->next, TREE_FindKindStop, 9, 5, &first);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->child->text, "d");
    first = nullptr;
    TREE_VisitStop(root, TREE_FindKindStop, 9, 5, &first);
    EXPECT_EQ(first, nullptr);

    EXPECT_EQ(TREE_CollectKind(nullptr, 7, found), 0);
    EXPECT_EQ(TREE_FindKind(root, 1, nullptr), 0);
    TREE_Free(&root, TREE_FreeNodeText);
}

TEST(TreeNodes, ConstructorsLinkChildrenInOrder)
{
    PARSENODE *a = TREE_NewLeaf(10, "a");
    PARSENODE *b = TREE_NewLeaf(10, nullptr);
    PARSENODE *n = TREE_NewNode(11, "\xFF\x01\x01.\xFF\x01\x02", 2, a, b);
    EXPECT_EQ(n->child, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(n->nchildren, 2u);
    EXPECT_STREQ(n->text, "");
    EXPECT_STREQ(b->text, "");
    EXPECT_EQ(a->tpl, nullptr);
    EXPECT_EQ(TREE_NewNode(11, "", TREE_MAX_CHILDREN + 1), nullptr);
    PARSENODE *one = TREE_NewNode1(12, "x", n);
    EXPECT_EQ(one->child, n);
    EXPECT_EQ(one->nchildren, 1u);
    TREE_Free(&one, TREE_FreeNodeText);
}

TEST(TreeParseList, AFailedParseFreesEveryNodeItMade)
{
    /* Nodes joined to no tree, as a parse leaves them when it stops half
     * way: the list frees all of them (LSan shows any left). */
    TREE_PARSELIST made;
    TREE_ParseListBegin(&made);
    PARSENODE *a = TREE_NewLeaf(1, "a");
    TREE_NewNode(2, "t", 1, a);
    TREE_NewLeaf(3, "orphan");
    TREE_ParseListEnd(&made, 1);
    EXPECT_EQ(made.head, nullptr);

    /* A kept parse leaves its tree alone, but frees the nodes it dropped. */
    TREE_ParseListBegin(&made);
    PARSENODE *wrapper = TREE_NewNode1(4, "w", TREE_NewLeaf(5, "kept"));
    PARSENODE *kept = wrapper->child;
    TREE_ParseListDrop(wrapper);
    TREE_ParseListEnd(&made, 0);
    EXPECT_STREQ(kept->text, "kept");
    TREE_Free(&kept, TREE_FreeNodeText);

    /* Outside a parse nothing is listed. */
    PARSENODE *free_standing = TREE_NewLeaf(1, "x");
    EXPECT_EQ(free_standing->link, nullptr);
    TREE_Free(&free_standing, TREE_FreeNodeText);
}

std::vector<int> *released;

void release_int(void *element)
{
    released->push_back(*static_cast<int *>(element));
}

TEST(DynArray, GrowsByTenCopiesAndFrees)
{
    EXPECT_EQ(ARR_Create(0), nullptr);
    DYNARRAY *a = ARR_Create(sizeof(int));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->capacity, 10u);
    for (int i = 0; i < 25; i++)
        ASSERT_EQ(ARR_Append(a, &i), 1);
    EXPECT_EQ(a->count, 25u);
    EXPECT_EQ(a->capacity, 30u);
    EXPECT_EQ(*static_cast<int *>(ARR_At(a, 29 - 5)), 24);
    EXPECT_EQ(*static_cast<int *>(ARR_At(a, 26)), 0);  /* grown room is zeroed */
    EXPECT_EQ(ARR_Append(a, nullptr), 0);
    EXPECT_EQ(ARR_Append(nullptr, &a), 0);

    /* Appending an array to itself doubles it, even when that moves it. */
    ASSERT_EQ(ARR_AppendAll(a, a), 1);
    EXPECT_EQ(a->count, 50u);
    EXPECT_EQ(*static_cast<int *>(ARR_At(a, 49)), 24);
    DYNARRAY *shorts = ARR_Create(sizeof(short));
    EXPECT_EQ(ARR_AppendAll(a, shorts), 0);
    ARR_Free(&shorts, nullptr);

    std::vector<int> seen;
    released = &seen;
    EXPECT_EQ(ARR_RemoveAt(a, 50, release_int), 0);
    ASSERT_EQ(ARR_RemoveAt(a, 0, release_int), 1);
    EXPECT_EQ(seen, std::vector<int>{0});
    EXPECT_EQ(a->count, 49u);
    EXPECT_EQ(*static_cast<int *>(ARR_At(a, 0)), 1);
    seen.clear();
    ARR_Free(&a, release_int);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(seen.size(), 49u);
    ARR_Free(&a, release_int);  /* an empty slot is fine */
}

}  // namespace
