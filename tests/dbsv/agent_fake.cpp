/*
 * The recording fake backend and the agent that serves it for the
 * dispatcher tests (see agent_fake.h): real handle tables with owners, a
 * DRV_TABLE whose every slot logs its decoded arguments and answers
 * recognisable values, the runtime's TCP and UDP transports on 127.0.0.1
 * with dbsv_prog_2 registered, and a server loop on its own thread, stopped
 * by an event descriptor when the test program ends.
 */
#define TVX_DEFINE_EXIT_HOOK
#include "support/rpc_peer.h"

#include "dbsv/agent_fake.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "dbsv/dbsv_code.h"
#include "dbsv/dispatch.h"
#include "dbsv/drv.h"
#include "dbsv/drvowner.h"
#include "rpc/svctcp.h"
#include "rpc/svcudp.h"
#include "util/handle.h"

namespace fake {
namespace {

// Guards log_lines: slots append from the server's side while the test's own thread empties the
// list through take_log.
std::mutex log_mu;
std::vector<std::string> log_lines;

// Formats on the caller's stack first and takes log_mu only for the append, so slots running at
// once do not wait for each other's formatting. A line longer than 1023 characters is cut by
// vsnprintf, not dropped.
void rec(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(log_mu);
    log_lines.emplace_back(line);
}

/* A text for the log: 'text', or none. */
std::string T(const char *s)
{
    // The quotes keep an empty string apart from a null pointer: "" is logged as '' and null as
    // none.
    return s ? "'" + std::string(s) + "'" : std::string("none");
}

/* A row set for the log: rows x columns and the first column's first value
 * when it is a 32-bit number. */
std::string R(const ROWSET *rs)
{
    if (!rs)
        return "none";
    // Three rows of one CTYPE_LONG column starting at 100 give "3x1:100". With no rows, or with
    // another type in the first column, only the dimensions appear, as in "0x1".
    std::string out = std::to_string(rs->nrows) + "x" + std::to_string(rs->ncols);
    if (rs->ncols > 0 && rs->nrows > 0 && rs->cols[0].type == CTYPE_LONG && rs->cols[0].data) {
        int32_t v;
        memcpy(&v, rs->cols[0].data, sizeof v);
        out += ":" + std::to_string(v);
    }
    return out;
}

// A null list gives "none" and a non-null list of length 0 gives "[]", so the log shows which of
// the two arrived. The values 1 and 3 give "[1,3]".
std::string U16(const uint16_t *list, uint32_t n)
{
    if (!list)
        return "none";
    std::string out = "[";
    for (uint32_t i = 0; i < n; i++)
        out += (i ? "," : "") + std::to_string(list[i]);
    return out + "]";
}

/* ---- Records and handle tables ---------------------------------------- */

struct FakeEnv {
    ENV_HEAD head;
    ERRLIST errors;
    PF_CRITSEC lock;
};

// The head is the first member, so the address stored in conn_t is also the address of the
// CONN_HEAD. Keep it first if fields are added.
struct FakeConn {
    CONN_HEAD head;
};

// Row sets and column lists now held by all statements together. Atomic because slots change it
// while a test reads it through kept_blocks; blocks freed at once for want of a statement are not
// counted.
std::atomic<int> kept{0};

// Owns the argument blocks its slots took over. The vectors hold raw pointers, so deleting the
// record alone would not release them; drop_kept has to run first.
struct FakeStmt {
    STMT_HEAD head;
    std::vector<ROWSET *> rowsets; /* taken row sets, kept until FreeCursor */
    std::vector<uint16_t *> lists; /* taken column lists */
};

// Agent::start initialises these before the first request. Only one environment record is ever
// entered, the_env, while connections and statements come and go with their slots.
HANDLE_TABLE env_t, conn_t, stmt_t;
DRV_HANDLE_TABLES tables{&env_t, &conn_t, &stmt_t};
FakeEnv the_env;
uint32_t env_handle;

// Gives null for a handle the table does not know, which keep_rowset and keep_list accept. The
// lock covers only the lookup; the record itself lives until f_FreeCursor deletes it.
FakeStmt *stmt_of(uint32_t h)
{
    handle_table_lock(&stmt_t);
    auto *s = static_cast<FakeStmt *>(handle_lookup(&stmt_t, h));
    handle_table_unlock(&stmt_t);
    return s;
}

// Takes ownership of rs in every case, so the caller must not touch it afterwards. RS_Free is
// followed by free because the ROWSET structure is itself a heap block.
void keep_rowset(FakeStmt *s, ROWSET *rs)
{
    if (!rs)
        return;
    if (!s) { /* taken whatever the answer: a backend frees what it cannot keep */
        RS_Free(rs);
        free(rs);
        return;
    }
    s->rowsets.push_back(rs);
    kept++;
}

// Same ownership rule as keep_rowset, but a list is one plain block, so a single free is enough.
void keep_list(FakeStmt *s, uint16_t *list)
{
    if (!list)
        return;
    if (!s) {
        free(list);
        return;
    }
    s->lists.push_back(list);
    kept++;
}

// Lowers the count once per block, matching the increments in keep_rowset and keep_list. The
// vectors are cleared so that no freed pointer stays behind in the record.
void drop_kept(FakeStmt *s)
{
    for (ROWSET *rs : s->rowsets) {
        RS_Free(rs);
        free(rs);
        kept--;
    }
    for (uint16_t *l : s->lists) {
        free(l);
        kept--;
    }
    s->rowsets.clear();
    s->lists.clear();
}

/* ---- Holding a slot --------------------------------------------------- */

std::mutex hold_mu;
// Serves two waits: wait_held waits for held, and the slot waits for released. Each waiter checks
// its own flag, hence notify_all.
std::condition_variable hold_cv;
// Name of the slot that is to stop at its next call; empty when none is armed. Like the two flags
// below, it is read and written under hold_mu.
std::string hold_slot;
bool held = false, released = false;

/* Called by a slot once it has kept its arguments and made its results. */
void maybe_hold(const char *slot)
{
    std::unique_lock<std::mutex> g(hold_mu);
    if (hold_slot != slot)
        return;
    // Disarms the hold before waiting, so it works once: a second call of the same slot passes
    // straight through.
    hold_slot.clear();
    held = true;
    hold_cv.notify_all();
    // The wait gives up hold_mu, which lets wait_held and release_hold get in. If the release came
    // before the slot got here, the predicate is already true and there is no wait; without any
    // release the slot goes on after HANG_GUARD.
    hold_cv.wait_for(g, peer::HANG_GUARD, [] { return released; });
    held = false;
}

/* ---- Result builders -------------------------------------------------- */

COLDESC *descs(uint16_t n, const char *prefix)
{
    // Columns are named from 1: descs(2, "col") gives col1 and col2, all with the same 32-bit
    // integer description. The array is newly allocated for each call and passes to the caller.
    COLDESC *d = RS_AllocColDescs(n);
    for (uint16_t i = 0; i < n; i++) {
        snprintf(d[i].name, sizeof d[i].name, "%s%u", prefix, i + 1);
        d[i].sql_type = 4;
        d[i].reported_type = 4;
        d[i].value_type = CTYPE_LONG;
        d[i].width = 4;
        d[i].precision = 10;
        d[i].display_size = 11;
        d[i].flags = 1;
    }
    return d;
}

/* One column of 32-bit numbers first, first + 1, ... */
void numbers(ROWSET *rs, uint32_t rows, int32_t first)
{
    RS_Init(rs, 1);
    rs->ncols = 1;
    // Type and width are set before RS_AllocRows, which is given only the row set and the row
    // count and so has to take the value size from the column.
    rs->cols[0].type = CTYPE_LONG;
    rs->cols[0].width = RS_ValueWidth(CTYPE_LONG, 4);
    RS_AllocRows(rs, rows);
    for (uint32_t i = 0; i < rows; i++) {
        int32_t v = first + static_cast<int32_t>(i);
        // Values lie cols[0].width bytes apart, so the offset uses the width that RS_ValueWidth
        // returned and not sizeof v. numbers(rs, 3, 100) stores 100, 101 and 102.
        memcpy(rs->cols[0].data + i * rs->cols[0].width, &v, sizeof v);
        rs->cols[0].ind[i] = 0;
    }
    rs->nrows = rows;
}

// The requested position becomes the first value, so the answer shows that the argument arrived:
// block(2, 5) holds 5 and 6, with every status set to RS_ROW_UPDATED.
FETCHBLOCK *block(uint32_t rows, int32_t first)
{
    FETCHBLOCK *fb = nullptr;
    RS_NewFetchBlock(&fb, static_cast<int32_t>(rows));
    numbers(fb->rows, rows, first);
    for (uint32_t i = 0; i < fb->nstatus; i++)
        fb->status[i] = RS_ROW_UPDATED;
    return fb;
}

uint16_t *statuses(uint32_t n, uint16_t value)
{
    // At least one element is allocated, since calloc may return null for a size of 0; an empty
    // list is therefore still a real pointer that can be freed.
    auto *s = static_cast<uint16_t *>(calloc(n ? n : 1, sizeof(uint16_t)));
    for (uint32_t i = 0; i < n; i++)
        s[i] = value;
    return s;
}

// One attribute with fixed values, allocated anew for each call because the pointer is handed out
// through the slot's result.
ATTR *attrs()
{
    auto *a = static_cast<ATTR *>(calloc(1, sizeof(ATTR)));
    a->column = 1;
    a->attribute = 6;
    a->value.kind = ATTRVAL_LONG;
    a->value.lvalue = 77;
    return a;
}

// Static data that f_GetTypeList hands out by pointer. Nobody may free or change it, although the
// const is cast away there.
const TYPEENTRY type_table[2] = {{4, 10, 1}, {12, 255, 3}};

/* ---- The slots -------------------------------------------------------- */

int f_GetInfo(uint32_t h, uint32_t code, void *buf, uint16_t len, uint16_t *)
{
    // The code itself decides the form of the answer: number 0xFFFF is refused with 1 before buf
    // is touched, a text code gives "info-" and the code in hex, cut to len, and any other gives
    // the 32-bit number 0x1234.
    rec("GetInfo h=%#x code=%#x len=%u", h, code, len);
    if (DRV_CodeNumber(code) == 0xFFFF)
        return 1;
    if (DRV_CodeKind(code) == DRV_KIND_TEXT)
        snprintf(static_cast<char *>(buf), len, "info-%x", code);
    else {
        int32_t v = 0x1234;
        memcpy(buf, &v, sizeof v);
    }
    return 0;
}

// value has no type of its own; the kind held in the code says whether it points to a string or to
// a 32-bit number. Reading it the wrong way round would take number bytes for text.
int f_SetOption(uint32_t h, uint32_t code, const void *value)
{
    if (DRV_CodeKind(code) == DRV_KIND_TEXT)
        rec("SetOption h=%#x code=%#x text=%s", h, code, T(static_cast<const char *>(value)).c_str());
    else
        rec("SetOption h=%#x code=%#x number=%d", h, code, *static_cast<const int32_t *>(value));
    return 0;
}

int f_GetErrors(uint32_t h, STRLIST *out)
{
    rec("GetErrors h=%#x", h);
    out->native = 7;
    out->count = 2;
    // The array and both texts are separate heap blocks, so whoever receives the list can free
    // each of them.
    out->texts = static_cast<char **>(calloc(2, sizeof(char *)));
    out->texts[0] = strdup("first");
    out->texts[1] = strdup("second");
    return 0;
}

// Every caller gets the handle of the same the_env; no record is made here.
int f_EnvInit(ENVINIT_ARGS *args, uint32_t *out)
{
    rec("EnvInit %s %s", T(args->reserved1).c_str(), T(args->reserved2).c_str());
    *out = env_handle;
    return 0;
}

// Only logs. The environment stays in its table, so env_handle goes on working for later tests.
int f_EnvDone(uint32_t h)
{
    rec("EnvDone h=%#x", h);
    return 0;
}

// The DSN chooses the outcome: one that begins with FAIL_DSN fails with 50 and leaves *out unset,
// any other gets a new connection record. p may be null, and then the texts are logged as none and
// ro as 0.
int f_Connect(uint32_t env, CONNPARAMS *p, uint32_t *out)
{
    rec("Connect env=%#x dsn=%s url=%s user=%s password=%s ro=%u caps=%s", env,
        T(p ? p->dsn : nullptr).c_str(), T(p ? p->connect_string : nullptr).c_str(),
        T(p ? p->user : nullptr).c_str(), T(p ? p->password : nullptr).c_str(),
        p ? p->read_only : 0, T(p ? p->client_caps : nullptr).c_str());
    // A prefix test, so FAIL_DSN with anything after it fails too; the exact comparisons below
    // pick the variant.
    if (p && p->dsn && strncmp(p->dsn, FAIL_DSN, strlen(FAIL_DSN)) == 0) {
        ERRLIST conn_errors{};
        conn_errors.keep = 1;
        // Plain FAIL_DSN gives "login failed"; a longer name is added to the message, so the
        // errors of several failing connections can be told apart.
        std::string first = strcmp(p->dsn, FAIL_DSN) == 0 ? "login failed"
                                                           : std::string("login failed for ") + p->dsn;
        // This variant puts a record with an empty text ahead of the real message, so the first
        // record is not the one that explains the failure.
        if (strcmp(p->dsn, FAIL_QUIET_FIRST_DSN) == 0)
            ERR_Append(&conn_errors, ERR_New("", 0, "01000"));
        ERR_Append(&conn_errors, ERR_New(first.c_str(), 1017, "28000"));
        ERR_Append(&conn_errors, ERR_New("", 0, "01000"));
        ERR_Append(&conn_errors, ERR_New("server gone", 0, "08S01"));
        // A failed connect has no connection handle to ask for errors, so they go to the
        // environment's list, which is shared by all connections and is passed together with its
        // lock.
        ERR_MoveFailedConnect(&the_env.errors, &the_env.lock, &conn_errors);
        return 50;
    }
    auto *c = new FakeConn{};
    if (handle_alloc(&conn_t, out, c) != 0) {
        // The record did not get into the table, so nothing else can reach it and it has to be
        // freed here.
        delete c;
        return 16;
    }
    return 0;
}

int f_Disconnect(uint32_t h)
{
    rec("Disconnect h=%#x", h);
    // Lookup and removal happen under one lock, so of two calls with the same handle only one
    // finds the record and deletes it. For an unknown handle c is null, the delete does nothing
    // and the answer is 21.
    handle_table_lock(&conn_t);
    auto *c = static_cast<FakeConn *>(handle_lookup(&conn_t, h));
    if (c)
        handle_free(&conn_t, h);
    handle_table_unlock(&conn_t);
    delete c;
    return c ? 0 : 21;
}

int f_AllocCursor(uint32_t h, uint32_t *out)
{
    rec("AllocCursor h=%#x", h);
    handle_table_lock(&conn_t);
    auto *c = static_cast<FakeConn *>(handle_lookup(&conn_t, h));
    handle_table_unlock(&conn_t);
    if (!c)
        return 21;
    auto *s = new FakeStmt{};
    // A borrowed pointer: the statement refers to its connection's head but does not own it.
    s->head.conn = &c->head;
    if (handle_alloc(&stmt_t, out, s) != 0) {
        delete s;
        return 16;
    }
    return 0;
}

int f_FreeCursor(uint32_t h)
{
    rec("FreeCursor h=%#x", h);
    // Same pattern as in f_Disconnect: once the handle is out of the table, no other call can look
    // the record up, and the freeing can be done without the lock.
    handle_table_lock(&stmt_t);
    auto *s = static_cast<FakeStmt *>(handle_lookup(&stmt_t, h));
    if (s)
        handle_free(&stmt_t, h);
    handle_table_unlock(&stmt_t);
    if (!s)
        return 21;
    // Must come before the delete, since the blocks are reachable only through the record.
    drop_kept(s);
    delete s;
    return 0;
}

int f_GetCursorName(uint32_t h, char *buf, uint16_t len, uint16_t *)
{
    rec("GetCursorName h=%#x len=%u", h, len);
    // Only the low 16 bits of the handle go into the name: 0x10002 gives CUR_2.
    snprintf(buf, len, "CUR_%x", h & 0xFFFF);
    return 0;
}

int f_SetCursorName(uint32_t h, const char *name)
{
    rec("SetCursorName h=%#x %s", h, T(name).c_str());
    return 0;
}

int f_Prepare(uint32_t h, const char *sql)
{
    rec("Prepare h=%#x %s", h, T(sql).c_str());
    return 0;
}

int f_SetParamData(uint32_t h, ROWSET *rows)
{
    // Logged before keep_rowset, which frees the rows when the handle is unknown. The other slots
    // that take a row set keep the same order.
    rec("SetParamData h=%#x %s", h, R(rows).c_str());
    keep_rowset(stmt_of(h), rows);
    // Held only after the row set has been kept, so kept_blocks already counts it while the slot
    // is stopped.
    maybe_hold("SetParamData");
    return 0;
}

int f_Execute(uint32_t h)
{
    rec("Execute h=%#x", h);
    return 0;
}

int f_Unsupported(uint32_t h, uint16_t a, uint16_t b, uint16_t *out)
{
    // The output is set although the answer is the non-zero 43: arguments 2 and 3 give 5, so the
    // value and the return code can be checked separately.
    rec("Unsupported h=%#x %u %u", h, a, b);
    *out = static_cast<uint16_t>(a + b);
    return 43;
}

int f_GetColDescs(uint32_t h, uint16_t *n, COLDESC **out)
{
    rec("GetColDescs h=%#x", h);
    *n = 2;
    *out = descs(2, "col");
    return 0;
}

int f_GetParamDescs(uint32_t h, uint16_t *n, COLDESC **out)
{
    rec("GetParamDescs h=%#x", h);
    *n = 1;
    *out = descs(1, "par");
    return 0;
}

int f_NativeSql(uint32_t h, const char *sql, char *buf, uint16_t len, uint16_t *)
{
    rec("NativeSql h=%#x %s len=%u", h, T(sql).c_str(), len);
    // A null statement is answered with the bare prefix "native ".
    snprintf(buf, len, "native %s", sql ? sql : "");
    return 0;
}

int f_SetParamInfo(uint32_t h, uint16_t n, const PARAMDESC *p)
{
    // p is read only when n is not 0, because an empty list may come with a null pointer. The same
    // guard stands in the other slots that log the first parameter.
    rec("SetParamInfo h=%#x n=%u first=%d/%d", h, n, n ? p[0].sql_type : 0, n ? p[0].c_type : 0);
    return 0;
}

int f_Fetch(uint32_t h, uint16_t rows, ROWSET *out)
{
    rec("Fetch h=%#x rows=%u", h, rows);
    // Fills the caller's row set in place: a request for 3 rows gives 100, 101 and 102. The hold
    // below comes after that, with the result complete.
    numbers(out, rows, 100);
    maybe_hold("Fetch");
    return 0;
}

int f_CloseCursor(uint32_t h) { rec("CloseCursor h=%#x", h); return 0; }
int f_Commit(uint32_t h) { rec("Commit h=%#x", h); return 0; }
int f_Rollback(uint32_t h) { rec("Rollback h=%#x", h); return 0; }
// Answers 73 where its neighbours answer 0, so a test can see a non-zero code come back without
// any output.
int f_MoreResults(uint32_t h) { rec("MoreResults h=%#x", h); return 73; }

int f_GetTypeList(uint32_t h, TYPELIST *list)
{
    rec("GetTypeList h=%#x version=%u", h, list->version);
    // Any version but 1 is refused with 43 and leaves count and entries as they came.
    if (list->version != 1)
        return 43;
    list->count = 2;
    list->entries = const_cast<TYPEENTRY *>(type_table);
    return 0;
}

// This and the following DD slots only log. A null argument block is written as "none", while a
// null member of a present block shows as none in its own place, so a missing block and missing
// names look different. The order of the names is part of what tests compare.
int f_DDColumnPrivileges(uint32_t h, const CAT_COLUMNPRIVILEGES *a)
{
    // The joined text is a temporary that lives until the end of the full expression, so its
    // c_str() stays valid throughout the rec call.
    rec("DDColumnPrivileges h=%#x %s", h, a ? (T(a->qualifier) + " " + T(a->owner) + " " + T(a->table) + " " + T(a->column)).c_str() : "none");
    return 0;
}
int f_DDColumns(uint32_t h, const CAT_COLUMNS *a)
{
    rec("DDColumns h=%#x %s", h, a ? (T(a->qualifier) + " " + T(a->owner) + " " + T(a->table) + " " + T(a->column)).c_str() : "none");
    return 0;
}
int f_DDForeignKeys(uint32_t h, const CAT_FOREIGNKEYS *a)
{
    rec("DDForeignKeys h=%#x %s", h, a ? (T(a->pk_qualifier) + " " + T(a->pk_owner) + " " + T(a->pk_table) + " " + T(a->fk_qualifier) + " " + T(a->fk_owner) + " " + T(a->fk_table)).c_str() : "none");
    return 0;
}
int f_DDPrimaryKeys(uint32_t h, const CAT_PRIMARYKEYS *a)
{
    rec("DDPrimaryKeys h=%#x %s", h, a ? (T(a->qualifier) + " " + T(a->owner) + " " + T(a->table)).c_str() : "none");
    return 0;
}
int f_DDProcedureColumns(uint32_t h, const CAT_PROCEDURECOLUMNS *a)
{
    rec("DDProcedureColumns h=%#x %s", h, a ? (T(a->qualifier) + " " + T(a->owner) + " " + T(a->procedure) + " " + T(a->column)).c_str() : "none");
    return 0;
}
int f_DDProcedures(uint32_t h, const CAT_PROCEDURES *a)
{
    rec("DDProcedures h=%#x %s", h, a ? (T(a->qualifier) + " " + T(a->owner) + " " + T(a->procedure)).c_str() : "none");
    return 0;
}
int f_DDSpecialColumns(uint32_t h, const CAT_SPECIALCOLUMNS *a)
{
    // The three numbers follow the names in the order type, scope, nullable.
    rec("DDSpecialColumns h=%#x %s", h, a ? (T(a->qualifier) + " " + T(a->owner) + " " + T(a->table) + " " + std::to_string(a->col_type) + " " + std::to_string(a->scope) + " " + std::to_string(a->nullable)).c_str() : "none");
    return 0;
}
int f_DDStatistics(uint32_t h, const CAT_STATISTICS *a)
{
    rec("DDStatistics h=%#x %s", h, a ? (T(a->qualifier) + " " + T(a->owner) + " " + T(a->table) + " " + std::to_string(a->unique) + " " + std::to_string(a->accuracy)).c_str() : "none");
    return 0;
}
int f_DDTablePrivileges(uint32_t h, const CAT_TABLEPRIVILEGES *a)
{
    rec("DDTablePrivileges h=%#x %s", h, a ? (T(a->qualifier) + " " + T(a->owner) + " " + T(a->table)).c_str() : "none");
    return 0;
}
int f_DDTables(uint32_t h, const CAT_TABLES *a)
{
    rec("DDTables h=%#x %s", h, a ? (T(a->qualifier) + " " + T(a->owner) + " " + T(a->table) + " " + T(a->table_type)).c_str() : "none");
    return 0;
}
int f_DDTypeInfo(uint32_t h, int16_t t)
{
    rec("DDTypeInfo h=%#x %d", h, t);
    return 0;
}

int f_ExtendedFetch(uint32_t h, FETCHBLOCK **out, int32_t row, uint32_t *rows, int32_t *total)
{
    // Row 5 is answered with the values 5 and 6. The count of 2 and the total of 10 are fixed and
    // do not depend on the request.
    rec("ExtendedFetch h=%#x row=%d", h, row);
    *out = block(2, row);
    *rows = 2;
    *total = 10;
    return 0;
}

int f_SetPos(uint32_t h, int32_t row, uint16_t op, uint16_t lock, uint16_t **st, uint32_t *nst,
             ROWSET *data, uint16_t *cols, uint16_t ncols)
{
    rec("SetPos h=%#x row=%d op=%u lock=%u data=%s cols=%s", h, row, op, lock, R(data).c_str(),
        U16(cols, ncols).c_str());
    // Looked up once for both blocks, so the row set and the list end up with the same statement,
    // or are both freed if there is none.
    FakeStmt *s = stmt_of(h);
    keep_rowset(s, data);
    keep_list(s, cols);
    *st = statuses(1, RS_ROW_UPDATED);
    *nst = 1;
    return 0;
}

int f_ParamData(uint32_t h, int32_t *param, int32_t *row, uint16_t **st, uint32_t *nst)
{
    // Row, parameter, status count and return code are all different numbers (3, 4, 2, 102), so
    // two of them swapped on the way back would show.
    rec("ParamData h=%#x", h);
    *row = 3;
    *param = 4;
    *st = statuses(2, RS_ROW_SUCCESS);
    *nst = 2;
    return 102;
}

int f_PutData(uint32_t h, uint32_t type, int16_t ind, const void *data, uint32_t len)
{
    // Null data gives an empty string whatever len says, while the log still shows len as
    // received. The bytes may include zeros, so the length and not a terminator ends them.
    std::string bytes(static_cast<const char *>(data ? data : ""), data ? len : 0);
    std::string hex;
    // unsigned char matters: where char is signed, a byte 0x80 would be formatted as ffffff80 and
    // cut to "ff" by the 3-byte buffer. As it is, the bytes "ab" are logged as 6162.
    for (unsigned char c : bytes) {
        char b[3];
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    rec("PutData h=%#x type=%u ind=%d len=%u data=%s", h, type, ind, len, hex.c_str());
    return 0;
}

// Shared by f_GetData and f_GetLongData, which differ only in the logged name. The value is a
// fresh heap copy for each call; len is 3, without the terminator, and ind is a different number
// so that the two cannot be confused.
int getdata(const char *name, uint32_t h, uint32_t col, uint32_t row, uint32_t max, void **out,
            uint32_t *len, uint32_t *type, int32_t *ind)
{
    rec("%s h=%#x col=%u row=%u max=%u", name, h, col, row, max);
    *out = strdup("abc");
    *len = 3;
    *type = CTYPE_LONGCHAR;
    *ind = 30;
    return 0;
}
int f_GetData(uint32_t h, uint32_t c, uint32_t r, uint32_t m, void **o, uint32_t *l, uint32_t *t,
              int32_t *i)
{
    return getdata("GetData", h, c, r, m, o, l, t, i);
}
int f_GetLongData(uint32_t h, uint32_t c, uint32_t r, uint32_t m, void **o, uint32_t *l,
                  uint32_t *t, int32_t *i)
{
    return getdata("GetLongData", h, c, r, m, o, l, t, i);
}

// Shared by f_ScrollFetch and f_FetchSplitLong. Row 10 gives the values 10, 11 and 12, and a total
// of -1 checks that a negative number survives the trip.
int scroll(const char *name, uint32_t h, FETCHBLOCK **out, int32_t row, uint32_t *rows,
           int32_t *total, int32_t type)
{
    rec("%s h=%#x row=%d type=%d", name, h, row, type);
    *out = block(3, row);
    *rows = 3;
    *total = -1;
    return 0;
}
int f_ScrollFetch(uint32_t h, FETCHBLOCK **o, int32_t r, uint32_t *n, int32_t *t, int32_t y)
{
    return scroll("ScrollFetch", h, o, r, n, t, y);
}
int f_FetchSplitLong(uint32_t h, FETCHBLOCK **o, int32_t r, uint32_t *n, int32_t *t, int32_t y)
{
    return scroll("FetchSplitLong", h, o, r, n, t, y);
}

int f_BulkOperations(uint32_t h, uint16_t op, const uint32_t *bm, uint16_t n, ROWSET *data,
                     uint16_t *cols, uint16_t reserved, uint16_t **st, uint16_t *processed,
                     FETCHBLOCK **out)
{
    // Bookmarks are joined with commas, as in 5,9. For cols the log says only yes or none, since
    // no length for that list is passed.
    std::string marks;
    for (uint16_t i = 0; i < n; i++)
        marks += (i ? "," : "") + std::to_string(bm[i]);
    rec("BulkOperations h=%#x op=%u bookmarks=[%s] data=%s cols=%s reserved=%u", h, op,
        marks.c_str(), R(data).c_str(), cols ? "yes" : "none", reserved);
    FakeStmt *s = stmt_of(h);
    keep_rowset(s, data);
    keep_list(s, cols);
    *st = statuses(n, RS_ROW_DELETED);
    *processed = n;
    // Only operation 7 returns rows, one per bookmark, with values counted from 1. For the others
    // *out keeps what the caller put there.
    if (op == 7)
        *out = block(n, 1);
    return 0;
}

int f_PrepBindExec(uint32_t h, const char *sql, ROWSET *data, uint16_t n, const PARAMDESC *p)
{
    rec("PrepBindExec h=%#x %s data=%s n=%u first=%d", h, T(sql).c_str(), R(data).c_str(), n,
        n ? p[0].sql_type : 0);
    // The row set belongs to the statement from here on, although nothing is executed with it.
    keep_rowset(stmt_of(h), data);
    return 0;
}

int f_ExecDescribe(uint32_t h, const char *sql, ROWSET *data, uint16_t n, const PARAMDESC *,
                   int32_t *size, uint16_t *nc, COLDESC **c, uint16_t *np, COLDESC **p,
                   int32_t *count)
{
    // size goes both ways: it is logged as received and raised by one below, so 10 comes back as
    // 11. Logging later would show the changed value.
    rec("ExecDescribe h=%#x %s data=%s n=%u size=%d", h, T(sql).c_str(), R(data).c_str(), n,
        *size);
    keep_rowset(stmt_of(h), data);
    *size = *size + 1;
    *nc = 2;
    *c = descs(2, "col");
    *np = 1;
    *p = descs(1, "par");
    *count = 5;
    // Held with all outputs already allocated and the row set kept, so anything that happens
    // during the hold meets a complete result.
    maybe_hold("ExecDescribe");
    return 0;
}

int f_AllocPrepare(uint32_t h, const char *sql, int32_t conc, int32_t type, uint32_t *out)
{
    rec("AllocPrepare h=%#x %s conc=%d type=%d", h, T(sql).c_str(), conc, type);
    // Goes through f_AllocCursor, so the log gets an AllocCursor line after the AllocPrepare one.
    // Any failure there, the 16 for a full table included, is reported as 21.
    return f_AllocCursor(h, out) == 0 ? 0 : 21;
}

int f_DescribeCols(uint32_t h, uint16_t *n, COLDESC **c, ROWSET *rows)
{
    rec("DescribeCols h=%#x", h);
    *n = 1;
    *c = descs(1, "col");
    // The only value is 9, which no other slot uses as its fixed first number.
    numbers(rows, 1, 9);
    return 0;
}

int f_ExecBatch(uint32_t h, uint16_t n, BATCHSTMT *st, uint16_t *nout, int32_t **counts)
{
    std::string what;
    FakeStmt *s = stmt_of(h);
    for (uint16_t i = 0; i < n; i++) {
        // Each statement is described before its row set is given away, since keep_rowset may free
        // it. A text with no parameters and two rows starting at 5 adds " 'text'/0/2x1:5".
        what += " " + T(st[i].sql) + "/" + std::to_string(st[i].descs.count) + "/" + R(st[i].data);
        keep_rowset(s, st[i].data);
    }
    rec("ExecBatch h=%#x n=%u%s", h, n, what.c_str());
    *nout = n;
    *counts = static_cast<int32_t *>(calloc(n ? n : 1, sizeof(int32_t)));
    // The counts are 1, 2, 3 and so on, so their order can be checked against the order of the
    // statements.
    for (uint16_t i = 0; i < n; i++)
        (*counts)[i] = i + 1;
    return 0;
}

int f_ColAttributes(uint32_t h, uint16_t *nc, uint16_t *na, COLDESC **c, ATTR **a)
{
    rec("ColAttributes h=%#x", h);
    *nc = 1;
    *c = descs(1, "col");
    *na = 1;
    *a = attrs();
    return 0;
}

int f_ExecDescribeExtra(uint32_t h, const char *sql, ROWSET *data, uint16_t n, const PARAMDESC *,
                        int32_t *size, uint16_t *nc, COLDESC **c, uint16_t *np, COLDESC **p,
                        uint16_t *na, ATTR **a, int32_t *count)
{
    // Like f_ExecDescribe, with size logged before it is raised, but it also returns an attribute
    // and has no parameters: the count is 0 and the list null.
    rec("ExecDescribeExtra h=%#x %s data=%s n=%u size=%d", h, T(sql).c_str(), R(data).c_str(),
        n, *size);
    keep_rowset(stmt_of(h), data);
    *size = *size + 1;
    *nc = 1;
    *c = descs(1, "col");
    *np = 0;
    *p = nullptr;
    *na = 1;
    *a = attrs();
    *count = 6;
    return 0;
}

int f_ExecParamDescs(uint32_t h, const char *sql, ROWSET *data, uint16_t n, const NPARAMDESC *p)
{
    // With no parameters the log shows "-", which differs from "none" for a first parameter whose
    // name is null.
    rec("ExecParamDescs h=%#x %s data=%s n=%u first=%s", h, T(sql).c_str(), R(data).c_str(), n,
        n ? T(p[0].name).c_str() : "-");
    keep_rowset(stmt_of(h), data);
    return 0;
}

int f_SetParamDescs(uint32_t h, uint16_t n, const NPARAMDESC *p)
{
    rec("SetParamDescs h=%#x n=%u first=%s", h, n, n ? T(p[0].name).c_str() : "-");
    return 0;
}

int f_XaClose(uint32_t h, const char *info, int32_t rmid, int32_t flags)
{
    rec("XaClose h=%#x %s rmid=%d flags=%d", h, T(info).c_str(), rmid, flags);
    return 0;
}
int f_XaOpen(uint32_t h, uint32_t worker, const char *info, int32_t rmid, int32_t flags)
{
    rec("XaOpen h=%#x worker=%u %s rmid=%d flags=%d", h, worker, T(info).c_str(), rmid, flags);
    return 0;
}
int xa_xid(const char *name, int answer, uint32_t h, const XID *x, int32_t rmid, int32_t flags)
{
    // The XID data has no terminator, so the precision limits the text to gtrid_length bytes. Only
    // that first part is logged; of the branch qualifier just the length appears.
    if (x)
        rec("%s h=%#x xid=%d/%d/%d/%.*s rmid=%d flags=%d", name, h, x->format_id, x->gtrid_length,
            x->bqual_length, x->gtrid_length, x->data, rmid, flags);
    else
        rec("%s h=%#x xid=none rmid=%d flags=%d", name, h, rmid, flags);
    return answer;
}
int f_XaCommit(uint32_t h, const XID *x, int32_t r, int32_t f) { return xa_xid("XaCommit", 0, h, x, r, f); }
int f_XaEnd(uint32_t h, const XID *x, int32_t r, int32_t f) { return xa_xid("XaEnd", 0, h, x, r, f); }
int f_XaForget(uint32_t h, const XID *x, int32_t r, int32_t f) { return xa_xid("XaForget", 0, h, x, r, f); }
// The only one of the six with a non-zero answer, 3, which shows that the XA return value is
// passed on and not reduced to success.
int f_XaPrepare(uint32_t h, const XID *x, int32_t r, int32_t f) { return xa_xid("XaPrepare", 3, h, x, r, f); }
int f_XaRollback(uint32_t h, const XID *x, int32_t r, int32_t f) { return xa_xid("XaRollback", 0, h, x, r, f); }
int f_XaStart(uint32_t h, const XID *x, int32_t r, int32_t f) { return xa_xid("XaStart", 0, h, x, r, f); }

// The output 12 and the return value -5 are unrelated, so a test can tell which one it received.
// handle is optional and logged as none when null.
int f_XaComplete(uint32_t h, int32_t *handle, int32_t *ret, int32_t rmid, int32_t flags)
{
    rec("XaComplete h=%#x handle=%s rmid=%d flags=%d", h,
        handle ? std::to_string(*handle).c_str() : "none", rmid, flags);
    *ret = 12;
    return -5;
}

int f_XaRecover(uint32_t h, XID *xids, uint32_t count, int32_t rmid, int32_t flags)
{
    rec("XaRecover h=%#x count=%u rmid=%d flags=%d", h, count, rmid, flags);
    // Writes at most two XIDs and never more than the caller has room for; the return value is the
    // number written, not a status. A count of 1 gives g0, a count of 5 gives g0 and g1.
    uint32_t n = count < 2 ? count : 2;
    for (uint32_t i = 0; i < n; i++) {
        xids[i].format_id = 1;
        xids[i].gtrid_length = 2;
        xids[i].bqual_length = 0;
        xids[i].data[0] = 'g';
        xids[i].data[1] = static_cast<char>('0' + i);
    }
    return static_cast<int>(n);
}

// Builds a complete table from zero on each call, so empty_slot can use it to undo an earlier
// change.
DRV_TABLE fake_table()
{
    DRV_TABLE t{};
    t.DRV_GetInfo = f_GetInfo;
    t.DRV_SetOption = f_SetOption;
    t.DRV_GetErrors = f_GetErrors;
    t.DRV_EnvInit = f_EnvInit;
    t.DRV_EnvDone = f_EnvDone;
    t.DRV_Connect = f_Connect;
    t.DRV_Disconnect = f_Disconnect;
    t.DRV_AllocCursor = f_AllocCursor;
    t.DRV_FreeCursor = f_FreeCursor;
    t.DRV_GetCursorName = f_GetCursorName;
    t.DRV_SetCursorName = f_SetCursorName;
    t.DRV_Prepare = f_Prepare;
    t.DRV_SetParamData = f_SetParamData;
    t.DRV_Execute = f_Execute;
    t.DRV_Unsupported = f_Unsupported;
    t.DRV_GetColDescs = f_GetColDescs;
    t.DRV_GetParamDescs = f_GetParamDescs;
    t.DRV_NativeSql = f_NativeSql;
    t.DRV_SetParamInfo = f_SetParamInfo;
    t.DRV_Fetch = f_Fetch;
    t.DRV_CloseCursor = f_CloseCursor;
    t.DRV_Commit = f_Commit;
    t.DRV_Rollback = f_Rollback;
    t.DRV_GetTypeList = f_GetTypeList;
    t.DRV_MoreResults = f_MoreResults;
    t.DRV_DDColumnPrivileges = f_DDColumnPrivileges;
    t.DRV_DDColumns = f_DDColumns;
    t.DRV_DDForeignKeys = f_DDForeignKeys;
    t.DRV_DDPrimaryKeys = f_DDPrimaryKeys;
    t.DRV_DDProcedureColumns = f_DDProcedureColumns;
    t.DRV_DDProcedures = f_DDProcedures;
    t.DRV_DDSpecialColumns = f_DDSpecialColumns;
    t.DRV_DDStatistics = f_DDStatistics;
    t.DRV_DDTablePrivileges = f_DDTablePrivileges;
    t.DRV_DDTables = f_DDTables;
    t.DRV_DDTypeInfo = f_DDTypeInfo;
    t.DRV_ExtendedFetch = f_ExtendedFetch;
    t.DRV_SetPos = f_SetPos;
    t.DRV_ParamData = f_ParamData;
    t.DRV_PutData = f_PutData;
    t.DRV_GetData = f_GetData;
    t.DRV_ScrollFetch = f_ScrollFetch;
    t.DRV_BulkOperations = f_BulkOperations;
    t.DRV_PrepBindExec = f_PrepBindExec;
    t.DRV_ExecDescribe = f_ExecDescribe;
    t.DRV_AllocPrepare = f_AllocPrepare;
    t.DRV_DescribeCols = f_DescribeCols;
    t.DRV_FetchSplitLong = f_FetchSplitLong;
    t.DRV_GetLongData = f_GetLongData;
    t.DRV_ExecBatch = f_ExecBatch;
    /* Reserved50 and CheckStatement stay empty, as in every backend. */
    t.DRV_ColAttributes = f_ColAttributes;
    t.DRV_ExecDescribeExtra = f_ExecDescribeExtra;
    t.DRV_ExecParamDescs = f_ExecParamDescs;
    t.DRV_XaClose = f_XaClose;
    t.DRV_XaCommit = f_XaCommit;
    t.DRV_XaComplete = f_XaComplete;
    t.DRV_XaEnd = f_XaEnd;
    t.DRV_XaForget = f_XaForget;
    t.DRV_XaOpen = f_XaOpen;
    t.DRV_XaPrepare = f_XaPrepare;
    t.DRV_XaRecover = f_XaRecover;
    t.DRV_XaRollback = f_XaRollback;
    t.DRV_XaStart = f_XaStart;
    t.DRV_SetParamDescs = f_SetParamDescs;
    // Has to come last: it must see which slots the assignments above left null.
    DRV_FillEmptySlots(&t);
    return t;
}

// dbengine.table points here for the whole run, so empty_slot changes the slots in place without
// setting the backend again.
DRV_TABLE the_table;

/* ---- The agent -------------------------------------------------------- */

class Agent : public ::testing::Environment {
public:
    // Runs once, through fake::start. The order counts: handle tables, environment record and slot
    // table must be ready before the backend is set, and the backend before the loop can accept a
    // request.
    void start()
    {
        handle_table_init(&env_t, 0xAAAA);
        handle_table_enable_lock(&env_t);
        handle_table_init(&conn_t, 0xBBBB);
        handle_table_enable_lock(&conn_t);
        handle_table_init(&stmt_t, 0xCCCC);
        handle_table_enable_lock(&stmt_t);
        handle_alloc(&env_t, &env_handle, &the_env);
        the_table = fake_table();
        dbengine.flags = DBENGINE_THREADED;
        dbengine.table = &the_table;
        DBSV_SetBackend(&tables, ERR_TEXT_FORM_ODBC);

        // The socket helper fills in the port, which tests later get from fake::start.
        int s = peer::loopback_socket(SOCK_STREAM, &ports.tcp);
        listen(s, 16);
        tcp = tvxrpc::svctcp_create0(s, 0, 0);
        tcp->xp_ops->xp_control(tcp, tvxrpc::XPRT_CTL_THREADED, nullptr);
        int u = peer::loopback_socket(SOCK_DGRAM, &ports.udp);
        udp = tvxrpc::svcudp_create(u);
        tvxrpc::svc_register(tcp, DBSV_PROGRAM, DBSV_VERSION, dbsv_prog_2, 0);
        tvxrpc::svc_register(udp, DBSV_PROGRAM, DBSV_VERSION, dbsv_prog_2, 0);
        // Started only after both transports are registered, so no request can find the program
        // missing.
        loop.start();
        started = true;
    }
    void TearDown() override
    {
        // googletest calls TearDown even when no test asked for the agent; then there is no loop
        // to stop.
        if (!started)
            return;
        // The loop stops before the backend is cleared, so the loop does not take up a request
        // with the backend already gone.
        loop.stop();
        DBSV_SetBackend(nullptr, nullptr);
    }
    Ports ports;
    bool started = false;

private:
    tvxrpc::SVCXPRT *tcp = nullptr;
    tvxrpc::SVCXPRT *udp = nullptr;
    peer::ServerLoop loop;
};

// Registered during static initialisation, before the tests run. googletest takes ownership and
// deletes the object, so nothing here may. SetUp is not overridden, so registering alone starts no
// server.
Agent *agent = static_cast<Agent *>(::testing::AddGlobalTestEnvironment(new Agent));

}  // namespace

Ports start()
{
    static std::once_flag once;
    // The first caller starts the agent and others arriving meanwhile wait until it is done, so
    // the ports are set whenever this returns.
    std::call_once(once, [] { agent->start(); });
    return agent->ports;
}

std::vector<std::string> take_log()
{
    std::lock_guard<std::mutex> g(log_mu);
    std::vector<std::string> out;
    // The swap hands out each line once and leaves the log empty, so a test can call this first to
    // drop what earlier calls logged.
    out.swap(log_lines);
    return out;
}

// Arms one hold. The order is hold_next, then the call from another thread, then wait_held, then
// release_hold. Both flags are reset because released is still true from an earlier round and
// would let the slot run through.
void hold_next(const char *slot)
{
    std::lock_guard<std::mutex> g(hold_mu);
    hold_slot = slot;
    held = false;
    released = false;
}

void wait_held()
{
    std::unique_lock<std::mutex> g(hold_mu);
    // Returns at once if the slot is already stopped, and after HANG_GUARD at the latest.
    hold_cv.wait_for(g, peer::HANG_GUARD, [] { return held; });
}

void release_hold()
{
    std::lock_guard<std::mutex> g(hold_mu);
    // Stays true until the next hold_next, so a release that comes before the slot arrives is not
    // lost.
    released = true;
    hold_cv.notify_all();
}

bool wait_connections_ended(int n)
{
    return peer::events.wait_hooks(n);
}

int connections_ended()
{
    return peer::events.hook_count();
}

// Falls back only when f_FreeCursor drops a statement's blocks; closing a cursor or disconnecting
// does not change it.
int kept_blocks()
{
    return kept.load();
}

// Starts from a full table, so at most one slot is empty at a time and any unlisted number
// restores them all. The table is rewritten without a lock, so call this only while no request is
// running.
void empty_slot(int slot)
{
    the_table = fake_table();
    switch (slot) {
    case 40: the_table.DRV_GetData = nullptr; break;
    case 23: the_table.DRV_GetTypeList = nullptr; break;
    case 62: the_table.DRV_XaRecover = nullptr; break;
    default: break;
    }
    // Run again because the slot has just been set to null, after fake_table had done its own
    // filling.
    DRV_FillEmptySlots(&the_table);
}

}  // namespace fake
