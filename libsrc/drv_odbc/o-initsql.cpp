/*
 * The initial SQL file: statements that every new connection runs before
 * Connect answers, when the agent option initsql names a file.
 *
 * The file holds statements ended by a ';' at the end of a line; lines are
 * joined with one blank, '#' lines are comments, blank lines are skipped.
 * Lines are read whole, however long, so a statement is never split inside
 * a line. A failing statement is logged with the driver's diagnostics and the
 * file goes on; nothing reaches the client. Called by ODBC_Connect, which
 * ignores the answer. Owns nothing beyond the call.
 */
#include "drv_odbc/o-odbc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "util/log.h"
#include "util/strutil.h"

namespace {

struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};
struct LineFree {
    void operator()(char *line) const { free(line); }
};

/* Runs one statement; its diagnostics go to the log only. */
void odbc_p_RunStatement(ODBC_CONN *conn, SQLHSTMT hstmt, const std::string &text)
{
    log_message(LOG_LEVEL_DEBUG, LOG_AT, "execute [%.100s]", text.c_str());
    SQLRETURN rc = SQLExecDirect(hstmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text.c_str())),
                                 SQL_NTS);
    if (rc != SQL_SUCCESS) {
        for (int n = 0; n < 256; ++n) {
            SQLCHAR state[6] = {};
            SQLCHAR message[512] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            SQLRETURN diag = SQLError(conn->henv, conn->hdbc, hstmt, state, &native, message,
                                      sizeof message, &length);
            /* A message cut to the buffer still comes with its record. */
            if (diag != SQL_SUCCESS && diag != SQL_SUCCESS_WITH_INFO)
                break;
            message[sizeof message - 1] = 0;
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Error while processing initial SQL statement:");
            log_message(LOG_LEVEL_DEBUG, LOG_AT, "  %.100s", reinterpret_cast<char *>(message));
        }
    }
    /* A statement that produced a result must not leave its cursor open,
     * or every later statement of the file fails on the busy statement. */
    SQLFreeStmt(hstmt, SQL_CLOSE);
}

}  // namespace

int ODBC_RunInitSQL(ODBC_CONN *conn, const char *file_name)
{
    const char *formed = path_extension(file_name, "sql", PATH_EXT_DEFAULT);
    std::string name = formed ? formed : "";
    std::unique_ptr<FILE, FileCloser> file(fopen(name.c_str(), "r"));
    if (!file) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to read from initial SQL file %s (%m)",
                    name.c_str());
        return -1;
    }
    SQLHSTMT hstmt = SQL_NULL_HSTMT;
    if (odbc_CheckConnRC(conn, SQLAllocStmt(conn->hdbc, &hstmt))) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "cannot allocate hStmt for initial SQL request");
        return -1;
    }

    std::string statement;
    bool open = false;
    unsigned lines = 0;
    char *raw = nullptr;
    size_t capacity = 0;
    while (getline(&raw, &capacity, file.get()) >= 0) {
        ++lines;
        char *line = const_cast<char *>(str_skip_space(raw));
        if (*line == '#' || !str_rtrim(line))
            continue;
        size_t length = strlen(line);
        bool ends = line[length - 1] == ';';
        if (ends) {
            line[--length] = 0;
            str_rtrim(line);
            length = strlen(line);
        }
        if (length) {
            if (!statement.empty())
                statement += ' ';
            statement.append(line, length);
        }
        open = true;
        if (ends) {
            odbc_p_RunStatement(conn, hstmt, statement);
            statement.clear();
            open = false;
        }
    }
    std::unique_ptr<char, LineFree> release(raw);
    file.reset();
    SQLFreeStmt(hstmt, SQL_DROP);
    if (open) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Unterminated SQL request (line %u)", lines);
        return -1;
    }
    return 0;
}
