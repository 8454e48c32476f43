/*
 * Tests of the attribute-list compaction: which matrix entries reach the
 * list (negative codes never, column entries equal to their group's
 * column-0 entry not), value equality by kind (texts by identity), and the
 * two text modes: moved (the list holds the matrix's own pointers) or
 * copied.
 */
#include "dbsv/attr.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/child.h"

namespace {

// Two arrays with the same characters at different addresses. The cases need both: a pair sharing
// text_a is equal by identity, while text_a against text_a_again is not, although strcmp would
// call them the same.
char text_a[] = "name";
char text_a_again[] = "name";
char text_b[] = "other";

// The braces zero the whole entry, so value bytes that the number does not cover are zero as well.
// The other builders start from num() for that reason, and same_entry() compares those bytes.
ATTR num(uint16_t column, int16_t code, int32_t v)
{
    ATTR a{};
    a.column = column;
    a.attribute = code;
    a.value.kind = ATTRVAL_LONG;
    a.value.lvalue = v;
    return a;
}

ATTR unum(uint16_t column, int16_t code, uint32_t v)
{
    ATTR a = num(column, code, 0);
    a.value.kind = ATTRVAL_ULONG;
    a.value.ulvalue = v;
    return a;
}

ATTR dbl(uint16_t column, int16_t code, double v)
{
    ATTR a = num(column, code, 0);
    a.value.kind = ATTRVAL_DOUBLE;
    a.value.dvalue = v;
    return a;
}

// The pointer is stored as it is, without a copy. Whoever passes a heap block must see that it is
// freed, through the list or otherwise; the arrays above must never be freed.
ATTR txt(uint16_t column, int16_t code, char *v)
{
    ATTR a = num(column, code, 0);
    a.value.kind = ATTRVAL_TEXT;
    a.value.text = v;
    return a;
}

// Both entries of the case carry the same number 5, so nothing but the unknown kind can keep them
// from being equal.
ATTR odd_kind(uint16_t column, int16_t code)
{
    ATTR a = num(column, code, 5);
    a.value.kind = 9;
    return a;
}

struct CompactCase {
    const char *name;
    std::vector<ATTR> matrix;
    std::vector<size_t> kept;  /* indices of the matrix entries in the list */
};

// GoogleTest prints a failing parameter through this operator; without it the output would be a
// dump of the object's bytes.
std::ostream &operator<<(std::ostream &os, const CompactCase &c) { return os << c.name; }

const double nan_value = std::nan("");

// In "skipped_entry_ends_the_group" entry 3 equals entry 0 in code and value, yet it is kept: the
// negative code between them closed the group, and the new group has no column-0 entry to compare
// with. "first_entry_negative_starts_a_group" is the same rule seen from the front: entry 1 comes
// before its column-0 entry and stays, entry 3 comes after it and goes.
const CompactCase compact_cases[] = {
    {"same_number_everywhere_keeps_default_only",
     {num(0, 6, 4), num(1, 6, 4), num(2, 6, 4), num(3, 6, 4)}, {0}},
    {"differing_column_is_kept",
     {num(0, 6, 4), num(1, 6, 4), num(2, 6, 9), num(3, 6, 4)}, {0, 2}},
    {"equal_texts_in_different_places_all_kept",
     {txt(0, 14, text_a), txt(1, 14, text_a_again), txt(2, 14, text_b)}, {0, 1, 2}},
    {"shared_text_object_is_dropped",
     {txt(0, 14, text_a), txt(1, 14, text_a), txt(2, 14, text_b)}, {0, 2}},
    {"absent_texts_are_equal",
     {txt(0, 14, nullptr), txt(1, 14, nullptr), txt(2, 14, text_a)}, {0, 2}},
    {"negative_codes_never_reach_the_list",
     {num(0, 11, 1), num(1, 11, 2), num(0, -13, 1), num(1, -13, 1), num(2, -13, 5),
      txt(1, -12, text_a)},
     {0, 1}},
    {"group_without_default_keeps_every_column",
     {num(1, 6, 4), num(2, 6, 4), num(0, 7, 1), num(1, 7, 1)}, {0, 1, 2}},
    {"skipped_entry_ends_the_group",
     {num(0, 1053, 0), num(1, 1053, 0), num(2, -1053, 0), num(3, 1053, 0)}, {0, 3}},
    {"first_entry_negative_starts_a_group",
     {num(1, -13, 3), num(1, 13, 3), num(0, 13, 3), num(2, 13, 3)}, {1, 2}},
    {"groups_are_separate",
     {num(0, 6, 4), num(1, 6, 4), num(0, 7, 4), num(1, 7, 4), num(2, 7, 8)}, {0, 2, 4}},
    {"unsigned_values_by_value",
     {unum(0, 8, 0xFFFFFFFFu), unum(1, 8, 0xFFFFFFFFu), unum(2, 8, 1)}, {0, 2}},
    {"doubles_by_value_nan_never_equal",
     {dbl(0, 3, 1.5), dbl(1, 3, 1.5), dbl(2, 3, 2.5), dbl(0, 4, nan_value), dbl(1, 4, nan_value)},
     {0, 2, 3, 4}},
    {"kinds_differ_never_equal",
     {num(0, 6, 0), unum(1, 6, 0), dbl(2, 6, 0.0), txt(3, 6, nullptr)}, {0, 1, 2, 3}},
    {"unknown_kind_never_equal", {odd_kind(0, 6), odd_kind(1, 6)}, {0, 1}},
    {"all_negative_gives_no_list", {num(0, -6, 4), num(1, -6, 4)}, {}},
};

/* Same column, code, kind and value bytes (a text by its pointer). */
bool same_entry(const ATTR &a, const ATTR &b)
{
    // Comparing bytes instead of using == lets a NaN entry match its own copy, which the
    // unchanged-matrix check needs.
    return a.column == b.column && a.attribute == b.attribute && a.value.kind == b.value.kind &&
           memcmp(&a.value.dvalue, &b.value.dvalue, sizeof a.value.dvalue) == 0;
}

class AttrCompactList : public ::testing::TestWithParam<std::tuple<CompactCase, uint32_t>> {};

TEST_P(AttrCompactList, KeepsWhatIsSentInOrder)
{
    const CompactCase &c = std::get<0>(GetParam());
    const uint32_t mode = std::get<1>(GetParam());
    std::vector<ATTR> matrix = c.matrix;
    const std::vector<ATTR> before = matrix;
    // The outputs start out as 77 and a non-null pointer, so a call that leaves them untouched
    // cannot pass for one that answered an empty list.
    ATTR sentinel{};
    uint16_t count = 77;
    ATTR *list = &sentinel;
    ASSERT_EQ(0, ATTR_CompactList(static_cast<uint16_t>(matrix.size()), matrix.data(), &count,
                                  &list, mode));
    // This has to be fatal: the loop below indexes the list by the expected size and would run
    // past a shorter one.
    ASSERT_EQ(c.kept.size(), count);
    if (c.kept.empty()) {
        EXPECT_EQ(nullptr, list);
    }
    for (size_t i = 0; i < c.kept.size(); i++) {
        const ATTR &want = matrix[c.kept[i]];
        const ATTR &got = list[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(want.column, got.column);
        EXPECT_EQ(want.attribute, got.attribute);
        ASSERT_EQ(want.value.kind, got.value.kind);
        if (want.value.kind == ATTRVAL_TEXT && want.value.text) {
            EXPECT_STREQ(want.value.text, got.value.text);
            if (mode == ATTR_COPY_TEXTS)
                EXPECT_NE(want.value.text, got.value.text);
            else
                EXPECT_EQ(want.value.text, got.value.text);
        } else if (want.value.kind == ATTRVAL_TEXT) {
            EXPECT_EQ(nullptr, got.value.text);
        } else {
            EXPECT_TRUE(same_entry(want, got));
        }
    }
    /* The matrix itself is never changed. */
    for (size_t i = 0; i < matrix.size(); i++)
        EXPECT_TRUE(same_entry(before[i], matrix[i])) << "matrix entry " << i;
    // In moved mode the texts are the static arrays, so only copies may be freed one by one.
    if (mode == ATTR_COPY_TEXTS)
        for (uint16_t i = 0; i < count; i++)
            attr_free_value(&list[i].value);
    // An empty result is a null list, which free() accepts.
    free(list);
}

// Running the cases in both modes gives each name twice; the suffix keeps the test names unique,
// as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttrCompactList,
    ::testing::Combine(::testing::ValuesIn(compact_cases),
                       ::testing::Values(ATTR_MOVE_TEXTS, ATTR_COPY_TEXTS)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == ATTR_COPY_TEXTS ? "_copied" : "_moved");
    });

TEST(AttrCompactListInput, EmptyOrAbsentMatrixGivesEmptyList)
{
    ATTR one = num(0, 6, 1);
    struct {
        uint16_t count;
        const ATTR *matrix;
    } cases[] = {{0, &one}, {1, nullptr}, {0, nullptr}};
    // The count and the pointer each suffice alone to make the matrix empty. The list starts as a
    // valid address, so null afterwards was written by the call.
    for (const auto &c : cases) {
        uint16_t count = 5;
        ATTR *list = &one;
        EXPECT_EQ(0, ATTR_CompactList(c.count, c.matrix, &count, &list, ATTR_COPY_TEXTS));
        EXPECT_EQ(0, count);
        EXPECT_EQ(nullptr, list);
    }
}

/* The list's texts are heap blocks the receiver frees: a moved text is the
 * matrix's block, now owned by the list alone. */
TEST(AttrCompactListInput, MovedTextsAreFreedThroughTheList)
{
    // An empty text is still a heap block to free, unlike a null one. The negative entry is a
    // number, so dropping it from the list loses no block.
    ATTR matrix[] = {txt(0, 14, strdup("")), txt(1, 14, strdup("A")), num(1, -1053, 0)};
    uint16_t count = 0;
    ATTR *list = nullptr;
    ASSERT_EQ(0, ATTR_CompactList(3, matrix, &count, &list, ATTR_MOVE_TEXTS));
    ASSERT_EQ(2, count);
    for (uint16_t i = 0; i < count; i++) {
        attr_free_value(&list[i].value);
        EXPECT_EQ(nullptr, list[i].value.text);
    }
    free(list);
}

/* A text copy that cannot be made fails the whole list: 16, the outputs
 * empty, the copies made so far freed. */
TEST(AttrCompactListInput, CopyWithoutMemoryAnswers16AndNoList)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the cap leaves";
#endif
    // The address-space cap lasts for the life of the process, so it is set in a child and the
    // other tests keep their memory.
    ChildResult r = run_in_child([] {
        // 48 MiB is more than the 32 MiB left under the cap, so copying the second text must fail,
        // after the short first one could be copied.
        const size_t big = size_t{48} << 20;
        char *huge = static_cast<char *>(malloc(big));
        if (!huge)
            _exit(4);
        memset(huge, 'x', big - 1);
        huge[big - 1] = 0;
        ATTR matrix[] = {txt(0, 14, text_a), txt(1, 14, huge)};
        /* Room for what the process has now and 32 MiB more. */
        unsigned long pages = 0;
        if (FILE *f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%lu", &pages) != 1)
                pages = 0;
            fclose(f);
        }
        // The first number in statm is the process's size in pages; huge is already part of it, so
        // the cap does not touch the source text.
        rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t{32} << 20);
        struct rlimit limit = {cap, cap};
        setrlimit(RLIMIT_AS, &limit);
        uint16_t count = 9;
        ATTR sentinel{};
        ATTR *list = &sentinel;
        int rc = ATTR_CompactList(2, matrix, &count, &list, ATTR_COPY_TEXTS);
        _exit(rc == 16 && count == 0 && list == nullptr ? 0 : 3);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(0, r.status) << r.err;
}

TEST(AttrFree, FreesTextOfTextValuesOnly)
{
    // attr_free() releases the entry along with its text, so the entry itself has to come from the
    // heap.
    auto *entry = static_cast<ATTR *>(calloc(1, sizeof(ATTR)));
    *entry = txt(1, 14, strdup("heap"));
    attr_free(entry);
    attr_free(nullptr);
    // A value that is not a text must come through unchanged, its number neither cleared nor taken
    // for a pointer.
    ATTR number = num(1, 6, 12345);
    attr_free_value(&number.value);
    EXPECT_EQ(12345, number.value.lvalue);
}

}  // namespace
