/*
 * The ODBC information types of the JDBC backend: the JDBC driver has no
 * SQLGetInfo, so each answer is built here from the connection's
 * DatabaseMetaData, its options, or a constant of the agent.
 *
 * Every shape of answer is a table that one routine walks: constants,
 * getters of one method, first-true lists, bit masks; the method names of
 * these tables are the only names the generic getters are ever given. An
 * item's result is that of its last Java call: a failing call counts as a
 * false answer, and a failing last call fails the item (j-info then writes
 * nothing).
 */
#include "drv_jdbc/j-info.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "drv_jdbc/j-jsql.h"
#include "util/hash.h"

namespace {

// Rows answered without a Java call; the value goes out unchanged as the answer's integer.
struct JDBC_CONST_INT {
    uint16_t type;
    uint32_t value;
};
const JDBC_CONST_INT CONST_INTS[] = {
    {3, 0},      {4, 0},      {5, 0},      {8, 191},    {9, 1},      {12, 1},     {43, 11},
    {76, 0},     {78, 1},     {79, 31},    {81, 7},     {82, 74},    {83, 0},     {109, 0},
    {110, 0},    {116, 1},    {117, 0},    {144, 7749}, {145, 24827}, {146, 7745}, {147, 20611},
    {148, 0},    {149, 0},    {150, 7759}, {151, 20715}, {152, 1},    {153, 2},    {154, 1},
    {163, 9},    {164, 0},    {165, 0},    {166, 0},    {167, 1615}, {168, 20619}, {169, 64},
    {170, 0},    {172, 7},    {10001, 0},  {10005, 30}, {10021, 2},  {10022, 0},
};

// The text is a string literal, so the answer can keep the bare pointer for as long as it likes.
struct JDBC_CONST_TEXT {
    uint16_t type;
    const char *text;
};
const JDBC_CONST_TEXT CONST_TEXTS[] = {
    {2, " "},      {6, "tvx_java_agent.exe"}, {7, "1.20"}, {10, "03.50.0000"}, {11, "N"},
    {13, "JDBC Server"}, {16, ""}, {45, "Table"}, {77, "03.50"}, {111, "Y"}, {10000, ""},
    {10002, "Y"},  {10003, "Y"}, {10004, ""},
};

// One row shape serves three tables, and the table a row stands in decides how its method is
// called: INT_METHODS as an int getter, STRING_METHODS as a String getter, YN_METHODS as a boolean
// one. A new row must go where its method's Java return type fits.
struct JDBC_METHOD_ITEM {
    uint16_t type;
    const char *method;
};
const JDBC_METHOD_ITEM INT_METHODS[] = {
    {0, "getMaxConnections"},         {26, "getDefaultTransactionIsolation"},
    {30, "getMaxColumnNameLength"},   {31, "getMaxCursorNameLength"},
    {32, "getMaxSchemaNameLength"},   {33, "getMaxProcedureNameLength"},
    {34, "getMaxCatalogNameLength"},  {35, "getMaxTableNameLength"},
    {97, "getMaxColumnsInGroupBy"},   {98, "getMaxColumnsInIndex"},
    {99, "getMaxColumnsInOrderBy"},   {100, "getMaxColumnsInSelect"},
    {101, "getMaxColumnsInTable"},    {102, "getMaxIndexLength"},
    {104, "getMaxRowSize"},           {105, "getMaxStatementLength"},
    {106, "getMaxTablesInSelect"},    {107, "getMaxUserNameLength"},
    {108, "getMaxCharLiteralLength"}, {112, "getMaxBinaryLiteralLength"},
};
const JDBC_METHOD_ITEM STRING_METHODS[] = {
    {18, "getDatabaseProductVersion"}, {39, "getSchemaTerm"}, {40, "getProcedureTerm"},
    {41, "getCatalogSeparator"},       {42, "getCatalogTerm"}, {47, "getUserName"},
    {89, "getSQLKeywords"},            {94, "getExtraNameCharacters"},
};
const JDBC_METHOD_ITEM YN_METHODS[] = {
    {19, "allTablesAreSelectable"},
    {20, "allProceduresAreCallable"},
    {21, "supportsStoredProcedures"},
    {25, "isReadOnly"},
    {27, "supportsExpressionsInOrderBy"},
    {36, "supportsMultipleResultSets"},
    {37, "supportsMultipleTransactions"},
    {38, "supportsOuterJoins"},
    {73, "supportsIntegrityEnhancementFacility"},
    {87, "supportsColumnAliasing"},
    {103, "doesMaxRowSizeIncludeBlobs"},
    {113, "supportsLikeEscapeClause"},
};

// if_false also covers a failing call. For type 22 the values are turned round: a true answer
// gives 0, a false or failed one gives 1.
struct JDBC_BOOL_INT {
    uint16_t type;
    const char *method;
    uint32_t if_true, if_false;
};
const JDBC_BOOL_INT BOOL_INTS[] = {
    {22, "nullPlusNonNullIsNull", 0, 1},
    {48, "supportsConvert", 1, 0},
    {74, "supportsTableCorrelationNames", 2, 0},
    {75, "supportsNonNullableColumns", 1, 0},
    {114, "isCatalogAtStart", 1, 2},
};

struct JDBC_METHOD_VALUE {
    const char *method;
    uint32_t value;
};
/* First true wins (else none), or every true ORs its value in. */
struct JDBC_METHOD_LIST {
    uint16_t type;
    // Read only for FIRST_TRUE, as the answer when no method is true; the BIT_MASKS walk starts
    // from 0 and ignores it.
    uint32_t none;
    // Unfilled slots are zeroed by the initialiser, and their null method ends the walk. A row
    // that fills all five, such as 91, ends at the array bound instead, so a sixth method needs a
    // larger array.
    JDBC_METHOD_VALUE methods[5];
};
// Order matters within a row, because the walk stops at the first true method. For type 15 a
// driver that says true to both grammars answers 2; with the two entries swapped it would answer
// 1.
const JDBC_METHOD_LIST FIRST_TRUE[] = {
    {15, 0, {{"supportsExtendedSQLGrammar", 2}, {"supportsCoreSQLGrammar", 1}}},
    {23, 0, {{"supportsOpenCursorsAcrossCommit", 2}, {"supportsOpenStatementsAcrossCommit", 1}}},
    {24, 0,
     {{"supportsOpenCursorsAcrossRollback", 2}, {"supportsOpenStatementsAcrossRollback", 1}}},
    {28, 0,
     {{"storesUpperCaseIdentifiers", 1},
      {"storesLowerCaseIdentifiers", 2},
      {"storesMixedCaseIdentifiers", 4},
      {"supportsMixedCaseIdentifiers", 3}}},
    {46, 0,
     {{"dataDefinitionIgnoredInTransactions", 4},
      {"dataDefinitionCausesTransactionCommit", 3},
      {"supportsDataDefinitionAndDataManipulationTransactions", 2},
      {"supportsDataManipulationTransactionsOnly", 1}}},
    {84, 0, {{"usesLocalFiles", 2}, {"usesLocalFilePerTable", 1}}},
    {85, 0, {{"nullsAreSortedAtEnd", 4}, {"nullsAreSortedAtStart", 2}, {"nullsAreSortedLow", 1}}},
    {88, 0,
     {{"supportsGroupByUnrelated", 3}, {"supportsGroupByBeyondSelect", 2}, {"supportsGroupBy", 1}}},
    {93, 3,
     {{"storesMixedCaseQuotedIdentifiers", 4},
      {"storesLowerCaseQuotedIdentifiers", 2},
      {"storesUpperCaseQuotedIdentifiers", 1}}},
    {115, 0, {{"supportsFullOuterJoins", 63}, {"supportsLimitedOuterJoins", 51}}},
    {65003, 0, {{"supportsFullOuterJoins", 63}, {"supportsLimitedOuterJoins", 51}}},
    {118, 0,
     {{"supportsANSI92FullSQL", 8},
      {"supportsANSI92IntermediateSQL", 4},
      {"supportsANSI92EntryLevelSQL", 1}}},
};
// Each listed method is called, so order does not change the mask, but the last method listed
// decides the code left in rc.
const JDBC_METHOD_LIST BIT_MASKS[] = {
    {80, 0,
     {{"supportsPositionedDelete", 1}, {"supportsPositionedUpdate", 2}, {"supportsSelectForUpdate", 4}}},
    {86, 0, {{"supportsAlterTableWithDropColumn", 2}, {"supportsAlterTableWithAddColumn", 1}}},
    {91, 0,
     {{"supportsSchemasInDataManipulation", 1},
      {"supportsSchemasInProcedureCalls", 2},
      {"supportsSchemasInTableDefinitions", 4},
      {"supportsSchemasInIndexDefinitions", 8},
      {"supportsSchemasInPrivilegeDefinitions", 16}}},
    {92, 0,
     {{"supportsCatalogsInDataManipulation", 1},
      {"supportsCatalogsInProcedureCalls", 2},
      {"supportsCatalogsInTableDefinitions", 4},
      {"supportsCatalogsInIndexDefinitions", 8},
      {"supportsCatalogsInPrivilegeDefinitions", 16}}},
    {95, 0,
     {{"supportsCorrelatedSubqueries", 16},
      {"supportsSubqueriesInQuantifieds", 8},
      {"supportsSubqueriesInIns", 4},
      {"supportsSubqueriesInExists", 2},
      {"supportsSubqueriesInComparisons", 1}}},
    {96, 0, {{"supportsUnionAll", 2}, {"supportsUnion", 1}}},
};

struct JDBC_FUNCTION_LIST {
    uint16_t type;
    const char *method;
    uint32_t kind;
};
const JDBC_FUNCTION_LIST FUNCTION_LISTS[] = {
    {49, "getNumericFunctions", 1},
    {50, "getStringFunctions", 2},
    {51, "getSystemFunctions", 3},
    {52, "getTimeDateFunctions", 4},
};

// Maps an information type to the source type code handed to jdbc_ConvertMask; type 57, for
// example, asks about conversions from 91.
struct JDBC_CONVERT_FROM {
    uint16_t type;
    int32_t from;
};
const JDBC_CONVERT_FROM CONVERT_FROM[] = {
    {53, -5}, {54, -2}, {55, -7}, {56, 1},  {57, 91}, {58, 3},  {59, 8},
    {60, 6},  {61, 4},  {62, -1}, {63, 2},  {64, 7},  {65, 5},  {66, 92},
    {67, 93}, {68, -6}, {69, -3}, {70, 12}, {71, -4},
};

struct JDBC_CONVERT_TYPE {
    int32_t type;
    uint32_t bit;
};
// The row with type 0 ends the walk in jdbc_ConvertMask, so it must stay last and new rows go
// before it. Some types share a bit: 9 and 91 both give 0x8000, and either one being convertible
// sets it.
const JDBC_CONVERT_TYPE CONVERT_TYPES[] = {
    {-7, 0x1000}, {-6, 0x2000}, {5, 0x10},     {4, 0x8},       {-5, 0x4000},  {6, 0x20},
    {7, 0x40},    {8, 0x80},    {2, 0x2},      {3, 0x4},       {1, 0x1},      {12, 0x100},
    {-1, 0x200},  {9, 0x8000},  {10, 0x10000}, {11, 0x20000},  {91, 0x8000},  {92, 0x10000},
    {93, 0x20000}, {-2, 0x400}, {-3, 0x800},   {-4, 0x40000},  {0, 0},
};

// Linear search that takes the row count from the array type, so a table can grow without further
// changes. It returns a pointer into the static table, or null when no row has the number.
template <typename T, size_t N>
const T *jdbc_p_Find(const T (&table)[N], uint16_t type)
{
    for (const T &row : table)
        if (row.type == type)
            return &row;
    return nullptr;
}

// Each call overwrites a->rc, which is how an item made of several calls ends up with the code of
// its last one. True needs both a successful call and a true value.
bool jdbc_p_Bool(JDBC_CONN *conn, const char *method, JDBC_ANSWER *a)
{
    uint8_t value = 0;
    a->rc = JSQL_DatabaseMetaData_callBoolean(conn, conn->metadata, method, &value);
    return a->rc == 0 && value;
}

// a->text is set even when the call fails, so a non-null text does not mean success; rc tells.
void jdbc_p_String(JDBC_CONN *conn, const char *method, JDBC_ANSWER *a)
{
    a->rc = JSQL_DatabaseMetaData_callString(conn, conn->metadata, method, a->buffer,
                                             static_cast<int32_t>(sizeof a->buffer));
    a->text = a->buffer;
}

// Stores the pointer without copying and leaves rc alone, so the text must outlive the answer.
void jdbc_p_SetText(JDBC_ANSWER *a, const char *text)
{
    a->text = text;
}

}  // namespace

// Walks the list once, ending each item at its comma and upper-casing it before the lookup. With
// kind 1, "abs, sin" is looked up as "ABS" and "SIN", and the bits of both are ORed when their
// rows are of that kind. The caller's text is left cut after its first item.
uint32_t jdbc_FunctionListMask(char *text, HASH_TABLE *names, uint32_t kind)
{
    if (!names || !text)
        return 0;
    uint32_t mask = 0;
    char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    while (true) {
        char *item = p;
        char *comma = strchr(p, ',');
        if (comma)
            *comma = '\0';
        // The casts to unsigned char are needed because toupper and isspace are undefined for
        // negative char values.
        for (char *q = item; *q; ++q)
            *q = static_cast<char>(toupper(static_cast<unsigned char>(*q)));
        // Skips empty items, as left by a doubled or trailing comma.
        if (*item) {
            // The table stores row numbers from 1, so that 0 can mean an unknown name; hence the
            // row - 1 below. A known name of another kind adds nothing.
            auto row = reinterpret_cast<uintptr_t>(hash_get(names, item));
            if (row && SCALAR_FUNCTIONS[row - 1].kind == kind)
                mask |= SCALAR_FUNCTIONS[row - 1].bit;
        }
        if (!comma)
            break;
        p = comma + 1;
        while (isspace(static_cast<unsigned char>(*p)))
            ++p;
    }
    return mask;
}

// Asks the driver about one target type per row. Unlike the BIT_MASKS walk, a single failure
// discards the bits gathered so far.
uint32_t jdbc_ConvertMask(JDBC_CONN *conn, int *rc, int32_t from_type)
{
    uint32_t mask = 0;
    for (const JDBC_CONVERT_TYPE *row = CONVERT_TYPES; row->type; ++row) {
        uint8_t yes = 0;
        int code = JSQL_DatabaseMetaData_supportsConvert(conn, conn->metadata, &yes, from_type,
                                                         row->type);
        if (code) {
            *rc = code;
            return 0;
        }
        if (yes)
            mask |= row->bit;
    }
    *rc = 0;
    return mask;
}

// Tries the tables in turn, then the switch for items that depend on options or need their own
// logic. No number stands in two places now; one added twice would be answered by the earlier
// table. Paths without a Java call do not touch a->rc, so it must be 0 on entry for them to count
// as successful.
void jdbc_InfoType(JDBC_CONN *conn, uint16_t number, JDBC_ANSWER *a)
{
    if (const auto *row = jdbc_p_Find(CONST_INTS, number)) {
        a->integer = row->value;
        return;
    }
    // Both ends are included; the neighbours 118 and 144 have rows of their own in FIRST_TRUE and
    // CONST_INTS.
    if (number >= 119 && number <= 143) {
        a->integer = 0;
        return;
    }
    if (number >= 155 && number <= 162) {
        a->integer = 0;
        return;
    }
    if (const auto *row = jdbc_p_Find(CONST_TEXTS, number)) {
        jdbc_p_SetText(a, row->text);
        return;
    }
    if (const auto *row = jdbc_p_Find(INT_METHODS, number)) {
        int32_t value = 0;
        a->rc = JSQL_DatabaseMetaData_callInt(conn, conn->metadata, row->method, &value);
        // A negative Java int wraps here: -1 becomes 4294967295.
        a->integer = static_cast<uint32_t>(value);
        return;
    }
    if (const auto *row = jdbc_p_Find(STRING_METHODS, number)) {
        jdbc_p_String(conn, row->method, a);
        return;
    }
    if (const auto *row = jdbc_p_Find(YN_METHODS, number)) {
        // A failed call gives "N" as well, but with its code in rc.
        jdbc_p_SetText(a, jdbc_p_Bool(conn, row->method, a) ? "Y" : "N");
        return;
    }
    if (const auto *row = jdbc_p_Find(BOOL_INTS, number)) {
        a->integer = jdbc_p_Bool(conn, row->method, a) ? row->if_true : row->if_false;
        return;
    }
    if (const auto *row = jdbc_p_Find(FIRST_TRUE, number)) {
        a->integer = row->none;
        for (const JDBC_METHOD_VALUE &m : row->methods) {
            if (!m.method)
                break;
            // A failed call moves on to the next method, whose own code then replaces the failure
            // in rc.
            if (jdbc_p_Bool(conn, m.method, a)) {
                a->integer = m.value;
                break;
            }
        }
        return;
    }
    if (const auto *row = jdbc_p_Find(BIT_MASKS, number)) {
        a->integer = 0;
        for (const JDBC_METHOD_VALUE &m : row->methods) {
            if (!m.method)
                break;
            // A failed call only leaves its bit out. For type 86, both methods true give 2 | 1 =
            // 3.
            if (jdbc_p_Bool(conn, m.method, a))
                a->integer |= m.value;
        }
        return;
    }
    if (const auto *row = jdbc_p_Find(FUNCTION_LISTS, number)) {
        jdbc_p_String(conn, row->method, a);
        // Clears the buffer so that no partial text is left behind; rc keeps the failure.
        if (a->rc) {
            a->buffer[0] = '\0';
            a->integer = 0;
            return;
        }
        // The names are cut up inside a->buffer, so afterwards a->text shows just the first one,
        // in upper case. The mask is the answer here.
        a->integer = jdbc_FunctionListMask(a->buffer, conn->function_names, row->kind);
        return;
    }
    if (const auto *row = jdbc_p_Find(CONVERT_FROM, number)) {
        a->integer = jdbc_ConvertMask(conn, &a->rc, row->from);
        return;
    }
    switch (number) {
    case 1:
        // With force_static the driver is not asked and the answer is 0.
        if (conn->force_static) {
            a->integer = 0;
        } else {
            int32_t value = 0;
            a->rc = JSQL_DatabaseMetaData_callInt(conn, conn->metadata, "getMaxStatements",
                                                  &value);
            a->integer = static_cast<uint32_t>(value);
        }
        return;
    case 14:
        if (conn->options.no_search_string_escape)
            jdbc_p_SetText(a, "");
        else
            jdbc_p_String(conn, "getSearchStringEscape", a);
        return;
    case 17:
        // An absent or empty option falls through to the driver's own product name. Otherwise the
        // answer borrows the connection's string and is valid only while the connection keeps it.
        if (conn->options.dbms_name && *conn->options.dbms_name)
            jdbc_p_SetText(a, conn->options.dbms_name);
        else
            jdbc_p_String(conn, "getDatabaseProductName", a);
        return;
    case 29:
        // In ODBC a blank quote character means that quoted identifiers are not supported.
        if (conn->options.no_quoted_identifiers)
            jdbc_p_SetText(a, " ");
        else
            jdbc_p_String(conn, "getIdentifierQuoteString", a);
        return;
    case 44: a->integer = JDBC_ScrollOptionsMask(conn); return;
    case 72: {
        // The JDBC isolation levels have the same values as the ODBC mask bits, so each level
        // serves as both argument and bit. A driver that supports just 2 and 1 answers 3. Level 1
        // comes last and so decides rc.
        static const int32_t levels[] = {8, 4, 2, 1};
        a->integer = 0;
        for (int32_t level : levels) {
            uint8_t yes = 0;
            a->rc = JSQL_DatabaseMetaData_supportsTransactionIsolationLevel(conn, conn->metadata,
                                                                            &yes, level);
            if (a->rc == 0 && yes)
                a->integer |= static_cast<uint32_t>(level);
        }
        return;
    }
    case 90:
        // The sense is reversed: the item asks whether ORDER BY columns must be in the select
        // list, the method whether they need not be. A failed call therefore gives "Y", with its
        // code in rc.
        jdbc_p_SetText(a, jdbc_p_Bool(conn, "supportsOrderByUnrelated", a) ? "N" : "Y");
        return;
    default: a->rc = 1; return;
    }
}
