/*
 * Information and options of the JDBC backend: GetInfo (slot 0), SetOption
 * (slot 1) and GetTypeList (slot 23).
 *
 * GetInfo reads a code as level (handle table), kind (text or integer),
 * category (agent attribute, option, ODBC information type) and number.
 * The environment level answers only the agent attribute that unlocks
 * statement allocation; the connection level the capability attributes,
 * the connection options and, through j-infotypes, the ODBC information
 * types; the statement level the statement options. Every Java call runs
 * inside one local frame of the call. SetOption changes connection and
 * statement settings; cursor type and concurrency are negotiated against
 * the masks the engine below the cursor library answers, read back through
 * the cursor block's engine and connection.
 */
#include "drv_jdbc/jdbc.h"
#include "drv_jdbc/j-desc.h"
#include "drv_jdbc/j-info.h"
#include "drv_jdbc/j-jdbc.h"

#include <cstring>

#include "dbsv/backend.h"
#include "dbsv/drvlayer.h"
#include "dbsv/rowcode.h"
#include "drv_jdbc/j-jsql.h"
#include "scrs/scscursor.h"
#include "util/strutil.h"

// Zero until JDBC_GetInfo answers JDBC_AGENT_ATTRIBUTE for a live environment handle, then that
// code. It is one variable for the whole process, so a question asked on one environment counts
// for the others too.
uint32_t jdbc_broker_asked;

namespace {

// Read by the scheme of JDBC_GetInfo: level 1, kind 1 (text), category 01, number 0. No other code
// is answered at the environment level.
constexpr uint32_t JDBC_AGENT_ATTRIBUTE = 0x11010000;

// The first field is the SQL type code in ODBC 2 numbering, so date, time and timestamp stand as
// 9, 10 and 11 and not as 91 to 93. The table is fixed: it is the same for each connection and the
// Java driver is not asked.
const TYPEENTRY JDBC_TYPE_LIST[] = {
    {1, 32767, 0x2A31FE},  {5, 0, 0x2821FE},  {4, 0, 0x2821FE},
    {7, 0, 0x2821FE},      {8, 0, 0x2821FE},  {10, 0, 0x282400},
    {9, 0, 0x282200},      {11, 0, 0x282800}, {-2, 65533, 0x2A3000},
};

/* Level 2, category 01. */
void jdbc_p_ConnAttribute(JDBC_CONN *conn, uint32_t code, JDBC_ANSWER *a)
{
    // The cases compare the whole code, kind digit included: 0x22010001 is answered, while
    // 0x21010001 falls to the default and gives 1.
    switch (code) {
    case 0x2101000D:
        a->rc = JSQL_Connection_getCatalog(conn, conn->connection, a->buffer,
                                           static_cast<int32_t>(sizeof a->buffer));
        a->text = a->buffer;
        return;
    case 0x22010001: a->integer = 0x2AFFFF; return;
    case 0x22010002: case 0x22010003: case 0x22010004: case 0x22010006: case 0x22010007:
    case 0x2201000E: case 0x22010018:
        a->integer = 1;
        return;
    case 0x22010005: case 0x2201000A: case 0x22010017: a->integer = 0; return;
    case 0x22010008:
        // Asking has a side effect: the mark stays on the connection and lets jdbc_p_StmtSetOption
        // keep cursor type 2 and accept a keyset size other than 0.
        conn->cursor_library_asked = 1;
        a->integer = 1;
        return;
    case 0x22010009: a->integer = 255; return;
    case 0x2201000B:
        a->integer = conn->options.cursor_sensitivity == DRV_SENSITIVITY_HIGH ? 1 : 0;
        return;
    case 0x22010011: a->integer = jdbc_CursorCapabilities(conn); return;
    default: a->rc = 1; return;
    }
}

/* Level 2, category 03. */
void jdbc_p_ConnOption(JDBC_CONN *conn, uint32_t code, JDBC_ANSWER *a)
{
    switch (code) {
    case 0x22030000: {
        uint8_t on = 0;
        a->rc = JSQL_Connection_getAutoCommit(conn, conn->connection, &on);
        a->integer = on ? 1 : 0;
        return;
    }
    case 0x22030001: a->integer = conn->read_only ? 1 : 0; return;
    case 0x2203006C: {
        int32_t level = 0;
        // The level is handed on as the wrapper gives it; neither this side nor
        // jdbc_p_ConnSetOption maps the number.
        a->rc = JSQL_Connection_getTransactionIsolation(conn, conn->connection, &level);
        a->integer = static_cast<uint32_t>(level);
        return;
    }
    default: a->rc = 1; return;
    }
}

/* Level 3. */
void jdbc_p_StmtItem(JDBC_STMT *stmt, uint32_t code, JDBC_ANSWER *a)
{
    const SCS_CURSOR &c = stmt->head.cursor;
    switch (code) {
    case 0x32010000:
        // JDBC_Fetch keeps the size of its last block in the same row_count, so the field is given
        // out for kind 2 alone. Other statements answer UINT32_MAX, which a caller reading a
        // signed number sees as -1.
        a->integer = stmt->head.sqlinfo.kind == 2 ? stmt->row_count : UINT32_MAX;
        return;
    case 0x32030000:
        // With no Java statement yet the answer stays the 0 that JDBC_GetInfo initialised, and the
        // call still succeeds.
        if (stmt->statement) {
            int32_t seconds = 0;
            a->rc = JSQL_Statement_getQueryTimeout(stmt, stmt->statement, &seconds);
            a->integer = static_cast<uint32_t>(seconds);
        }
        return;
    case 0x32030001: a->integer = stmt->max_rows; return;
    case 0x32030002: a->integer = stmt->noscan ? 1 : 0; return;
    case 0x32030003: a->integer = stmt->head.max_length; return;
    case 0x32030006: a->integer = c.cursor_type; return;
    case 0x32030007: a->integer = c.concurrency; return;
    case 0x32030008: a->integer = c.keyset_size; return;
    case 0x32030009: a->integer = c.rowset_size; return;
    case 0x3203000A: a->integer = c.simulate; return;
    case 0x3203000B: a->integer = c.retrieve_data; return;
    case 0x3203000C: a->integer = c.use_bookmarks; return;
    case 0x3203000D: case 0x3203000E: a->integer = 0; return;
    case 0x32030419:
        /* Only Informix's driver knows it; any failure is the value 0. */
        if (stmt->statement) {
            int32_t serial = 0;
            if (JSQL_IfmxStatement_getSerial(stmt, stmt->statement, &serial) == 0)
                a->integer = static_cast<uint32_t>(serial);
        }
        return;
    case 0x3203041A: a->integer = c.positioned_option; return;
    default: a->rc = 1; return;
    }
}

// Sets one connection option, either through the Java connection or in a field of conn; an unknown
// code gives 43. The catalog is set under 0x2103006D but read back under 0x2101000D.
int jdbc_p_ConnSetOption(JDBC_CONN *conn, uint32_t code, const void *value)
{
    /* Only integer codes carry a number; a text is not read as one. */
    const bool integer = ((code >> 24) & 0xF) == 2;
    // A null value counts as 0, so 0x22030000 with null turns autocommit off.
    const int32_t v = value && integer ? *static_cast<const int32_t *>(value) : 0;
    switch (code) {
    case 0x2103006D:
        return JSQL_Connection_setCatalog(conn, conn->connection,
                                          static_cast<const char *>(value));
    case 0x2201000C: return 0;
    case 0x22010016: conn->force_static = static_cast<uint32_t>(v); return 0;
    case 0x22030000:
        return JSQL_Connection_setAutoCommit(conn, conn->connection, v != 0 ? 1 : 0);
    case 0x22030001:
        /* Recorded for GetInfo only: the Java connection keeps its mode. */
        conn->read_only = v != 0 ? 1 : 0;
        return 0;
    case 0x2203006C: return JSQL_Connection_setTransactionIsolation(conn, conn->connection, v);
    default: return 43;
    }
}

// Sets one statement option, mostly in the cursor block that jdbc_p_StmtItem reads back. 0 means
// accepted, 75 that the setting is not the one asked for, 21 a value out of range and 43 an
// unknown code.
int jdbc_p_StmtSetOption(JDBC_STMT *stmt, uint32_t code, int32_t v)
{
    auto *conn = reinterpret_cast<JDBC_CONN *>(stmt->head.conn);
    SCS_CURSOR &c = stmt->head.cursor;
    switch (code) {
    case 0x32030000:
        // Before a Java statement exists the timeout is accepted but not kept anywhere here.
        return stmt->statement ? JSQL_Statement_setQueryTimeout(stmt, stmt->statement, v) : 0;
    case 0x32030001: {
        stmt->max_rows = static_cast<uint32_t>(v);
        const uint32_t limit = conn->options.maxrows;
        // 0 means no limit, so it too must yield to the connection's maxrows. With maxrows 1000,
        // asking 500 keeps 500 and returns 0; asking 0 or 5000 stores 1000 and returns 75.
        if (limit && (stmt->max_rows == 0 || stmt->max_rows > limit)) {
            stmt->max_rows = limit;
            return 75;
        }
        return 0;
    }
    case 0x32030002: stmt->noscan = v != 0 ? 1 : 0; return 0;
    case 0x32030003: stmt->head.max_length = static_cast<uint32_t>(v); return 0;
    case 0x32030006: {
        int32_t type = v;
        // The negotiation may replace type with the one agreed on. A code other than 0 or 75
        // leaves the cursor block as it was.
        int rc = drv_NegotiateOption(&c, 6, &type);
        if (rc != 0 && rc != 75)
            return rc;
        // The test is on the negotiated type, not the requested one. Without the mark, type 2
        // becomes 1 and the result is 75 even if the negotiation had returned 0.
        if (type == 2 && !conn->cursor_library_asked) {
            type = 1;
            rc = 75;
        }
        c.cursor_type = static_cast<uint32_t>(type);
        c.flags |= SCS_CURSOR_TYPE_CHANGED;
        return rc;
    }
    case 0x32030007: {
        int32_t concurrency = v;
        int rc = drv_NegotiateOption(&c, 7, &concurrency);
        if (rc == 0 || rc == 75)
            c.concurrency = static_cast<uint32_t>(concurrency);
        return rc;
    }
    case 0x32030008: {
        /* A negative size would reach the cursor block's unsigned size and
         * the keyset's allocation as a huge one. */
        if (v < 0)
            return 21;
        // Without the mark only size 0 goes on to be stored; another size returns 75 and leaves
        // the old one in place.
        if (!conn->cursor_library_asked && v != 0)
            return 75;
        // 6000 is stored as 5000, and the call returns 0.
        c.keyset_size = static_cast<uint32_t>(v > 5000 ? 5000 : v);
        c.flags |= SCS_KEYSET_SIZE_CHANGED;
        return 0;
    }
    case 0x32030009: {
        if (v < 0)
            return 21;
        int rc = 0;
        int32_t size = v;
        // A size of 250 becomes 100 with code 75, unless the connection has norowsetlimit set,
        // when 250 is kept and 0 returned.
        if (!conn->options.norowsetlimit && size > 100) {
            size = 100;
            rc = 75;
        }
        c.rowset_size = static_cast<uint32_t>(size);
        c.flags |= SCS_ROWSET_SIZE_CHANGED;
        // Clears just the fetch state bits, even when the size is unchanged; the other bits of
        // aux2_prepared survive.
        c.aux2_prepared &= static_cast<uint16_t>(~SCS_FETCH_STATE_MASK);
        return rc;
    }
    case 0x3203000A: c.simulate = static_cast<uint32_t>(v); return 0;
    case 0x3203000B: c.retrieve_data = static_cast<uint32_t>(v); return 0;
    case 0x3203000C: c.use_bookmarks = static_cast<uint32_t>(v); return 0;
    case 0x3203041A:
        if (v != 1 && v != 2)
            return 21;
        c.positioned_option = static_cast<uint32_t>(v);
        return 0;
    default: return 43;
    }
}

}  // namespace

// Not a pure query: it also sets the mark that jdbc_p_StmtSetOption tests. The two words differ in
// bit 0x0100 alone, which noautocommit takes away.
uint32_t jdbc_CursorCapabilities(JDBC_CONN *conn)
{
    conn->cursor_library_asked = 1;
    return conn->options.noautocommit ? 0x349F : 0x359F;
}

// 31 is the low five bits; a disabled cursor sensitivity leaves 17, the lowest and the highest of
// them. Unlike jdbc_CursorCapabilities, it leaves the connection unmarked.
uint32_t JDBC_ScrollOptionsMask(const JDBC_CONN *conn)
{
    return conn->options.cursor_sensitivity == DRV_SENSITIVITY_DISABLED ? 17 : 31;
}

// Splits the code, lets the helper for its level fill a, and copies the answer out in one place at
// the end. For example, 0x32030009 is level 3, kind 2, category 03, number 9: the rowset size of a
// statement. An integer answer writes 4 bytes without consulting size, so a non-null value must
// have room for them.
int JDBC_GetInfo(uint32_t handle, uint32_t code, void *value, uint16_t size, uint16_t *length)
{
    const uint32_t level = code >> 28;
    const uint32_t kind = (code >> 24) & 0xF;
    const uint32_t category = (code >> 16) & 0xFF;
    JDBC_ANSWER a{};
    a.text = "";
    if (level == 1) {
        if (!handle_lookup(&env_handles, handle))
            return 21;
        if (category != 1 || code != JDBC_AGENT_ATTRIBUTE)
            return 1;
        str_copy_out("jdbc", static_cast<char *>(value), size, length);
        __atomic_store_n(&jdbc_broker_asked, code, __ATOMIC_RELEASE);
        return 0;
    }
    if (level == 2) {
        auto *conn = static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, handle));
        if (!conn)
            return 21;
        // A JNIEnv is valid only on its own thread, so the calling thread's one must be stored in
        // conn before a helper makes a Java call.
        JNIEnv *env = JDBC_AttachThread(conn->env);
        if (!env)
            return 15;
        conn->env = env;
        // The frame's scope ends with this branch, before the copy below; answers must by then be
        // plain C data in a, not Java references.
        JDBC_LOCAL_FRAME frame(env, 64);
        if (category == 1)
            jdbc_p_ConnAttribute(conn, code, &a);
        else if (category == 3)
            jdbc_p_ConnOption(conn, code, &a);
        else if (category == 4)
            jdbc_InfoType(conn, static_cast<uint16_t>(code & 0xFFFF), &a);
        else
            a.rc = 1;
    } else if (level == 3) {
        auto *stmt = static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, handle));
        if (!stmt)
            return 21;
        JNIEnv *env = JDBC_AttachThread(stmt->env);
        if (!env)
            return 15;
        stmt->env = env;
        JDBC_LOCAL_FRAME frame(env, 64);
        jdbc_p_StmtItem(stmt, code, &a);
    } else {
        return 1;
    }
    if (a.rc)
        return a.rc;
    // jdbc_InfoType is not told the kind. The digit in the caller's code alone decides here
    // whether a.text or a.integer goes out.
    if (kind == 1) {
        jdbc_CopyOut(a.text, static_cast<char *>(value), size, length);
    } else if (kind == 2) {
        if (length)
            *length = 4;
        if (value)
            memcpy(value, &a.integer, 4);
    } else {
        return 1;
    }
    return 0;
}

// Finds the handle by level as JDBC_GetInfo does. An environment has no options to set: a live one
// gives 43, an unknown one 21.
int JDBC_SetOption(uint32_t handle, uint32_t code, const void *value)
{
    const uint32_t level = code >> 28;
    if (level == 1)
        return handle_lookup(&env_handles, handle) ? 43 : 21;
    if (level == 2) {
        auto *conn = static_cast<JDBC_CONN *>(handle_lookup(&conn_handles, handle));
        if (!conn)
            return 21;
        JNIEnv *env = JDBC_AttachThread(conn->env);
        if (!env)
            return 15;
        conn->env = env;
        JDBC_LOCAL_FRAME frame(env, 64);
        return jdbc_p_ConnSetOption(conn, code, value);
    }
    if (level == 3) {
        auto *stmt = static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, handle));
        if (!stmt)
            return 21;
        JNIEnv *env = JDBC_AttachThread(stmt->env);
        if (!env)
            return 15;
        stmt->env = env;
        if (code == 0x3203000F) {
            /* Once per prepare (the next prepare clears the mark); the
             * describe makes its own frames, statement by statement. */
            const int32_t v = value ? *static_cast<const int32_t *>(value) : 0;
            // A zero value, or parameters already described, returns 0 without running the
            // describe.
            return v && !stmt->params_described ? JDBC_DescribeParamsByQuery(stmt) : 0;
        }
        JDBC_LOCAL_FRAME frame(env, 64);
        const bool integer = ((code >> 24) & 0xF) == 2;
        // Refused before value is read, since a text must not be dereferenced as a number.
        if (!integer)
            return 43;
        return jdbc_p_StmtSetOption(stmt, code,
                                    value ? *static_cast<const int32_t *>(value) : 0);
    }
    return 1;
}

// The caller must set list->version to 1 beforehand. The entries handed back are the constant
// table itself, so they must be neither changed nor freed; the connection handle is only checked
// for existence.
int JDBC_GetTypeList(uint32_t conn, TYPELIST *list)
{
    if (!handle_lookup(&conn_handles, conn) || !list)
        return 21;
    if (list->version != 1)
        return 43;
    list->count = sizeof JDBC_TYPE_LIST / sizeof JDBC_TYPE_LIST[0];
    list->entries = const_cast<TYPEENTRY *>(JDBC_TYPE_LIST);
    return 0;
}

// Fills these three slots and leaves the rest of the driver table alone.
void jdbc_FillInfoSlots(DRV_TABLE *table)
{
    table->DRV_GetInfo = JDBC_GetInfo;
    table->DRV_SetOption = JDBC_SetOption;
    table->DRV_GetTypeList = JDBC_GetTypeList;
}
