/*
 * Column descriptors from the catalog: the identifier rules, and tables and
 * columns resolved through the catalog of PostgreSQL (both drivers), whose
 * search patterns must never let one name stand for another.
 */
#include "scrs/rig/scsrig.h"

#include <cstring>

#include "scrs/ks.h"
#include "scrs/scscat.h"
#include "scrs/scsint.h"

namespace {

// Exercises identifier rules and column descriptors in two settings. Plain tests fill descriptors
// or a zeroed SCS_CURSOR by hand and need no database, so each picks its own case rules and quote
// character. ScsCatalog tests run against PostgreSQL: SetUp creates the tables and prepares a
// statement whose cursor goes to the resolving functions, which rewrite table references in place
// or append TABCOLDESC entries to the caller's DYNARRAY. columns_of() flattens such an array to
// strings, so names and order are compared together. A TABLE_LIST keeps ownership of its array, so
// a test that lends it to a cursor clears that pointer before ending.
std::string normalised(const char *name, char q, uint32_t qc, uint32_t ic, uint32_t utf8,
                       uint32_t requote)
{
    // strncpy writes no terminator when the name has SCS_NAME_MAX or more bytes, so the zeroed
    // buffer has to supply it. This relies on SCS_NAME_FIELD being larger than SCS_NAME_MAX.
    char field[SCS_NAME_FIELD] = {};
    strncpy(field, name, SCS_NAME_MAX);
    scs_p_NormaliseIdent(field, q, qc, ic, utf8, requote);
    return field;
}

// Empty strings stand for parts that were not written. The copies are unbounded, so arguments must
// be non-null and fit the fixed arrays of TABCOLDESC; everything not passed in, such as sql_type
// or qualifier, stays zero.
TABCOLDESC column(const char *name, const char *table = "", const char *owner = "",
                  const char *alias = "", uint32_t kind = SCS_ITEM_COLUMN)
{
    TABCOLDESC d{};
    strcpy(d.column, name);
    strcpy(d.table, table);
    strcpy(d.owner, owner);
    strcpy(d.alias, alias);
    d.kind = kind;
    return d;
}

// The alias wins over the table name when both are set, so column "p" of a_b with alias x reads
// x."p". An entry with neither starts with a bare dot, and a null list gives an empty vector.
std::vector<std::string> columns_of(const DYNARRAY *list)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; list && i < list->count; ++i) {
        const auto *d = ARR_Get<TABCOLDESC>(list, i);
        out.push_back(std::string(*d->alias ? d->alias : d->table) + "." + d->column);
    }
    return out;
}

}  // namespace

/* scs_p_NormaliseIdent: quote q, quoted-name rule qc, plain-name rule ic. */
TEST(ScsIdentifiers, NormaliseTable)
{
    // As the rows show, rule 1 folds to upper case, 2 to lower, and 3 keeps the case. With qc 3
    // and ic 2, ABC folds to abc and is then quoted, while a name already in quotes keeps ABC;
    // requote 0 gives the same text without quotes. In the UTF-8 row the literal is split after
    // \x84 because B and C are hex digits and would be read as part of the escape.
    const struct {
        const char *name;
        char q;
        uint32_t qc, ic, utf8, requote;
        const char *expected;
    } cases[] = {
        {"abc", '"', 3, 2, 0, 1, "\"abc\""},
        {"ABC", '"', 3, 2, 0, 1, "\"abc\""},
        {"\"ABC\"", '"', 3, 2, 0, 1, "\"ABC\""},
        {"ABC", '"', 3, 2, 0, 0, "abc"},
        {"\"ABC\"", '"', 3, 2, 0, 0, "ABC"},
        {"abc", 0, 3, 1, 0, 1, "ABC"},
        {"Abc", '"', 4, 3, 0, 1, "Abc"},      /* plain sensitive, quoted mixed: plain */
        {"abc", '"', 2, 1, 0, 1, "ABC"},      /* upper and lower: plain */
        {"ABC", '"', 1, 2, 0, 1, "abc"},
        {"Abc", '"', 3, 3, 0, 1, "\"Abc\""},
        {"\"a\"\"b\"", '"', 3, 2, 0, 1, "\"a\"\"b\""},
        {"\xC3\x84" "BC", '"', 3, 2, 1, 1, "\"\xC3\xA4" "bc\""},
        {"", '"', 3, 2, 0, 1, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalised(c.name, c.q, c.qc, c.ic, c.utf8, c.requote), c.expected) << c.name;
}

TEST(ScsIdentifiers, CompareTable)
{
    // Both names are normalised before they are compared. Under rules 3 and 2 the quoted "ABC"
    // keeps its case while plain abc stays lower, so they differ, but quoted "abc" equals plain
    // ABC. An empty or null name does not equal "a".
    const struct {
        const char *a, *b;
        char q;
        uint32_t qc, ic;
        int equal;
    } cases[] = {
        {"abc", "ABC", '"', 3, 2, 1},
        {"\"abc\"", "ABC", '"', 3, 2, 1},
        {"\"ABC\"", "abc", '"', 3, 2, 0},
        {"\"Abc\"", "aBC", '"', 4, 4, 1},   /* mixed compares as upper */
        {"Abc", "abc", '"', 3, 3, 0},
        {"", "a", '"', 3, 2, 0},
        {nullptr, "a", '"', 3, 2, 0},
        {"\"a\"\"b\"", "\"a\"\"b\"", '"', 3, 2, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(scs_p_IdentCompare(c.a, c.b, c.q, c.qc, c.ic, 0), c.equal)
            << (c.a ? c.a : "(none)") << " " << c.b;
}

TEST(ScsIdentifiers, QuoteRuleAndQualifiedNames)
{
    // 0 means the name must not be quoted. The DBMS name is matched without regard to case and may
    // carry a suffix, as in Oracle8, and x_rownum shows that the row identifier may be just part
    // of the name. The same rowid on PostgreSQL is an ordinary name and answers 1.
    EXPECT_EQ(scs_p_QuoteRule("ROWID", "Oracle8"), 0);
    EXPECT_EQ(scs_p_QuoteRule("x_rownum", "ORACLE"), 0);
    EXPECT_EQ(scs_p_QuoteRule("rowid", "PostgreSQL"), 1);
    EXPECT_EQ(scs_p_QuoteRule("id", "Oracle"), 1);
    EXPECT_EQ(scs_p_QuoteRule(nullptr, "Oracle"), 0);

    // The first member is the number of tables in the statement. One table needs no prefix even
    // when an alias exists; with more, the alias replaces owner and table together, because SQL
    // hides a table's own name once it has an alias.
    const struct {
        uint8_t tables;
        TABCOLDESC d;
        const char *expected;
    } cases[] = {
        {1, column("\"c\"", "\"t\"", "\"o\"", "x"), "\"c\""},
        {2, column("\"c\"", "\"t\"", "\"o\"", "x"), "x.\"c\""},
        {2, column("\"c\"", "\"t\"", "\"o\""), "\"o\".\"t\".\"c\""},
        {3, column("\"c\"", "\"t\""), "\"t\".\"c\""},
    };
    for (const auto &c : cases) {
        // The text comes back on the heap and belongs to the caller.
        char *text = SCS_QualifiedColName(c.tables, &c.d);
        EXPECT_STREQ(text, c.expected);
        free(text);
    }
}

TEST(ScsIdentifiers, FindColumnByNameTableAndOwner)
{
    TABCOLDESC list[] = {column("a", "t", "o"), column("b", "t", "o"), column("b", "u", "p")};
    // 99 is no valid position in the list of three, so the check for 2 proves that the function
    // wrote the index.
    uint32_t index = 99;
    TABCOLDESC probe = column("b", "u");
    EXPECT_EQ(scs_p_FindColDesc(list, 3, &probe, &index), &list[2]);
    EXPECT_EQ(index, 2u);
    // Parts left empty in the probe are not compared, so a bare "b" fits entries 1 and 2 and the
    // first one wins. The probe after it names table t and owner p, which exist in the list but
    // not together in one entry, and therefore finds nothing.
    probe = column("b");
    EXPECT_EQ(scs_p_FindColDesc(list, 3, &probe, nullptr), &list[1]);
    probe = column("b", "t", "p");
    EXPECT_EQ(scs_p_FindColDesc(list, 3, &probe, nullptr), nullptr);
    EXPECT_EQ(scs_p_FindColDesc(list, 3, nullptr, nullptr), nullptr);
}

TEST(ScsIdentifiers, ParameterBindingsByType)
{
    // Most types keep their own number as the C type. The exceptions matter: 6 is bound as 8, -9
    // and -10 as -8, -3 and -4 as -2, and 12, 2, 3 and -5 all as 1. The SQL type itself must come
    // through unchanged, as checked below.
    const struct {
        int16_t sql_type;
        int32_t c_type;
    } cases[] = {{-10, -8}, {-9, -8}, {-8, -8}, {-7, -7}, {-6, -6}, {-4, -2}, {-3, -2},
                 {-2, -2},  {4, 4},   {5, 5},   {6, 8},   {8, 8},   {7, 7},   {9, 9},
                 {10, 10},  {11, 11}, {91, 91}, {92, 92}, {93, 93}, {1, 1},   {12, 1},
                 {2, 1},    {3, 1},   {-5, 1}};
    for (const auto &c : cases) {
        TABCOLDESC d = column("x");
        d.sql_type = c.sql_type;
        d.precision = 12;
        d.scale = 3;
        PARAMDESC p{};
        scs_p_ParamBindFromColDesc(&d, &p);
        EXPECT_EQ(p.c_type, c.c_type) << c.sql_type;
        EXPECT_EQ(p.sql_type, c.sql_type);
        EXPECT_EQ(p.precision, 12u);
        EXPECT_EQ(p.scale, 3u);
        EXPECT_EQ(p.kind, 1);
    }

    SCS_CURSOR c{};
    // The cursor borrows this descriptor from the stack, so only aux_params, which the builder
    // allocates, is freed at the end.
    PARAMDESC user{12, 1, 30, 0, 1};
    c.user_params = &user;
    c.user_param_count = 1;
    TABCOLDESC keys[2] = {column("a"), column("b")};
    keys[0].sql_type = 4;
    keys[1].sql_type = 93;
    // The second call adds to the array of the first. Two keys, then one key, then the client's
    // single parameter make 2 + 1 + 1 = 4 entries with SQL types 4, 93, 4, 12. The client's
    // parameter must appear once and last.
    ASSERT_EQ(SCS_BuildParamBindings(&c, keys, 2, 0), 0);
    ASSERT_EQ(SCS_BuildParamBindings(&c, keys, 1, 1), 0);
    ASSERT_EQ(c.aux_param_count, 4);
    EXPECT_EQ(c.aux_params[0].c_type, 4);
    EXPECT_EQ(c.aux_params[1].c_type, 93);
    EXPECT_EQ(c.aux_params[2].c_type, 4);
    EXPECT_EQ(c.aux_params[3].sql_type, 12) << "the client's own last";
    free(c.aux_params);
}

// Gives each test a fresh set of tables, a connection through the driver named by the parameter,
// and a prepared statement with its cursor. The base class releases the connection and the
// statement in TearDown.
class ScsCatalog : public ScsRig, public ::testing::WithParamInterface<SOURCE> {
protected:
    void SetUp() override
    {
        ScsRig::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the code below would go on with no environment.
        if (HasFatalFailure())
            return;
        std::string wide_table = "CREATE TABLE ct_wide (";
        for (int i = 1; i <= 25; ++i)
            wide_table += std::string(i > 1 ? ", " : "") + "c" + std::to_string(i) + " integer";
        wide_table += ")";
        // Everything is dropped first so that a database used by an earlier run gives the same
        // start. Table t exists in two schemas to make its bare name ambiguous, and axb differs
        // from a_b just where the underscore stands.
        ASSERT_EQ(psql("DROP SCHEMA IF EXISTS sales CASCADE; DROP SCHEMA IF EXISTS audit CASCADE; "
                       "CREATE SCHEMA sales; CREATE SCHEMA audit; "
                       "CREATE TABLE sales.t (s integer); CREATE TABLE audit.t (a integer); "
                       "DROP TABLE IF EXISTS a_b, axb, ct_wide, ct_long, \\\"MixedCase\\\"; "
                       "CREATE TABLE a_b (p integer, q varchar(5)); "
                       "CREATE TABLE axb (r integer); " + wide_table + "; "
                       "CREATE TABLE ct_long (id integer, body text, n numeric(9, 2)); "
                       "CREATE TABLE \\\"MixedCase\\\" (m integer)"),
                  "");
        conn_ = open(GetParam());
        ASSERT_NE(conn_, 0u);
        stmt_ = statement(conn_, 3);
        // SELECT 1 names no table; it serves to give the cursor a prepared statement, while the
        // tests bring their own table lists.
        ASSERT_EQ(top()->DRV_Prepare(stmt_, "SELECT 1"), 0) << errors_of(stmt_);
        // This points into the statement's record, so it must not be used after the statement is
        // freed.
        c_ = cursor(stmt_);
    }

    uint32_t conn_ = 0, stmt_ = 0;
    SCS_CURSOR *c_ = nullptr;
};

/* A table written with its owner resolves to the catalog's names, quoted. */
TEST_P(ScsCatalog, OwnerWrittenResolves)
{
    TABLE_LIST tables{{"", "sales", "t", "x"}};
    // The references are rewritten in place: the missing qualifier is filled with the database
    // name, owner and table become quoted catalog names, and the alias stays as written.
    ASSERT_EQ(scs_p_GetTblDescs(c_, tables.refs(), 1), 0) << errors_of(stmt_);
    const TABLEREF &r = *tables.refs();
    EXPECT_STREQ(r.owner, "\"sales\"");
    EXPECT_STREQ(r.table, "\"t\"");
    EXPECT_EQ(std::string(r.qualifier), "\"" + rig().db + "\"");
    EXPECT_STREQ(r.alias, "x");
}

/* Under two owners and written without one: the first try finds both, the
 * second asks for the current user's, which has none. */
TEST_P(ScsCatalog, TwoOwnersWithoutOwnerWritten)
{
    // The capture has to exist before the call whose messages it collects.
    LOG_CAPTURE log;
    TABLE_LIST tables{{"", "", "t"}};
    EXPECT_EQ(scs_p_GetTblDescs(c_, tables.refs(), 1), 10);
    EXPECT_TRUE(log.contains("Duplicate table name (t)"));
    EXPECT_TRUE(log.contains("Trying current username (" + rig().user + ") as owner qualifier."));
    EXPECT_NE(errors_of(stmt_).find("[SQLSTATE:42S02]"), std::string::npos);
}

TEST_P(ScsCatalog, MissingTableAnswers10With42S02)
{
    TABLE_LIST tables{{"", "", "no_such_table"}};
    EXPECT_EQ(scs_p_GetTblDescs(c_, tables.refs(), 1), 10);
    EXPECT_NE(errors_of(stmt_).find("[SQLSTATE:42S02]"), std::string::npos);
}

/* Quoted names keep their case; plain names take the source's case. */
TEST_P(ScsCatalog, QuotedNamesKeepTheirCase)
{
    TABLE_LIST quoted{{"", "", "\"MixedCase\""}};
    ASSERT_EQ(scs_p_GetTblDescs(c_, quoted.refs(), 1), 0);
    EXPECT_STREQ(quoted.refs()->table, "\"MixedCase\"");
    // Without quotes the name folds to mixedcase, which the catalog does not hold, so the lookup
    // fails although MixedCase exists. A_B below folds to a_b and is found.
    TABLE_LIST plain{{"", "", "MixedCase"}};
    EXPECT_EQ(scs_p_GetTblDescs(c_, plain.refs(), 1), 10);
    TABLE_LIST upper{{"", "", "A_B"}};
    ASSERT_EQ(scs_p_GetTblDescs(c_, upper.refs(), 1), 0);
    EXPECT_STREQ(upper.refs()->table, "\"a_b\"");
}

/* a_b beside axb: the pattern character matches both, the names do not. */
TEST_P(ScsCatalog, PatternCharactersMatchOnlyTheirOwnName)
{
    // In a catalog search pattern an underscore stands for any one character, so a search for a_b
    // can also return axb. The column r of axb must therefore not show up in the list below.
    TABLE_LIST tables{{"", "", "a_b"}};
    ASSERT_EQ(scs_p_GetTblDescs(c_, tables.refs(), 1), 0) << errors_of(stmt_);
    EXPECT_STREQ(tables.refs()->table, "\"a_b\"");
    DYNARRAY *cols = ARR_Create(sizeof(TABCOLDESC));
    ASSERT_EQ(scs_p_GetTblColDescs(c_, tables.refs(), 1, 0, cols), 0);
    EXPECT_EQ(columns_of(cols), (std::vector<std::string>{"\"a_b\".\"p\"", "\"a_b\".\"q\""}));
    // No element destructor is needed, since the names lie in arrays inside TABCOLDESC and no
    // entry owns other memory.
    ARR_Free(&cols, nullptr);

    // Columns can also be read for a reference that was not resolved first. The table part then
    // stays as written, a_b, while the column names still come quoted from the catalog.
    TABLE_LIST written{{"", "", "a_b"}};
    cols = ARR_Create(sizeof(TABCOLDESC));
    ASSERT_EQ(scs_p_GetTblColDescs(c_, written.refs(), 1, 0, cols), 0);
    EXPECT_EQ(columns_of(cols), (std::vector<std::string>{"a_b.\"p\"", "a_b.\"q\""}));
    ARR_Free(&cols, nullptr);
}

/* Twenty-five columns come in three fetches of at most ten rows. */
TEST_P(ScsCatalog, ColumnsAreReadTenAtATime)
{
    TABLE_LIST tables{{"", "", "ct_wide"}};
    DYNARRAY *cols = ARR_Create(sizeof(TABCOLDESC));
    // Recording is on for this call alone, so that fetches made elsewhere do not enter the count.
    test_layer::record(true);
    ASSERT_EQ(scs_p_GetTblColDescs(c_, tables.refs(), 1, 0, cols), 0);
    test_layer::record(false);
    EXPECT_EQ(cols->count, 25u);
    int fetches = 0;
    // Each fetch on the auxiliary statement must ask for 10 rows. The 25 columns arrive as 10, 10
    // and 5, and the short third answer ends the loop, so a fourth fetch would break the count of
    // 3.
    for (const LAYER_CALL &call : test_layer::calls())
        if (call.slot == 19 && call.handle == c_->aux1) {
            ++fetches;
            EXPECT_EQ(call.number, 10);
        }
    EXPECT_EQ(fetches, 3);
    const auto *first = ARR_Get<TABCOLDESC>(cols, 0);
    EXPECT_STREQ(first->column, "\"c1\"");
    EXPECT_EQ(first->sql_type, 4);
    EXPECT_EQ(first->kind, SCS_ITEM_COLUMN);
    ARR_Free(&cols, nullptr);
}

/* With the skip-long flag the long text column is left out; the numeric
 * column keeps its scale. */
TEST_P(ScsCatalog, LongColumnsCanBeLeftOut)
{
    TABLE_LIST tables{{"", "", "ct_long"}};
    DYNARRAY *all = ARR_Create(sizeof(TABCOLDESC));
    DYNARRAY *short_only = ARR_Create(sizeof(TABCOLDESC));
    ASSERT_EQ(scs_p_GetTblColDescs(c_, tables.refs(), 1, 0, all), 0);
    // The fourth argument is the skip-long flag. With it set body disappears and n moves from
    // index 2 to index 1, which is where its precision 9 and scale 2 are read below.
    ASSERT_EQ(scs_p_GetTblColDescs(c_, tables.refs(), 1, 1, short_only), 0);
    EXPECT_EQ(columns_of(all),
              (std::vector<std::string>{"ct_long.\"id\"", "ct_long.\"body\"", "ct_long.\"n\""}));
    EXPECT_EQ(columns_of(short_only),
              (std::vector<std::string>{"ct_long.\"id\"", "ct_long.\"n\""}));
    const auto *n = ARR_Get<TABCOLDESC>(short_only, 1);
    EXPECT_EQ(n->sql_type, 2);
    EXPECT_EQ(n->precision, 9u);
    EXPECT_EQ(n->scale, 2);
    ARR_Free(&all, nullptr);
    ARR_Free(&short_only, nullptr);
}

/* The select list with its wildcards expanded from the catalog. */
TEST_P(ScsCatalog, WildcardsExpandFromTheCatalog)
{
    TABLE_LIST tables{{"", "", "a_b", "x"}, {"", "", "axb"}};
    // The cursor's own list is freed before its pointer is replaced, as nothing else would still
    // refer to it.
    ARR_Free(&c_->tables, SCR_FreeTableRef);  /* the analysis' own list of SELECT 1 */
    c_->tables = tables.array();
    DYNARRAY *raw = ARR_Create(sizeof(TABCOLDESC));
    // The list mixes a star on an alias, an expression, a star on an unknown prefix, a star on a
    // table name and a plain column, to show that each item is handled on its own and that output
    // follows input order.
    TABCOLDESC items[] = {column("", "x", "", "", SCS_ITEM_PREFIX_STAR),
                          column("p + 1", "", "", "", SCS_ITEM_EXPRESSION),
                          column("", "nowhere", "", "", SCS_ITEM_PREFIX_STAR),
                          column("", "axb", "", "", SCS_ITEM_PREFIX_STAR),
                          column("q", "x")};
    for (const auto &item : items)
        ARR_Append(raw, &item);
    DYNARRAY *out = ARR_Create(sizeof(TABCOLDESC));
    // The unknown prefix yields 15 but does not stop the expansion: axb.* and x.q after it still
    // reach the output. The plain column x.q is copied without quotes, because catalog names come
    // in through the stars.
    EXPECT_EQ(scs_p_ExpandSelectItems(c_, raw, out), 15) << "a prefix that names no table";
    EXPECT_EQ(columns_of(out), (std::vector<std::string>{"x.\"p\"", "x.\"q\"", ".p + 1",
                                                         "axb.\"r\"", "x.q"}));
    ARR_Free(&out, nullptr);

    ARR_Free(&raw, nullptr);
    raw = ARR_Create(sizeof(TABCOLDESC));
    TABCOLDESC star = column("", "", "", "", SCS_ITEM_STAR);
    ARR_Append(raw, &star);
    out = ARR_Create(sizeof(TABCOLDESC));
    // A bare star takes the tables in list order, a_b under its alias x and then axb, and with no
    // unknown prefix the answer is 0.
    EXPECT_EQ(scs_p_ExpandSelectItems(c_, raw, out), 0);
    EXPECT_EQ(columns_of(out), (std::vector<std::string>{"x.\"p\"", "x.\"q\"", "axb.\"r\""}));
    ARR_Free(&out, nullptr);
    ARR_Free(&raw, nullptr);
    // The array belongs to the local TABLE_LIST, which frees it when the test ends. TearDown
    // releases the statement later, and by then the cursor must not point to it.
    c_->tables = nullptr;
}

// The returned name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Drivers, ScsCatalog, ::testing::Values(SOURCE::PG, SOURCE::PG_WIDE),
                         [](const ::testing::TestParamInfo<SOURCE> &info) {
                             return std::string(source_name(info.param));
                         });

/* Select columns take the catalog's names of the table column they name:
 * with two tables, the column's table or alias must match too. */
TEST(ScsSelectColumns, CompletedFromTheTableColumns)
{
    SCS_CURSOR c{};
    c.quote_char = '"';
    c.quoted_case = 3;
    c.ident_case = 2;
    TABLE_LIST tables{{"", "\"public\"", "\"a_b\"", "x"}, {"", "\"public\"", "\"axb\""}};
    c.tables = tables.array();
    c.table_cols = ARR_Create(sizeof(TABCOLDESC));
    c.select_cols = ARR_Create(sizeof(TABCOLDESC));
    // "p" exists in both tables, so the name alone cannot decide between them, whereas "r" exists
    // in axb alone and can be found without a table.
    TABCOLDESC table_cols[] = {column("\"p\"", "\"a_b\"", "\"public\"", "x"),
                               column("\"r\"", "\"axb\"", "\"public\""),
                               column("\"p\"", "\"axb\"", "\"public\"")};
    for (auto &t : table_cols) {
        strcpy(t.qualifier, "\"db\"");
        ARR_Append(c.table_cols, &t);
    }
    TABCOLDESC select_cols[] = {column("P", "axb"), column("p", "x"), column("R"),
                                column("p + 1", "", "", "", SCS_ITEM_EXPRESSION)};
    for (auto &s : select_cols)
        ARR_Append(c.select_cols, &s);
    EXPECT_EQ(scs_p_SelectCol_ColDescComplete(&c), 0);
    // P and axb are folded to "p" and "axb" before the search, so the third table column is taken
    // and not the first, which has the same column name in another table.
    const auto *s0 = ARR_Get<TABCOLDESC>(c.select_cols, 0);
    EXPECT_STREQ(s0->column, "\"p\"");
    EXPECT_STREQ(s0->table, "\"axb\"");
    EXPECT_STREQ(s0->qualifier, "\"db\"");
    const auto *s1 = ARR_Get<TABCOLDESC>(c.select_cols, 1);
    EXPECT_STREQ(s1->table, "\"a_b\"") << "found by its alias";
    EXPECT_STREQ(s1->alias, "x");
    const auto *s2 = ARR_Get<TABCOLDESC>(c.select_cols, 2);
    EXPECT_STREQ(s2->column, "\"r\"");
    EXPECT_STREQ(s2->table, "\"axb\"");
    // An expression names no table column and must come through untouched.
    EXPECT_STREQ(ARR_Get<TABCOLDESC>(c.select_cols, 3)->column, "p + 1");
    ARR_Free(&c.table_cols, nullptr);
    ARR_Free(&c.select_cols, nullptr);
    c.tables = nullptr;
}

/* ORDER BY names take the identifier rules; a row identifier of an Oracle
 * source stays unquoted; an alias names its table. */
TEST(ScsOrderBy, NamesAreCompleted)
{
    SCS_CURSOR c{};
    c.quote_char = '"';
    c.quoted_case = 3;
    c.ident_case = 1;
    // The cursor borrows this local text, so the pointer is cleared at the end of the test instead
    // of being freed.
    char dbms[] = "Oracle9";
    c.dbms_name = dbms;
    TABLE_LIST tables{{"", "\"SCOTT\"", "\"EMP\"", "e"}};
    c.tables = tables.array();
    c.order_cols = ARR_Create(sizeof(ORDERCOLDESC));
    ORDERCOLDESC rowid{}, by_alias{}, plain{};
    strcpy(rowid.column, "rowid");
    strcpy(by_alias.column, "ename");
    strcpy(by_alias.table, "e");
    strcpy(plain.column, "sal");
    strcpy(plain.table, "emp");
    strcpy(plain.owner, "scott");
    for (auto *o : {&rowid, &by_alias, &plain})
        ARR_Append(c.order_cols, o);
    scs_p_OrderByCompleteNames(&c);
    const auto *o0 = ARR_Get<ORDERCOLDESC>(c.order_cols, 0);
    const auto *o1 = ARR_Get<ORDERCOLDESC>(c.order_cols, 1);
    const auto *o2 = ARR_Get<ORDERCOLDESC>(c.order_cols, 2);
    // The name is still folded to upper case by rule 1, and just the quotes are left off.
    EXPECT_STREQ(o0->column, "ROWID");
    EXPECT_STREQ(o1->column, "\"ENAME\"");
    // The written table "e" matches no table name but the alias of EMP, so it moves to the alias
    // field, and table and owner are filled from that reference.
    EXPECT_STREQ(o1->alias, "e");
    EXPECT_STREQ(o1->table, "\"EMP\"");
    EXPECT_STREQ(o1->owner, "\"SCOTT\"");
    EXPECT_STREQ(o2->table, "\"EMP\"");
    EXPECT_STREQ(o2->owner, "\"SCOTT\"");
    ARR_Free(&c.order_cols, nullptr);
    c.tables = nullptr;
    c.dbms_name = nullptr;
}

/* The completion of a rewritten select list: names copied by mask, -1053 and
 * -1055 answered and made positive in the column's entries only, nothing for
 * column 0, a column past the select list or a statement not rewritten. */
TEST(ScsCompleteColAttrs, KeyAndExpressionEntriesAndNames)
{
    SCS_CURSOR c{};
    c.flags = SCS_SELECT_REWRITTEN;
    ASSERT_EQ(KS_Create(&c.ksd), 0);
    c.ksd->key_cols = ARR_Create(sizeof(TABCOLDESC));
    TABCOLDESC key = column("\"id\"", "\"t\"", "\"public\"");
    strcpy(key.qualifier, "\"db\"");
    ARR_Append(c.ksd->key_cols, &key);
    c.select_cols = ARR_Create(sizeof(TABCOLDESC));
    // Same column, table and qualifier as the key but another owner, so it must not be taken for
    // the key column.
    TABCOLDESC other_owner = key;
    strcpy(other_owner.owner, "\"x\"");
    TABCOLDESC items[] = {key, other_owner,
                          column("id + 1", "", "", "", SCS_ITEM_EXPRESSION)};
    for (auto &s : items)
        ARR_Append(c.select_cols, &s);

    // The matrix holds one row per attribute and one place per column, with place 0 for the
    // default entry. Column col of attribute a is at a * stride + col, so column 2 of the third
    // attribute is m[10].
    constexpr uint16_t stride = 4, n = 3;  /* three columns; rows 1053, 35, 1055 */
    const int16_t codes[n] = {1053, 35, 1055};
    // A negative code marks an entry still to be answered. Codes 1053 and 1055 are negated for
    // columns 1 to 3, while place 0 and the whole row of 35 stay positive; the value 7 shows
    // afterwards which entries were left alone.
    auto fresh = [&](ATTR *m) {
        for (uint16_t a = 0; a < n; ++a)
            for (uint16_t col = 0; col < stride; ++col) {
                ATTR &e = m[a * stride + col];
                e = ATTR{col, static_cast<int16_t>(col && codes[a] != 35 ? -codes[a] : codes[a]),
                         {ATTRVAL_LONG, {.lvalue = 7}}};
            }
    };
    ATTR m[n * stride];
    fresh(m);
    for (uint32_t col = 1; col <= 3; ++col)
        EXPECT_EQ(SCS_CompleteColAttrs(&c, col, nullptr, 15, stride, n, m), 0);
    const struct {
        int16_t code;
        int32_t value[3];
    } expected[] = {{1053, {1, 0, 0}}, {35, {7, 7, 7}}, {1055, {0, 0, 1}}};
    // 1053 answers 1 for column 1, the key, and 0 for column 2, whose owner differs. 1055 answers
    // 1 for column 3, the expression. Row 35 was never marked and keeps 7.
    for (uint16_t a = 0; a < n; ++a) {
        EXPECT_EQ(m[a * stride].attribute, codes[a]) << "default entry left";
        for (uint16_t col = 1; col <= 3; ++col) {
            EXPECT_EQ(m[a * stride + col].attribute, expected[a].code) << a << "/" << col;
            EXPECT_EQ(m[a * stride + col].value.lvalue, expected[a].value[col - 1])
                << a << "/" << col;
        }
    }

    COLDESC *descs = RS_AllocColDescs(1);
    ASSERT_NE(descs, nullptr);
    COLDESC &d = *descs;
    // The old name must be on the heap, because the later call with the full mask replaces it and
    // the descriptor is released with its strings.
    d.table = strdup("old");
    // Bits 1 and 4 select column and owner, while 2 stands for the table and 8 for the qualifier.
    // The table therefore keeps "old" until the next call passes 15.
    EXPECT_EQ(SCS_CompleteColAttrs(&c, 2, &d, 1 | 4, stride, 0, nullptr), 0);
    EXPECT_STREQ(d.base_column, "\"id\"");
    EXPECT_STREQ(d.owner, "\"x\"");
    EXPECT_STREQ(d.table, "old") << "mask 2 not given";
    EXPECT_EQ(d.qualifier, nullptr);
    EXPECT_EQ(SCS_CompleteColAttrs(&c, 1, &d, 15, stride, 0, nullptr), 0);
    EXPECT_STREQ(d.table, "\"t\"");
    EXPECT_STREQ(d.qualifier, "\"db\"");

    fresh(m);
    // A byte copy taken before the calls lets one memcmp prove that column 0, column 4 of 3 and a
    // cursor without the rewritten flag leave the whole matrix unchanged.
    ATTR before[n * stride];
    memcpy(before, m, sizeof m);
    EXPECT_EQ(SCS_CompleteColAttrs(&c, 0, nullptr, 15, stride, n, m), 0);
    EXPECT_EQ(SCS_CompleteColAttrs(&c, 4, nullptr, 15, stride, n, m), 0);
    c.flags = 0;
    EXPECT_EQ(SCS_CompleteColAttrs(&c, 1, nullptr, 15, stride, n, m), 0);
    EXPECT_EQ(memcmp(before, m, sizeof m), 0);
    RS_FreeColDescs(descs, 1);
    ARR_Free(&c.select_cols, nullptr);
    KS_Free(&c.ksd);
}
