/*
 * Tests of the initial SQL file: its format as the statements reach the
 * server (looked at with psql), the failures that are only logged, and that
 * every connection runs it.
 */
#include "drv_odbc/rig.h"

#include <fstream>
#include <string>

#include "support/child.h"

namespace {

class OdbcInitSql : public OdbcEnv {
protected:
    /* Tests run in parallel: each has a table of its own. */
    void make_table(const std::string &name)
    {
        table_ = name;
        ASSERT_EQ(psql("DROP TABLE IF EXISTS " + name + "; CREATE TABLE " + name + "(n int)"), "");
    }
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = dir_.path + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    std::string rows() { return psql("SELECT string_agg(n::text, ',' ORDER BY n) FROM " + table_); }

    TempDir dir_;
    std::string table_;
};

TEST_F(OdbcInitSql, RunsOnEveryConnectionInFileOrder)
{
    make_table("init_runs");
    const std::string long_text(600, 'x');
    write("init.sql",
          "# the rig's initial SQL\n"
          "SET application_name\n"
          "  # a comment between the lines of one statement\n"
          "  =\n"
          "\t'tvx_init'   ;   \n"
          "SELECT 1;\n"
          "INSERT INTO init_runs VALUES (length('" + long_text + "'));\n"
          "INSERT INTO no_such_table VALUES (1);\n"
          "INSERT INTO init_runs VALUES (5); -- runs on into the next line\n"
          "INSERT INTO init_runs VALUES (6);\n"
          "\n"
          ";\n"
          "INSERT INTO init_runs VALUES (7)");
    std::string base = dir_.path + "/init";  /* ".sql" is added */
    opt_initsql = base.data();
    LOG_CAPTURE log;
    uint32_t a = 0, b = 0;
    ASSERT_EQ(connect(pg_dsn(false), &a), 0) << errors_of(env_);
    ASSERT_EQ(connect(pg_string(true), &b), 0) << errors_of(env_);
    EXPECT_EQ(pg_sessions("tvx_init", 2), 2) << "both connections ran the file";
    /* The long line is one piece; the SELECT's open result did not stop the
     * statements after it; the failing INSERT was skipped; the comment after
     * a ';' swallowed the next line; the unterminated last statement did not run. */
    EXPECT_EQ(rows(), "5,5,600,600");
    std::string text = log.text();
    EXPECT_NE(text.find("execute [SET application_name = 'tvx_init']"), std::string::npos) << text;
    EXPECT_NE(text.find("Error while processing initial SQL statement:"), std::string::npos);
    EXPECT_NE(text.find("no_such_table"), std::string::npos);
    EXPECT_NE(text.find("execute []"), std::string::npos) << "the lone ';' sends an empty statement";
    EXPECT_NE(text.find("Unterminated SQL request (line 13)"), std::string::npos) << text;
    EXPECT_EQ(text.find("execute [INSERT INTO init_runs VALUES (7)"), std::string::npos);
    EXPECT_EQ(ODBC_Disconnect(a), 0);
    EXPECT_EQ(ODBC_Disconnect(b), 0);
}

/* Files run directly on a connection: the answer and what reached the table. */
TEST_F(OdbcInitSql, AnswersAndNames)
{
    make_table("init_names");
    uint32_t conn = 0;
    ASSERT_EQ(connect(pg_dsn(false), &conn), 0);
    ODBC_CONN *rec = record(conn);
    const struct {
        const char *file;    /* written, or none */
        const char *text;
        const char *given;   /* the name passed */
        int answer;
        const char *rows;
        const char *logged;
    } cases[] = {
        {"last.sql", "INSERT INTO init_names VALUES (1);", "last", 0, "1", "execute [INSERT"},
        {"named.txt", "INSERT INTO init_names VALUES (2);\n", "named.txt", 0, "1,2", "execute [INSERT"},
        {"open.sql", "INSERT INTO init_names VALUES (3);\nINSERT INTO init_names\nVALUES (4)\n",
         "open", -1, "1,2,3", "Unterminated SQL request (line 3)"},
        {nullptr, "", "missing", -1, "1,2,3", "unable to read from initial SQL file"},
    };
    for (const auto &c : cases) {
        if (c.file)
            write(c.file, c.text);
        LOG_CAPTURE log;
        EXPECT_EQ(ODBC_RunInitSQL(rec, (dir_.path + "/" + c.given).c_str()), c.answer) << c.given;
        EXPECT_EQ(rows(), c.rows) << c.given;
        EXPECT_TRUE(log.contains(c.logged)) << c.given << ": " << log.text();
    }
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

TEST_F(OdbcInitSql, MissingFileIsLoggedAndTheConnectionMade)
{
    std::string missing = dir_.path + "/absent";
    opt_initsql = missing.data();
    LOG_CAPTURE log;
    uint32_t conn = 0;
    ASSERT_EQ(connect(sqlite_dsn(false), &conn), 0);
    EXPECT_TRUE(log.contains("unable to read from initial SQL file " + missing + ".sql ("))
        << log.text();
    EXPECT_EQ(ODBC_Disconnect(conn), 0);
}

}  // namespace
