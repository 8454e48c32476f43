/*
 * scroll_cursors: what scrolling costs in the cursor library, in one
 * process over the ODBC backend on the rig's PostgreSQL, for results of
 * 100,000 and 1,000,000 rows:
 *   (a) a forward-only statement fetched in blocks;
 *   (b) a static cursor read whole at Execute, then FIRST, NEXT, PRIOR,
 *       ABSOLUTE and LAST blocks through SS_GetRows;
 *   (c) the keyset of the same query built, then the same moves through
 *       DSC_Seek and KS_FetchRowsByKeys.
 * It prints rows per second beside (a)'s and the peak resident memory after
 * each. The driver runs in declare/fetch mode, so that it holds no whole
 * result of its own.
 *
 *   TVX_ODBC_RIG=DIR scroll_cursors
 *
 * DIR is a rig made by tests/pg/start. Figures are printed, never judged.
 */
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scrs/dsc.h"
#include "scrs/ks.h"
#include "scrs/rig/scsrig.h"
#include "scrs/rsops.h"
#include "scrs/scrclause.h"
#include "scrs/scsint.h"
#include "scrs/ss.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kBlock = 100;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peak_mib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

DRV_TABLE *top()
{
    return dbengine.table;
}

int run(uint32_t conn, const std::string &sql)
{
    DRV_TABLE *b = test_layer::backend();
    uint32_t s = 0;
    int rc = b->DRV_AllocCursor(conn, &s);
    if (rc == 0)
        rc = b->DRV_Prepare(s, sql.c_str());
    if (rc == 0)
        rc = b->DRV_Execute(s);
    if (s)
        b->DRV_FreeCursor(s);
    return rc;
}

uint32_t statement(uint32_t conn, uint32_t type)
{
    uint32_t s = 0;
    if (int rc = top()->DRV_AllocCursor(conn, &s); rc != 0) {
        fprintf(stderr, "AllocCursor: %d\n", rc);
        exit(1);
    }
    if (type)
        top()->DRV_SetOption(s, 0x32030006, &type);
    return s;
}

void free_rows(ROWSET **rs)
{
    if (*rs) {
        RS_Free(*rs);
        free(*rs);
        *rs = nullptr;
    }
}

/* The five moves over n rows, each delivering up to a block: rows moved. */
template <typename Read>
uint64_t moves(int32_t n, Read read)
{
    uint64_t rows = 0;
    const int32_t starts[] = {0, kBlock, 2 * kBlock, kBlock, n / 2, n - kBlock};
    for (int round = 0; round < 200; ++round)
        for (int32_t s : starts)
            rows += read(s);
    return rows;
}

void bench(uint32_t conn, int n)
{
    const std::string sql = "SELECT id, v FROM bench_sc WHERE id <= " + std::to_string(n);
    printf("rows %d\n", n);
    fflush(stdout);

    /* (a) forward-only */
    uint32_t s = statement(conn, 0);
    auto t = Clock::now();
    top()->DRV_Prepare(s, sql.c_str());
    top()->DRV_Execute(s);
    uint64_t got = 0;
    for (;;) {
        ROWSET rows{};
        if (top()->DRV_Fetch(s, kBlock, &rows) != 0 || rows.nrows == 0) {
            RS_Free(&rows);
            break;
        }
        got += rows.nrows;
        RS_Free(&rows);
    }
    const double forward = double(got) / seconds_since(t);
    top()->DRV_FreeCursor(s);
    printf("  (a) forward-only      %10.0f rows/s                 peak %.1f MiB\n", forward,
           peak_mib());

    /* (b) static */
    s = statement(conn, 3);
    SCS_CURSOR *c = &static_cast<STMT_HEAD *>(handle_lookup(&stmt_handles, s))->cursor;
    c->force_static = 1;
    t = Clock::now();
    top()->DRV_Prepare(s, sql.c_str());
    int rc = top()->DRV_Execute(s);
    got = 0;
    for (;;) {
        ROWSET rows{};
        if (top()->DRV_Fetch(s, kBlock, &rows) != 0 || rows.nrows == 0) {
            RS_Free(&rows);
            break;
        }
        got += rows.nrows;
        RS_Free(&rows);
    }
    const double stat = double(got) / seconds_since(t);
    printf("  (b) static read       %10.0f rows/s  %.2f of (a)  rc %d peak %.1f MiB\n", stat,
           stat / forward, rc, peak_mib());
    t = Clock::now();
    ROWSET *out = nullptr;
    uint64_t moved = moves(c->row_count, [&](int32_t start) {
        SS_GetRows(c->static_set, start, kBlock, &out);
        return out ? out->nrows : 0;
    });
    free_rows(&out);
    printf("  (b) static moves      %10.0f rows/s                 peak %.1f MiB\n",
           double(moved) / seconds_since(t), peak_mib());
    top()->DRV_FreeCursor(s);

    /* (c) keyset */
    s = statement(conn, 1);
    c = &static_cast<STMT_HEAD *>(handle_lookup(&stmt_handles, s))->cursor;
    top()->DRV_Prepare(s, sql.c_str());
    t = Clock::now();
    SCR_AnalyseSQL(&c->scr, c->sql, 0, 1);
    TABLE_LIST tables;
    SCR_TablesGet(&c->scr, tables.array(), 1);
    rc = KS_GetKeyColDescs(c, tables.array());
    if (rc == 0) {
        c->ksd->table_count = 1;
        c->order_cols = ARR_Create(sizeof(ORDERCOLDESC));
        rc = KS_GetKeySet_KSD(c);
    }
    const double build = seconds_since(t);
    printf("  (c) keyset build      %10.0f keys/s  rc %d             peak %.1f MiB\n",
           double(c->row_count) / build, rc, peak_mib());
    c->rowset_size = kBlock;
    t = Clock::now();
    ROWSET *keys = nullptr;
    moved = moves(c->row_count, [&](int32_t start) -> uint32_t {
        if (DSC_Seek(&c->ksd->dsc, start, kBlock, &c->ksd->first_key, c->ksd->key_rows) != 0)
            return 0;
        const uint32_t from = uint32_t(start - c->ksd->first_key);
        ROWSET *rows = nullptr;
        int r = KS_FetchRowsByKeys(c, c->ksd->key_rows, from, &rows);
        const uint32_t n_rows = r == 0 && rows ? rows->nrows : 0;
        free_rows(&rows);
        return n_rows;
    });
    free_rows(&keys);
    printf("  (c) keyset moves      %10.0f rows/s                 peak %.1f MiB\n",
           double(moved) / seconds_since(t), peak_mib());
    top()->DRV_FreeCursor(s);
}

}  // namespace

int main()
{
    if (!rig().loaded) {
        fprintf(stderr, "set TVX_ODBC_RIG to a rig made by tests/pg/start\n");
        return 2;
    }
    test_layer::install();
    uint32_t env = 0;
    ENVINIT_ARGS args{};
    if (top()->DRV_EnvInit(&args, &env) != 0)
        return 1;
    char word[16] = {};  /* asked first, as clients do */
    top()->DRV_GetInfo(env, 0x11010000, word, sizeof word, nullptr);
    CONNECT_SPEC spec = pg_string(false);
    spec.connect_string += ";UseDeclareFetch=1;Fetch=1000";
    CONNPARAMS p = spec.params();
    uint32_t conn = 0;
    if (top()->DRV_Connect(env, &p, &conn) != 0) {
        fprintf(stderr, "cannot connect\n");
        return 1;
    }
    run(conn, "DROP TABLE IF EXISTS bench_sc");
    run(conn, "CREATE TABLE bench_sc (id integer PRIMARY KEY, v varchar(20))");
    run(conn, "INSERT INTO bench_sc SELECT i, 'value ' || i FROM generate_series(1, 1000000) g(i)");
    run(conn, "COMMIT");
    for (int n : {100000, 1000000})
        bench(conn, n);
    run(conn, "DROP TABLE bench_sc");
    top()->DRV_Disconnect(conn);
    top()->DRV_EnvDone(env);
    return 0;
}
