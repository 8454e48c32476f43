/*
 * Error records, their per-handle lists and the shared error table.
 *
 * Every driver operation answers an error code, the number of a row of
 * ERROR_TABLE, and leaves its diagnostics as ERRRECs in the ERRLIST of the
 * handle it worked on. The backends and the cursor library post records
 * here by name; the backends' GetErrors slot turns a list into the texts a
 * client receives. The records are plain heap blocks; a record that cannot
 * be allocated is silently not posted (the error code still reaches the
 * client). Nothing here takes a lock except the move of a failed Connect's
 * records, which is given the environment's lock by its caller.
 */
#pragma once

#include <cstdint>

#include "platform/lock.h"

/* Size of a record's message buffer: at most 2047 bytes and the NUL. */
constexpr uint32_t ERR_MESSAGE_SIZE = 2048;
/* The highest row of ERROR_TABLE; row 0 is empty and never an error code. */
constexpr uint32_t ERR_TABLE_LAST = 184;
/* One GetErrors reply carries at most this many texts. */
constexpr uint32_t ERR_TEXTS_PER_REPLY = 10;

/* The GetErrors text forms of the two programs: message, then SQLSTATE. */
#define ERR_TEXT_FORM_JDBC "[JDBC Server]%s[SQLSTATE:%s]"
#define ERR_TEXT_FORM_ODBC "[ODBC Server]%s[SQLSTATE:%s]"

/* One diagnostic record (heap block, zeroed on creation). */
struct ERRREC {
    ERRREC *next;                    /* the next, newer record; none for the last */
    uint32_t native_code;            /* the database's own code; 0 for table records */
    char message[ERR_MESSAGE_SIZE];  /* always NUL-terminated, longer texts cut */
    char *sqlstate;                  /* the record's own copy, freed with it */
};

/* The head of a list, embedded in every environment, connection and
 * statement record. A zeroed list is empty. */
struct ERRLIST {
    uint32_t keep;  /* nonzero: posts append instead of clearing first */
    ERRREC *first;  /* the oldest record */
};

/* One row of ERROR_TABLE. */
struct ERROR_ENTRY {
    char sqlstate[8];     /* five characters and a NUL; empty for unused rows */
    int32_t code;         /* the row number itself */
    const char *message;  /* empty for unused rows */
};

/* Rows 0 to ERR_TABLE_LAST, indexed by error code. */
extern const ERROR_ENTRY ERROR_TABLE[ERR_TABLE_LAST + 1];

/* A record with row code's message and SQLSTATE and native code 0; none when
 * memory is exhausted or code is not a row of the table (1 to 184). */
ERRREC *ERR_NewFromCode(uint32_t code);
/* A record with the first 2047 bytes of text (absent: empty), the native code
 * and a copy of the SQLSTATE (at most five characters; absent: empty). */
ERRREC *ERR_New(const char *text, uint32_t native_code, const char *sqlstate);
/* Frees one record that is in no list. */
void ERR_Free(ERRREC *record);

/* Links the record behind the newest one; absent list or record: nothing. */
void ERR_Append(ERRLIST *list, ERRREC *record);
/* Frees every record; the keep flag stays. An absent list is ignored. */
void ERR_Clear(ERRLIST *list);
/* Number of records in the list. */
uint32_t ERR_Count(const ERRLIST *list);

/* Unless keep is set the list is cleared; then the row's record is added. */
void ERR_Post(ERRLIST *list, uint32_t code);
/* As ERR_Post, with the given text as message and row code's SQLSTATE. */
void ERR_PostText(ERRLIST *list, const char *text, uint32_t code);
/*
 * Posts a diagnostic that came from the database. An absent or empty
 * SQLSTATE becomes "S1000"; the message's control characters are replaced by
 * blanks in place (even when no list is given); with a list, the record is
 * posted and a zero *code is set to the first row that has the SQLSTATE, or
 * 15 when none has. A nonzero *code is kept.
 */
void ERR_PostSqlState(uint32_t *code, const char *sqlstate, char *message,
                      uint32_t native_code, ERRLIST *list);
/* The row whose SQLSTATE matches the first five characters, lowest first;
 * 0 when no row matches. */
uint32_t ERR_CodeOfSqlState(const char *sqlstate);

/* Appends the source's records in order to the target and empties the
 * source; nothing is copied or freed. */
void ERR_Move(ERRLIST *target, ERRLIST *source);

/*
 * GetErrors: hands out the texts of the oldest records, at most max of them
 * (0: no limit), and removes those records from the list; the newer ones stay
 * for the next call. form is one of the ERR_TEXT_FORM_ texts. *native is the
 * native code of the first record, *texts a new array of *count texts (owned
 * by the caller, each freed with free(), then the array); a record with an
 * empty message leaves its position empty. An empty list answers 0 with
 * count 0 and no array. 16 when memory runs out: the outputs stay zero and
 * the list is untouched.
 */
uint32_t ERR_TakeTexts(ERRLIST *list, const char *form, uint32_t max,
                       uint32_t *native, uint32_t *count, char ***texts);

/*
 * A failed Connect's records. The backend calls ERR_MoveFailedConnect with
 * its environment's list and lock and the dropped connection's list. When the
 * calling thread has a receiver set (the server routine of Connect sets one
 * around its call of the slot), the records go to that receiver, so that each
 * client's Connect reply carries its own diagnostics even when several
 * connects fail at once; otherwise they go to the end of the environment's
 * list under the lock.
 */
void ERR_MoveFailedConnect(ERRLIST *env_list, PF_CRITSEC *env_lock, ERRLIST *conn_list);
/* Sets (or with none, removes) the calling thread's receiver. */
void ERR_SetConnectReceiver(ERRLIST *receiver);

/* Sets the receiver for the life of the object, for the Connect routine. */
class ERR_CONNECT_RECEIVER {
public:
    explicit ERR_CONNECT_RECEIVER(ERRLIST *receiver) { ERR_SetConnectReceiver(receiver); }
    ~ERR_CONNECT_RECEIVER() { ERR_SetConnectReceiver(nullptr); }
    ERR_CONNECT_RECEIVER(const ERR_CONNECT_RECEIVER &) = delete;
    ERR_CONNECT_RECEIVER &operator=(const ERR_CONNECT_RECEIVER &) = delete;
};
