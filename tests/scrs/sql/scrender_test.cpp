/*
 * Tests of the pointer stack and of the renderer over hand-made trees: the
 * texts, a tree wider than the stacks' first size, malformed trees, the
 * text budget, and renderings on several threads at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scrs/sql/scrender.h"
#include "scrs/sql/scstack.h"
#include "scrs/sql/sctree.h"

namespace {

TEST(PtrStack, GrowsWhenFullAndReportsEachPush)
{
    EXPECT_EQ(STK_Create(0), nullptr);
    PTRSTACK *s = STK_Create(2);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(STK_IsEmpty(s));
    EXPECT_EQ(STK_Pop(s), nullptr);
    EXPECT_EQ(STK_Top(s), nullptr);
    int items[5];
    for (int &item : items)
        EXPECT_EQ(STK_Push(s, &item), 1);
    EXPECT_EQ(s->top, 4);
    EXPECT_EQ(s->capacity, 8u);
    EXPECT_FALSE(STK_IsFull(s));
    EXPECT_EQ(STK_Top(s), &items[4]);
    for (int i = 4; i >= 0; i--)
        EXPECT_EQ(STK_Pop(s), &items[i]);
    EXPECT_TRUE(STK_IsEmpty(s));
    STK_Free(s);
    EXPECT_EQ(STK_Push(nullptr, items), 0);
}

PARSENODE *leaf(const char *text) { return TREE_NewLeaf(1, text); }

/* {1} + {2} chained to the left over n + 1 leaves "x". */
PARSENODE *sum(int n)
{
    PARSENODE *s = leaf("x");
    for (int i = 0; i < n; i++)
        s = TREE_NewNode(2, "\xFF\x01\x01 + \xFF\x01\x02", 2, s, leaf("x"));
    return s;
}

TEST(TreeRender, InnerNodesGetTheirExpandedTemplates)
{
    PARSENODE *in = TREE_NewNode(
        3, "\xFF\x01\x01 IN ( \xFF\x01\x02 )", 2, leaf("a"),
        TREE_NewNode(4, "\xFF\x01\x01, \xFF\x01\x02", 2, leaf("1"), leaf("2")));
    PARSENODE *root = TREE_NewNode(5, "WHERE \xFF\x01\x01", 1, in);
    ASSERT_EQ(TREE_Render(root), 1);
    EXPECT_STREQ(root->text, "WHERE a IN ( 1, 2 )");
    EXPECT_STREQ(in->child->next->text, "1, 2");
    /* A changed leaf text survives the next rendering; inner texts are
     * made again. */
    free(in->child->text);
    in->child->text = strdup("b");
    ASSERT_EQ(TREE_Render(root), 1);
    EXPECT_STREQ(root->text, "WHERE b IN ( 1, 2 )");
    /* A node whose children were dropped renders as a leaf. */
    TREE_Free(&in->child, TREE_FreeNodeText);
    in->nchildren = 0;
    free(in->text);
    in->text = strdup("\x01\x01\x01");
    ASSERT_EQ(TREE_Render(root), 1);
    EXPECT_STREQ(root->text, "WHERE \x01\x01\x01");
    TREE_Free(&root, TREE_FreeNodeText);
    EXPECT_EQ(TREE_Render(nullptr), 0);
    EXPECT_EQ(TREE_RenderCode(nullptr), 16);
}

TEST(TreeRender, TreesBeyondTheFirstStackSizeRenderWhole)
{
    /* One node over 10 children, 3,000 times: more than 20,000 entries on
     * the node stack at once. */
    PARSENODE *list = leaf("");
    for (int i = 0; i < 3000; i++)
        list = TREE_NewNode(6, "\xFF\x01\x01.", 1,
                            TREE_NewNode(7, "\xFF\x01\x01", 10, list, leaf(""), leaf(""), leaf(""), leaf(""),
                                         leaf(""), leaf(""), leaf(""), leaf(""), leaf("")));
    ASSERT_EQ(TREE_Render(list), 1);
    EXPECT_EQ(strlen(list->text), 3000u);
    TREE_Free(&list, TREE_FreeNodeText);

    /* 30,000 parents on the parent stack at once. */
    PARSENODE *deep = leaf("x");
    for (int i = 0; i < 30000; i++)
        deep = TREE_NewNode1(8, "\xFF\x01\x01", deep);
    ASSERT_EQ(TREE_Render(deep), 1);
    EXPECT_STREQ(deep->text, "x");
    TREE_Free(&deep, TREE_FreeNodeText);
}

TEST(TreeRender, AChildCountBeyondTheChildrenFails)
{
    PARSENODE *root = TREE_NewNode(2, "\xFF\x01\x01", 1, TREE_NewNode(3, "", 1, leaf("a")));
    root->child->nchildren = 2;  /* counts a child it does not have */
    EXPECT_EQ(TREE_RenderCode(root), 16);
    root->child->nchildren = TREE_MAX_CHILDREN + 1;
    EXPECT_EQ(TREE_RenderCode(root), 16);
    TREE_Free(&root, TREE_FreeNodeText);
}

/* An IN-list shape: {1}, {2} chained over n leaves "?". */
PARSENODE *value_list(int n)
{
    PARSENODE *list = TREE_NewNode1(4, "\xFF\x01\x01", leaf("?"));
    for (int i = 1; i < n; i++)
        list = TREE_NewNode(4, "\xFF\x01\x01, \xFF\x01\x02", 2, list, leaf("?"));
    return list;
}

TEST(TreeRender, ARenderingStopsAtItsBudget)
{
    /* The k-th list node holds 3k - 2 bytes and its NUL: about 1.5 n^2 in
     * all, so 8,000 values fit 100 MiB and 9,000 do not. */
    PARSENODE *fits = value_list(8000);
    ASSERT_EQ(TREE_RenderCode(fits), 0);
    EXPECT_EQ(strlen(fits->text), 3u * 8000 - 2);
    TREE_Free(&fits, TREE_FreeNodeText);
    PARSENODE *over = value_list(9000);
    EXPECT_EQ(TREE_RenderCode(over), 68);
    EXPECT_EQ(TREE_Render(over), 0);
    TREE_Free(&over, TREE_FreeNodeText);
}

TEST(TreeRender, ThreadsRenderingAtOnceGetTheSingleThreadTexts)
{
    PARSENODE *model = sum(500);
    ASSERT_EQ(TREE_Render(model), 1);
    const std::string want = model->text;
    TREE_Free(&model, TREE_FreeNodeText);
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &good, &want] {
            for (int round = 0; round < 20; round++) {
                PARSENODE *tree = sum(500);
                if (TREE_Render(tree) == 1 && want == tree->text)
                    good[t]++;
                TREE_Free(&tree, TREE_FreeNodeText);
            }
        });
    for (auto &thread : threads)
        thread.join();
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(good[t], 20) << "thread " << t;
}

}  // namespace
