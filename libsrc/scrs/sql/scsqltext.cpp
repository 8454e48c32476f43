/*
 * The SQL scanner's consumed text and its error report. The consumed text is
 * the statement as scanned since its last statement keyword, white space
 * folded; scsql_error turns it into the caret text of a syntax error.
 *
 * The text shows at most SCSQL_TEXT_MAX - 1 bytes. A longer statement keeps
 * its last bytes, so that the caret still stands where the error is; tokens
 * and parse are not touched by the cut. The buffer is twice that size so that
 * the cut moves the kept bytes only once per window, not once per token.
 * Process-wide, used only under the analyser mutex.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scrs/sql/scsql.h"

namespace {

constexpr size_t TEXT_KEEP = SCSQL_TEXT_MAX - 1;

char scsql_text_buf[2 * SCSQL_TEXT_MAX];
size_t scsql_text_len = 0;
char *scsql_caret = nullptr;
char *scsql_message = nullptr;

}  // namespace

void scsql_TextReset(void)
{
    scsql_text_len = 0;
    scsql_text_buf[0] = '\0';
}

void scsql_TextAppend(const char *text)
{
    size_t n = strlen(text);
    if (n >= TEXT_KEEP) {
        memcpy(scsql_text_buf, text + (n - TEXT_KEEP), TEXT_KEEP);
        scsql_text_len = TEXT_KEEP;
    } else {
        if (scsql_text_len + n >= sizeof scsql_text_buf) {
            /* Keep only what can still be shown after this append. */
            size_t keep = TEXT_KEEP - n;
            memmove(scsql_text_buf, scsql_text_buf + (scsql_text_len - keep), keep);
            scsql_text_len = keep;
        }
        memcpy(scsql_text_buf + scsql_text_len, text, n);
        scsql_text_len += n;
    }
    scsql_text_buf[scsql_text_len] = '\0';
}

const char *scsql_Text(void)
{
    return scsql_text_len > TEXT_KEEP ? scsql_text_buf + (scsql_text_len - TEXT_KEEP)
                                      : scsql_text_buf;
}

void scsql_error(const char *message)
{
    const char *text = scsql_Text();
    size_t n = strlen(text);
    char *caret = static_cast<char *>(malloc(n + 2));
    if (caret != nullptr)
        snprintf(caret, n + 2, "%s^", text);
    char *copy = strdup(message != nullptr ? message : "");
    free(scsql_caret);
    free(scsql_message);
    scsql_caret = caret;
    scsql_message = copy;
}

void scsql_TakeError(char **caret, char **message)
{
    if (caret != nullptr)
        *caret = scsql_caret;
    else
        free(scsql_caret);
    if (message != nullptr)
        *message = scsql_message;
    else
        free(scsql_message);
    scsql_caret = nullptr;
    scsql_message = nullptr;
}
