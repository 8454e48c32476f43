/*
 * The reading of the initial SQL file, through a runner that records what
 * it is handed: the statements as the format makes them, the answers, the
 * log lines, and that a refusing begin stops the run before any statement.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dbsv/initsql.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "util/log.h"

namespace {

// Counts begin and end calls and keeps the statements in order; begin_answer lets a test make the
// begin step refuse.
struct RECORDING {
    int begin_answer = 0;
    int begun = 0, ended = 0;
    std::vector<std::string> statements;
};

// The lambdas capture nothing and reach the recording through the context pointer, so the
// recording must outlive the runner.
const INITSQL_RUNNER recording_runner(RECORDING *r)
{
    return INITSQL_RUNNER{
        [](void *c) {
            auto *r = static_cast<RECORDING *>(c);
            ++r->begun;
            return r->begin_answer;
        },
        [](void *c, const char *s) { static_cast<RECORDING *>(c)->statements.push_back(s); },
        [](void *c) { ++static_cast<RECORDING *>(c)->ended; }, r};
}

class InitSqlFile : public ::testing::Test {
protected:
    void SetUp() override { log_.emplace(); }
    void TearDown() override { log_.reset(); }
    std::string logged() const { return log_->text(); }
    /* What the next step logs, without the lines before it. */
    void restart_log()
    {
        log_.reset();
        log_.emplace();
    }
    std::string write(const std::string &name, const std::string &text)
    {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(dir_.file(name)) << text;
        return dir_.file(name);
    }
    TempDir dir_;
    // Optional, so that a test can end one capture and start another midway.
    std::optional<LOG_CAPTURE> log_;
};

struct FileCase {
    const char *name;
    std::string text;
    int answer;
    std::vector<std::string> statements;
    const char *logged;  /* a line the run writes, or none */
};
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

class InitSqlFormat : public InitSqlFile, public ::testing::WithParamInterface<FileCase> {};

TEST_P(InitSqlFormat, StatementsAsRun)
{
    const FileCase &c = GetParam();
    write("f.sql", c.text);
    RECORDING r;
    const INITSQL_RUNNER runner = recording_runner(&r);
    // The file was written as f.sql but is asked for as f, so each case also goes through the
    // added extension.
    EXPECT_EQ(DBSV_RunInitSQLFile(dir_.file("f").c_str(), &runner), c.answer);
    EXPECT_EQ(r.statements, c.statements);
    // Begin and end are each called once whatever the file holds, even when no statement results
    // or the answer is -1.
    EXPECT_EQ(r.begun, 1);
    EXPECT_EQ(r.ended, 1);
    if (c.logged) {
        EXPECT_TRUE(log_->contains(c.logged)) << logged();
    }
}

// With the quotes, keyword and semicolon around it the line has 1510 characters, and it must
// arrive as one piece.
const std::string long_line(1500, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, InitSqlFormat,
    ::testing::Values(
        FileCase{"ThreeLinesWithACommentBetween",
                 "SELECT a,\n  # not part of it\n\t b   \n FROM t ;  \n", 0,
                 {"SELECT a, b FROM t"}, "execute [SELECT a, b FROM t]"},
        FileCase{"SemicolonInsideALineIsText", "SELECT ';' ; SELECT 2;\n", 0,
                 {"SELECT ';' ; SELECT 2"}, nullptr},
        FileCase{"CommentAfterTheSemicolonRunsOn", "SELECT 1; -- c\nSELECT 2;\n", 0,
                 {"SELECT 1; -- c SELECT 2"}, nullptr},
        FileCase{"LastLineWithoutNewline", "SELECT 1;\nSELECT 2;", 0, {"SELECT 1", "SELECT 2"},
                 nullptr},
        FileCase{"LoneSemicolonIsAnEmptyStatement", "SELECT 1;\n;\n", 0, {"SELECT 1", ""},
                 "execute []"},
        FileCase{"LongLineWhole", "SELECT '" + long_line + "';\n", 0,
                 {"SELECT '" + long_line + "'"}, nullptr},
        FileCase{"UnterminatedLastIsNotRun", "SELECT 1;\n\nSELECT\n2\n", -1, {"SELECT 1"},
                 "Unterminated SQL request (line 4)"},
        FileCase{"OnlyCommentsAndBlanks", "# one\n   \n\t# two\n", 0, {}, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InitSqlFile, NamesAndRefusals)
{
    write("given.txt", "SELECT 1;\n");
    write("dotted.sql", "SELECT 2;\n");
    const struct {
        const char *given;
        int answer;
        size_t statements;
        const char *logged;
    } cases[] = {
        {"given.txt", 0, 1, nullptr},
        {"dotted", 0, 1, nullptr},
        {"absent", -1, 0, ".sql ("},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        // Otherwise lines from the previous case could satisfy this one's check.
        restart_log();
        RECORDING r;
        const INITSQL_RUNNER runner = recording_runner(&r);
        EXPECT_EQ(DBSV_RunInitSQLFile(dir_.file(c.given).c_str(), &runner), c.answer);
        EXPECT_EQ(r.statements.size(), c.statements);
        if (c.logged) {
            EXPECT_TRUE(log_->contains("unable to read from initial SQL file " +
                                       dir_.file(c.given) + c.logged))
                << logged();
            EXPECT_EQ(r.begun, 0) << "nothing is made for a file that cannot be read";
        }
    }
    /* A runner that cannot make its statement: nothing runs, -1. */
    RECORDING refusing;
    refusing.begin_answer = -1;
    const INITSQL_RUNNER runner = recording_runner(&refusing);
    // The file is readable, so the -1 comes from the refusing begin.
    EXPECT_EQ(DBSV_RunInitSQLFile(dir_.file("dotted").c_str(), &runner), -1);
    EXPECT_TRUE(refusing.statements.empty());
    // End is paired with a successful begin, so a refused one gets no end call.
    EXPECT_EQ(refusing.ended, 0);
}

}  // namespace
