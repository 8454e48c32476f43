/*
 * Prepare, execute and further results of the JDBC backend through its own
 * slots on connections made by its Connect: H2 in memory and the
 * PostgreSQL rig, whose tables are read back by the connection's own Java
 * connection and by psql. Data sets are built by hand as a client sends
 * them.
 */
#include "stmt_rig.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "dbsv/backend.h"
#include "drv_jdbc/j-desc.h"
#include "support/rig_env.h"
#include "support/shell.h"

namespace {

/* A data set of NUL-terminated texts (width 20) and 32-bit integers:
 * "i" columns take the number, "s" columns the text; a null text cell is
 * NULL. */
ROWSET *data_set(const char *shape, std::initializer_list<std::initializer_list<const char *>> rows)
{
    // Allocated on the heap because JDBC_SetParamData takes the row set over; tests pass the
    // result straight on and do not free it. For example, shape "is" with the row {"1", "a"} gives
    // one integer and one text column holding 1 and "a".
    auto *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    const uint16_t n = static_cast<uint16_t>(strlen(shape));
    EXPECT_EQ(RS_Init(rs, n), 0u);
    for (uint16_t c = 0; c < n; c++) {
        rs->cols[c].type = shape[c] == 'i' ? CTYPE_LONG : CTYPE_STRING;
        // Integers take 4 bytes; for texts RS_ValueWidth turns the 20 characters into the width of
        // the cell in bytes.
        rs->cols[c].width = RS_ValueWidth(rs->cols[c].type, shape[c] == 'i' ? 4 : 20);
    }
    rs->ncols = n;
    EXPECT_EQ(RS_AllocRows(rs, static_cast<uint32_t>(rows.size())), 0u);
    uint32_t r = 0;
    for (const auto &row : rows) {
        uint16_t c = 0;
        for (const char *v : row) {
            RSCOLUMN &col = rs->cols[c];
            // Cells of a column lie one after the other, so row r starts at r * width. The product
            // is formed in size_t so that it cannot wrap at 32 bits.
            uint8_t *cell = col.data + size_t{r} * col.width;
            // A null pointer writes neither value nor indicator; the cell stays as RS_AllocRows
            // left it.
            if (v) {
                col.ind[r] = RS_IND_PRESENT;
                if (shape[c] == 'i') {
                    int32_t i = atoi(v);
                    // Copied byte by byte, since the cell is plain byte storage and need not be
                    // aligned for an int32_t.
                    memcpy(cell, &i, 4);
                } else {
                    // At most width - 1 bytes are copied, which leaves the last one for the NUL; a
                    // longer text is cut.
                    strncpy(reinterpret_cast<char *>(cell), v, col.width - 1);
                }
            }
            c++;
        }
        r++;
    }
    rs->nrows = r;
    return rs;
}


/* The first column of the rows a statement's Execute brings, as texts. */
std::vector<std::string> fetched_texts(uint32_t stmt)
{
    // Reads one batch of at most 50 rows. A failing fetch gives an empty list instead of an error,
    // so the caller's comparison with the expected texts fails.
    std::vector<std::string> out;
    ROWSET rows{};
    if (JDBC_Fetch(stmt, 50, &rows) == 0)
        for (uint32_t r = 0; r < rows.nrows; r++) {
            const RSCOLUMN &col = rows.cols[0];
            const uint8_t *cell = col.data + size_t{r} * col.width;
            // The indicator is asked before the cell, whose content means nothing for a NULL. The
            // word NULL stands for it in the list, so a stored text of that spelling would look
            // the same.
            if (col.ind[r] == RS_IND_NULL) {
                out.push_back("NULL");
            } else if (col.type == CTYPE_LONGCHAR) {
                // A long text cell holds only a length and a pointer. The text is built from both,
                // as it need not end in a NUL.
                RSCELL value;
                memcpy(&value, cell, sizeof value);
                out.emplace_back(static_cast<const char *>(value.buffer), value.length);
            } else {
                // Whatever is not a long text is read as NUL-terminated characters, so the helper
                // suits queries whose first column is a text.
                out.emplace_back(reinterpret_cast<const char *>(cell));
            }
        }
    RS_Free(&rows);
    return out;
}


// The usual course of a test is connect, run for the tables, statement, then Prepare, SetParamData
// and Execute. The outcome is read from the statement's record and by a separate query with first.
class Execution : public JdbcConnected {
protected:
    uint32_t statement(uint32_t conn)
    {
        uint32_t stmt = 0;
        EXPECT_EQ(JDBC_AllocCursor(conn, &stmt), 0);
        return stmt;
    }
    /* A connection whose connect block asks for read-only (registered for
     * TearDown); 0 when it fails. */
    uint32_t connect_read_only(std::string dsn, std::string url, std::string user = "sa",
                               std::string pw = "")
    {
        // The strings are taken by value because the parameter block wants writable pointers. They
        // point into these copies, which live until the function returns, past the Connect call.
        CONNPARAMS params{};
        params.dsn = dsn.data();
        params.connect_string = url.data();
        params.user = user.data();
        params.password = pw.data();
        params.read_only = 1;
        uint32_t conn = 0;
        EXPECT_EQ(JDBC_Connect(env_, &params, &conn), 0) << error_texts(env_);
        // Only a connection that was really made is registered, so a failed Connect leaves no zero
        // handle behind for TearDown.
        if (conn)
            conns_.push_back(conn);
        return conn;
    }
    void SetUp() override
    {
        JdbcConnected::SetUp();
        jdbc_broker_asked = 1;
    }
};

/* ---- H2 ---- */

TEST_F(Execution, InsertRowsStopAtTheFirstFailure)
{
    // Row (1, 'a') is stored, (1, 'b') breaks the primary key, and (3, 'c') is never tried. What
    // was stored before the failure stays: row_count is 1 and the table answers 1:a.
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_ins");
    run(conn, "CREATE TABLE t(k INT PRIMARY KEY, v VARCHAR(20))");
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "INSERT INTO t VALUES (?, ?)"), 0);
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("is", {{"1", "a"}, {"1", "b"}, {"3", "c"}})), 0);
    EXPECT_NE(JDBC_Execute(stmt), 0);
    EXPECT_EQ(stmt_record(stmt)->row_count, 1u);
    EXPECT_EQ(first(conn, "SELECT COUNT(*) || ':' || MAX(v) FROM t"), "1:a");
    EXPECT_FALSE(error_texts(stmt).empty());
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// A query run for several parameter rows gives one result per row. Execute runs the first, and
// each MoreResults closes in on the next until the data set is used up.
TEST_F(Execution, SelectRowsOnePerMoreResults)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_sel");
    run(conn, "CREATE TABLE t(k INT, v VARCHAR(20)); INSERT INTO t VALUES (1, 'a'), (2, 'bb'), (3, 'ccc')");
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "SELECT v FROM t WHERE k = ?"), 0);
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("i", {{"1"}, {"2"}, {"3"}})), 0);
    JDBC_STMT *s = stmt_record(stmt);
    ASSERT_EQ(JDBC_Execute(stmt), 0);
    EXPECT_EQ(s->rows_executed, 1u);
    EXPECT_NE(s->result_set, nullptr);
    ASSERT_EQ(s->col_count, 1);
    // The column is a VARCHAR(20), short enough to travel as a NUL-terminated string inside the
    // cell.
    EXPECT_EQ(s->col_descs[0].value_type, CTYPE_STRING);
    // rows_executed counts the parameter rows used so far: the two rounds bring it to 2 and 3,
    // with a result set and a column description each time.
    for (uint16_t row = 1; row < 3; row++) {
        SCOPED_TRACE(row);
        ASSERT_EQ(JDBC_MoreResults(stmt), 0);
        EXPECT_EQ(s->rows_executed, row + 1);
        EXPECT_NE(s->result_set, nullptr);
        EXPECT_EQ(s->col_count, 1) << "described again";
    }
    // All three rows are used, so 73 reports that there are no further results.
    EXPECT_EQ(JDBC_MoreResults(stmt), 73);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

TEST_F(Execution, MarkersWithoutDataAnswer48)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_48");
    run(conn, "CREATE TABLE t(k INT, v VARCHAR(20))");
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "INSERT INTO t VALUES (?, ?)"), 0);
    // Captures the log from here on, so that the message can be checked as well as the code.
    LOG_CAPTURE log;
    EXPECT_EQ(JDBC_Execute(stmt), 48);
    EXPECT_TRUE(log.contains("execute without prior parameters set"));
    /* A SELECT whose data set has no rows has nothing to bind. */
    ASSERT_EQ(JDBC_Prepare(stmt, "SELECT v FROM t WHERE k = ?"), 0);
    // Data was set this time, but without a row there is no value for the marker. The query cannot
    // run even once, and the answer is the same 48.
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("i", {})), 0);
    EXPECT_EQ(JDBC_Execute(stmt), 48);
    /* An INSERT with no rows runs none. */
    ASSERT_EQ(JDBC_Prepare(stmt, "INSERT INTO t VALUES (?, ?)"), 0);
    // An INSERT runs once per row, so no rows means no run. This is success and not 48, and the
    // table stays empty.
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("is", {})), 0);
    EXPECT_EQ(JDBC_Execute(stmt), 0);
    EXPECT_EQ(first(conn, "SELECT COUNT(*) FROM t"), "0");
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

TEST_F(Execution, UnknownHandles)
{
    // The value is no handle that was ever given out. The calls that return a status answer 21;
    // DAEDatasetStartSetPos reports 0 instead.
    EXPECT_EQ(JDBC_Prepare(0x0DBCCCCC, "SELECT 1"), 21);
    EXPECT_EQ(JDBC_Execute(0x0DBCCCCC), 21);
    EXPECT_EQ(JDBC_MoreResults(0x0DBCCCCC), 21);
    EXPECT_EQ(DAEDatasetStartSetPos(0x0DBCCCCC), 0);
    /* The row set is taken, known handle or not (ASan: no leak, no reuse). */
    EXPECT_EQ(JDBC_SetParamData(0x0DBCCCCC, data_set("s", {{"x"}})), 21);
}

TEST_F(Execution, ExecuteBeforePrepare)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_22");
    uint32_t stmt = statement(conn);
    LOG_CAPTURE log;
    // Nothing has been prepared on this statement: Execute answers 22 with a log message, and
    // MoreResults just says 73, as after a last result.
    EXPECT_EQ(JDBC_Execute(stmt), 22);
    EXPECT_TRUE(log.contains("execute without prior prepare"));
    EXPECT_EQ(JDBC_MoreResults(stmt), 73);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// Swaps the driver's statement for a Java proxy that runs the updates but reports no count. The
// rows must be stored all the same, and the missing count must not be added to row_count as a
// number.
TEST_F(Execution, UncountedUpdatesAddNothing)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_nocount");
    run(conn, "CREATE TABLE t(k INT, v VARCHAR(20))");
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "INSERT INTO t VALUES (?, ?)"), 0);
    JDBC_STMT *s = stmt_record(stmt);
    /* The driver's statement behind one that reports no count. */
    jclass cls = jni_->FindClass("tvxtest/NoCount");
    ASSERT_FALSE(jni_->ExceptionCheck());
    jmethodID of = jni_->GetStaticMethodID(cls, "of",
                                           "(Ljava/sql/PreparedStatement;)Ljava/sql/PreparedStatement;");
    ASSERT_FALSE(jni_->ExceptionCheck());
    // The proxy is made while the record's own reference still exists, because it wraps that very
    // statement object.
    jobject proxy = jni_->CallStaticObjectMethod(cls, of, s->statement);
    ASSERT_FALSE(jni_->ExceptionCheck());
    jni_->DeleteGlobalRef(s->statement);
    // The record has to hold a global reference, as it did before: a local one belongs only to the
    // current native call frame and thread.
    s->statement = jni_->NewGlobalRef(proxy);
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("is", {{"1", "a"}, {"2", "b"}, {"3", "c"}})), 0);
    EXPECT_EQ(JDBC_Execute(stmt), 0);
    // Three executions without a count leave row_count at 0, although the query below finds all 3
    // rows.
    EXPECT_EQ(s->row_count, 0u);
    EXPECT_EQ(first(conn, "SELECT COUNT(*) FROM t"), "3");
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

TEST_F(Execution, ParamDescriptorsByDefault)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_pd");
    run(conn, "CREATE TABLE t(k INT, v VARCHAR(20))");
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "INSERT INTO t VALUES (?, ?)"), 0);
    uint16_t count = 0;
    COLDESC *descs = nullptr;
    // No one has described the parameters yet, so each marker gets the same default: type -9999
    // for not known, reported as 12 with size 255, and an empty name.
    ASSERT_EQ(JDBC_GetParamDescs(stmt, &count, &descs), 0);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_STREQ(descs[i].name, "");
        EXPECT_EQ(descs[i].sql_type, -9999);
        EXPECT_EQ(descs[i].reported_type, 12);
        EXPECT_EQ(descs[i].precision, 255u);
        EXPECT_EQ(descs[i].display_size, 255u);
        EXPECT_EQ(descs[i].value_type, CTYPE_STRING);
        EXPECT_EQ(descs[i].width, 0u);
        EXPECT_EQ(descs[i].flags, 2u);
    }
    RS_FreeColDescs(descs, count);
    // An INSERT returns no columns. The descriptor pointer may be null when only the number is
    // wanted.
    ASSERT_EQ(JDBC_GetColDescs(stmt, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// The query has a marker and no value for it, so it cannot have run: the columns come from the
// metadata of the prepared statement alone.
TEST_F(Execution, PrepareDescribesASelect)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_desc");
    run(conn, "CREATE TABLE t(k INT, v VARCHAR(20), ts TIMESTAMP(3))");
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "SELECT k, v, ts FROM t WHERE k = ?"), 0);
    uint16_t count = 0;
    COLDESC *descs = nullptr;
    ASSERT_EQ(JDBC_GetColDescs(stmt, &count, &descs), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(descs[0].value_type, CTYPE_LONG);
    EXPECT_EQ(descs[1].width, 4u * 20 + 1) << "20 characters of UTF-8 and the NUL";
    EXPECT_EQ(descs[2].value_type, CTYPE_TIMESTAMP);
    // TIMESTAMP(3) prints as 19 characters of date and time, a point and 3 digits: 23.
    EXPECT_EQ(descs[2].precision, 23u);
    RS_FreeColDescs(descs, count);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// This database has no table t. The code 95 therefore comes from the check of the text itself and
// not from the driver, which would complain about the missing table.
TEST_F(Execution, ReadOnlyAtConnectRefusesChanges)
{
    uint32_t conn = connect_read_only("org.h2.Driver", "jdbc:h2:mem:exec_ro");
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn);
    LOG_CAPTURE log;
    EXPECT_EQ(JDBC_Prepare(stmt, "UPDATE t SET k = 1"), 95);
    EXPECT_TRUE(log.contains("Non SELECT in r/o connection"));
    // Switches the read-only option off after the connection was made as read-only. The call
    // succeeds, but the UPDATE below is still refused.
    int32_t off = 0;
    ASSERT_EQ(JDBC_SetOption(conn, 0x22030001, &off), 0);
    EXPECT_EQ(JDBC_Prepare(stmt, "UPDATE t SET k = 1"), 95) << "the connect's mode holds";
    EXPECT_EQ(JDBC_Prepare(stmt, "SELECT 1"), 0);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

/* A write after a query and a ';' is refused as the write alone is; the
 * table keeps its rows. */
TEST_F(Execution, ReadOnlyRefusesAWriteAfterAQuery)
{
    // DB_CLOSE_DELAY=-1 keeps the in-memory database alive without open connections. The read-only
    // connection names the same database and so sees the table made here. Because the database
    // outlives the test, the table is dropped at the end.
    uint32_t rw = connect("org.h2.Driver", "jdbc:h2:mem:exec_ro_multi;DB_CLOSE_DELAY=-1");
    run(rw, "CREATE TABLE t(k INT); INSERT INTO t VALUES (1), (2)");
    uint32_t conn = connect_read_only("org.h2.Driver", "jdbc:h2:mem:exec_ro_multi");
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn);
    // The second statement is found after a semicolon with a space, without one, and behind a line
    // comment whose end is the newline.
    for (const char *sql : {"SELECT 1; DELETE FROM t", "select k from t;delete from t",
                            "SELECT 1 -- x\n; DELETE FROM t"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(JDBC_Prepare(stmt, sql), 95);
        // A refused text leaves nothing prepared, so Execute answers 22 and the DELETE has no way
        // to run.
        EXPECT_EQ(JDBC_Execute(stmt), 22);
    }
    EXPECT_EQ(first(rw, "SELECT count(*) FROM t"), "2");
    // The opposite case: a semicolon inside a literal and one at the very end start no second
    // statement, so this query is allowed. WHERE k = 1 picks a single row.
    EXPECT_EQ(JDBC_Prepare(stmt, "SELECT 'a;DELETE FROM t' FROM t WHERE k = 1;"), 0);
    EXPECT_EQ(JDBC_Execute(stmt), 0);
    EXPECT_EQ(fetched_texts(stmt), std::vector<std::string>{"a;DELETE FROM t"});
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
    run(rw, "DROP TABLE t");
}

/* Markers inside an escape clause, and after a comment holding a quote,
 * are parameters the driver counts too: the statement waits for them
 * instead of running at prepare. */
TEST_F(Execution, MarkersInEscapesAndAfterCommentsAreBound)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_markers");
    run(conn, "CREATE TABLE t(n INT, s VARCHAR(20)); INSERT INTO t VALUES (3, 'b'), (4, 'c')");
    uint32_t stmt = statement(conn);
    // One input parameter of SQL type 12, the same for all cases.
    PARAMDESC info{12, 0, 0, 0, 1};
    // value is bound to the single marker and row is the text the query must then return. For 'c'
    // the second query finds (4, 'c') and gives c4; for 'b' the third gives b3.
    struct {
        const char *sql;
        const char *value;
        const char *row;
    } cases[] = {
        {"SELECT {fn UCASE(?)} FROM t WHERE n = 3", "abc", "ABC"},
        {"SELECT s || n FROM t -- don't\nWHERE s = ?", "c", "c4"},
        {"SELECT s || n FROM t /* it's */ WHERE s = ?", "b", "b3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(JDBC_Prepare(stmt, c.sql), 0) << error_texts(stmt);
        // The apostrophe in the comments is the trap: taken as the start of a literal, it would
        // swallow the marker behind it and the count would be 0.
        EXPECT_EQ(stmt_record(stmt)->param_count, 1);
        ASSERT_EQ(JDBC_SetParamInfo(stmt, 1, &info), 0);
        ASSERT_EQ(JDBC_SetParamData(stmt, data_set("s", {{c.value}})), 0);
        ASSERT_EQ(JDBC_Execute(stmt), 0) << error_texts(stmt);
        EXPECT_EQ(fetched_texts(stmt), std::vector<std::string>{c.row});
    }
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// A proxy connection hands out statements that cannot give metadata before they run. One failed
// attempt must be enough: the connection remembers it, and later Prepares do not ask again.
TEST_F(Execution, DriverThatCannotDescribeBeforeExecution)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_blind");
    run(conn, "CREATE TABLE t(k INT, v VARCHAR(20)); INSERT INTO t VALUES (1, 'a')");
    JDBC_CONN *c = conn_record(conn);
    jclass cls = jni_->FindClass("tvxtest/BlindMeta");
    ASSERT_FALSE(jni_->ExceptionCheck());
    jmethodID of = jni_->GetStaticMethodID(cls, "of", "(Ljava/sql/Connection;)Ljava/sql/Connection;");
    ASSERT_FALSE(jni_->ExceptionCheck());
    jobject blind = jni_->CallStaticObjectMethod(cls, of, c->connection);
    ASSERT_FALSE(jni_->ExceptionCheck());
    // The real connection is kept aside, since the record must have it back before the test ends.
    // The proxy gets a global reference because the record holds it across calls.
    jobject real = c->connection;
    c->connection = jni_->NewGlobalRef(blind);
    // The Java class counts the requests for metadata in a static field. It is not reset here, so
    // the checks for 1 rely on the proxy not having been asked before this test.
    jfieldID asked = jni_->GetStaticFieldID(cls, "asked", "I");
    ASSERT_FALSE(jni_->ExceptionCheck());

    uint32_t stmt = statement(conn);
    ASSERT_EQ(c->describe_at_prepare, 1u);
    /* Any kind of statement: an INSERT asks first. */
    EXPECT_EQ(JDBC_Prepare(stmt, "INSERT INTO t VALUES (?, ?)"), 0);
    // The failed attempt is not the caller's concern: Prepare succeeds, no error is recorded and
    // the column count is 0. Only describe_at_prepare changes, from 1 to 0.
    EXPECT_EQ(ERR_Count(&stmt_record(stmt)->head.errors), 0u);
    EXPECT_EQ(stmt_record(stmt)->col_count, 0);
    EXPECT_EQ(c->describe_at_prepare, 0u);
    EXPECT_EQ(jni_->GetStaticIntField(cls, asked), 1);
    EXPECT_EQ(JDBC_Prepare(stmt, "SELECT k FROM t WHERE k = ?"), 0);
    EXPECT_EQ(jni_->GetStaticIntField(cls, asked), 1) << "not asked again";
    /* Execution describes from the real result. */
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("i", {{"1"}})), 0);
    // Once the query has run, its result set can be described, and the column that Prepare could
    // not report appears.
    ASSERT_EQ(JDBC_Execute(stmt), 0);
    EXPECT_EQ(stmt_record(stmt)->col_count, 1);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
    // The proxy's reference is released and the real connection put back, so that TearDown closes
    // the connection it opened.
    jni_->DeleteGlobalRef(c->connection);
    c->connection = real;
}

/* ---- PostgreSQL ---- */

const RigPg &pg_rig()
{
    static const RigPg rig = rig_pg(rig_env("odbc-rig"));
    return rig;
}

std::string psql_read(const std::string &sql)
{
    // Quoted for the shell in double quotes, so dollar signs need a backslash. Errors come back as
    // part of the answer, where a comparison shows them.
    std::string command = pg_rig().psql_command() + " -c \"" + sql + "\" 2>&1";
    std::string out = shell_output(command);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

/* One value of a data set of one column bound to a parameter of the SQL
 * type, stored, and read back by psql. */
struct BindCase {
    // Shown by SCOPED_TRACE when a check of this case fails.
    const char *what;
    uint32_t value_type;
    // The size handed to RS_ValueWidth, which derives the bytes of a cell from it and the value
    // type.
    uint32_t width;
    std::vector<uint8_t> cell; /* empty: NULL */
    int32_t sql_type;          /* 0: no description */
    const char *column;        /* the table's column type */
    // The code Execute must return. When it is not 0, the table must stay empty and read is not
    // looked at.
    int rc;
    const char *read;          /* what psql reads */
};

/* A data set of one row holding the case's cell. */
ROWSET *one_value(const BindCase &c)
{
    // On the heap, because JDBC_SetParamData takes the row set over, as with data_set.
    auto *rs = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    EXPECT_EQ(RS_Init(rs, 1), 0u);
    rs->cols[0].type = c.value_type;
    rs->cols[0].width = RS_ValueWidth(c.value_type, c.width);
    rs->ncols = 1;
    EXPECT_EQ(RS_AllocRows(rs, 1), 0u);
    rs->nrows = 1;
    if (!c.cell.empty()) {
        // Copies no more than the column is wide, so a case whose bytes are longer than its
        // declared width cannot write past the cell. An empty cell skips the block and leaves the
        // indicator unset.
        memcpy(rs->cols[0].data, c.cell.data(), std::min<size_t>(c.cell.size(), rs->cols[0].width));
        rs->cols[0].ind[0] = RS_IND_PRESENT;
    }
    return rs;
}

class PgExecution : public Execution {
protected:
    // Returns 0 when the rig is not loaded, without counting it as a failure. The caller decides:
    // the PgExecution tests fail on it, the parameterised ones skip.
    uint32_t pg_connect()
    {
        if (!pg_rig().loaded)
            return 0;
        return connect("org.postgresql.Driver", pg_rig().jdbc_url(), pg_rig().user.c_str(),
                       pg_rig().password.c_str());
    }
    /* Each case's value bound on a table of its own (the driver keeps the
     * server's plans by text) and read back by psql. */
    void bind_cases(uint32_t conn, const std::string &prefix, const std::vector<BindCase> &cases)
    {
        // All cases go through one statement, so each Prepare must also replace what the case
        // before left behind, including after an Execute that failed.
        uint32_t stmt = statement(conn);
        int n = 0;
        for (const BindCase &c : cases) {
            SCOPED_TRACE(c.what);
            const std::string table = prefix + std::to_string(n++);
            psql_read("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + "(x " + c.column +
                      ")");
            ASSERT_EQ(JDBC_Prepare(stmt, ("INSERT INTO " + table + " VALUES (?)").c_str()), 0);
            PARAMDESC info{c.sql_type, 0, 0, 0, 1};
            // With sql_type 0 the count passed is 0, which means no description at all. The value
            // is then bound according to its own type.
            ASSERT_EQ(JDBC_SetParamInfo(stmt, c.sql_type ? 1 : 0, &info), 0);
            ASSERT_EQ(JDBC_SetParamData(stmt, one_value(c)), 0);
            EXPECT_EQ(JDBC_Execute(stmt), c.rc) << error_texts(stmt);
            // The value is read as the server's own text form, in psql's separate session. After a
            // refusal the count shows that nothing was stored.
            if (c.rc == 0)
                EXPECT_EQ(psql_read("SELECT coalesce(x::text, 'NULL') FROM " + table), c.read);
            else
                EXPECT_EQ(psql_read("SELECT count(*) FROM " + table), "0");
            error_texts(stmt);
            psql_read("DROP TABLE " + table);
        }
        EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
    }
};

// The same three rows as on H2. Since psql reads over another session, seeing 1:a also shows that
// the first row was committed although the second one failed.
TEST_F(PgExecution, InsertRowsStopAtTheFirstFailure)
{
    uint32_t conn = pg_connect();
    ASSERT_NE(conn, 0u) << "no PostgreSQL rig";
    psql_read("DROP TABLE IF EXISTS jx_ins; CREATE TABLE jx_ins(k int PRIMARY KEY, v varchar(20))");
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "INSERT INTO jx_ins VALUES (?, ?)"), 0);
    PARAMDESC info[] = {{4, 0, 0, 0, 1}, {12, 0, 0, 0, 1}};
    ASSERT_EQ(JDBC_SetParamInfo(stmt, 2, info), 0);
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("is", {{"1", "a"}, {"1", "b"}, {"3", "c"}})), 0);
    EXPECT_NE(JDBC_Execute(stmt), 0);
    EXPECT_EQ(stmt_record(stmt)->row_count, 1u);
    EXPECT_EQ(psql_read("SELECT count(*) || ':' || max(v) FROM jx_ins"), "1:a");
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// nextval changes something outside the result set, and sequences are not undone by transactions,
// so psql can see another run at once as a higher last_value.
TEST_F(PgExecution, SelectWithoutMarkersRunsAtPrepare)
{
    uint32_t conn = pg_connect();
    ASSERT_NE(conn, 0u) << "no PostgreSQL rig";
    psql_read("DROP SEQUENCE IF EXISTS jx_seq; CREATE SEQUENCE jx_seq");
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "SELECT nextval('jx_seq')"), 0);
    EXPECT_EQ(psql_read("SELECT last_value FROM jx_seq"), "1") << "run by Prepare";
    // The first Execute hands out the result that Prepare already obtained. It must not send the
    // query a second time.
    ASSERT_EQ(JDBC_Execute(stmt), 0);
    EXPECT_EQ(psql_read("SELECT last_value FROM jx_seq"), "1") << "not again by the first Execute";
    // That result is used up now, so this Execute really runs the query and moves the sequence on
    // to 2.
    ASSERT_EQ(JDBC_Execute(stmt), 0);
    EXPECT_EQ(psql_read("SELECT last_value FROM jx_seq"), "2") << "again by the second";
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

/* On PostgreSQL a query without markers runs at prepare: the refusal
 * comes before the driver sees the text. */
TEST_F(PgExecution, ReadOnlyRefusesAWriteAfterAQuery)
{
    ASSERT_TRUE(pg_rig().loaded) << "no PostgreSQL rig";
    psql_read("DROP TABLE IF EXISTS jx_ro; CREATE TABLE jx_ro(k int); INSERT INTO jx_ro VALUES (1), (2)");
    uint32_t conn = connect_read_only("org.postgresql.Driver", pg_rig().jdbc_url(), pg_rig().user,
                                      pg_rig().password);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn);
    // If the text reached the server, both statements would run together at prepare. The count of
    // 2, read by psql, shows that the DELETE did not.
    EXPECT_EQ(JDBC_Prepare(stmt, "SELECT 1; DELETE FROM jx_ro"), 95);
    EXPECT_EQ(JDBC_Execute(stmt), 22);
    EXPECT_EQ(psql_read("SELECT count(*) FROM jx_ro"), "2");
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

TEST_F(PgExecution, MarkerInAnEscapeIsBound)
{
    uint32_t conn = pg_connect();
    ASSERT_NE(conn, 0u) << "no PostgreSQL rig";
    uint32_t stmt = statement(conn);
    // The marker sits inside the escape clause, and the comment behind it holds a lone apostrophe
    // that must not be taken for an open literal. The newline ends the comment.
    ASSERT_EQ(JDBC_Prepare(stmt, "SELECT {fn UCASE(?)} -- don't\n"), 0) << error_texts(stmt);
    PARAMDESC info{12, 0, 0, 0, 1};
    ASSERT_EQ(JDBC_SetParamInfo(stmt, 1, &info), 0);
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("s", {{"abc"}})), 0);
    ASSERT_EQ(JDBC_Execute(stmt), 0) << error_texts(stmt);
    EXPECT_EQ(fetched_texts(stmt), std::vector<std::string>{"ABC"});
    EXPECT_EQ(psql_read("SELECT upper('abc')"), "ABC");
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

TEST_F(PgExecution, CallWithOutputsAnswers80)
{
    uint32_t conn = pg_connect();
    ASSERT_NE(conn, 0u) << "no PostgreSQL rig";
    /* The output-only argument gets no value: the driver would pass one
     * as a further argument, and find no such function. */
    psql_read("SELECT pg_advisory_lock(4041); DROP FUNCTION IF EXISTS jx_f; CREATE FUNCTION jx_f(a int, INOUT b text, "
              "OUT d int) AS \\$\\$ BEGIN b := b || repeat('y', a); d := a + 1; END \\$\\$ "
              "LANGUAGE plpgsql; SELECT pg_advisory_unlock(4041)");
    // Execute answers 80 to say that output values are waiting, and fetchCallProc then reads them
    // into a copy of the parameter row. With a = 3 and b = 'ab' the function gives b = 'abyyy' and
    // d = 4.
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "{call jx_f(?, ?, ?)}"), 0);
    // The last number is the direction: 1 for the input a, 2 for the in/out b, 4 for the output d.
    PARAMDESC info[] = {{4, 0, 0, 0, 1}, {12, 0, 0, 0, 2}, {4, 0, 0, 0, 4}};
    ASSERT_EQ(JDBC_SetParamInfo(stmt, 3, info), 0);
    // The third cell has no value to send, but the column must be there: it gives the output its
    // type and its place in the copy.
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("isi", {{"3", "ab", nullptr}})), 0);
    ASSERT_EQ(JDBC_Execute(stmt), 80) << error_texts(stmt);
    ROWSET out{};
    ASSERT_EQ(fetchCallProc(stmt_record(stmt), &out), 0);
    // The column is a 20-character string cell, so the text lies in the cell itself and ends in a
    // NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.cols[1].data)), "abyyy");
    int32_t d = 0;
    memcpy(&d, out.cols[2].data, 4);
    EXPECT_EQ(d, 4);
    EXPECT_EQ(out.cols[2].ind[0], RS_IND_PRESENT);
    EXPECT_EQ(psql_read("SELECT b || '|' || d FROM jx_f(3, 'ab')"), "abyyy|4");
    RS_Free(&out);
    // Reading the outputs does not use them up, and MoreResults announces them with 80 again
    // instead of 73.
    EXPECT_EQ(JDBC_MoreResults(stmt), 80) << "the values can be fetched again";
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

// In the form {? = call ...} the first marker is the return value. It is described as an output of
// type 4, so the argument 'abcd' is the second parameter, and its length 4 comes back in column 0.
TEST_F(PgExecution, ReturnValueOfAFunctionCall)
{
    uint32_t conn = pg_connect();
    ASSERT_NE(conn, 0u) << "no PostgreSQL rig";
    psql_read("SELECT pg_advisory_lock(4042); CREATE OR REPLACE FUNCTION jx_len(t text) RETURNS int "
              "AS 'SELECT length(t)' LANGUAGE sql; SELECT pg_advisory_unlock(4042)");
    uint32_t stmt = statement(conn);
    ASSERT_EQ(JDBC_Prepare(stmt, "{? = call jx_len(?)}"), 0);
    PARAMDESC info[] = {{4, 0, 0, 0, 4}, {12, 0, 0, 0, 1}};
    ASSERT_EQ(JDBC_SetParamInfo(stmt, 2, info), 0);
    // The return value has no input, hence the null cell in front of the argument.
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("is", {{nullptr, "abcd"}})), 0);
    ASSERT_EQ(JDBC_Execute(stmt), 80) << error_texts(stmt);
    ROWSET out{};
    ASSERT_EQ(fetchCallProc(stmt_record(stmt), &out), 0);
    int32_t n = 0;
    memcpy(&n, out.cols[0].data, 4);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(out.cols[0].ind[0], RS_IND_PRESENT);
    EXPECT_EQ(psql_read("SELECT jx_len('abcd')"), "4");
    RS_Free(&out);
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}


std::vector<uint8_t> text_cell(const char *s)
{
    // The NUL is part of the cell: "t" becomes 2 bytes.
    return std::vector<uint8_t>(s, s + strlen(s) + 1);
}
template <typename T> std::vector<uint8_t> raw_cell(T v)
{
    // Copies the value as it lies in memory, in the byte order of the machine, just as a client on
    // the same machine would place it. Only suited to plain types without pointers.
    std::vector<uint8_t> b(sizeof v);
    memcpy(b.data(), &v, sizeof v);
    return b;
}

/* A text after its 32-bit length, NULs and all. */
std::vector<uint8_t> counted_cell(const std::string &s)
{
    // For the three characters a, NUL, b this gives 7 bytes: four for the length 3 and then the
    // text. The NUL is kept since the length, not a terminator, marks the end.
    std::vector<uint8_t> b = raw_cell<uint32_t>(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

/* Timestamp texts in their ISO forms, FLOAT as a double and a text with a
 * NUL inside, read back by H2 itself. */
TEST_F(Execution, ValuesBoundWhole)
{
    uint32_t conn = connect("org.h2.Driver", "jdbc:h2:mem:exec_whole");
    // The float cases show that type 6 is bound as a double: as a 32-bit float, 123456789.123
    // would become 123456792, 0.1 would show extra digits, and 1e39 would exceed the largest value
    // of about 3.4e38. A NUL inside a counted text is kept, giving length 3, while the NULs that
    // pad a fixed text are dropped, giving length 2.
    const BindCase cases[] = {
        {"T separator", CTYPE_STRING, 30, text_cell("2001-02-03T04:05:06"), 93, "TIMESTAMP", 0,
         "2001-02-03 04:05:06"},
        {"hour only", CTYPE_STRING, 30, text_cell("2001-02-03 04"), 93, "TIMESTAMP", 0,
         "2001-02-03 04:00:00"},
        {"T and half a second", CTYPE_STRING, 30, text_cell("2001-02-03T04:05:06.5"), 11,
         "TIMESTAMP(3)", 0, "2001-02-03 04:05:06.5"},
        {"no timestamp form", CTYPE_STRING, 30, text_cell("2001-02-03 at four"), 93, "TIMESTAMP",
         119, ""},
        {"float keeps its digits", CTYPE_DOUBLE, 8, raw_cell<double>(123456789.123), 6,
         "DOUBLE PRECISION", 0, "1.23456789123E8"},
        {"float tenth", CTYPE_DOUBLE, 8, raw_cell<double>(0.1), 6, "DOUBLE PRECISION", 0, "0.1"},
        {"float beyond a real", CTYPE_DOUBLE, 8, raw_cell<double>(1e39), 6, "DOUBLE PRECISION", 0,
         "1.0E39"},
        {"NUL inside a counted text", CTYPE_VARCHAR32, 12, counted_cell(std::string("a\0b", 3)), 12,
         "VARCHAR(10)", 0, "3:a~b"},
        {"NUL pads a fixed text", CTYPE_CHAR, 6, std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0}, 12,
         "VARCHAR(10)", 0, "2:ab"},
    };
    uint32_t stmt = statement(conn);
    int n = 0;
    for (const BindCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string table = "bind" + std::to_string(n++);
        run(conn, "CREATE TABLE " + table + "(x " + c.column + ")");
        ASSERT_EQ(JDBC_Prepare(stmt, ("INSERT INTO " + table + " VALUES (?)").c_str()), 0);
        PARAMDESC info{c.sql_type, 0, 0, 0, 1};
        ASSERT_EQ(JDBC_SetParamInfo(stmt, 1, &info), 0);
        ASSERT_EQ(JDBC_SetParamData(stmt, one_value(c)), 0);
        EXPECT_EQ(JDBC_Execute(stmt), c.rc) << error_texts(stmt);
        // Texts are read as their length, a colon and the text with each NUL shown as ~, so that
        // "3:a~b" makes a NUL visible. Other columns are just cast to text.
        const bool text = std::string(c.column).rfind("VARCHAR", 0) == 0;
        const std::string read =
            text ? "SELECT LENGTH(x) || ':' || REPLACE(x, CHAR(0), '~') FROM " + table
                 : "SELECT CAST(x AS VARCHAR) FROM " + table;
        if (c.rc == 0)
            EXPECT_EQ(first(conn, read), c.read);
        else
            EXPECT_EQ(first(conn, "SELECT count(*) FROM " + table), "0");
        error_texts(stmt);
    }
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
}

TEST_F(PgExecution, ValuesBoundAsTheConversionTableSays)
{
    uint32_t conn = pg_connect();
    ASSERT_NE(conn, 0u) << "no PostgreSQL rig";
    // Values at and beyond the limits come in pairs: 32767 fits a smallint and 32768 answers 58,
    // as do 2147483648 and NaN for an int. Number texts are read as far as they make sense, so "
    // -42x" gives -42. For a bit, "t" is true but "Yes" is false. A date with points is read day
    // first, and "12:30" gets zero seconds.
    const std::vector<BindCase> cases = {
        {"short 32767", CTYPE_LONG, 4, raw_cell<int32_t>(32767), 5, "smallint", 0, "32767"},
        {"short 32768", CTYPE_LONG, 4, raw_cell<int32_t>(32768), 5, "smallint", 58, ""},
        {"integer text", CTYPE_STRING, 20, text_cell(" -42x"), 4, "int", 0, "-42"},
        {"2^31 as text", CTYPE_STRING, 20, text_cell("2147483648"), 4, "int", 58, ""},
        {"NaN into integer", CTYPE_DOUBLE, 8, raw_cell<double>(std::nan("")), 4, "int", 58, ""},
        {"double as varchar", CTYPE_DOUBLE, 8, raw_cell<double>(1.5), 12, "varchar(20)", 0, "1.5"},
        {"signed as varchar", CTYPE_LONG, 4, raw_cell<int32_t>(-7), 12, "varchar(20)", 0, "-7"},
        {"text into double", CTYPE_STRING, 20, text_cell("2.5e1"), 8, "float8", 0, "25"},
        {"float max", CTYPE_DOUBLE, 8, raw_cell<double>(3.4028234663852886e38), 7, "float4", 0,
         "3.4028235e+38"},
        {"bit text t", CTYPE_STRING, 20, text_cell("t"), -7, "boolean", 0, "true"},
        {"bit text Y", CTYPE_STRING, 20, text_cell("Yes"), -7, "boolean", 0, "false"},
        {"half a second", CTYPE_STRING, 30, text_cell("2001-02-03 04:05:06.5"), 93, "timestamp", 0,
         "2001-02-03 04:05:06.5"},
        {"day first date", CTYPE_STRING, 20, text_cell("03.02.2001"), 91, "date", 0, "2001-02-03"},
        {"time", CTYPE_STRING, 20, text_cell("12:30"), 92, "time", 0, "12:30:00"},
        {"NULL undescribed", CTYPE_STRING, 20, {}, 0, "varchar(20)", 0, "NULL"},
        {"wide text", CTYPE_WSTRING, 10, std::vector<uint8_t>(22, 0), 12, "varchar(20)", 43, ""},
        {"decimal text", CTYPE_STRING, 20, text_cell("12.50"), 3, "numeric(10,2)", 0, "12.50"},
        {"T separator", CTYPE_STRING, 30, text_cell("2001-02-03T04:05:06"), 93, "timestamp", 0,
         "2001-02-03 04:05:06"},
        {"hour only", CTYPE_STRING, 30, text_cell("2001-02-03 04"), 93, "timestamp", 0,
         "2001-02-03 04:00:00"},
        {"T and half a second", CTYPE_STRING, 30, text_cell("2001-02-03T04:05:06.5"), 93,
         "timestamp", 0, "2001-02-03 04:05:06.5"},
        {"no timestamp form", CTYPE_STRING, 30, text_cell("tomorrow"), 93, "timestamp", 119, ""},
        {"float keeps its digits", CTYPE_DOUBLE, 8, raw_cell<double>(123456789.123), 6, "float8", 0,
         "123456789.123"},
        {"float tenth", CTYPE_DOUBLE, 8, raw_cell<double>(0.1), 6, "float8", 0, "0.1"},
        {"float beyond a real", CTYPE_DOUBLE, 8, raw_cell<double>(1e39), 6, "float8", 0, "1e+39"},
    };
    // The prefix names the tables jx_bind0, jx_bind1 and so on, apart from the jx_own tables of
    // the next test, so both can run side by side on the same server.
    bind_cases(conn, "jx_bind", cases);
}

/* Without a description each value is bound by its own type: the server
 * refuses a text where it wants a number, a date or bytes. */
TEST_F(PgExecution, UndescribedValuesBoundByTheirOwnType)
{
    uint32_t conn = pg_connect();
    ASSERT_NE(conn, 0u) << "no PostgreSQL rig";
    // Chosen to go wrong if the bytes were handled as text: a NUL at the front, then two bytes
    // above 0x7F.
    const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x80};
    // The same bytes in counted form, behind a length that takes a single byte.
    std::vector<uint8_t> counted = {3};
    counted.insert(counted.end(), bytes.begin(), bytes.end());
    // Whole numbers are tried at their extremes, and the unsigned ones need a larger column type:
    // 65535 goes into an int and 4294967295 into a bigint. The fraction of a timestamp counts
    // billionths of a second, so 500000000 reads back as .5. A NULL must also carry a type that
    // the column accepts.
    const std::vector<BindCase> cases = {
        {"signed byte", CTYPE_TINYINT, 1, raw_cell<int8_t>(-128), 0, "smallint", 0, "-128"},
        {"unsigned byte", CTYPE_UTINYINT, 1, raw_cell<uint8_t>(255), 0, "smallint", 0, "255"},
        {"short", CTYPE_SHORT, 2, raw_cell<int16_t>(-32768), 0, "smallint", 0, "-32768"},
        {"unsigned short", CTYPE_USHORT, 2, raw_cell<uint16_t>(65535), 0, "int", 0, "65535"},
        {"integer", CTYPE_LONG, 4, raw_cell<int32_t>(INT32_MIN), 0, "int", 0, "-2147483648"},
        {"unsigned integer", CTYPE_ULONG, 4, raw_cell<uint32_t>(UINT32_MAX), 0, "bigint", 0,
         "4294967295"},
        {"float", CTYPE_FLOAT, 4, raw_cell<float>(-1.5f), 0, "real", 0, "-1.5"},
        {"double", CTYPE_DOUBLE, 8, raw_cell<double>(1e300), 0, "float8", 0, "1e+300"},
        {"date", CTYPE_DATE, 6, raw_cell(RS_DATE{2024, 2, 29}), 0, "date", 0, "2024-02-29"},
        {"time", CTYPE_TIME, 6, raw_cell(RS_TIME{23, 59, 58}), 0, "time", 0, "23:59:58"},
        {"timestamp", CTYPE_TIMESTAMP, 16,
         raw_cell(RS_TIMESTAMP{1999, 12, 31, 23, 59, 59, 500000000}), 0, "timestamp", 0,
         "1999-12-31 23:59:59.5"},
        {"binary", CTYPE_BINARY, 3, bytes, 0, "bytea", 0, "\\x00ff80"},
        {"counted binary", CTYPE_VARBIN8, 3, counted, 0, "bytea", 0, "\\x00ff80"},
        {"text", CTYPE_STRING, 20, text_cell("\xc3\xa4\xc3\xb6 x"), 0, "varchar(20)", 0,
         "\xc3\xa4\xc3\xb6 x"},
        {"NULL integer", CTYPE_LONG, 4, {}, 0, "int", 0, "NULL"},
        {"NULL date", CTYPE_DATE, 6, {}, 0, "date", 0, "NULL"},
        {"NULL binary", CTYPE_BINARY, 3, {}, 0, "bytea", 0, "NULL"},
    };
    bind_cases(conn, "jx_own", cases);
}

/* ---- Description by query, on H2, HSQLDB and PostgreSQL ---- */

struct DESCRIBED_DRIVER {
    const char *name, *dsn, *url, *user, *password;
};

// Runs each test once per driver. A test compares the descriptors of its markers with those of the
// same columns in a plain SELECT, so no driver's sizes have to be written down here.
class DescribeByQuery : public PgExecution, public ::testing::WithParamInterface<DESCRIBED_DRIVER> {
protected:
    uint32_t open_driver()
    {
        const DESCRIBED_DRIVER &d = GetParam();
        // PostgreSQL takes its URL and user from the rig and not from the parameter, and gives 0
        // when there is no rig.
        if (!strcmp(d.name, "PostgreSQL"))
            return pg_connect();
        return connect(d.dsn, d.url, d.user, d.password);
    }
    // Copies the descriptors into a vector and releases the array they came in, so tests can
    // compare them later without caring about ownership.
    static std::vector<COLDESC> descs_of(int rc, uint16_t n, COLDESC *d)
    {
        EXPECT_EQ(rc, 0);
        std::vector<COLDESC> out(d, d + n);
        // The copies still share these strings with the array that is about to be freed. Setting
        // them to null keeps a test from reading released memory.
        for (auto &c : out)
            c.qualifier = c.owner = c.table = c.base_column = nullptr;
        RS_FreeColDescs(d, n);
        return out;
    }
    std::vector<COLDESC> params(uint32_t stmt)
    {
        uint16_t n = 0;
        COLDESC *d = nullptr;
        const int rc = JDBC_GetParamDescs(stmt, &n, &d);
        return descs_of(rc, n, d);
    }
    /* The driver's own description of a query's columns: the oracle. */
    std::vector<COLDESC> columns(uint32_t conn, const std::string &sql)
    {
        // Uses a statement of its own, so the statement under test keeps its prepared text and its
        // parameters.
        const uint32_t stmt = statement(conn);
        EXPECT_EQ(JDBC_Prepare(stmt, sql.c_str()), 0) << error_texts(stmt);
        uint16_t n = 0;
        COLDESC *d = nullptr;
        const int rc = JDBC_GetColDescs(stmt, &n, &d);
        auto out = descs_of(rc, n, d);
        EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
        return out;
    }
    static void expect_same_type(const COLDESC &param, const COLDESC &column, const std::string &what)
    {
        SCOPED_TRACE(what);
        EXPECT_EQ(param.sql_type, column.sql_type);
        EXPECT_EQ(param.reported_type, column.reported_type);
        EXPECT_EQ(param.precision, column.precision);
        EXPECT_EQ(param.scale, column.scale);
        EXPECT_EQ(param.display_size, column.display_size);
        EXPECT_EQ(param.value_type, column.value_type);
        EXPECT_EQ(param.width, column.width);
        // Of a column's flags only the part about NULL applies to a parameter. Others, such as
        // those on being writable, are masked out before the comparison.
        EXPECT_EQ(param.flags, column.flags & COLDESC_NULLABLE_MASK);
        EXPECT_STREQ(param.name, "") << "the parameter keeps its name";
    }
    // v is a copy whose address is handed to JDBC_SetOption. It goes to the statement's handle, so
    // other statements of the connection are not affected.
    int set_describe(uint32_t stmt, int32_t v) { return JDBC_SetOption(stmt, 0x3203000F, &v); }
};

TEST_P(DescribeByQuery, MarkersTakeTheirColumnsDescriptors)
{
    const uint32_t conn = open_driver();
    if (!conn)
        GTEST_SKIP() << "no PostgreSQL rig";
    // The driver's name is part of the table's name, as in dbq_H2, and the other test uses dbs_
    // instead, so the two do not meet in one database.
    const std::string t = std::string("dbq_") + GetParam().name;
    run(conn, "DROP TABLE IF EXISTS " + t);
    run(conn, "CREATE TABLE " + t + " (k INT, v VARCHAR(20), ts TIMESTAMP, n NUMERIC(9,2))");
    // Each oracle lists the columns in the order of the markers: v before k where the INSERT names
    // them so, v and ts where literals fill the other places, n for a marker on the left of a
    // comparison, and k twice for the two ends of a BETWEEN.
    const struct {
        std::string sql, oracle;
    } cases[] = {
        {"INSERT INTO " + t + " (v, k) VALUES (?, ?)", "SELECT v, k FROM " + t},
        {"INSERT INTO " + t + " VALUES (1, ?, ?, 2.5)", "SELECT v, ts FROM " + t},
        {"SELECT k FROM " + t + " WHERE v = ? AND ? < n", "SELECT v, n FROM " + t},
        {"UPDATE " + t + " SET ts = ? WHERE k BETWEEN ? AND ?", "SELECT ts, k, k FROM " + t},
    };
    for (const auto &c : cases) {
        const uint32_t stmt = statement(conn);
        ASSERT_EQ(JDBC_Prepare(stmt, c.sql.c_str()), 0) << c.sql << error_texts(stmt);
        // Read before the option is set, to show that the descriptors change through the option
        // and not already in Prepare.
        const auto defaults = params(stmt);
        ASSERT_EQ(set_describe(stmt, 1), 0) << c.sql << error_texts(stmt);
        const auto described = params(stmt);
        const auto want = columns(conn, c.oracle);
        // Fatal, because the loop uses the same index for the defaults, the described parameters
        // and the expected columns.
        ASSERT_EQ(described.size(), want.size()) << c.sql;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(defaults[i].sql_type, -9999) << "prepare's own";
            expect_same_type(described[i], want[i], c.sql + " parameter " + std::to_string(i + 1));
        }
        EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
    }
    run(conn, "DROP TABLE " + t);
}

/* After Execute, before Prepare and where the analysis finds nothing to
 * describe, the descriptions stay. */
TEST_P(DescribeByQuery, DescriptionsStayWhenNothingCanBeDescribed)
{
    const uint32_t conn = open_driver();
    if (!conn)
        GTEST_SKIP() << "no PostgreSQL rig";
    const std::string t = std::string("dbs_") + GetParam().name;
    run(conn, "DROP TABLE IF EXISTS " + t);
    run(conn, "CREATE TABLE " + t + " (k INT, v VARCHAR(20))");
    const uint32_t stmt = statement(conn);
    EXPECT_EQ(set_describe(stmt, 1), 22) << "not prepared";
    ASSERT_EQ(JDBC_Prepare(stmt, ("INSERT INTO " + t + " (v) VALUES (?)").c_str()), 0)
        << error_texts(stmt);
    ASSERT_EQ(JDBC_SetParamData(stmt, data_set("s", {{"one"}})), 0);
    ASSERT_EQ(JDBC_Execute(stmt), 0) << error_texts(stmt);
    // The option is accepted after Execute, but it comes too late to describe anything: the answer
    // is 0 and the defaults stay.
    EXPECT_EQ(set_describe(stmt, 1), 0);
    for (const auto &p : params(stmt))
        EXPECT_EQ(p.sql_type, -9999) << "executed: unchanged";

    /* A marker in a subquery: one item for two markers. */
    ASSERT_EQ(JDBC_Prepare(stmt, ("SELECT k FROM " + t + " WHERE v = ? AND k IN (SELECT k FROM " +
                                  t + " WHERE k = ?)")
                                     .c_str()),
              0)
        << error_texts(stmt);
    // Two markers and a single described item cannot be matched up with certainty. No marker is
    // changed, not even the first, and the call still answers 0.
    EXPECT_EQ(set_describe(stmt, 1), 0);
    for (const auto &p : params(stmt))
        EXPECT_EQ(p.sql_type, -9999) << "count mismatch: unchanged";
    EXPECT_EQ(JDBC_FreeCursor(stmt), 0);
    run(conn, "DROP TABLE " + t);
}

// The last argument turns the driver's name into the suffix of the test's name. GoogleTest accepts
// only letters, digits and underscores there and wants each name once, which also binds the name
// of a driver added later.
INSTANTIATE_TEST_SUITE_P(
    Drivers, DescribeByQuery,
    ::testing::Values(DESCRIBED_DRIVER{"H2", "org.h2.Driver", "jdbc:h2:mem:dbq", "sa", ""},
                      DESCRIBED_DRIVER{"HSQLDB", "org.hsqldb.jdbc.JDBCDriver",
                                       "jdbc:hsqldb:mem:dbq", "SA", ""},
                      DESCRIBED_DRIVER{"PostgreSQL", "", "", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
