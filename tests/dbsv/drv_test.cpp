/*
 * Tests of the driver interface: the layout of information and option
 * codes, the empty slots, and the layering rule over a recording fake
 * backend with two layers above it, as the agents stack them.
 */
#include "dbsv/drv.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

/* What was called, in order: "B7" backend slot 7, "S7" lower layer, "W7"
 * upper layer. */
std::vector<std::string> calls;

// Declared without a body, so a type that is not a plain pointer to a function returning int fails
// to compile.
template <typename F>
struct Zero;
// Takes the parameter types from the pointer type. A{} then gives 0 for a number and null for a
// pointer, so one expression fits slots of differing arity.
template <typename... A>
struct Zero<int (*)(A...)> {
    /* Calls a slot with every argument zero or absent. */
    static int call(int (*fn)(A...)) { return fn(A{}...); }
};

template <typename F>
int call_with_zeros(F fn)
{
    return Zero<F>::call(fn);
}

/* A slot function that records its slot number under a tag and answers. */
template <char Tag, unsigned N, typename F>
struct Recorder;
// The tag and slot number are template arguments because a table slot is a bare function pointer
// with no room for state. Each combination becomes a function of its own.
template <char Tag, unsigned N, typename... A>
struct Recorder<Tag, N, int (*)(A...)> {
    static int call(A...)
    {
        // The count-and-character constructor makes a one-letter string, so tag 'B' with slot 7
        // records "B7".
        calls.push_back(std::string(1, Tag) + std::to_string(N));
        return 0;
    }
};

// decltype takes the slot's type from DRV_TABLE itself, so a recorder follows the signature
// declared there.
#define RECORDER(tag, n, name) (&Recorder<tag, n, decltype(DRV_TABLE::name)>::call)

/* The fake backend implements every slot but GetData (40) and the XA
 * slots, which it leaves empty as the ODBC backend does. */
DRV_TABLE fake_backend_table()
{
    // The list macro fills the slots first and the exceptions are cleared afterwards. In the other
    // order the fill would overwrite the nulls.
    DRV_TABLE t{};
#define FILL_BACKEND(n, name) t.name = RECORDER('B', n, name);
    DRV_SLOT_LIST(FILL_BACKEND)
#undef FILL_BACKEND
    t.DRV_GetData = nullptr;
    t.DRV_XaClose = nullptr;
    t.DRV_XaCommit = t.DRV_XaEnd = t.DRV_XaForget = t.DRV_XaPrepare = nullptr;
    t.DRV_XaRollback = t.DRV_XaStart = nullptr;
    t.DRV_XaComplete = nullptr;
    t.DRV_XaOpen = nullptr;
    t.DRV_XaRecover = nullptr;
    // Slot 50 is cleared as well; after DRV_FillEmptySlots it answers 43, as slot 40 does.
    t.DRV_Reserved50 = nullptr;
    return t;
}

/* The lower layer (as the cursor library) replaces Connect, AllocCursor,
 * Prepare, Execute and ScrollFetch, and calls the table below for each. */
DBENGINE lower_below;
// Must outlive the installation, since the engine and the layer above point at this very table and
// not at a copy.
DRV_TABLE lower_table;

// Records before passing the call on, so the call list reads from the top down. With no context
// argument to use, it finds the table below through the global lower_below, which DRV_InstallLayer
// fills.
int lower_connect(uint32_t env, CONNPARAMS *params, uint32_t *out)
{
    calls.push_back("S5");
    return lower_below.table->DRV_Connect(env, params, out);
}
int lower_alloc(uint32_t conn, uint32_t *out)
{
    calls.push_back("S7");
    return lower_below.table->DRV_AllocCursor(conn, out);
}
int lower_prepare(uint32_t stmt, const char *sql)
{
    calls.push_back("S11");
    return lower_below.table->DRV_Prepare(stmt, sql);
}
int lower_execute(uint32_t stmt)
{
    calls.push_back("S13");
    return lower_below.table->DRV_Execute(stmt);
}
// Ends the call here without using lower_below, so the backend's slot 41 is not reached through
// the stack.
int lower_scroll(uint32_t, FETCHBLOCK **, int32_t, uint32_t *, int32_t *, int32_t)
{
    calls.push_back("S41");
    return 0;
}

/* The upper layer (as the XA worker layer) wraps AllocCursor and Execute. */
DBENGINE upper_below;
DRV_TABLE upper_table;

// The table below is the lower layer's, not the backend's, so the call goes on in lower_alloc and
// reaches the backend from there: W7, S7, B7.
int upper_alloc(uint32_t conn, uint32_t *out)
{
    calls.push_back("W7");
    return upper_below.table->DRV_AllocCursor(conn, out);
}
int upper_execute(uint32_t stmt)
{
    calls.push_back("W13");
    return upper_below.table->DRV_Execute(stmt);
}

// Builds the stack anew for each test. After SetUp, engine.table is the entry at the top, and
// tests call through it to reach the layers and the backend.
class Layering : public ::testing::Test {
protected:
    DRV_TABLE backend = fake_backend_table();
    DBENGINE engine{};

    void SetUp() override
    {
        // The call list, the saved engines and the layer tables are globals that outlast a test,
        // so they are cleared before anything is installed.
        calls.clear();
        lower_below = upper_below = DBENGINE{};
        lower_table = upper_table = DRV_TABLE{};
        // Gives the null slots functions that answer, before layers are stacked on a table whose
        // slots they mostly leave alone.
        DRV_FillEmptySlots(&backend);
        engine.flags = DBENGINE_THREADED;
        engine.table = &backend;

        // Only the slots set here are replaced. One left null keeps the function from the table
        // below, which is why GetInfo records "B0" alone.
        DRV_TABLE lower{};
        lower.DRV_Connect = lower_connect;
        lower.DRV_AllocCursor = lower_alloc;
        lower.DRV_Prepare = lower_prepare;
        lower.DRV_Execute = lower_execute;
        lower.DRV_ScrollFetch = lower_scroll;
        // The lower layer goes first because an installation takes the engine's current table as
        // the one below. A failed assertion here also keeps the test body from running.
        ASSERT_EQ(DRV_InstallLayer(&engine, &lower_below, &lower_table, &lower), 0);

        DRV_TABLE upper{};
        upper.DRV_AllocCursor = upper_alloc;
        upper.DRV_Execute = upper_execute;
        ASSERT_EQ(DRV_InstallLayer(&engine, &upper_below, &upper_table, &upper), 0);
    }
};

TEST_F(Layering, EachLayerKeepsTheEngineBelowIt)
{
    EXPECT_EQ(engine.table, &upper_table);
    EXPECT_EQ(engine.flags, DBENGINE_THREADED);
    EXPECT_EQ(upper_below.table, &lower_table);
    EXPECT_EQ(upper_below.flags, DBENGINE_THREADED);
    EXPECT_EQ(lower_below.table, &backend);
}

// The call is a plain function pointer, so only lambdas without captures can be given for it.
struct RouteCase {
    const char *name;
    int (*call)(DRV_TABLE *t);
    std::vector<std::string> route;
};

void PrintTo(const RouteCase &c, std::ostream *os)
{
    *os << c.name;
}

// Layering already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class LayeringRoute : public Layering, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(LayeringRoute, CallGoesDownThroughTheLayersThatTakeIt)
{
    EXPECT_EQ(GetParam().call(engine.table), 0);
    EXPECT_EQ(calls, GetParam().route);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, LayeringRoute,
    ::testing::Values(
        RouteCase{"AllocCursorThroughBoth",
                  [](DRV_TABLE *t) {
                      // The handle can be any number, because the recorders and the layers do not
                      // look at it.
                      uint32_t out = 0;
                      return t->DRV_AllocCursor(0xBBBB0000, &out);
                  },
                  {"W7", "S7", "B7"}},
        RouteCase{"ExecuteThroughBoth", [](DRV_TABLE *t) { return t->DRV_Execute(1); },
                  {"W13", "S13", "B13"}},
        RouteCase{"PrepareThroughLower", [](DRV_TABLE *t) { return t->DRV_Prepare(1, "x"); },
                  {"S11", "B11"}},
        RouteCase{"ConnectThroughLower",
                  [](DRV_TABLE *t) {
                      uint32_t out = 0;
                      return t->DRV_Connect(0xAAAA0000, nullptr, &out);
                  },
                  {"S5", "B5"}},
        RouteCase{"ScrollFetchOnlyInLower",
                  [](DRV_TABLE *t) {
                      return t->DRV_ScrollFetch(1, nullptr, 1, nullptr, nullptr, 1);
                  },
                  {"S41"}},
        RouteCase{"GetInfoStraightToBackend",
                  [](DRV_TABLE *t) { return t->DRV_GetInfo(1, 0x11010000, nullptr, 0, nullptr); },
                  {"B0"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Layering, EmptySlotAnswersNotCapableAndLeavesOutputsZero)
{
    void *data = nullptr;
    uint32_t data_length = 0, value_type = 0;
    int32_t length = 0;
    EXPECT_EQ(engine.table->DRV_GetData(1, 1, 1, 100, &data, &data_length, &value_type, &length),
              43);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(data_length, 0u);
    EXPECT_EQ(value_type, 0u);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(engine.table->DRV_Reserved50(1, 2, "x"), 43);
    int32_t retval = 0;
    EXPECT_EQ(engine.table->DRV_XaComplete(1, nullptr, &retval, 0, 0), DRV_XA_EMPTY_ANSWER);
    EXPECT_EQ(retval, 0);
    EXPECT_EQ(engine.table->DRV_XaStart(1, nullptr, 0, 0), DRV_XA_EMPTY_ANSWER);
    EXPECT_TRUE(calls.empty());
    // Being empty is not the same as being null: slot 40 was called through a function above and
    // still counts as empty.
    EXPECT_TRUE(DRV_SlotIsEmpty(engine.table, 40));
    EXPECT_FALSE(DRV_SlotIsEmpty(engine.table, 41));
}

TEST_F(Layering, AllSixtySixSlotsAreCallable)
{
    int answers[DRV_SLOT_COUNT];
// Calls run in the order of DRV_SLOT_LIST while the expected calls are built by rising slot
// number, so the list is held to that order too.
#define CALL_SLOT(n, name) answers[n] = call_with_zeros(engine.table->name);
    DRV_SLOT_LIST(CALL_SLOT)
#undef CALL_SLOT
    std::vector<std::string> expected;
    for (unsigned n = 0; n < DRV_SLOT_COUNT; ++n) {
        bool empty = n == 40 || n == 50 || (n >= DRV_SLOT_XA_FIRST && n <= DRV_SLOT_XA_LAST);
        // Slot 0 wants 0, slots 40 and 50 want 43, and a slot in the XA range wants -3.
        int want = !empty ? 0 : n >= DRV_SLOT_XA_FIRST && n <= DRV_SLOT_XA_LAST ? -3 : 43;
        EXPECT_EQ(answers[n], want) << DRV_SlotName(n);
        if (empty)
            continue;
        // The pushes follow the way down the stack: slot 7 adds W7, S7, B7, slot 5 adds S5, B5,
        // and slot 41 adds S41 alone.
        if (n == 7 || n == 13)
            expected.push_back("W" + std::to_string(n));
        if (n == 5 || n == 7 || n == 11 || n == 13 || n == 41)
            expected.push_back("S" + std::to_string(n));
        if (n != 41)
            expected.push_back("B" + std::to_string(n));
    }
    EXPECT_EQ(calls, expected);
}

// A repeated installation must not take upper_table as the table below itself, or upper_execute
// would call itself without end.
TEST_F(Layering, InstallingALayerTwiceLeavesOneLayer)
{
    DRV_TABLE upper{};
    upper.DRV_Execute = upper_execute;
    EXPECT_EQ(DRV_InstallLayer(&engine, &upper_below, &upper_table, &upper), 0);
    EXPECT_EQ(engine.table, &upper_table);
    EXPECT_EQ(upper_below.table, &lower_table);
    EXPECT_EQ(engine.table->DRV_Execute(1), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"W13", "S13", "B13"}));
}

TEST(LayerInstall, WithoutAnEngineTableNothingIsInstalled)
{
    DBENGINE engine{}, below{};
    DRV_TABLE own{};
    EXPECT_EQ(DRV_InstallLayer(&engine, &below, &own, nullptr), 43);
    EXPECT_EQ(engine.table, nullptr);
    EXPECT_EQ(below.table, nullptr);
}

TEST(SlotNames, FollowTheTableOrder)
{
    EXPECT_STREQ(DRV_SlotName(0), "DRV_GetInfo");
    EXPECT_STREQ(DRV_SlotName(13), "DRV_Execute");
    EXPECT_STREQ(DRV_SlotName(50), "DRV_Reserved50");
    EXPECT_STREQ(DRV_SlotName(65), "DRV_SetParamDescs");
    // Slots run from 0 to 65, so 66 is the first number without a name.
    EXPECT_EQ(DRV_SlotName(66), nullptr);
    EXPECT_TRUE(DRV_SlotIsEmpty(nullptr, 0));
}

// A code has 4 bits of level, 4 of kind, 8 of class and 16 of number, from the top down.
// 0x2204002c is level 2, kind 2, class 4 and number 0x2c, which is 44.
struct CodeCase {
    uint32_t code;
    uint32_t level, kind, cls, number;
};

void PrintTo(const CodeCase &c, std::ostream *os)
{
    *os << std::hex << "0x" << c.code;
}

class InfoCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(InfoCode, TakesApartAndBuildsAgain)
{
    const CodeCase &c = GetParam();
    EXPECT_EQ(DRV_CodeLevel(c.code), c.level);
    EXPECT_EQ(DRV_CodeKind(c.code), c.kind);
    EXPECT_EQ(DRV_CodeClass(c.code), c.cls);
    EXPECT_EQ(DRV_CodeNumber(c.code), c.number);
    EXPECT_EQ(DRV_MakeCode(c.level, c.kind, c.cls, c.number), c.code);
}

// The last case sets all bits, so each part must come out at its full width and fit back without
// touching its neighbours.
INSTANTIATE_TEST_SUITE_P(
    Examples, InfoCode,
    ::testing::Values(CodeCase{DRV_INFO_AGENT_WORD, DRV_LEVEL_AGENT, DRV_KIND_TEXT,
                               DRV_CLASS_ATTR, 0},
                      CodeCase{0x2104001d, DRV_LEVEL_CONN, DRV_KIND_TEXT, DRV_CLASS_INFO, 29},
                      CodeCase{0x2204002c, DRV_LEVEL_CONN, DRV_KIND_INT, DRV_CLASS_INFO, 44},
                      CodeCase{0x22010011, DRV_LEVEL_CONN, DRV_KIND_INT, DRV_CLASS_ATTR, 0x11},
                      CodeCase{0x3203041a, DRV_LEVEL_STMT, DRV_KIND_INT, DRV_CLASS_OPTION,
                               0x41a},
                      CodeCase{0x32010000, DRV_LEVEL_STMT, DRV_KIND_INT, DRV_CLASS_ATTR, 0},
                      CodeCase{DRV_OPT_TLS_KEYFILE, DRV_LEVEL_AGENT, DRV_KIND_TEXT,
                               DRV_CLASS_OPTION, 1},
                      CodeCase{DRV_OPT_TLS_START, DRV_LEVEL_AGENT, 0, DRV_CLASS_OPTION, 2},
                      CodeCase{0xFFFFFFFF, 15, 15, 255, 0xFFFF}));

}  // namespace
