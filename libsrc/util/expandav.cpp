/*
 * Argument expansion: response files and wildcard arguments.
 *
 * expand_argv builds a new argument vector of heap copies for opt_parse. It
 * owns the vector while building it (file-scope state: start-up is
 * single-threaded) and then hands it to the caller for the process's life.
 * The response-file reader keeps one token buffer that every token reuses.
 */
#include "util/expandav.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/log.h"
#include "util/program.h"
#include "util/utalloc.h"

namespace {

/* A token holds at most this many bytes and its NUL. */
constexpr int EXPAND_TOKEN_SIZE = 500;
constexpr int EXPAND_GROWTH = 20;

char **expand_vector = nullptr;
int expand_count = 0;
int expand_room = 0;

char expand_token[EXPAND_TOKEN_SIZE];

/* Reads as a text-mode stream does: a CR before an LF is dropped, so that
 * files written with CRLF line ends give the same tokens. */
int expand_p_getc(FILE *file)
{
    int c = getc(file);
    if (c == '\r') {
        int next = getc(file);
        if (next == '\n')
            return '\n';
        if (next != EOF)
            ungetc(next, file);
    }
    return c;
}

bool expand_p_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

}  // namespace

void expand_add_arg(const char *text)
{
    /* One entry stays free for the terminating NULL. */
    if (expand_count + 1 >= expand_room) {
        expand_room += EXPAND_GROWTH;
        expand_vector = static_cast<char **>(
            s_realloc(expand_vector, static_cast<size_t>(expand_room) * sizeof(char *)));
    }
    expand_vector[expand_count++] = s_strdup(text);
    expand_vector[expand_count] = nullptr;
}

char *expand_next_token(FILE *file)
{
    int c = expand_p_getc(file);
    while (c != EOF && expand_p_blank(c))
        c = expand_p_getc(file);
    if (c == EOF)
        return nullptr;

    int len = 0;
    if (c == '"' || c == '\'') {
        int quote = c;
        for (c = expand_p_getc(file); c != EOF && c != quote && c != '\n';
             c = expand_p_getc(file)) {
            if (len == EXPAND_TOKEN_SIZE - 1)
                break;  /* the character read after the last one kept is dropped */
            expand_token[len++] = static_cast<char>(c);
        }
    } else {
        for (; c != EOF && !expand_p_blank(c); c = expand_p_getc(file)) {
            if (len == EXPAND_TOKEN_SIZE - 1)
                break;
            expand_token[len++] = static_cast<char>(c);
        }
    }
    expand_token[len] = '\0';
    return expand_token;
}

void expand_response_file(const char *path)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to open response file %s", path);
        AGENT_Exit(1);
    }
    for (char *token = expand_next_token(file); token != nullptr;
         token = expand_next_token(file))
        expand_add_arg(token);
    fclose(file);
}

void expand_wildcards(const char *arg)
{
    const char *name = arg;
    for (const char *p = arg; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    if (strpbrk(name, "*?") == nullptr) {
        expand_add_arg(arg);
        return;
    }

    std::string dir(arg, static_cast<size_t>(name - arg));
    DIR *listing = opendir(dir.empty() ? "." : dir.c_str());
    std::vector<std::string> matches;
    if (listing != nullptr) {
        while (const dirent *entry = readdir(listing)) {
            /* Hidden files and directories are never matches. */
            if (entry->d_name[0] == '.' || fnmatch(name, entry->d_name, 0) != 0)
                continue;
            struct stat st;
            if (fstatat(dirfd(listing), entry->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode))
                continue;
            matches.push_back(dir + entry->d_name);
        }
        closedir(listing);
    }
    if (matches.empty()) {
        expand_add_arg(arg);
        return;
    }
    /* The directory's own order is arbitrary here; sorted, runs repeat. */
    std::sort(matches.begin(), matches.end());
    for (const auto &match : matches)
        expand_add_arg(match.c_str());
}

void expand_argv(int *argc, char ***argv, uint32_t flags)
{
    expand_room = *argc + EXPAND_GROWTH;
    expand_count = 0;
    expand_vector =
        static_cast<char **>(s_alloc(static_cast<size_t>(expand_room), sizeof(char *)));

    for (int i = 0; i < *argc; i++) {
        const char *arg = (*argv)[i];
        if (arg[0] == '@' && (flags & PGM_RESPONSE_FILE) && i == *argc - 1)
            expand_response_file(arg + 1);
        else if (flags & PGM_WILDCARDS)
            expand_wildcards(arg);
        else
            expand_add_arg(arg);
    }
    *argc = expand_count;
    *argv = expand_vector;
    expand_vector = nullptr;
    expand_count = 0;
    expand_room = 0;
}
