/*
 * Catalog functions of the JDBC backend over H2 with a small fixture
 * schema, the calls seen through a recording DatabaseMetaData
 * (tvxtest.CatalogLog) that tells a null argument from "", and the
 * connection's type cache compared with getTypeInfo read directly.
 */
#include "stmt_rig.h"

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbsv/agentopt.h"
#include "dbsv/backend.h"
#include "dbsv/drvlayer.h"
#include "drv_jdbc/j-cat.h"
#include "drv_jdbc/jdbc.h"

namespace {

class Catalog : public JdbcConnected {
protected:
    void SetUp() override
    {
        JdbcConnected::SetUp();
        opt_maxrows = 0;
        conn_ = connect("org.h2.Driver", "jdbc:h2:mem:cat" + std::to_string(serial_++));
        ASSERT_NE(conn_, 0u);
        run(conn_, "CREATE TABLE T1 (ID INT PRIMARY KEY, NAME VARCHAR(20), FLAG BOOLEAN, "
                   "BIG BIGINT, AT TIMESTAMP)");
        run(conn_, "CREATE TABLE T2 (K INT PRIMARY KEY, T1_ID INT REFERENCES T1(ID))");
        run(conn_, "CREATE INDEX T2_T1 ON T2(T1_ID)");
        run(conn_, "CREATE VIEW V1 AS SELECT ID, NAME FROM T1");
        ASSERT_EQ(JDBC_AllocCursor(conn_, &stmt_), 0) << error_texts(conn_);
        static_call("clear", "()V");
    }
    void TearDown() override
    {
        if (stmt_)
            JDBC_FreeCursor(stmt_);
        static_call("clear", "()V");
        opt_maxrows = 0;
        JdbcConnected::TearDown();
    }

    /* A static method of tvxtest.CatalogLog: its String, int or nothing. */
    std::string static_call(const char *method, const char *sig, jobject arg = nullptr)
    {
        jclass cls = jni_->FindClass("tvxtest/CatalogLog");
        EXPECT_NE(cls, nullptr);
        if (!cls) {
            jni_->ExceptionClear();
            return "";
        }
        jmethodID id = jni_->GetStaticMethodID(cls, method, sig);
        std::string s = sig, result;
        const std::string ret = s.substr(s.find(')') + 1);
        if (ret == "V") {
            jni_->CallStaticVoidMethod(cls, id, arg);
        } else if (ret == "I") {
            result = std::to_string(jni_->CallStaticIntMethod(cls, id, arg));
        } else {
            auto text = static_cast<jstring>(jni_->CallStaticObjectMethod(cls, id, arg));
            if (jni_->ExceptionCheck()) {
                jni_->ExceptionDescribe();
                ADD_FAILURE() << method << " threw";
                jni_->ExceptionClear();
            } else if (text) {
                const char *c = jni_->GetStringUTFChars(text, nullptr);
                result = c;
                jni_->ReleaseStringUTFChars(text, c);
                jni_->DeleteLocalRef(text);
            }
        }
        if (jni_->ExceptionCheck()) {
            jni_->ExceptionDescribe();
            ADD_FAILURE() << method << " threw";
            jni_->ExceptionClear();
        }
        jni_->DeleteLocalRef(cls);
        return result;
    }
    void record_calls()
    {
        JDBC_CONN *c = conn_record(conn_);
        jclass cls = jni_->FindClass("tvxtest/CatalogLog");
        jmethodID id = jni_->GetStaticMethodID(
            cls, "over", "(Ljava/sql/DatabaseMetaData;)Ljava/sql/DatabaseMetaData;");
        jobject proxy = jni_->CallStaticObjectMethod(cls, id, c->metadata);
        ASSERT_FALSE(jni_->ExceptionCheck());
        jni_->DeleteGlobalRef(c->metadata);
        c->metadata = jni_->NewGlobalRef(proxy);
        jni_->DeleteLocalRef(proxy);
        jni_->DeleteLocalRef(cls);
    }
    std::string calls() { return static_call("calls", "()Ljava/lang/String;"); }
    void answer_null(const char *method)
    {
        jstring m = jni_->NewStringUTF(method);
        static_call("answerNull", "(Ljava/lang/String;)V", m);
        jni_->DeleteLocalRef(m);
    }

    /* Every row of the statement's result, each cell as text ("-" NULL). */
    std::vector<std::vector<std::string>> rows()
    {
        std::vector<std::vector<std::string>> all;
        for (;;) {
            ROWSET rs{};
            int rc = JDBC_Fetch(stmt_, 50, &rs);
            EXPECT_EQ(rc, 0) << error_texts(stmt_);
            const uint32_t n = rs.nrows;
            for (uint32_t r = 0; r < n; r++) {
                std::vector<std::string> row;
                for (uint16_t c = 0; c < rs.ncols; c++) {
                    const RSCOLUMN &col = rs.cols[c];
                    const uint8_t *cell = col.data + size_t{r} * col.width;
                    if (col.ind[r] == RS_IND_NULL) {
                        row.push_back("-");
                    } else if (col.type == CTYPE_STRING) {
                        row.emplace_back(reinterpret_cast<const char *>(cell));
                    } else if (col.type == CTYPE_SHORT) {
                        int16_t v;
                        memcpy(&v, cell, 2);
                        row.push_back(std::to_string(v));
                    } else if (col.type == CTYPE_LONG) {
                        int32_t v;
                        memcpy(&v, cell, 4);
                        row.push_back(std::to_string(v));
                    } else if (col.type == CTYPE_BIT) {
                        row.push_back(std::to_string(*cell));
                    } else {
                        row.push_back("?");
                    }
                }
                all.push_back(row);
            }
            RS_Free(&rs);
            if (rc || n == 0)
                break;
        }
        return all;
    }

    static int serial_;
    uint32_t conn_ = 0;
    uint32_t stmt_ = 0;
};
int Catalog::serial_ = 0;

/* The ODBC type a driver's type code is cached under. */
int odbc_type(int t)
{
    switch (t) {
    case 16: return -7;
    case 70: return 12;
    case 91: return 9;
    case 92: return 10;
    case 93: return 11;
    case 1111: case 2000: case 2001: case 2002: case 2003: case 2006: return 0;
    case 2004: return -4;
    case 2005: return -1;
    default: return t;
    }
}

char *S(const char *t)
{
    return const_cast<char *>(t);
}

/* The choosers of DDTables, seen as the driver's calls. */
struct TablesCase {
    const char *name;
    const char *qualifier, *owner, *table, *type;
    const char *call;
};

const TablesCase TABLES_CASES[] = {
    {"CatalogsEnumerated", "%", "", nullptr, nullptr, "getCatalogs()"},
    {"SchemasEnumerated", nullptr, "%", "", nullptr, "getSchemas()"},
    {"TableTypesEnumerated", "", nullptr, nullptr, "%", "getTableTypes()"},
    {"PercentBesideASchemaGoesToGetTables", "%", "PUBLIC", nullptr, nullptr,
     "getTables(\"%\",\"PUBLIC\",null,null)"},
    {"PercentTypeBesideATable", nullptr, nullptr, "T1", "%",
     "getTables(null,null,\"T1\",[\"%\"])"},
    {"TypeListUpperCasedAndUnquoted", nullptr, "PUBLIC", "%", "table,'view'",
     "getTables(null,\"PUBLIC\",\"%\",[\"TABLE\",\"VIEW\"])"},
    {"TypeElementsTrimmedBeforeTheQuotes", nullptr, "PUBLIC", "%", "TABLE, 'VIEW'",
     "getTables(null,\"PUBLIC\",\"%\",[\"TABLE\",\"VIEW\"])"},
    {"EmptyTypeElementAfterTheLastComma", nullptr, "PUBLIC", "%", "TABLE,",
     "getTables(null,\"PUBLIC\",\"%\",[\"TABLE\",\"\"])"},
    {"EmptyCatalogNullEmptySchemaKept", "", "", "", "",
     "getTables(null,\"\",\"\",null)"},
};

class CatalogTables : public Catalog, public ::testing::WithParamInterface<TablesCase> {};

TEST_P(CatalogTables, DriverCall)
{
    const TablesCase &c = GetParam();
    record_calls();
    CAT_TABLES args{S(c.qualifier), S(c.owner), S(c.table), S(c.type)};
    ASSERT_EQ(JDBC_DDTables(stmt_, &args), 0) << error_texts(stmt_);
    std::string log = calls();
    EXPECT_EQ(log.substr(0, log.find('\n')), c.call);
}

INSTANTIATE_TEST_SUITE_P(Choosers, CatalogTables, ::testing::ValuesIn(TABLES_CASES),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Catalog, EnumerationsFillTheirOwnColumn)
{
    CAT_TABLES schemas{nullptr, S("%"), nullptr, nullptr};
    ASSERT_EQ(JDBC_DDTables(stmt_, &schemas), 0);
    auto r = rows();
    ASSERT_FALSE(r.empty());
    std::set<std::string> names;
    for (const auto &row : r) {
        ASSERT_EQ(row.size(), 5u);
        EXPECT_EQ(row[0], "-");
        EXPECT_EQ(row[2], "-");
        EXPECT_EQ(row[3], "-");
        EXPECT_EQ(row[4], "-");
        names.insert(row[1]);
    }
    EXPECT_EQ(names.count("PUBLIC"), 1u);

    CAT_TABLES catalogs{S("%"), nullptr, nullptr, S("VIEW")};
    ASSERT_EQ(JDBC_DDTables(stmt_, &catalogs), 0);
    r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NE(r[0][0], "-");
    for (int c = 1; c < 5; c++)
        EXPECT_EQ(r[0][c], "-");

    CAT_TABLES types{nullptr, nullptr, nullptr, S("%")};
    ASSERT_EQ(JDBC_DDTables(stmt_, &types), 0);
    std::set<std::string> kinds;
    for (const auto &row : rows()) {
        EXPECT_EQ(row[2], "-");
        kinds.insert(row[3]);
    }
    EXPECT_EQ(kinds.count("VIEW"), 1u);
}

TEST_F(Catalog, TypeListWithABlankStillFindsTheView)
{
    /* H2 calls its tables BASE TABLE. */
    CAT_TABLES args{nullptr, S("PUBLIC"), S("%"), S("BASE TABLE, VIEW")};
    ASSERT_EQ(JDBC_DDTables(stmt_, &args), 0) << error_texts(stmt_);
    std::set<std::string> found;
    for (const auto &row : rows())
        found.insert(row[2] + "|" + row[3]);
    EXPECT_EQ(found.count("V1|VIEW"), 1u);
    EXPECT_EQ(found.count("T1|BASE TABLE"), 1u);
}

TEST_F(Catalog, MissingPatternsGoAsNullAndFindColumns)
{
    record_calls();
    CAT_COLUMNS missing{nullptr, nullptr, S("T1"), nullptr};
    ASSERT_EQ(JDBC_DDColumns(stmt_, &missing), 0) << error_texts(stmt_);
    EXPECT_EQ(calls(), "getColumns(null,null,\"T1\",null)");
    auto r = rows();
    ASSERT_EQ(r.size(), 5u) << "every column of T1";
    EXPECT_EQ(r[0][3], "ID");
    /* BOOLEAN arrives as BIT, the TIMESTAMP as 11. */
    EXPECT_EQ(r[2][4], "-7");
    EXPECT_EQ(r[4][4], "11");

    static_call("clear", "()V");
    CAT_COLUMNS empty{nullptr, S(""), S("T1"), S("")};
    ASSERT_EQ(JDBC_DDColumns(stmt_, &empty), 0);
    EXPECT_EQ(calls(), "getColumns(null,\"\",\"T1\",\"\")") << "a present empty text stays";
}

TEST_F(Catalog, ArgumentRulesOfTheOtherQueries)
{
    record_calls();
    CAT_FOREIGNKEYS both_empty{S(""), S(""), S(""), nullptr, nullptr, nullptr};
    ASSERT_EQ(JDBC_DDForeignKeys(stmt_, &both_empty), 0);
    CAT_FOREIGNKEYS imported{nullptr, nullptr, nullptr, nullptr, nullptr, S("T2")};
    ASSERT_EQ(JDBC_DDForeignKeys(stmt_, &imported), 0);
    EXPECT_EQ(rows().size(), 1u);
    CAT_FOREIGNKEYS exported{nullptr, nullptr, S("T1"), nullptr, nullptr, S("")};
    ASSERT_EQ(JDBC_DDForeignKeys(stmt_, &exported), 0);
    CAT_SPECIALCOLUMNS rowver{nullptr, nullptr, S("T1"), 2, 1, 1};
    ASSERT_EQ(JDBC_DDSpecialColumns(stmt_, &rowver), 0);
    CAT_SPECIALCOLUMNS best{S(""), nullptr, S("T1"), 1, 2, 0};
    ASSERT_EQ(JDBC_DDSpecialColumns(stmt_, &best), 0);
    CAT_STATISTICS stats{nullptr, nullptr, S("T2"), 0, 1};
    ASSERT_EQ(JDBC_DDStatistics(stmt_, &stats), 0);
    CAT_PRIMARYKEYS pk{nullptr, nullptr, nullptr};
    ASSERT_EQ(JDBC_DDPrimaryKeys(stmt_, &pk), 0);
    CAT_PROCEDURES procs{S(""), S(""), nullptr};
    ASSERT_EQ(JDBC_DDProcedures(stmt_, &procs), 0);
    EXPECT_EQ(calls(),
              "getCrossReference(null,null,\"\",null,null,\"\")\n"
              "getImportedKeys(null,null,\"T2\")\n"
              "getExportedKeys(null,null,\"T1\")\n"
              "getVersionColumns(null,null,\"T1\")\n"
              "getBestRowIdentifier(null,null,\"T1\",2,false)\n"
              "getIndexInfo(null,null,\"T2\",true,false)\n"
              "getPrimaryKeys(null,null,\"\")\n"
              "getProcedures(null,null,null)");
}

TEST_F(Catalog, TypeInfoFilteredAndMapped)
{
    ASSERT_EQ(JDBC_DDTypeInfo(stmt_, 93), 0) << error_texts(stmt_);
    auto r = rows();
    ASSERT_FALSE(r.empty());
    for (const auto &row : r) {
        ASSERT_EQ(row.size(), 19u);
        EXPECT_EQ(row[1], "11") << row[0];
        EXPECT_EQ(row[18], "-") << "INTERVAL_PRECISION is not read";
    }
    ASSERT_EQ(JDBC_DDTypeInfo(stmt_, 0), 0);
    const std::string direct = static_call("typeInfo", "(Ljava/sql/DatabaseMetaData;)Ljava/lang/String;",
                                           conn_record(conn_)->metadata);
    size_t lines = 0;
    for (char ch : direct)
        lines += ch == '\n';
    auto all = rows();
    EXPECT_EQ(all.size(), lines);
    /* H2's CASE_SENSITIVE is BOOLEAN: the byte form. */
    JDBC_STMT *s = stmt_record(stmt_);
    EXPECT_EQ(s->col_descs[7].value_type, CTYPE_BIT);
    EXPECT_EQ(s->col_descs[7].sql_type, 5);
}

TEST_F(Catalog, NullResultSetIsDescribedWithoutRows)
{
    record_calls();
    answer_null("getColumns");
    CAT_COLUMNS args{nullptr, nullptr, S("T1"), nullptr};
    ASSERT_EQ(JDBC_DDColumns(stmt_, &args), 0);
    EXPECT_EQ(stmt_record(stmt_)->col_count, 18);
    EXPECT_TRUE(rows().empty());
}

TEST_F(Catalog, FailingCallLeavesNoResultAndTheStatementWorks)
{
    /* The Java connection closed under the statement. */
    jobject connection = conn_record(conn_)->connection;
    jclass cls = jni_->GetObjectClass(connection);
    jni_->CallVoidMethod(connection, jni_->GetMethodID(cls, "close", "()V"));
    ASSERT_FALSE(jni_->ExceptionCheck());
    jni_->DeleteLocalRef(cls);
    CAT_COLUMNS args{nullptr, nullptr, S("T1"), nullptr};
    for (int i = 0; i < 1000; i++) {
        int rc = JDBC_DDColumns(stmt_, &args);
        ASSERT_NE(rc, 0);
        ASSERT_EQ(stmt_record(stmt_)->catalog_kind, 0u);
        ASSERT_FALSE(jni_->ExceptionCheck());
        take_errors(stmt_);
    }
}

TEST_F(Catalog, TypeCacheIsWholeUnderAnAgentRowLimit)
{
    opt_maxrows = 10;
    uint32_t limited = connect("org.h2.Driver", "jdbc:h2:mem:limited");
    ASSERT_NE(limited, 0u);
    const std::string direct = static_call(
        "typeInfo", "(Ljava/sql/DatabaseMetaData;)Ljava/lang/String;", conn_record(limited)->metadata);
    std::istringstream in(direct);
    std::string line;
    std::set<int> types;
    std::vector<std::pair<std::string, int>> last;
    while (std::getline(in, line)) {
        const std::string name = line.substr(0, line.find('|'));
        int t = std::stoi(line.substr(line.find('|') + 1));
        types.insert(odbc_type(t));
        last.emplace_back(name, t);
    }
    ASSERT_GT(types.size(), 10u);
    JDBC_CONN *c = conn_record(limited);
    ASSERT_NE(c->type_cache, nullptr);
    size_t cached = 0;
    for (int t : types)
        cached += *drv_TypeCacheName(c->type_cache, static_cast<uint32_t>(t)) != '\0';
    EXPECT_EQ(cached, types.size());
}

TEST_F(Catalog, TypeCacheEmptyBeforeTheBrokerAsked)
{
    jdbc_broker_asked = 0;
    uint32_t early = connect("org.h2.Driver", "jdbc:h2:mem:early");
    jdbc_broker_asked = 0x11010000;
    ASSERT_NE(early, 0u);
    JDBC_CONN *c = conn_record(early);
    EXPECT_STREQ(drv_TypeCacheName(c->type_cache, 4), "");
    EXPECT_NE(error_texts(early).find("Agent needs a newer broker"), std::string::npos);
}

}  // namespace
