/*
 * The cursor library's installation and basic slots over the ODBC backend,
 * seen through the test layer: what reaches the backend, the saved connect
 * parameters, the capability string, and the clean-ups after a library step
 * fails behind a successful backend step.
 */
#include "scrs/rig/scsrig.h"

#include <cstdlib>
#include <cstring>

#include "dbsv/dbsv_code.h"
#include "scrs/ks.h"
#include "rowset/rsops.h"
#include "scrs/scs3.h"
#include "scrs/scsint.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define SCS_TEST_LEAK_CHECK 1
#endif

namespace {

/* The calls of one handle, in order. */
std::vector<LAYER_CALL> calls_of(uint32_t handle)
{
    std::vector<LAYER_CALL> out;
    for (const LAYER_CALL &c : test_layer::calls())
        if (c.handle == handle)
            out.push_back(c);
    return out;
}

std::string slots_of(const std::vector<LAYER_CALL> &calls)
{
    std::string out;
    for (const LAYER_CALL &c : calls)
        out += (out.empty() ? "" : " ") + std::to_string(c.slot);
    return out;
}

/* One row of one 32-bit parameter. */
ROWSET *int_param(int32_t value)
{
    auto *rows = static_cast<ROWSET *>(calloc(1, sizeof(ROWSET)));
    RS_Init(rows, 1);
    rows->ncols = 1;
    rows->cols[0].type = CTYPE_LONG;
    rows->cols[0].width = 4;
    RS_AllocRows(rows, 1);
    memcpy(rows->cols[0].data, &value, 4);
    rows->cols[0].ind[0] = RS_IND_PRESENT;
    rows->nrows = 1;
    return rows;
}

uint32_t live_statements()
{
    uint32_t n = 0;
    handle_table_lock(&stmt_handles);
    for (uint32_t i = 0; i < stmt_handles.capacity; ++i)
        n += stmt_handles.entries[i].tag != 0;
    handle_table_unlock(&stmt_handles);
    return n;
}

}  // namespace

class ScsSlots : public ScsRig {};

TEST_F(ScsSlots, SecondInstallOnlyRepointsTheEngine)
{
    DRV_TABLE *below = scs_backend.table;
    ASSERT_NE(below, nullptr);
    DRV_TABLE other{};
    DRV_FillEmptySlots(&other);
    DBENGINE engine{DBENGINE_THREADED, &other};
    SCS_Install(&engine);
    EXPECT_EQ(engine.table, &scs_drv_table);
    EXPECT_EQ(scs_backend.table, below) << "the table below must not change";
    /* The library's slots, and the layer below's everywhere else. */
    EXPECT_EQ(scs_drv_table.DRV_Prepare, SCS_Prepare);
    EXPECT_EQ(scs_drv_table.DRV_CloseCursor, SCS_CloseCursor);
    EXPECT_EQ(scs_drv_table.DRV_DDColumns, SCS_DDColumns);
    EXPECT_EQ(scs_drv_table.DRV_ScrollFetch, SCS_ScrollFetch);
    EXPECT_EQ(scs_drv_table.DRV_ExtendedFetch, SCS_ExtendedFetch);
    EXPECT_EQ(scs_drv_table.DRV_SetPos, SCS_SetPos);
    EXPECT_EQ(scs_drv_table.DRV_BulkOperations, SCS_BulkOperations);
    EXPECT_EQ(scs_drv_table.DRV_ParamData, below->DRV_ParamData);
    EXPECT_EQ(scs_drv_table.DRV_Commit, below->DRV_Commit);
    EXPECT_EQ(scs_drv_table.DRV_GetData, below->DRV_GetData);
}

/*
 * A static cursor's statement with a parameter, executed, closed and
 * executed again: the second execution prepares the saved text again and
 * sends a copy of the parameter data and the descriptions before it runs,
 * and gives the rows of the first. Each execution fills the static set
 * (descriptions, fetches, close) before it answers; a fetch of 0 rows then
 * answers no rows without reaching the backend's closed cursor.
 */
TEST_F(ScsSlots, ClosedStatementIsPreparedAgainWithItsParameters)
{
    psql("DROP TABLE IF EXISTS sl_t; CREATE TABLE sl_t (id int primary key, v varchar(10)); "
         "INSERT INTO sl_t SELECT g, 'v' || g FROM generate_series(1, 5) g");
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn, 3);
    ASSERT_EQ(cursor(stmt)->cursor_type, 3u);
    const char *sql = "SELECT id, v FROM sl_t WHERE id > ? ORDER BY id";
    ASSERT_EQ(top()->DRV_Prepare(stmt, sql), 0) << errors_of(stmt);
    PARAMDESC desc{4, 4, 10, 0, 1};
    ASSERT_EQ(top()->DRV_SetParamInfo(stmt, 1, &desc), 0) << errors_of(stmt);
    ASSERT_EQ(top()->DRV_SetParamData(stmt, int_param(2)), 0) << errors_of(stmt);

    test_layer::record(true);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    auto first = fetch_all(stmt);
    EXPECT_EQ(slots_of(calls_of(stmt)), "13 15 19 19 20");
    test_layer::clear();
    ASSERT_EQ(top()->DRV_CloseCursor(stmt), 0);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
    ROWSET none{};
    EXPECT_EQ(top()->DRV_Fetch(stmt, 0, &none), 0) << errors_of(stmt);
    EXPECT_EQ(none.nrows, 0u);
    RS_Free(&none);
    auto second = fetch_all(stmt);
    test_layer::record(false);

    auto log = calls_of(stmt);
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(slots_of({log.begin(), log.begin() + 5}), "20 11 12 18 13");
    EXPECT_EQ(log[1].sql, sql);
    for (const auto &call : log)
        EXPECT_FALSE(call.slot == 19 && call.number == 0) << "a 0-row fetch reached the backend";
    EXPECT_EQ(first, second);
    std::vector<std::vector<std::string>> expected;
    for (int id = 3; id <= 5; ++id)
        expected.push_back({std::to_string(id), "v" + std::to_string(id)});
    EXPECT_EQ(first, expected);
    EXPECT_NE(cursor(stmt)->param_data, nullptr) << "the copy stays for the next re-select";
}

/* The capability string follows the backend's answers; without the
 * attribute mask it falls back to the single attributes. */
TEST_F(ScsSlots, CapabilityStringFollowsTheBackend)
{
    uint32_t conn = open(SOURCE::SQLITE);
    ASSERT_NE(conn, 0u);
    uint32_t commit = 0;
    ASSERT_EQ(test_layer::backend()->DRV_GetInfo(conn, 0x22040017, &commit, 4, nullptr), 0);
    auto capabilities = [&] {
        char text[64] = {};
        uint16_t length = 0;
        EXPECT_EQ(top()->DRV_GetInfo(conn, 0x21010010, text, sizeof text, &length), 0);
        EXPECT_EQ(length, strlen(text));
        return std::string(text);
    };
    const std::string d7 = std::to_string(commit);
    /* The backend's own mask: 0x16ff, with 0x100 on first asking. */
    EXPECT_EQ(capabilities(), "001.005:111111" + d7 + "00100");

    /* Digits 1-5 and 10-12 from the mask, 6 always 1, 7 information type
     * 23, 8 and 9 the two attributes. */
    const struct {
        uint32_t mask;
        const char *digits;
    } masks[] = {{0, "000001010000"},
                 {0x8 | 0x4000, "100001010001"},
                 {0x80 | 0x2000, "010001010010"},
                 {0x4 | 0x10 | 0x40 | 0x400, "001111010100"}};
    for (const auto &m : masks) {
        test_layer::reset_rules();
        test_layer::info_value(0x22010011, m.mask);
        test_layer::info_value(0x22040017, 0);
        test_layer::info_value(0x22010014, 1);
        EXPECT_EQ(capabilities(), std::string("001.005:") + m.digits) << std::hex << m.mask;
    }

    /* No mask: digits 1-5 from the single attributes, 10-12 zero. */
    test_layer::reset_rules();
    test_layer::info_fails(0x22010011, 43);
    test_layer::info_value(0x22010006, 0);
    test_layer::info_value(0x2201000E, 7);
    test_layer::info_fails(0x22010004, 43);
    test_layer::info_value(0x22010008, 1);
    test_layer::info_value(0x22010005, 0);
    test_layer::info_fails(0x22040017, 43);
    test_layer::info_value(0x22010015, 2);
    EXPECT_EQ(capabilities(), "001.005:010101001000");
}

/* The connection's saved parameters leave its environment's list on
 * Disconnect, whether the entry is the only one or the last, and a new
 * connection that gets the same handle finds its own. */
TEST_F(ScsSlots, SavedConnectParametersLeaveWithTheirConnection)
{
    auto saved_dsn = [&](uint32_t conn) -> std::string {
        std::lock_guard<PF_CRITSEC> guard(scs_list_lock);
        const CONNSAVE *s = SCS_FindConnSave(env_, conn);
        if (!s)
            return "(none)";
        return s->params && s->params->dsn ? s->params->dsn : "(no dsn)";
    };
    CONNECT_SPEC pg = source_spec(SOURCE::PG);
    CONNECT_SPEC lite = source_spec(SOURCE::SQLITE);

    uint32_t only = open(lite);
    ASSERT_NE(only, 0u);
    EXPECT_EQ(saved_dsn(only), lite.dsn);
    disconnect(only);
    EXPECT_EQ(saved_dsn(only), "(none)") << "the only entry";

    uint32_t a = open(lite);
    uint32_t b = open(lite);
    uint32_t last = open(lite);
    ASSERT_TRUE(a && b && last);
    disconnect(last);
    EXPECT_EQ(saved_dsn(last), "(none)") << "the last entry";
    EXPECT_EQ(saved_dsn(a), lite.dsn);
    EXPECT_EQ(saved_dsn(b), lite.dsn);

    uint32_t reused = open(pg);
    ASSERT_EQ(reused, last) << "the lowest free entry is given again";
    EXPECT_EQ(saved_dsn(reused), pg.dsn);

    std::lock_guard<PF_CRITSEC> guard(scs_list_lock);
    const CONNSAVE *s = SCS_FindConnSave(env_, reused);
    ASSERT_TRUE(s && s->params);
    EXPECT_STREQ(s->params->user, pg.user.c_str());
    EXPECT_STREQ(s->params->password, pg.password.c_str()) << "kept for the row versions";
}

/* Every text of the block is copied, the read-only flag and both 16-bit
 * fields too. */
TEST_F(ScsSlots, SavedParametersCopyTheWholeBlock)
{
    CONNECT_SPEC lite = source_spec(SOURCE::SQLITE);
    CONNPARAMS p = lite.params();
    char spare1[] = "one", spare2[] = "two", spare3[] = "three", spare5[] = "five";
    p.spare1 = spare1;
    p.spare2 = spare2;
    p.spare3 = spare3;
    p.spare5 = spare5;
    p.spare4 = 0x1234;
    p.spare6 = 0x5678;
    p.local_flag = 9;
    uint32_t conn = 0;
    ASSERT_EQ(top()->DRV_Connect(env_, &p, &conn), 0) << errors_of(env_);
    conns_.push_back(conn);
    std::lock_guard<PF_CRITSEC> guard(scs_list_lock);
    const CONNSAVE *s = SCS_FindConnSave(env_, conn);
    ASSERT_TRUE(s && s->params);
    const CONNPARAMS &c = *s->params;
    EXPECT_STREQ(c.spare1, "one");
    EXPECT_STREQ(c.spare2, "two");
    EXPECT_STREQ(c.spare3, "three");
    EXPECT_STREQ(c.spare5, "five");
    EXPECT_STREQ(c.dsn, lite.dsn.c_str());
    EXPECT_NE(c.dsn, p.dsn) << "a copy, not the caller's text";
    EXPECT_EQ(c.connect_string, nullptr);
    EXPECT_EQ(c.spare4, 0x1234);
    EXPECT_EQ(c.spare6, 0x5678);
    EXPECT_EQ(c.local_flag, 0u);
}

/* The saved password and connect string are wiped before they are freed,
 * and no log line ever carries them. */
TEST_F(ScsSlots, SavedSecretsAreWipedAndNeverLogged)
{
    char password[] = "s3cret-pw";
    char string[] = "DSN=x;PWD=s3cret-pw;";
    char user[] = "someone";
    CONNPARAMS p{};
    p.password = password;
    p.connect_string = string;
    p.user = user;
    SCS_WipeConnSecrets(&p);
    EXPECT_EQ(std::string(password, sizeof password - 1), std::string(sizeof password - 1, '\0'));
    EXPECT_EQ(std::string(string, sizeof string - 1), std::string(sizeof string - 1, '\0'));
    EXPECT_STREQ(user, "someone");

    LOG_CAPTURE log;
    CONNECT_SPEC pg = source_spec(SOURCE::PG);
    uint32_t conn = open(pg);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn, 3);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT 1"), 0);
    disconnect(conn);
    EXPECT_FALSE(log.contains(pg.password));
}

/* Disconnect releases the cursors of the connection's statements before
 * the backend frees their records: each cursor's auxiliary statements are
 * freed through the backend first. */
TEST_F(ScsSlots, DisconnectReleasesTheCursorsFirst)
{
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn, 3);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT 1"), 0) << errors_of(stmt);
    const uint32_t aux1 = cursor(stmt)->aux1, aux2 = cursor(stmt)->aux2;
    ASSERT_TRUE(aux1 && aux2);
    test_layer::record(true);
    disconnect(conn);
    test_layer::record(false);
    std::string order;
    for (const LAYER_CALL &c : test_layer::calls()) {
        if (c.slot == 8)
            order += c.handle == aux1 ? "aux1 " : c.handle == aux2 ? "aux2 " : "other ";
        if (c.slot == 6)
            order += "disconnect";
    }
    EXPECT_EQ(order, "aux1 aux2 disconnect");
}

/* A hundred connections each left with an executed scrollable statement:
 * nothing stays behind (the leak checker of the sanitizer build). The
 * SQLite driver refuses to disconnect while a statement of the connection
 * is open, which is the backend's to mend; PostgreSQL's lets it go. */
TEST_F(ScsSlots, DisconnectWithoutFreeCursorLeavesNothing)
{
    const uint32_t before = live_statements();
    for (int i = 0; i < 100; ++i) {
        uint32_t conn = open(SOURCE::PG);
        ASSERT_NE(conn, 0u);
        uint32_t stmt = statement(conn, 3);
        ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT 1, 'x'"), 0) << errors_of(stmt);
        ASSERT_EQ(top()->DRV_Execute(stmt), 0) << errors_of(stmt);
        EXPECT_EQ(fetch_all(stmt).size(), 1u);
        disconnect(conn);
        ASSERT_EQ(live_statements(), before);
    }
#ifdef SCS_TEST_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

/* Connect: a failure of the library after the backend connected closes
 * that connection again and hands out no handle. */
TEST_F(ScsSlots, FailedConnectSetUpDisconnects)
{
    CONNECT_SPEC lite = source_spec(SOURCE::SQLITE);
    CONNPARAMS p = lite.params();
    test_layer::record(true);
    test_layer::fail_alloc_after(5);
    uint32_t conn = 7;
    EXPECT_EQ(top()->DRV_Connect(env_, &p, &conn), 16);
    test_layer::record(false);
    EXPECT_EQ(conn, 0u);
    auto log = test_layer::calls();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().slot, 5u);
    EXPECT_EQ(log.front().rc, 0) << "the backend connected";
    bool disconnected = false;
    for (const LAYER_CALL &c : log)
        disconnected = disconnected || c.slot == 6;
    EXPECT_TRUE(disconnected);
    handle_table_lock(&conn_handles);
    uint32_t live = 0;
    for (uint32_t i = 0; i < conn_handles.capacity; ++i)
        live += conn_handles.entries[i].tag != 0;
    handle_table_unlock(&conn_handles);
    EXPECT_EQ(live, 0u);
}

/* AllocCursor: a failed cursor set-up frees the backend statement and
 * hands out no handle. */
TEST_F(ScsSlots, FailedCursorSetUpFreesTheStatement)
{
    uint32_t conn = open(SOURCE::SQLITE);
    ASSERT_NE(conn, 0u);
    const uint32_t before = live_statements();
    test_layer::record(true);
    test_layer::fail_alloc_after(7);
    uint32_t stmt = 7;
    EXPECT_EQ(top()->DRV_AllocCursor(conn, &stmt), 16);
    test_layer::record(false);
    EXPECT_EQ(stmt, 0u);
    EXPECT_EQ(live_statements(), before);
    auto log = test_layer::calls();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().slot, 7u);
    EXPECT_EQ(log.back().slot, 8u) << "the backend statement is freed";
}

/* SetParamData: when the copy cannot be made the taken row set is freed and
 * the backend is not called. */
TEST_F(ScsSlots, FailedParameterCopyFreesTheTakenRows)
{
    uint32_t conn = open(SOURCE::SQLITE);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn, 3);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT ?"), 0) << errors_of(stmt);
    ROWSET *rows = int_param(1);
    test_layer::record(true);
    layer_fail_next_alloc = true;
    EXPECT_EQ(top()->DRV_SetParamData(stmt, rows), 16);
    test_layer::record(false);
    EXPECT_TRUE(calls_of(stmt).empty());
    EXPECT_EQ(cursor(stmt)->param_data, nullptr);
#ifdef SCS_TEST_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

/* Forward-only statements stay the backend's: no auxiliary statements, no
 * copy of the text. */
TEST_F(ScsSlots, ForwardOnlyStatementIsLeftAlone)
{
    uint32_t conn = open(SOURCE::SQLITE);
    ASSERT_NE(conn, 0u);
    uint32_t stmt = statement(conn, 0);
    ASSERT_EQ(top()->DRV_Prepare(stmt, "SELECT 1"), 0);
    SCS_CURSOR *c = cursor(stmt);
    EXPECT_EQ(c->aux1, 0u);
    EXPECT_EQ(c->sql, nullptr);
    EXPECT_EQ(c->flags & SCS_ANALYSED, 0);
    EXPECT_EQ(c->flags & SCS_EXECUTED, SCS_EXECUTED);
    ASSERT_EQ(top()->DRV_Execute(stmt), 0);
    EXPECT_EQ(fetch_all(stmt), (std::vector<std::vector<std::string>>{{"1"}}));
}

/* The cursor set-up reads the connection's capabilities. */
TEST_F(ScsSlots, CursorSetUpReadsTheCapabilities)
{
    uint32_t conn = open(SOURCE::PG);
    ASSERT_NE(conn, 0u);
    test_layer::info_value(0x22010009, 17);
    uint32_t stmt = statement(conn, 0);
    SCS_CURSOR *c = cursor(stmt);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->engine, &scs_backend);
    EXPECT_EQ(c->conn_handle, conn);
    EXPECT_EQ(c->stmt_handle, stmt);
    EXPECT_EQ(c->max_params, 17u);
    EXPECT_EQ(c->param_desc_flag, 1u);
    EXPECT_EQ(c->quote_char, '"');
    EXPECT_EQ(c->ident_case, 2u);
    EXPECT_EQ(c->quoted_case, 3u);
    EXPECT_STREQ(c->user_name, rig().user.c_str());
    EXPECT_STREQ(c->dbms_name, "PostgreSQL");
    EXPECT_NE(c->ksd, nullptr);
    EXPECT_NE(c->split_values, nullptr);
    EXPECT_EQ(c->window_state, -6);
    EXPECT_EQ(c->setpos_count, -1);
}
