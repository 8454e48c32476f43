/*
 * The reading of the initial SQL file for both backends (see initsql.h).
 * The backends' runners (drv_odbc/o-initsql, drv_jdbc/j-initsql) execute
 * the statements it hands them; nothing here reaches the client.
 */
#include "dbsv/initsql.h"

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

}  // namespace

int DBSV_RunInitSQLFile(const char *file_name, const INITSQL_RUNNER *runner)
{
    const char *formed = path_extension(file_name, "sql", PATH_EXT_DEFAULT);
    /* The thread's buffer of path_extension is copied at once. */
    std::string name = formed ? formed : "";
    std::unique_ptr<FILE, FileCloser> file(fopen(name.c_str(), "r"));
    if (!file) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to read from initial SQL file %s (%m)",
                    name.c_str());
        return -1;
    }
    // A refusal here returns before any line is read and without calling end; the unique_ptr
    // closes the file.
    if (runner->begin && runner->begin(runner->context) != 0)
        return -1;

    std::string statement;
    bool open = false;
    unsigned lines = 0;
    // getline allocates this buffer and may move it as it grows, so ownership passes to release
    // only after the loop.
    char *raw = nullptr;
    size_t capacity = 0;
    while (getline(&raw, &capacity, file.get()) >= 0) {
        ++lines;
        // line points into raw, so it must not be freed itself.
        char *line = const_cast<char *>(str_skip_space(raw));
        // Blank lines must be skipped here, since line[length - 1] below needs at least one
        // character.
        if (*line == '#' || !str_rtrim(line))
            continue;
        size_t length = strlen(line);
        bool ends = line[length - 1] == ';';
        if (ends) {
            // Blanks before the ';' go too: "select 1 ;" has length 10 and becomes "select 1" with
            // length 8.
            line[--length] = 0;
            str_rtrim(line);
            length = strlen(line);
        }
        // A line holding just ';' adds no text or blank but still ends the statement gathered so
        // far.
        if (length) {
            if (!statement.empty())
                statement += ' ';
            statement.append(line, length);
        }
        open = true;
        if (ends) {
            log_message(LOG_LEVEL_DEBUG, LOG_AT, "execute [%.100s]", statement.c_str());
            runner->run(runner->context, statement.c_str());
            statement.clear();
            open = false;
        }
    }
    std::unique_ptr<char, LineFree> release(raw);
    file.reset();
    // This runs even when the last statement is unterminated, so whatever begin set up gets its
    // matching end before the -1.
    if (runner->end)
        runner->end(runner->context);
    if (open) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Unterminated SQL request (line %u)", lines);
        return -1;
    }
    return 0;
}
