/*
 * Information, options and the type list of the ODBC backend: the slots
 * GetInfo, SetOption and GetTypeList, and the negotiation of cursor types
 * and concurrencies against the information types 43 and 44.
 *
 * Most answers come from the driver (SQLGetInfo, connection and statement
 * options); the backend answers itself the agent attribute that unlocks
 * statement allocation, the capability attributes that the cursor library
 * reads, the information types that describe the cursors the agent offers,
 * and the statement options that the cursor library carries out, which live
 * in the statement's cursor block. Clients reach these slots through the
 * GetInfo, SetOption and GetTypeList procedures; the cursor library asks
 * them when it sets up a cursor and builds its capability text.
 */
#include "drv_odbc/o-stmt.h"

#include <cstring>

#include "dbsv/drvlayer.h"
#include "dbsv/rowcode.h"
#include "drv_odbc/odbc.h"
#include "scrs/scscursor.h"
#include "util/strutil.h"
#include "util/unicode.h"

namespace {

/* The pieces of an information or option code. */
struct ODBC_CODE {
    explicit ODBC_CODE(uint32_t code)
        : level(code >> 28), kind((code >> 24) & 0xF), category((code >> 16) & 0xFF),
          number(code & 0xFFFF)
    {
    }
    uint32_t level, kind, category, number;
};

constexpr uint32_t ODBC_KIND_TEXT = 1;
constexpr uint32_t ODBC_KIND_INTEGER = 2;
constexpr uint32_t ODBC_AGENT_ATTRIBUTE = 0x11010000;

constexpr uint32_t ODBC_NARROW_BUFFER = 1024;
constexpr uint32_t ODBC_WIDE_BUFFER = 2048;  /* bytes */
constexpr SQLSMALLINT ODBC_INTEGER_CELL = 256;  /* bytes, for integer answers */

/* The answer of one GetInfo call. */
struct ODBC_ANSWER {
    uint32_t integer = 0;
    const char *text = "";
    const uint16_t *wtext = nullptr;  /* set: the answer is this UTF-16 text */
    char narrow[ODBC_NARROW_BUFFER + 1] = {};
    SQLWCHAR wide[ODBC_WIDE_BUFFER / 2 + 1] = {};
};

/* Information types that the backend answers whatever the driver can do. */
struct FIXED_INFO {
    uint16_t type;
    uint32_t value;
};
constexpr FIXED_INFO ODBC_FIXED_INFO[] = {
    {SQL_FETCH_DIRECTION, 191}, {SQL_SCROLL_CONCURRENCY, 11}, {SQL_LOCK_TYPES, 1},
    {SQL_POS_OPERATIONS, 31},   {SQL_BOOKMARK_PERSISTENCE, 74},
    {144, 7749},  /* dynamic cursor attributes 1 */
    {145, 24827}, /* dynamic cursor attributes 2 */
    {146, 7745},  /* forward-only cursor attributes 1 */
    {147, 20611}, /* forward-only cursor attributes 2 */
    {150, 7759},  /* keyset cursor attributes 1 */
    {151, 20715}, /* keyset cursor attributes 2 */
    {167, 1615},  /* static cursor attributes 1 */
    {168, 20619}, /* static cursor attributes 2 */
    {169, 64},    /* aggregate functions */
    {10001, 0},   /* cursor sensitivity */
};

/* Information types whose value is 16 bits wide. */
constexpr uint16_t ODBC_SHORT_INFO[] = {0,  9,  12, 15, 22, 23, 24,  28,  30,  31,  32,  33,
                                        34, 35, 46, 74, 75, 84, 85,  88,  93,  97,  98,  99,
                                        100, 101, 106, 107, 114};

/*
 * Information types whose value is a handle or an address inside the agent
 * (the driver's environment, connection, statement, descriptor and library
 * handles). The driver would write a pointer-sized value, and an address of
 * the agent is nothing a client may see: these are refused.
 */
constexpr uint16_t ODBC_ADDRESS_INFO[] = {SQL_DRIVER_HDBC, SQL_DRIVER_HENV, SQL_DRIVER_HSTMT,
                                          SQL_DRIVER_HLIB, 135 /* SQL_DRIVER_HDESC */};

template <typename T, size_t N>
bool odbc_p_In(const T (&list)[N], uint32_t v)
{
    for (const T &t : list)
        if (static_cast<uint32_t>(t) == v)
            return true;
    return false;
}

TYPEENTRY odbc_type_list[] = {
    {SQL_CHAR, 32767, 0x2A31EC},   {SQL_SMALLINT, 0, 0x2821EC}, {SQL_INTEGER, 0, 0x2821EC},
    {SQL_REAL, 0, 0x2821EC},       {SQL_DOUBLE, 0, 0x2821EC},   {SQL_DATE, 0, 0x282200},
    {SQL_TIMESTAMP, 0, 0x282800},  {SQL_BINARY, 65533, 0x2A3000},
};

/* Level 2, category 01: the agent's capability attributes. */
uint32_t odbc_p_ConnAttribute(ODBC_CONN *conn, uint32_t code, ODBC_ANSWER &answer)
{
    if (code == 0x2101000D) {
        SQLRETURN rc;
        if (conn->wide) {
            rc = SQLGetConnectOptionW(conn->hdbc, SQL_CURRENT_QUALIFIER, answer.wide);
            answer.wide[ODBC_WIDE_BUFFER / 2] = 0;
            answer.wtext = reinterpret_cast<const uint16_t *>(answer.wide);
        } else {
            rc = SQLGetConnectOption(conn->hdbc, SQL_CURRENT_QUALIFIER, answer.narrow);
            answer.narrow[ODBC_NARROW_BUFFER] = 0;
            answer.text = answer.narrow;
        }
        return odbc_CheckConnRC(conn, rc);
    }
    if (code >= 0x22010002 && code <= 0x22010007) {
        answer.integer = 1;
        return 0;
    }
    switch (code) {
    case 0x22010008:
        conn->cursor_library_asked = 1;
        answer.integer = 1;
        return 0;
    case 0x2201000A:
    case 0x2201000E:
        answer.integer = 1;
        return 0;
    case 0x2201000B:
        answer.integer = conn->cursor_sensitivity == DRV_SENSITIVITY_HIGH ? 1 : 0;
        return 0;
    case 0x22010011:
        answer.integer = odbc_CursorCapabilities(conn);
        return 0;
    case 0x22010013:
        answer.integer = conn->wide ? 1 : 0;
        return 0;
    default:
        return 1;
    }
}

/* Level 2, category 03: three connection options, from the driver. */
uint32_t odbc_p_ConnOption(ODBC_CONN *conn, uint32_t code, ODBC_ANSWER &answer)
{
    SQLUSMALLINT option;
    switch (code) {
    case 0x22030000: option = SQL_AUTOCOMMIT; break;
    case 0x22030001: option = SQL_ACCESS_MODE; break;
    case 0x2203006C: option = SQL_TXN_ISOLATION; break;
    default: return 1;
    }
    /* Room for a driver that writes a pointer-sized value. */
    SQLULEN value = 0;
    SQLRETURN rc = conn->wide ? SQLGetConnectOptionW(conn->hdbc, option, &value)
                              : SQLGetConnectOption(conn->hdbc, option, &value);
    uint32_t check = odbc_CheckConnRC(conn, rc);
    if (!check)
        answer.integer = static_cast<uint32_t>(value);
    return check;
}

/* Level 2, category 04: ODBC information types. */
uint32_t odbc_p_InfoType(ODBC_CONN *conn, uint32_t code, uint32_t kind, uint32_t type,
                         ODBC_ANSWER &answer)
{
    for (const FIXED_INFO &f : ODBC_FIXED_INFO) {
        if (f.type == type) {
            answer.integer = f.value;
            return 0;
        }
    }
    if (type == SQL_SCROLL_OPTIONS) {
        answer.integer = ODBC_ScrollOptionsMask(conn);
        return 0;
    }
    /* Neither as an integer nor as the bytes of a text. */
    if (odbc_p_In(ODBC_ADDRESS_INFO, type))
        return 1;
    const auto info = static_cast<SQLUSMALLINT>(type);
    if (kind == ODBC_KIND_TEXT) {
        if (code == 0x21040011 && conn->dbms_name) {
            answer.text = conn->dbms_name;
            return 0;
        }
        SQLSMALLINT length = 0;
        SQLRETURN rc;
        if (conn->wide) {
            rc = SQLGetInfoW(conn->hdbc, info, answer.wide, ODBC_WIDE_BUFFER, &length);
            answer.wide[ODBC_WIDE_BUFFER / 2] = 0;
            answer.wtext = reinterpret_cast<const uint16_t *>(answer.wide);
        } else {
            rc = SQLGetInfo(conn->hdbc, info, answer.narrow, ODBC_NARROW_BUFFER, &length);
            answer.narrow[ODBC_NARROW_BUFFER] = 0;
            answer.text = answer.narrow;
        }
        return odbc_CheckConnRC(conn, rc);
    }
    if (kind != ODBC_KIND_INTEGER)
        return 1;
    /*
     * Zeroed and wider than any integer value. A client may ask a text type
     * as an integer: the room and its size let the driver and the driver
     * manager's conversion of the text end it inside the cell, whose first
     * bytes are then the answer.
     */
    SQLULEN cell[ODBC_INTEGER_CELL / sizeof(SQLULEN)] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = conn->wide
                       ? SQLGetInfoW(conn->hdbc, info, cell, ODBC_INTEGER_CELL - 2, &length)
                       : SQLGetInfo(conn->hdbc, info, cell, ODBC_INTEGER_CELL - 2, &length);
    const SQLULEN value = cell[0];
    uint32_t check = odbc_CheckConnRC(conn, rc);
    if (check)
        return check;
    if (type == SQL_ACTIVE_STATEMENTS)
        answer.integer = conn->force_static ? 0 : static_cast<uint32_t>(value & 0xFFFF);
    else if (odbc_p_In(ODBC_SHORT_INFO, type))
        answer.integer = static_cast<uint32_t>(value & 0xFFFF);
    else if (type == SQL_PARAM_ARRAY_SELECTS)
        answer.integer = 1;
    else
        answer.integer = static_cast<uint32_t>(value);
    return 0;
}

/* Level 3: statement items. */
uint32_t odbc_p_StmtItem(ODBC_STMT *stmt, uint32_t code, ODBC_ANSWER &answer)
{
    const SCS_CURSOR &c = stmt->head.cursor;
    auto driver_option = [&](SQLUSMALLINT option) {
        SQLULEN value = 0;
        uint32_t check = odbc_CheckStmtRC(stmt, SQLGetStmtOption(stmt->hstmt, option, &value));
        if (!check)
            answer.integer = static_cast<uint32_t>(value);
        return check;
    };
    switch (code) {
    case 0x32010000: {
        SQLLEN count = -1;
        SQLRowCount(stmt->hstmt, &count);
        answer.integer = static_cast<uint32_t>(count);
        return 0;
    }
    case 0x32030000: return driver_option(SQL_QUERY_TIMEOUT);
    case 0x32030001: answer.integer = stmt->max_rows; return 0;
    case 0x32030002: return driver_option(SQL_NOSCAN);
    case 0x32030003: answer.integer = stmt->head.max_length; return 0;
    case 0x32030004: answer.integer = 0; return 0;
    case 0x32030006: answer.integer = c.cursor_type; return 0;
    case 0x32030007: answer.integer = c.concurrency; return 0;
    case 0x32030008: answer.integer = c.keyset_size; return 0;
    case 0x32030009: answer.integer = c.rowset_size; return 0;
    case 0x3203000A: answer.integer = c.simulate; return 0;
    case 0x3203000B: answer.integer = c.retrieve_data; return 0;
    case 0x3203000C: answer.integer = c.use_bookmarks; return 0;
    case 0x3203000D: return 43;
    case 0x3203000E: answer.integer = 0; return 0;
    case 0x3203041A: answer.integer = c.positioned_option; return 0;
    case 0x3203041C: answer.integer = c.expand_select; return 0;
    case 0x3203041E: answer.integer = c.add_keys; return 0;
    default: return 1;
    }
}

/* Level 2 SetOption. */
/* The integer that a kind-2 value points to; a text holds no integer and
 * may be shorter than one. */
int32_t odbc_p_IntegerValue(uint32_t code, const void *value)
{
    if (ODBC_CODE(code).kind != ODBC_KIND_INTEGER)
        return 0;
    int32_t v;
    memcpy(&v, value, sizeof v);
    return v;
}

int odbc_p_SetConnOption(ODBC_CONN *conn, uint32_t code, const void *value)
{
    const auto v = static_cast<uint32_t>(odbc_p_IntegerValue(code, value));
    SQLUSMALLINT option;
    SQLULEN param;
    switch (code) {
    case 0x2103006D:
        option = SQL_CURRENT_QUALIFIER;
        param = reinterpret_cast<SQLULEN>(value);
        break;
    case 0x2201000F:
        conn->long_data_large = v;
        return 0;
    case 0x22010016:
        conn->force_static = v;
        return 0;
    case 0x22030000:
        option = SQL_AUTOCOMMIT;
        param = v ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
        break;
    case 0x22030001:
        option = SQL_ACCESS_MODE;
        param = v ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE;
        break;
    case 0x2203006C:
        option = SQL_TXN_ISOLATION;
        param = v;
        break;
    default:
        return 43;
    }
    if (conn->ended)
        return 15;
    SQLRETURN rc;
    if (conn->wide && option != SQL_CURRENT_QUALIFIER)
        rc = SQLSetConnectOptionW(conn->hdbc, option, param);
    else
        rc = SQLSetConnectOption(conn->hdbc, option, param);
    return static_cast<int>(odbc_CheckConnRC(conn, rc));
}

int odbc_p_SetMaxLength(ODBC_STMT *stmt, uint32_t value)
{
    const bool wide = odbc_StmtConn(stmt)->wide != 0;
    stmt->head.max_length = value;
    /* The driver counts UTF-16 bytes; 64 bits hold twice any 32-bit length. */
    const SQLULEN sent = wide ? static_cast<SQLULEN>(value) * 2 : value;
    SQLRETURN rc = SQLSetStmtOption(stmt->hstmt, SQL_MAX_LENGTH, sent);
    if (rc == SQL_SUCCESS)
        return 0;
    if (rc == SQL_SUCCESS_WITH_INFO) {
        SQLULEN chosen = 0;
        SQLRETURN back = SQLGetStmtOption(stmt->hstmt, SQL_MAX_LENGTH, &chosen);
        if (back == SQL_SUCCESS || back == SQL_SUCCESS_WITH_INFO) {
            if (wide)
                chosen /= 2;
            stmt->head.max_length = chosen > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(chosen);
        } else {
            stmt->head.max_length = 0;
        }
        return 75;
    }
    return static_cast<int>(odbc_CheckStmtRC(stmt, rc));
}

/* Level 3 SetOption. */
int odbc_p_SetStmtOption(ODBC_STMT *stmt, uint32_t code, const void *value)
{
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    SCS_CURSOR &c = stmt->head.cursor;
    const int32_t v = odbc_p_IntegerValue(code, value);
    const auto u = static_cast<uint32_t>(v);
    switch (code) {
    case 0x32030000:
    case 0x32030002:
        if (conn->ended)
            return 15;
        return static_cast<int>(odbc_CheckStmtRC(
            stmt, SQLSetStmtOption(stmt->hstmt, static_cast<SQLUSMALLINT>(code & 0xFFFF), u)));
    case 0x32030001:
        stmt->max_rows = u;
        if (conn->maxrows && (u == 0 || u > conn->maxrows)) {
            stmt->max_rows = conn->maxrows;
            return 75;
        }
        return 0;
    case 0x32030003:
        if (conn->ended)
            return 15;
        return odbc_p_SetMaxLength(stmt, u);
    case 0x32030004:
        return v ? 75 : 0;
    case 0x32030006: {
        int32_t type = v;
        int rc = drv_NegotiateOption(&c, 6, &type);
        if (rc != 0 && rc != 75)
            return rc;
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
        /* A negative size would reach the keyset's allocation as a huge one. */
        if (v < 0)
            return 21;
        if (!conn->cursor_library_asked && v != 0)
            return 75;
        int rc = 0;
        int32_t size = v;
        if (size > 5000) {
            size = 5000;
            rc = 75;
        }
        c.keyset_size = static_cast<uint32_t>(size);
        c.flags |= SCS_KEYSET_SIZE_CHANGED;
        return rc;
    }
    case 0x32030009: {
        if (v < 0)
            return 21;
        int rc = 0;
        int32_t size = v;
        if (!conn->norowsetlimit && size > 100) {
            size = 100;
            rc = 75;
        }
        c.rowset_size = static_cast<uint32_t>(size);
        c.flags |= SCS_ROWSET_SIZE_CHANGED;
        c.aux2_prepared &= static_cast<uint16_t>(~SCS_FETCH_STATE_MASK);
        return rc;
    }
    case 0x3203000A: c.simulate = u; return 0;
    case 0x3203000B: c.retrieve_data = u; return 0;
    case 0x3203000C: c.use_bookmarks = u; return 0;
    case 0x3203000F:
        /* Once per prepare: the next prepare clears the mark. */
        return v && !stmt->params_described ? ODBC_DescribeParamsByQuery(stmt) : 0;
    case 0x3203041A:
        if (v != 1 && v != 2)
            return 21;
        c.positioned_option = u;
        return 0;
    case 0x3203041C: c.expand_select = u; return 0;
    case 0x3203041E: c.add_keys = u; return 0;
    default:
        return 43;
    }
}

}  // namespace

uint32_t odbc_CursorCapabilities(ODBC_CONN *conn)
{
    conn->cursor_library_asked = 1;
    return conn->noautocommit ? 0x16FF : 0x17FF;
}

uint32_t ODBC_ScrollOptionsMask(const ODBC_CONN *conn)
{
    return conn->cursor_sensitivity == DRV_SENSITIVITY_DISABLED ? 17 : 31;
}

int ODBC_GetInfo(uint32_t handle, uint32_t code, void *value, uint16_t size, uint16_t *length_out)
{
    const ODBC_CODE c(code);
    if (c.level == 1) {
        if (!handle_lookup(&env_handles, handle))
            return 21;
        if (code != ODBC_AGENT_ATTRIBUTE)
            return 1;
        str_copy_out("odbc", static_cast<char *>(value), size, length_out);
        /* Read by AllocCursor on the other connections' threads. */
        __atomic_store_n(&odbc_broker_asked, code, __ATOMIC_RELAXED);
        return 0;
    }
    ODBC_ANSWER answer;
    uint32_t rc;
    if (c.level == 2) {
        auto *conn = static_cast<ODBC_CONN *>(handle_lookup(&conn_handles, handle));
        if (!conn)
            return 21;
        ODBC_CONN_CALL call(conn);
        const bool driver =
            c.category == 0x01 ? code == 0x2101000D : c.category == 0x03 || c.category == 0x04;
        if (driver && conn->ended)
            return 15;
        switch (c.category) {
        case 0x01: rc = odbc_p_ConnAttribute(conn, code, answer); break;
        case 0x03: rc = odbc_p_ConnOption(conn, code, answer); break;
        case 0x04: rc = odbc_p_InfoType(conn, code, c.kind, c.number, answer); break;
        default: rc = 1; break;
        }
    } else if (c.level == 3) {
        ODBC_STMT *stmt = odbc_FindStmt(handle);
        if (!stmt)
            return 21;
        ODBC_CONN_CALL call(odbc_StmtConn(stmt));
        if (odbc_StmtConn(stmt)->ended && (code == 0x32010000 || code == 0x32030000 ||
                                           code == 0x32030002))
            return 15;
        rc = odbc_p_StmtItem(stmt, code, answer);
    } else {
        return 1;
    }
    if (rc)
        return static_cast<int>(rc);
    if (c.kind == ODBC_KIND_TEXT) {
        if (answer.wtext)
            ucs2_to_utf8_copy(answer.wtext, static_cast<char *>(value), size, length_out);
        else
            str_copy_out(answer.text, static_cast<char *>(value), size, length_out);
        return 0;
    }
    if (c.kind == ODBC_KIND_INTEGER) {
        /* Four bytes go only into a value that holds them. */
        if (value && size < 4)
            return 21;
        if (length_out)
            *length_out = 4;
        if (value)
            memcpy(value, &answer.integer, 4);
        return 0;
    }
    return 1;
}

int ODBC_SetOption(uint32_t handle, uint32_t code, const void *value)
{
    const ODBC_CODE c(code);
    if (c.level == 1)
        return handle_lookup(&env_handles, handle) ? 43 : 21;
    if (c.level == 2) {
        auto *conn = static_cast<ODBC_CONN *>(handle_lookup(&conn_handles, handle));
        if (!conn || !value)
            return 21;
        ODBC_CONN_CALL call(conn);
        return odbc_p_SetConnOption(conn, code, value);
    }
    if (c.level == 3) {
        ODBC_STMT *stmt = odbc_FindStmt(handle);
        if (!stmt || !value)
            return 21;
        ODBC_CONN_CALL call(odbc_StmtConn(stmt));
        return odbc_p_SetStmtOption(stmt, code, value);
    }
    return 1;
}

int ODBC_GetTypeList(uint32_t handle, TYPELIST *list)
{
    if (!list || !handle_lookup(&conn_handles, handle))
        return 21;
    if (list->version != 1)
        return 43;
    list->count = sizeof odbc_type_list / sizeof odbc_type_list[0];
    list->entries = odbc_type_list;
    return 0;
}
