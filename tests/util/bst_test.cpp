/*
 * Tests of the search trees: order, equal keys, failed creation, callback
 * order of walk and destroy, and a deep chain on a small thread stack.
 */
#include "util/bst.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "util/utthread.h"

namespace {

/* Records are heap copies of token texts, compared exactly, as the SQL
 * scanner's symbol table keeps them. */
struct Symbol {
    char *text;
};

// Texts in the order symbol_destroy received them. The callbacks get no context argument, so they
// report through globals that SetUp clears.
std::vector<std::string> destroyed;
int failing_creates = 0;

// The record comes first, so a negative result means the key sorts after it: strcmp("m", "x") is
// below 0 and puts x on the left of m.
int symbol_compare(const void *record, const void *key)
{
    return strcmp(static_cast<const Symbol *>(record)->text, static_cast<const char *>(key));
}

// Returning 0 leaves the slot unset and makes bst_insert return null; 1 means the slot holds a new
// record with its own copy of the key.
int symbol_create(void **slot, const void *key)
{
    if (failing_creates > 0) {
        failing_creates--;
        return 0;
    }
    auto *s = static_cast<Symbol *>(malloc(sizeof(Symbol)));
    s->text = strdup(static_cast<const char *>(key));
    *slot = s;
    return 1;
}

void symbol_destroy(void *record)
{
    auto *s = static_cast<Symbol *>(record);
    destroyed.emplace_back(s->text);
    free(s->text);
}

std::vector<std::string> walked;
void symbol_walk(void *record)
{
    walked.emplace_back(static_cast<Symbol *>(record)->text);
}

const char *text_of(const BST_NODE *node)
{
    return node != nullptr ? static_cast<Symbol *>(node->record)->text : "-";
}

class SymbolTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        destroyed.clear();
        walked.clear();
        failing_creates = 0;
        tree = bst_create(symbol_compare, symbol_create, symbol_destroy);
        ASSERT_NE(tree, nullptr);
    }
    // Also runs after a test that destroyed its tree itself; bst_destroy accepts the null left
    // behind.
    void TearDown() override { bst_destroy(tree); }
    BST_TREE *tree = nullptr;
};

TEST_F(SymbolTree, KeysSortingAfterTheRecordGoLeft)
{
    // m becomes the root. c sorts before it and goes right, x goes left. a goes right twice, below
    // c; e goes right of m, then left of c because it sorts after c.
    for (const char *key : {"m", "c", "x", "a", "e"})
        ASSERT_NE(bst_insert(tree, key), nullptr);
    EXPECT_EQ(tree->count, 5u);
    BST_NODE *root = tree->root;
    EXPECT_STREQ(text_of(root), "m");
    EXPECT_STREQ(text_of(root->left), "x");
    EXPECT_STREQ(text_of(root->right), "c");
    EXPECT_STREQ(text_of(root->right->left), "e");
    EXPECT_STREQ(text_of(root->right->right), "a");
    EXPECT_EQ(root->right->left->tree, tree);

    // Left, node, right: with larger keys on the left this gives descending order.
    bst_walk(tree, symbol_walk);
    EXPECT_EQ(walked, (std::vector<std::string>{"x", "m", "e", "c", "a"}));
    /* The walk leaves every link as it found it. */
    EXPECT_EQ(root->left->right, nullptr);
    // x and e end the right edge of the left subtrees of m and c, where a walk that threads the
    // tree instead of using a stack would hang its temporary links.
    EXPECT_EQ(root->right->left->right, nullptr);
    EXPECT_EQ(bst_find(tree, "e"), root->right->left);
    EXPECT_EQ(bst_find(tree, "b"), nullptr);

    // Children go before their parent: x, then e and a before c, and the root m last.
    bst_destroy(tree);
    tree = nullptr;
    EXPECT_EQ(destroyed, (std::vector<std::string>{"x", "e", "a", "c", "m"}));
}

TEST_F(SymbolTree, EqualKeyReturnsExistingNode)
{
    BST_NODE *first = bst_insert(tree, "SELECT");
    bst_insert(tree, "FROM");
    // A separate buffer, so the match must come from the text and not from an equal pointer.
    std::string again = "SELECT";
    EXPECT_EQ(bst_insert(tree, again.c_str()), first);
    EXPECT_EQ(tree->count, 2u);
    BST_NODE *lower = bst_insert(tree, "select");
    EXPECT_NE(lower, first);
    EXPECT_EQ(bst_find(tree, "select"), lower);
    EXPECT_EQ(tree->count, 3u);
}

TEST_F(SymbolTree, FailedCreateLeavesTreeUnchanged)
{
    // Fails once for the root and, below, once for a child, since the two are linked in at
    // different places: tree->root, or a node's left or right.
    failing_creates = 1;
    EXPECT_EQ(bst_insert(tree, "root"), nullptr);
    EXPECT_EQ(tree->root, nullptr);
    EXPECT_EQ(tree->count, 0u);
    bst_insert(tree, "root");
    failing_creates = 1;
    EXPECT_EQ(bst_insert(tree, "child"), nullptr);
    EXPECT_EQ(tree->root->left, nullptr);
    EXPECT_EQ(tree->root->right, nullptr);
    EXPECT_EQ(tree->count, 1u);
}

TEST(SymbolTreeArgs, NullTreeAndNullCallbacks)
{
    EXPECT_EQ(bst_create(nullptr, symbol_create, symbol_destroy), nullptr);
    EXPECT_EQ(bst_create(symbol_compare, nullptr, symbol_destroy), nullptr);
    EXPECT_EQ(bst_create(symbol_compare, symbol_create, nullptr), nullptr);
    EXPECT_EQ(bst_insert(nullptr, "a"), nullptr);
    EXPECT_EQ(bst_find(nullptr, "a"), nullptr);
    bst_walk(nullptr, symbol_walk);
    bst_destroy(nullptr);
}

/* A sorted run of keys: a chain as deep as the tree, on a small stack. */
struct ChainRun {
    uint32_t walked = 0;
    bool walk_in_order = true;
    bool found_deepest = false;
    uint32_t count_after_insert = 0;
    uint32_t destroyed = 0;
    std::promise<void> done;
};

int int_compare(const void *record, const void *key)
{
    int a = *static_cast<const int *>(record), b = *static_cast<const int *>(key);
    return a < b ? -1 : a > b ? 1 : 0;
}
int int_create(void **slot, const void *key)
{
    auto *v = static_cast<int *>(malloc(sizeof(int)));
    *v = *static_cast<const int *>(key);
    *slot = v;
    return 1;
}
ChainRun *chain_run;
int chain_last;
void int_destroy(void *)
{
    chain_run->destroyed++;
}
void int_walk(void *record)
{
    int v = *static_cast<int *>(record);
    // The walk starts at the largest key and must go down by exactly 1: 199999, 199998 and so on
    // to 0. The first record has no predecessor to check.
    if (chain_run->walked > 0 && v != chain_last - 1)
        chain_run->walk_in_order = false;
    chain_last = v;
    chain_run->walked++;
}

// 256 KiB of stack for 200000 levels is about 1.3 bytes a level, so one call frame per level
// cannot fit.
constexpr int CHAIN_KEYS = 200000;

uint32_t chain_body(void *arg)
{
    auto *run = static_cast<ChainRun *>(arg);
    chain_run = run;
    BST_TREE *tree = bst_create(int_compare, int_create, int_destroy);
    int key = 0;
    /* Each key is added below the last one, as a search from the root would,
     * so that building the chain costs one step per key. */
    BST_NODE *tail = bst_insert(tree, &key);
    for (key = 1; key < CHAIN_KEYS - 1; key++)
        tail = bst_insert_node(tail, &key);
    key = CHAIN_KEYS - 1;
    bst_insert(tree, &key);  /* the whole way down from the root */
    run->count_after_insert = tree->count;
    BST_NODE *deepest = bst_find(tree, &key);
    // Larger keys go left, so the last key is the bottom of a left-only chain and has no left
    // child.
    run->found_deepest = deepest != nullptr && deepest->left == nullptr &&
                         *static_cast<int *>(deepest->record) == key;
    bst_walk(tree, int_walk);
    bst_destroy(tree);
    // Comes last because it lets the test read the results and return; the struct lives on the
    // test's stack, so run must not be used after this.
    run->done.set_value();
    return 0;
}

TEST(SymbolTreeDepth, SortedChainOfTwoHundredThousandOnSmallStack)
{
    ChainRun run;
    std::future<void> finished = run.done.get_future();
    // Must be an assertion that ends the test: without a thread the wait below would not return.
    ASSERT_NE(thread_start(chain_body, 256 * 1024, &run), 0u);
    finished.wait();
    EXPECT_EQ(run.count_after_insert, static_cast<uint32_t>(CHAIN_KEYS));
    EXPECT_TRUE(run.found_deepest);
    EXPECT_EQ(run.walked, static_cast<uint32_t>(CHAIN_KEYS));
    EXPECT_TRUE(run.walk_in_order);
    EXPECT_EQ(run.destroyed, static_cast<uint32_t>(CHAIN_KEYS));
}

}  // namespace
