/*
 * The Connection wrappers over H2's own connection and the fixture
 * driver's: results as the driver gives them, refused statements, the
 * catalog cut to the caller's buffer, warnings that count as success, and
 * a missing Connection object.
 */
#include "jvm.h"

#include <cstring>
#include <string>

#include "drv_jdbc/j-jsql.h"

namespace {

// Runs the JSQL_Connection wrappers against real connections and checks three things of each call:
// its return code, what it wrote through its pointers, and the texts it left in the error list of
// conn_ or stmt_. Tests get their connections from open(), which notes them in opened_ so that
// TearDown can close them. texts() takes a list's entries out, so a later check for an empty text
// sees only what came after it. calls() does the same for the notes kept on the Java side by the
// fixture driver.
class Wrappers : public JdbcEnv {
protected:
    void SetUp() override
    {
        JdbcEnv::SetUp();
        // Has to follow the base SetUp, which is where jni_ gets its value.
        conn_.env = jni_;
        stmt_.env = jni_;
    }
    void TearDown() override
    {
        // Runs before the base TearDown, which pops the local frame holding these references and
        // ends the environment.
        for (jobject c : opened_) {
            JSQL_Connection_close(&conn_, c);
            jni_->DeleteLocalRef(c);
        }
        // Comes after the closing loop, since a close that fails may still add to conn_'s list.
        ERR_Clear(&conn_.head.errors);
        ERR_Clear(&stmt_.head.errors);
        JdbcEnv::TearDown();
    }
    jobject open(const char *cls, const char *url)
    {
        // Copies, because data() of a non-const string gives the writable pointers that the const
        // parameters cannot.
        std::string c = cls, u = url;
        jobject connection = nullptr;
        EXPECT_EQ(_getConnection(&conn_, &connection, c.data(), u.data(), "sa", "", nullptr), 0);
        // EXPECT and not ASSERT, since gtest's ASSERT macros need a function returning void;
        // callers assert on the result themselves.
        EXPECT_NE(connection, nullptr) << url;
        if (connection)
            opened_.push_back(connection);
        return connection;
    }
    std::string texts(ERRLIST *list)
    {
        uint32_t native = 0, count = 0;
        char **all = nullptr;
        std::string joined;
        if (ERR_TakeTexts(list, ERR_TEXT_FORM_JDBC, 0, &native, &count, &all) == 0)
            for (uint32_t i = 0; i < count; ++i) {
                // Entries are joined by a newline, "a" and "b" giving "a\nb", and a null entry
                // counts as empty. Each text and the array itself belong to the caller and are
                // freed here.
                joined += (joined.empty() ? "" : "\n") + std::string(all[i] ? all[i] : "");
                free(all[i]);
            }
        free(all);
        return joined;
    }
    /* What the fixtures noted since the last look. */
    std::string calls()
    {
        jclass base = jni_->FindClass("tvxtest/BaseSource");
        jmethodID get = jni_->GetStaticMethodID(base, "calls", "()Ljava/lang/String;");
        auto text = static_cast<jstring>(jni_->CallStaticObjectMethod(base, get));
        EXPECT_FALSE(jni_->ExceptionCheck());
        const char *chars = jni_->GetStringUTFChars(text, nullptr);
        // Copied into the string before the release, after which chars is no longer valid.
        std::string result = chars;
        jni_->ReleaseStringUTFChars(text, chars);
        jni_->DeleteLocalRef(text);
        jni_->DeleteLocalRef(base);
        return result;
    }

    JDBC_CONN conn_{};
    JDBC_STMT stmt_{};
    std::vector<jobject> opened_;
};

TEST_F(Wrappers, StatementsMadeOrRefused)
{
    jobject c = open("org/h2/Driver", "jdbc:h2:mem:wrappers1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(JSQL_Connection_prepareStatement(&stmt_, c, "SELEC 1"), 68);
    EXPECT_EQ(stmt_.statement, nullptr);
    std::string refused = texts(&stmt_.head.errors);
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // rest of H2's message open.
    EXPECT_EQ(refused.rfind("[JDBC Server]Syntax error in SQL statement \"[*]SELEC 1\"", 0), 0u)
        << refused;
    EXPECT_NE(refused.find("[SQLSTATE:42001]"), std::string::npos) << "H2's own SQLSTATE";
    EXPECT_EQ(JSQL_Connection_prepareCall(&stmt_, c, "{call no_such_procedure()}"), 68);
    EXPECT_EQ(stmt_.statement, nullptr);
    // H2 folds unquoted names to upper case, hence the capitals for a name written in small
    // letters.
    EXPECT_NE(texts(&stmt_.head.errors).find("NO_SUCH_PROCEDURE"), std::string::npos);

    // Lambdas without captures convert to plain function pointers, which brings the three wrappers
    // under one signature although two of them also take SQL.
    const struct {
        const char *what;
        int (*make)(JDBC_STMT *, jobject);
    } made[] = {
        {"createStatement", [](JDBC_STMT *s, jobject o) { return JSQL_Connection_createStatement(s, o); }},
        {"prepareStatement", [](JDBC_STMT *s, jobject o) { return JSQL_Connection_prepareStatement(s, o, "SELECT 1"); }},
        {"prepareCall", [](JDBC_STMT *s, jobject o) { return JSQL_Connection_prepareCall(s, o, "CALL 1"); }},
    };
    for (const auto &m : made) {
        SCOPED_TRACE(m.what);
        EXPECT_EQ(m.make(&stmt_, c), 0);
        ASSERT_NE(stmt_.statement, nullptr);
        // A global reference outlives the local frame of the test, so it has to be deleted by
        // hand. Setting the field to null afterwards lets the next round prove that it stored a
        // new statement.
        EXPECT_EQ(jni_->GetObjectRefType(stmt_.statement), JNIGlobalRefType);
        jni_->DeleteGlobalRef(stmt_.statement);
        stmt_.statement = nullptr;
    }
    EXPECT_EQ(texts(&stmt_.head.errors), "");
}

TEST_F(Wrappers, CatalogCutToTheBuffer)
{
    jobject h2 = open("org/h2/Driver", "jdbc:h2:mem:wrappers2");
    jobject euro = open("tvxtest/FixtureDriver", "jdbc:tvx:catalog=ab\xE2\x82\xAC");
    jobject none = open("tvxtest/FixtureDriver", "jdbc:tvx:nullcatalog");
    ASSERT_TRUE(h2 && euro && none);
    const struct {
        const char *name;
        jobject connection;
        // Counts the terminating zero: 4 leaves three bytes of text, "WRA", and 6 just holds the
        // five bytes of "ab" and the euro sign.
        int32_t size;
        const char *expected;
    } cases[] = {
        {"WholeName", h2, 4096, "WRAPPERS2"},
        {"IntoFourBytes", h2, 4, "WRA"},
        {"IntoOneByte", h2, 1, ""},
        {"EuroSignWhole", euro, 6, "ab\xE2\x82\xAC"},
        /* Three bytes would end inside the euro sign. */
        {"EuroSignNotSplit", euro, 4, "ab"},
        {"NullCatalog", none, 16, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[64];
        // With no zero byte in the buffer beforehand, a wrapper that forgot the terminator would
        // fail the comparison, even where the expected text is empty.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(JSQL_Connection_getCatalog(&conn_, c.connection, buffer, c.size), 0);
        EXPECT_STREQ(buffer, c.expected);
    }
    EXPECT_EQ(texts(&conn_.head.errors), "");
}

TEST_F(Wrappers, SettingsReadBack)
{
    jobject c = open("org/h2/Driver", "jdbc:h2:mem:wrappers3");
    ASSERT_NE(c, nullptr);
    // Neither 0 nor 1, so the check for 1 shows that the wrapper wrote the value.
    uint8_t on = 9;
    EXPECT_EQ(JSQL_Connection_getAutoCommit(&conn_, c, &on), 0);
    EXPECT_EQ(on, 1);
    // Switched off before the commit and rollback below, which JDBC allows only outside
    // auto-commit mode.
    EXPECT_EQ(JSQL_Connection_setAutoCommit(&conn_, c, 0), 0);
    EXPECT_EQ(JSQL_Connection_getAutoCommit(&conn_, c, &on), 0);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(JSQL_Connection_commit(&conn_, c), 0);
    EXPECT_EQ(JSQL_Connection_rollback(&conn_, c), 0);
    // 8 is TRANSACTION_SERIALIZABLE in java.sql.Connection; the -1 below is no JDBC level, so
    // reading back 8 proves a write.
    EXPECT_EQ(JSQL_Connection_setTransactionIsolation(&conn_, c, 8), 0);
    int32_t level = -1;
    EXPECT_EQ(JSQL_Connection_getTransactionIsolation(&conn_, c, &level), 0);
    EXPECT_EQ(level, 8);
    EXPECT_EQ(JSQL_Connection_setReadOnly(&conn_, c, 1), 0);
    char *native = nullptr;
    EXPECT_EQ(JSQL_Connection_nativeSQL(&conn_, c, "SELECT 1", &native), 0);
    EXPECT_STREQ(native, "SELECT 1");
    free(native);
    EXPECT_EQ(texts(&conn_.head.errors), "");
}

TEST_F(Wrappers, MissingTextsAndNullAnswers)
{
    jobject c = open("tvxtest/FixtureDriver", "jdbc:tvx:plain");
    ASSERT_NE(c, nullptr);
    // Discards what opening the connection noted, so that the last check sees only the two calls
    // made here.
    calls();
    EXPECT_EQ(JSQL_Connection_setCatalog(&conn_, c, nullptr), 0);
    char *native = nullptr;
    EXPECT_EQ(JSQL_Connection_nativeSQL(&conn_, c, nullptr, &native), 0);
    ASSERT_NE(native, nullptr) << "a null answer is a new empty text";
    EXPECT_STREQ(native, "");
    free(native);
    // Shows that a null argument is still passed on to the driver and not answered by the wrapper
    // alone.
    EXPECT_EQ(calls(), "setCatalog();nativeSQL()");
}

TEST_F(Wrappers, WarningCountsAsSuccess)
{
    jobject c = open("tvxtest/FixtureDriver", "jdbc:tvx:warning");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(JSQL_Connection_setAutoCommit(&conn_, c, 0), 0);
    // Catches a warning that was put in the list although the call returned 0.
    EXPECT_EQ(texts(&conn_.head.errors), "");
}

TEST_F(Wrappers, MissingConnectionObject)
{
    // A marker that is only compared, never dereferenced; starting from null could not tell an
    // untouched pointer from one set to null.
    jobject metadata = reinterpret_cast<jobject>(1);
    EXPECT_EQ(JSQL_Connection_getMetaData(&conn_, nullptr, &metadata), 15);
    EXPECT_EQ(metadata, reinterpret_cast<jobject>(1)) << "left as it was";
    EXPECT_EQ(texts(&conn_.head.errors),
              "[JDBC Server]java.lang.NullPointerException: NullPointerException in 'obj'  for "
              "'getMetaData' JAVA call[SQLSTATE:S1000]");
    EXPECT_EQ(JSQL_Connection_commit(&conn_, nullptr), 15);
    // The missing object is reported through the return code and the list, with no Java exception
    // left pending.
    EXPECT_FALSE(jni_->ExceptionCheck());
}

}  // namespace
