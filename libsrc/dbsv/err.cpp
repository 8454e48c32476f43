/*
 * Error records: creation, posting, moving and the GetErrors texts.
 *
 * The backends and the cursor library post records on the list of the handle
 * they worked on; the backends' GetErrors slot hands the texts out through
 * ERR_TakeTexts. Allocation failures never end the agent here: a record that
 * cannot be made is simply not posted, and GetErrors answers 16. The lists
 * take no lock; each is used by the thread serving its handle, except the
 * environment's, which its owner guards (see ERR_MoveFailedConnect).
 */
#include "dbsv/err.h"

#include <cstdlib>
#include <cstring>

namespace {

/* The receiver of the Connect that the calling thread is serving. */
thread_local ERRLIST *err_p_receiver = nullptr;

ERRREC *err_p_last(ERRLIST *list)
{
    ERRREC *rec = list->first;
    while (rec && rec->next)
        rec = rec->next;
    return rec;
}

void err_p_post(ERRLIST *list, ERRREC *rec)
{
    if (!list) {
        ERR_Free(rec);
        return;
    }
    if (!list->keep)
        ERR_Clear(list);
    ERR_Append(list, rec);
}

/* The text form with its first %s replaced by the message and its second by
 * the SQLSTATE. The form is not given to printf, so a stray conversion in it
 * is copied, not interpreted. */
char *err_p_format(const char *form, const char *message, const char *sqlstate)
{
    const char *args[2] = {message, sqlstate ? sqlstate : ""};
    size_t length = 0;
    int used = 0;
    for (const char *p = form; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && used < 2) {
            length += strlen(args[used++]);
            ++p;
        } else {
            ++length;
        }
    }
    char *text = static_cast<char *>(malloc(length + 1));
    if (!text)
        return nullptr;
    char *out = text;
    used = 0;
    for (const char *p = form; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && used < 2) {
            size_t n = strlen(args[used]);
            memcpy(out, args[used++], n);
            out += n;
            ++p;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
    return text;
}

}  // namespace

ERRREC *ERR_New(const char *text, uint32_t native_code, const char *sqlstate)
{
    auto *rec = static_cast<ERRREC *>(calloc(1, sizeof(ERRREC)));
    if (!rec)
        return nullptr;
    rec->sqlstate = strndup(sqlstate ? sqlstate : "", 5);
    if (!rec->sqlstate) {
        free(rec);
        return nullptr;
    }
    rec->native_code = native_code;
    if (text) {
        size_t n = strnlen(text, ERR_MESSAGE_SIZE - 1);
        memcpy(rec->message, text, n);
        rec->message[n] = '\0';
    }
    return rec;
}

ERRREC *ERR_NewFromCode(uint32_t code)
{
    if (code == 0 || code > ERR_TABLE_LAST)
        return nullptr;
    const ERROR_ENTRY &row = ERROR_TABLE[code];
    return ERR_New(row.message, 0, row.sqlstate);
}

void ERR_Free(ERRREC *record)
{
    if (!record)
        return;
    free(record->sqlstate);
    free(record);
}

void ERR_Append(ERRLIST *list, ERRREC *record)
{
    if (!list || !record)
        return;
    record->next = nullptr;
    if (ERRREC *last = err_p_last(list))
        last->next = record;
    else
        list->first = record;
}

void ERR_Clear(ERRLIST *list)
{
    if (!list)
        return;
    ERRREC *rec = list->first;
    list->first = nullptr;
    while (rec) {
        ERRREC *next = rec->next;
        ERR_Free(rec);
        rec = next;
    }
}

uint32_t ERR_Count(const ERRLIST *list)
{
    uint32_t n = 0;
    for (const ERRREC *rec = list ? list->first : nullptr; rec; rec = rec->next)
        ++n;
    return n;
}

void ERR_Post(ERRLIST *list, uint32_t code)
{
    if (!list)
        return;
    err_p_post(list, ERR_NewFromCode(code));
}

void ERR_PostText(ERRLIST *list, const char *text, uint32_t code)
{
    if (!list)
        return;
    bool known = code != 0 && code <= ERR_TABLE_LAST;
    err_p_post(list, known ? ERR_New(text, 0, ERROR_TABLE[code].sqlstate) : nullptr);
}

uint32_t ERR_CodeOfSqlState(const char *sqlstate)
{
    if (!sqlstate || !*sqlstate)
        return 0;
    for (uint32_t row = 1; row <= ERR_TABLE_LAST; ++row) {
        if (ERROR_TABLE[row].sqlstate[0] && strncmp(ERROR_TABLE[row].sqlstate, sqlstate, 5) == 0)
            return row;
    }
    return 0;
}

void ERR_PostSqlState(uint32_t *code, const char *sqlstate, char *message,
                      uint32_t native_code, ERRLIST *list)
{
    if (!sqlstate || !*sqlstate)
        sqlstate = "S1000";
    if (message) {
        for (char *p = message; *p; ++p) {
            if (static_cast<unsigned char>(*p) < 32)
                *p = ' ';
        }
    }
    if (!list)
        return;
    err_p_post(list, ERR_New(message, native_code, sqlstate));
    if (code && *code == 0) {
        uint32_t row = ERR_CodeOfSqlState(sqlstate);
        *code = row ? row : 15;
    }
}

void ERR_Move(ERRLIST *target, ERRLIST *source)
{
    if (!target || !source || target == source || !source->first)
        return;
    if (ERRREC *last = err_p_last(target))
        last->next = source->first;
    else
        target->first = source->first;
    source->first = nullptr;
}

uint32_t ERR_TakeTexts(ERRLIST *list, const char *form, uint32_t max,
                       uint32_t *native, uint32_t *count, char ***texts)
{
    if (native)
        *native = 0;
    if (count)
        *count = 0;
    if (texts)
        *texts = nullptr;
    if (!list || !list->first || !native || !count || !texts || !form)
        return 0;

    uint32_t n = ERR_Count(list);
    if (max != 0 && n > max)
        n = max;
    auto *array = static_cast<char **>(calloc(n, sizeof(char *)));
    if (!array)
        return 16;
    auto drop = [&](uint32_t built) {
        for (uint32_t i = 0; i < built; ++i)
            free(array[i]);
        free(array);
    };
    const ERRREC *rec = list->first;
    for (uint32_t i = 0; i < n; ++i, rec = rec->next) {
        if (!rec->message[0])
            continue;
        array[i] = err_p_format(form, rec->message, rec->sqlstate);
        if (!array[i]) {
            drop(i);
            return 16;
        }
    }

    *native = list->first->native_code;
    for (uint32_t i = 0; i < n; ++i) {
        ERRREC *taken = list->first;
        list->first = taken->next;
        ERR_Free(taken);
    }
    *count = n;
    *texts = array;
    return 0;
}

void ERR_SetConnectReceiver(ERRLIST *receiver)
{
    err_p_receiver = receiver;
}

void ERR_MoveFailedConnect(ERRLIST *env_list, PF_CRITSEC *env_lock, ERRLIST *conn_list)
{
    if (!conn_list || !conn_list->first)
        return;
    if (err_p_receiver) {
        ERR_Move(err_p_receiver, conn_list);
        return;
    }
    if (!env_list) {
        ERR_Clear(conn_list);
        return;
    }
    if (env_lock) {
        PF_GUARD guard(*env_lock);
        ERR_Move(env_list, conn_list);
    } else {
        ERR_Move(env_list, conn_list);
    }
}
