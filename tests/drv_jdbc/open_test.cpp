/*
 * Opening the Java connection: the attribute list (no VM), then the
 * setters a data source is configured with, the choice of opener by the
 * class's kind, and the classes a client names that are of no kind, seen
 * through the fixture classes of java/conn and the packaged drivers.
 */
#include "jvm.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drv_jdbc/j-jsql.h"
#include "support/child.h"

namespace {

/* Attribute lists */

struct AttrCase {
    const char *name;
    const char *text;
    std::vector<std::pair<std::string, const char *>> pairs;  /* value nullptr: none */
};

class AttributeList : public ::testing::TestWithParam<AttrCase> {};

TEST_P(AttributeList, Pieces)
{
    const AttrCase &c = GetParam();
    // The test owns the returned list and gives it back with jdbc_FreeAttributeList. A null text
    // still yields a list, with no pairs in it, so ASSERT_NE holds for the Absent case too.
    ATTRLIST *list = jdbc_ParseAttributeList(c.text);
    ASSERT_NE(list, nullptr);
    size_t n = 0;
    // The pairs are counted up to the first null key. The bound is tested first so that a full
    // list is not read past its end. An empty key is not null, so "a=1;;b=2" counts as three
    // pairs.
    while (n < JDBC_ATTR_MAX && list->pairs[n].key)
        ++n;
    ASSERT_EQ(n, c.pairs.size());
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->pairs[i].key, c.pairs[i].first);
        // No value and an empty value are told apart: "e=" gives "", while " b" without an equals
        // sign gives nullptr. EXPECT_STREQ compares the characters, since both sides are plain
        // pointers.
        if (c.pairs[i].second)
            EXPECT_STREQ(list->pairs[i].value, c.pairs[i].second);
        else
            EXPECT_EQ(list->pairs[i].value, nullptr);
    }
    jdbc_FreeAttributeList(list);
}

// Builds "k0=0;k1=1;" and so on. The semicolon after the last pair adds no pair of its own, as the
// TrailingSemicolonMakesNone case shows.
std::string many_attributes(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "k" + std::to_string(i) + "=" + std::to_string(i) + ";";
    return text;
}
// Kept at namespace scope because AttrCase stores a bare pointer to the text, which has to stay
// valid until the tests have run. The last pair is k100=100, the one expected to be dropped.
const std::string hundred_and_one = many_attributes(101);

// The expected pairs k0=0 to k99=99. They point into the static vector, which outlives the call. A
// second call would clear it and leave the pairs of the first one dangling.
std::vector<std::pair<std::string, const char *>> first_hundred()
{
    static std::vector<std::string> values;
    std::vector<std::pair<std::string, const char *>> pairs;
    values.clear();
    for (int i = 0; i < 100; ++i)
        values.push_back(std::to_string(i));
    // A second loop, because the pointers may be taken only once the vector has stopped growing. A
    // reallocation moves short strings along with their characters.
    for (int i = 0; i < 100; ++i)
        pairs.emplace_back("k" + std::to_string(i), values[i].c_str());
    return pairs;
}

// Each name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, AttributeList,
    ::testing::Values(
        AttrCase{"FourWithABracedSemicolon", "serverName=h;portNumber=5000;ssl=true;url={a;b}",
                 {{"serverName", "h"}, {"portNumber", "5000"}, {"ssl", "true"}, {"url", "{a;b}"}}},
        AttrCase{"TwoSemicolonsMakeAnEmptyOne", "a=1;;b=2", {{"a", "1"}, {"", nullptr}, {"b", "2"}}},
        AttrCase{"TrailingSemicolonMakesNone", "a=1;", {{"a", "1"}}},
        AttrCase{"BlanksKept", " a = 1 ; b", {{" a ", " 1 "}, {" b", nullptr}}},
        AttrCase{"FirstEqualsSplits", "k=v=w;e=", {{"k", "v=w"}, {"e", ""}}},
        AttrCase{"NestedBraces", "x={p;{q;r}};y", {{"x", "{p;{q;r}}"}, {"y", nullptr}}},
        AttrCase{"Empty", "", {}},
        AttrCase{"Absent", nullptr, {}},
        AttrCase{"HundredAndFirstIgnored", hundred_and_one.c_str(), first_hundred()}),
    [](const auto &info) { return std::string(info.param.name); });

/* The VM side */

class Opening : public JdbcEnv {
protected:
    void SetUp() override
    {
        // The base set-up comes first, since jni_ is inherited and its value is stored in the
        // connection on the next line.
        JdbcEnv::SetUp();
        conn_.env = jni_;
        // Drops what earlier tests left behind. The notes are reached through a static Java
        // method, so they outlast a single test.
        calls();
    }
    void TearDown() override
    {
        // The records hang on this test's own connection, so they are released here, before the
        // base is torn down.
        ERR_Clear(&conn_.head.errors);
        JdbcEnv::TearDown();
    }
    /* What the fixtures noted since the last look. */
    std::string calls()
    {
        jclass base = jni_->FindClass("tvxtest/BaseSource");
        EXPECT_NE(base, nullptr) << "java/conn fixtures not on the class path";
        if (!base) {
            // FindClass leaves an exception pending when it fails, and most JNI calls may not be
            // made until it is cleared.
            jni_->ExceptionClear();
            return "";
        }
        jmethodID get = jni_->GetStaticMethodID(base, "calls", "()Ljava/lang/String;");
        auto text = static_cast<jstring>(jni_->CallStaticObjectMethod(base, get));
        std::string result;
        EXPECT_FALSE(jni_->ExceptionCheck());
        if (text) {
            const char *chars = jni_->GetStringUTFChars(text, nullptr);
            // The characters are copied before they are released, as the pointer is not valid
            // afterwards.
            result = chars;
            jni_->ReleaseStringUTFChars(text, chars);
            jni_->DeleteLocalRef(text);
        }
        // Local references of a native thread are not dropped when a C++ function returns, so they
        // are deleted by hand.
        jni_->DeleteLocalRef(base);
        return result;
    }
    /* The connection's records as GetErrors texts. */
    std::vector<std::string> records()
    {
        uint32_t native = 0, count = 0;
        char **texts = nullptr;
        std::vector<std::string> all;
        if (ERR_TakeTexts(&conn_.head.errors, ERR_TEXT_FORM_JDBC, 0, &native, &count, &texts) == 0)
            for (uint32_t i = 0; i < count; ++i) {
                // A null text is kept as an empty string, so the number of records stays right.
                // The array and its texts are both the caller's to free.
                all.push_back(texts[i] ? texts[i] : "");
                free(texts[i]);
            }
        free(texts);
        return all;
    }
    /* _getConnection with owned texts; the connection closed afterwards. */
    int open(const std::string &cls, const std::string &url, bool *made = nullptr,
             std::string *xa = nullptr, const char *user = nullptr, const char *password = nullptr)
    {
        // _getConnection takes writable text, so it is given copies and the caller's strings stay
        // unchanged.
        std::string c = cls, u = url;
        jobject connection = nullptr;
        char *xa_class = nullptr;
        int rc = _getConnection(&conn_, &connection, c.data(), u.data(), user, password, &xa_class);
        // Checked before the JNI calls below, which must not run with an exception pending.
        EXPECT_FALSE(jni_->ExceptionCheck()) << "an exception outlived the open";
        if (made)
            *made = connection != nullptr;
        // "(none)" tells a missing XA class name from an empty one.
        if (xa)
            *xa = xa_class ? xa_class : "(none)";
        free(xa_class);
        if (connection) {
            // This close is what puts the final "close" into the notes the tests compare.
            EXPECT_EQ(JSQL_Connection_close(&conn_, connection), 0);
            jni_->DeleteLocalRef(connection);
        }
        return rc;
    }

    // Zeroed for each test, as gtest builds a new fixture object every time. SetUp then adds the
    // environment.
    JDBC_CONN conn_{};
};

// The first letter of a key is raised to form the setter's name, and the parameter type decides
// how the value is passed: portNumber=5000 becomes setPortNumber(int 5000). setFlag takes no
// parameter, so its value is dropped, and it must not turn up in the log either.
TEST_F(Opening, SetterChosenByItsSignature)
{
    LOG_CAPTURE log;
    bool made = false;
    EXPECT_EQ(open("tvxtest/RecordingDataSource",
                   "serverName=h;portNumber=5000;ssl=true;url={a;b};Flag=secret-value-42", &made,
                   nullptr, "u", "pw-never-logged"),
              0);
    EXPECT_TRUE(made);
    EXPECT_EQ(calls(),
              "setServerName(String h);setPortNumber(int 5000);setSsl(boolean true);"
              "setUrl(String {a;b});setFlag();getConnection(u,***);close");
    EXPECT_FALSE(log.contains("secret-value-42"));
    EXPECT_FALSE(log.contains("pw-never-logged"));
}

// Attributes are applied in their order, and a repeated key calls its setter again, so the notes
// match the text one for one. Ssl=yes gives false but Ssl=Yes gives true. A number is read up to
// its first other character: 12abc gives 12, abc gives 0, and so does a missing value.
TEST_F(Opening, BooleanAndNumberValues)
{
    ASSERT_EQ(open("tvxtest/RecordingDataSource",
                   "Ssl=yes;Ssl=Yes;Ssl=True;Ssl=true;Ssl=1;Ssl=t;Ssl;Ssl=0;Ssl=false;"
                   "PortNumber=12abc;PortNumber=abc;PortNumber=-3;PortNumber"),
              0);
    EXPECT_EQ(calls(),
              "setSsl(boolean false);setSsl(boolean true);setSsl(boolean true);"
              "setSsl(boolean true);setSsl(boolean true);setSsl(boolean true);"
              "setSsl(boolean false);setSsl(boolean false);setSsl(boolean false);"
              "setPortNumber(int 12);setPortNumber(int 0);setPortNumber(int -3);"
              "setPortNumber(int 0);getConnection(null,null);close");
}

// A setter that fails ends the open with 15 before getConnection. The empty piece in
// "serverName=h;;portNumber=1" looks for a method named just "set".
TEST_F(Opening, SettersThatCannotBeCalled)
{
    const struct {
        const char *attributes;
        const char *logged;
        const char *record;  /* the one record, or none */
    } cases[] = {
        {"serverName=h;;portNumber=1", "Can't find method[set] in DataSource", nullptr},
        {"X=1", "Can't find method[setX] in DataSource", nullptr},
        {"Broken=v", "Can't call method [setBroken] on DataSource ...",
         "[JDBC Server]java.lang.IllegalStateException: broken 1[SQLSTATE:S1000]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attributes);
        LOG_CAPTURE log;
        // Starts as true, so the check below proves that the open reported no connection.
        bool made = true;
        EXPECT_EQ(open("tvxtest/RecordingDataSource", c.attributes, &made), 15);
        EXPECT_FALSE(made);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
        std::vector<std::string> texts = records();
        if (c.record) {
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.record);
        } else {
            EXPECT_TRUE(texts.empty());
        }
        // Setters before the failing one may have been noted, so only getConnection is ruled out.
        // Reading the notes also empties them for the next case.
        EXPECT_EQ(calls().find("getConnection"), std::string::npos);
    }
}

TEST_F(Opening, DriverClassTextAndKinds)
{
    std::string xa;
    bool made = false;
    EXPECT_EQ(open("tvxtest/FixtureDriver; tvxtest/SomeXa ", "jdbc:tvx:plain", &made, &xa), 0);
    EXPECT_TRUE(made);
    EXPECT_EQ(xa, "tvxtest/SomeXa");
    // Blanks and braces around the class and the URL are removed. Nothing follows the semicolon
    // here, so there is no XA class.
    EXPECT_EQ(open("  {tvxtest/FixtureDriver;} ", "{jdbc:tvx:plain}", &made, &xa), 0);
    EXPECT_TRUE(made);
    EXPECT_EQ(xa, "(none)");
    EXPECT_EQ(calls(), "connect(jdbc:tvx:plain);close;connect(jdbc:tvx:plain);close");

    /* A Driver that is a DataSource too opens as a Driver. */
    EXPECT_EQ(open("tvxtest/DriverDataSource", "jdbc:any", &made), 0);
    EXPECT_TRUE(made);
    EXPECT_EQ(calls(), "Driver.connect(jdbc:any);close");
}

TEST_F(Opening, NoConnectionFromTheClass)
{
    /* A pool data source has no getConnection(String, String). */
    bool made = true;
    LOG_CAPTURE log;
    EXPECT_EQ(open("tvxtest/BarePool", "", &made), 50);
    EXPECT_FALSE(made);
    std::vector<std::string> texts = records();
    ASSERT_EQ(texts.size(), 1u);
    // Only the start is compared, since the rest of the message is the VM's wording.
    EXPECT_EQ(texts[0].rfind("[JDBC Server]java.lang.NoSuchMethodError: ", 0), 0u) << texts[0];
    EXPECT_TRUE(log.contains("Can't connect to DBMS..."));

    /* A driver that does not accept the URL: 50 and no record. */
    EXPECT_EQ(open("tvxtest/FixtureDriver", "jdbc:tvx:null", &made), 50);
    EXPECT_FALSE(made);
    EXPECT_TRUE(records().empty());

    /* A class of no kind: 0 and no connection. */
    EXPECT_EQ(open("java/lang/Object", "", &made), 0);
    EXPECT_FALSE(made);
    EXPECT_TRUE(records().empty());
}

TEST_F(Opening, ClassThatCannotBeLoaded)
{
    LOG_CAPTURE log;
    EXPECT_EQ(open("no/such/Driver", "jdbc:x"), 3);
    EXPECT_TRUE(log.contains("Can't find DBMS Driver = [no/such/Driver]"));
    std::vector<std::string> texts = records();
    // The driver manager's text comes first and the Java exception second. The log keeps the
    // slashes of the name, the exception shows dots.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              "[JDBC Server]Driver specified by data source could not be loaded[SQLSTATE:IM003]");
    EXPECT_EQ(texts[1], "[JDBC Server]java.lang.ClassNotFoundException: no.such.Driver"
                        "[SQLSTATE:S1000]");
}

/* The class a client names is not initialised unless it is of one of the
 * four kinds, which only then are instantiated. */
TEST_F(Opening, NamedClassOfNoKindIsNeverInitialised)
{
    // A class is initialised once, so the mark has to be absent beforehand or the later checks
    // would prove nothing.
    EXPECT_EQ(system_property(jni_, "tvxtest.marked"), "(null)");
    bool made = true;
    EXPECT_EQ(open("tvxtest/Marked", "jdbc:x", &made), 0);
    EXPECT_FALSE(made);
    EXPECT_EQ(system_property(jni_, "tvxtest.marked"), "(null)")
        << "the static initialiser of a class of no kind ran";
    /* The openers called directly refuse a class of another kind. */
    std::string name = "tvxtest/Marked", url = "jdbc:x";
    jobject connection = nullptr;
    // Called directly, both openers answer 3, where _getConnection answered 0 for the same class.
    EXPECT_EQ(jdbc_DriverConnect(&conn_, &connection, name.data(), url.data(), nullptr, nullptr),
              3);
    EXPECT_EQ(jdbc_DataSourceConnect(&conn_, &connection, name.data(), url.data(), nullptr,
                                     nullptr),
              3);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(system_property(jni_, "tvxtest.marked"), "(null)");
    EXPECT_FALSE(jni_->ExceptionCheck());
}

/* The packaged drivers, as drivers and as data sources. */
TEST_F(Opening, PackagedDriversAndDataSources)
{
    // Holds Derby's database directory, so it is declared outside the loop and outlives the
    // connections.
    TempDir dir;
    // Drivers get a JDBC URL, data sources an attribute list. The Derby URL has a semicolon of its
    // own and is passed on whole.
    const struct {
        std::string cls, url;
        const char *user, *password;
    } cases[] = {
        {"org/h2/Driver", "jdbc:h2:mem:open1", "sa", ""},
        {"org/h2/jdbcx/JdbcDataSource", "URL=jdbc:h2:mem:open2", "sa", ""},
        {"org/hsqldb/jdbc/JDBCDriver", "jdbc:hsqldb:mem:open3", "SA", ""},
        {"org/hsqldb/jdbc/JDBCDataSource", "url=jdbc:hsqldb:mem:open4", "SA", ""},
        {"org/apache/derby/jdbc/EmbeddedDriver", "jdbc:derby:" + dir.path + "/db;create=true",
         nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cls);
        bool made = false;
        EXPECT_EQ(open(c.cls, c.url, &made, nullptr, c.user, c.password), 0);
        EXPECT_TRUE(made);
        // A successful open must leave no record. Any that is found is reported with its text.
        for (const std::string &t : records())
            ADD_FAILURE() << t;
    }
}

}  // namespace
