/*
 * The initial SQL file that both backends run on every new connection when
 * the agent option initsql names one: its reading, shared; the running of
 * each statement, the backend's own (a runner of three callbacks).
 *
 * The file holds statements ended by a ';' at the end of a line; the lines
 * of a statement are joined with one blank, '#' lines are comments, blank
 * lines are skipped, and a name without an extension gets ".sql". Lines are
 * read whole, however long, so a statement is never split inside a line.
 * The name is formed in storage of the call's own: connects run at once.
 */
#pragma once

/* A backend's side of the run; context is the runner's own. */
struct INITSQL_RUNNER {
    /* Once the file is open: makes what the statements run on; nonzero
     * ends the run (the file closed, -1 answered) before any statement. */
    int (*begin)(void *context);
    /* One complete statement, without its ';'; failures are the runner's
     * to log, and the file goes on. */
    void (*run)(void *context, const char *statement);
    /* After the last line, when begin succeeded. */
    void (*end)(void *context);
    void *context;
};

/*
 * Reads the file and hands each complete statement to the runner, in file
 * order, after logging it ("execute [%.100s]", level 7). 0; -1 when the file
 * cannot be read, begin refuses, or the last statement is unterminated (it
 * is not run; logged with the number of lines read).
 */
int DBSV_RunInitSQLFile(const char *file_name, const INITSQL_RUNNER *runner);
