/*
 * Execute and MoreResults of the ODBC backend, with the execution core and
 * the two parameter binders.
 *
 * A prepared statement runs with the parameter rows of SetParamData, one row
 * per parameter set. Where the driver takes parameter arrays the whole set
 * is bound column-wise and executed once; otherwise each row is bound and
 * executed in turn, and a SELECT with several rows yields one result per
 * row, handed out by MoreResults. The length cells of a binding live in the
 * statement's `lengths` (parameter-major: parameter p of row r at
 * p x rows + r), followed by one scratch cell per parameter that holds the
 * 16-bit copy of a byte value bound row by row; packed array buffers live in
 * `param_buffers` until the next binding. The array binder records each
 * binding in `param_binds`, so that a statement executed again with the same
 * layout (a key read per rowset) keeps the driver's bindings and only the
 * values and length cells behind them change. Called through the driver table
 * and, for the execution core, by the data-at-execution module.
 */
#include "drv_odbc/o-exec.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/unicode.h"

/* A driver that cannot count markers leaves the client's rows as the only
 * word on the parameters, so they are bound as sent. */
int odbc_TakesNoParams(const ODBC_STMT *stmt)
{
    return stmt->n_params == 0 &&
                   ODBC_GetCap(odbc_StmtConn(const_cast<ODBC_STMT *>(stmt)), ODBC_CAP_NUMPARAMS)
               ? 1
               : 0;
}

namespace {

constexpr uint16_t ODBC_CELLS_COUNTABLE = UINT16_MAX;

/* Whether the parameter rows hold values to bind. */
bool odbc_p_HaveValues(const ODBC_STMT *stmt)
{
    if (odbc_TakesNoParams(stmt))
        return false;
    const ROWSET *rows = stmt->param_rows;
    return rows && rows->ncols > 0 && rows->nrows > 0 && rows->cols;
}

/* Parameter sets of one execution. */
uint32_t odbc_p_ParamRows(const ODBC_STMT *stmt)
{
    return odbc_p_HaveValues(stmt) ? stmt->param_rows->nrows : 1;
}

/* Parameters bound per row: the columns the client sent. */
uint32_t odbc_p_BoundParams(const ODBC_STMT *stmt)
{
    return odbc_p_HaveValues(stmt) ? stmt->param_rows->ncols : 0;
}

/* Whether a parameter column of several rows holds binary values. */
bool odbc_p_HasBinaryColumn(const ODBC_STMT *stmt)
{
    if (!odbc_p_HaveValues(stmt) || stmt->param_rows->nrows < 2)
        return false;
    for (uint16_t c = 0; c < stmt->param_rows->ncols; ++c) {
        const uint32_t type = stmt->param_rows->cols[c].type;
        if (type == CTYPE_BINARY || type == CTYPE_LONGBINARY ||
            (type >= CTYPE_VARBIN8 && type <= CTYPE_VARBIN32))
            return true;
    }
    return false;
}

/*
 * Parameter arrays need the driver's SQLParamOptions and, for a SELECT, its
 * batch array selects, and a driver that corrupts binary arrays gets those
 * one row at a time. They also need the described parameters: the packed
 * buffers are kept per described parameter, and a driver that cannot count
 * its markers gets its rows one at a time rather than having all but the
 * first dropped.
 */
bool odbc_p_UseArrays(ODBC_STMT *stmt)
{
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    if (!ODBC_GetCap(conn, ODBC_CAP_PARAMOPTIONS))
        return false;
    if (stmt->head.sqlinfo.kind == 1 && !ODBC_GetCap(conn, ODBC_CAP_PARAMARRAYSELECTS))
        return false;
    if (ODBC_GetCap(conn, ODBC_CAP_BINARYARRAYFAULT) && odbc_p_HasBinaryColumn(stmt))
        return false;
    return !odbc_p_HaveValues(stmt) || stmt->n_params == odbc_p_BoundParams(stmt);
}

/* A length-prefixed value never claims more than its slot holds. */
uint32_t odbc_p_CappedPrefixLength(const RSCOLUMN *col, const uint8_t *value, uint32_t unit)
{
    uint32_t prefix = odbc_LengthFieldBytes(col->type);
    uint32_t room = col->width > prefix ? (col->width - prefix) / unit : 0;
    uint32_t length = odbc_LoadLengthField(value, prefix);
    return length < room ? length : room;
}


/* Whether a length (bytes or characters) exceeds a capability's value; a
 * capability of 0 makes every non-empty value long. */
bool odbc_p_Exceeds(ODBC_CONN *conn, uint32_t cap, uint64_t length)
{
    return static_cast<int64_t>(length) > static_cast<int64_t>(ODBC_GetCap(conn, cap));
}

SQLSMALLINT odbc_p_TextType(ODBC_CONN *conn, uint64_t length)
{
    return odbc_p_Exceeds(conn, ODBC_CAP_MAXVARCHAR, length) ? SQL_LONGVARCHAR : SQL_VARCHAR;
}

SQLSMALLINT odbc_p_BinaryType(ODBC_CONN *conn, uint64_t length)
{
    return odbc_p_Exceeds(conn, ODBC_CAP_MAXVARBINARY, length) ? SQL_LONGVARBINARY
                                                               : SQL_VARBINARY;
}

SQLSMALLINT odbc_p_WideType(ODBC_CONN *conn, uint64_t units)
{
    return odbc_p_Exceeds(conn, ODBC_CAP_MAXWVARCHAR, units) ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
}

/* The C and SQL types of the fixed-size value types, or false. */
bool odbc_p_FixedTypes(uint32_t type, bool arrays, SQLSMALLINT *c_type, SQLSMALLINT *sql_type)
{
    switch (type) {
    case CTYPE_SHORT: *c_type = SQL_C_SHORT; *sql_type = SQL_SMALLINT; return true;
    case CTYPE_USHORT: *c_type = SQL_C_USHORT; *sql_type = SQL_SMALLINT; return true;
    case CTYPE_LONG: *c_type = SQL_C_LONG; *sql_type = SQL_INTEGER; return true;
    case CTYPE_ULONG: *c_type = SQL_C_ULONG; *sql_type = SQL_INTEGER; return true;
    case CTYPE_FLOAT: *c_type = SQL_C_FLOAT; *sql_type = arrays ? SQL_REAL : SQL_FLOAT; return true;
    case CTYPE_DOUBLE: *c_type = SQL_C_DOUBLE; *sql_type = SQL_DOUBLE; return true;
    case CTYPE_DATE: *c_type = SQL_C_DATE; *sql_type = SQL_DATE; return true;
    case CTYPE_TIME: *c_type = SQL_C_TIME; *sql_type = SQL_TIME; return true;
    case CTYPE_TIMESTAMP: *c_type = SQL_C_TIMESTAMP; *sql_type = SQL_TIMESTAMP; return true;
    default: return false;
    }
}

bool odbc_p_IsByteType(uint32_t type)
{
    return type == CTYPE_BIT || type == CTYPE_TINYINT || type == CTYPE_UTINYINT;
}

const RSCELL *odbc_p_Cell(const uint8_t *value)
{
    return reinterpret_cast<const RSCELL *>(value);
}

/* Precision and scale of parameter p (1-based) from the client's descriptions. */
void odbc_p_SizeOf(const ODBC_STMT *stmt, uint32_t p, SQLULEN *size, SQLSMALLINT *digits)
{
    *size = 0;
    *digits = 0;
    if (stmt->param_infos && p <= stmt->n_param_infos) {
        *size = stmt->param_infos[p - 1].precision;
        *digits = static_cast<SQLSMALLINT>(stmt->param_infos[p - 1].scale);
    }
}

/* One value of the row binder: what SQLBindParameter gets. */
struct ODBC_P_VALUE {
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLPOINTER value;
    SQLLEN cell;
};

/* Translates one present value of a row; 43 for a type that cannot be bound. */
int odbc_p_RowValue(ODBC_CONN *conn, const RSCOLUMN *col, uint8_t *value, int64_t *scratch,
                    ODBC_P_VALUE *out)
{
    static const uint8_t empty[2] = {0, 0};
    const uint32_t width = col->width;
    switch (col->type) {
    case CTYPE_CHAR:
    case CTYPE_STRING: {
        /* Measured within the slot, so that a text filling its slot without
         * a NUL is never read into the next row. */
        uint32_t length = odbc_TextLength(value, width);
        *out = {SQL_C_CHAR, 0, value, static_cast<SQLLEN>(length)};
        out->sql_type = odbc_p_TextType(conn, col->type == CTYPE_CHAR ? length
                                                                      : (width ? width - 1 : 0));
        return 0;
    }
    case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARCHAR32: {
        uint32_t length = odbc_p_CappedPrefixLength(col, value, 1);
        *out = {SQL_C_CHAR, odbc_p_TextType(conn, length), value + odbc_LengthFieldBytes(col->type),
                static_cast<SQLLEN>(length)};
        return 0;
    }
    case CTYPE_LONGCHAR: {
        const RSCELL *cell = odbc_p_Cell(value);
        uint32_t length = cell->buffer ? cell->length : 0;
        *out = {SQL_C_CHAR, odbc_p_TextType(conn, length),
                cell->buffer ? cell->buffer : const_cast<uint8_t *>(empty),
                static_cast<SQLLEN>(length)};
        return 0;
    }
    case CTYPE_BINARY:
        *out = {SQL_C_BINARY, odbc_p_BinaryType(conn, width), value, static_cast<SQLLEN>(width)};
        return 0;
    case CTYPE_VARBIN8:
    case CTYPE_VARBIN16:
    case CTYPE_VARBIN32: {
        uint32_t length = odbc_p_CappedPrefixLength(col, value, 1);
        *out = {SQL_C_BINARY, odbc_p_BinaryType(conn, length),
                value + odbc_LengthFieldBytes(col->type), static_cast<SQLLEN>(length)};
        return 0;
    }
    case CTYPE_LONGBINARY: {
        const RSCELL *cell = odbc_p_Cell(value);
        uint32_t length = cell->buffer ? cell->length : 0;
        *out = {SQL_C_BINARY, odbc_p_BinaryType(conn, length),
                cell->buffer ? cell->buffer : const_cast<uint8_t *>(empty),
                static_cast<SQLLEN>(length)};
        return 0;
    }
    case CTYPE_BIT:
    case CTYPE_TINYINT:
    case CTYPE_UTINYINT: {
        auto copy = static_cast<int16_t>(value[0]);
        memcpy(scratch, &copy, sizeof copy);
        *out = {SQL_C_SHORT, SQL_SMALLINT, scratch, 2};
        return 0;
    }
    case CTYPE_WCHAR:
    case CTYPE_WSTRING: {
        uint32_t units = odbc_WideUnits(value, width / 2);
        *out = {SQL_C_WCHAR, 0, value, static_cast<SQLLEN>(2 * units)};
        out->sql_type = odbc_p_WideType(conn, col->type == CTYPE_WCHAR ? units : width / 2);
        return 0;
    }
    case CTYPE_WVARCHAR32: {
        uint32_t units = odbc_p_CappedPrefixLength(col, value, 2);
        *out = {SQL_C_WCHAR, odbc_p_WideType(conn, units), value + 4,
                static_cast<SQLLEN>(2 * units)};
        return 0;
    }
    case CTYPE_LONGWCHAR: {
        const RSCELL *cell = odbc_p_Cell(value);
        uint32_t units = cell->buffer ? cell->length : 0;
        *out = {SQL_C_WCHAR, odbc_p_WideType(conn, units),
                cell->buffer ? cell->buffer : const_cast<uint8_t *>(empty),
                static_cast<SQLLEN>(2 * uint64_t{units})};
        return 0;
    }
    default: {
        SQLSMALLINT c_type = 0, sql_type = 0;
        if (!odbc_p_FixedTypes(col->type, false, &c_type, &sql_type))
            return 43;
        *out = {c_type, sql_type, value, static_cast<SQLLEN>(width)};
        return 0;
    }
    }
}

/* A value sent at execution that has not been merged into the rows cannot
 * be bound: executing it as NULL would store the wrong value. */
bool odbc_p_Unmerged(uint16_t indicator)
{
    return indicator == RS_IND_DATA_AT_EXEC;
}

int odbc_p_ResetParams(ODBC_STMT *stmt)
{
    return static_cast<int>(odbc_ResetParamBindings(stmt));
}

/* Room to record the array bindings of the statement's parameters. */
bool odbc_p_BindRecordRoom(ODBC_STMT *stmt)
{
    if (stmt->param_binds_room >= stmt->n_params)
        return true;
    auto *grown = static_cast<ODBC_PARAM_BIND *>(
        realloc(stmt->param_binds, size_t{stmt->n_params} * sizeof(ODBC_PARAM_BIND)));
    if (!grown)
        return false;
    stmt->param_binds = grown;
    stmt->param_binds_room = stmt->n_params;
    return true;
}

/*
 * Binds parameter p (1-based) for an array execution unless the driver
 * holds that very binding from the last one: a driver reads bound values
 * and length cells at execution, so a binding of the same types, sizes and
 * addresses needs no call, and a key read by rowset saves one per key.
 */
uint32_t odbc_p_BindArray(ODBC_STMT *stmt, uint32_t p, const ODBC_PARAM_BIND &bind)
{
    ODBC_PARAM_BIND &last = stmt->param_binds[p - 1];
    if (p <= stmt->n_param_binds && last.c_type == bind.c_type &&
        last.sql_type == bind.sql_type && last.size == bind.size && last.digits == bind.digits &&
        last.value == bind.value && last.element == bind.element && last.cells == bind.cells)
        return 0;
    uint32_t code = odbc_CheckStmtRC(
        stmt, SQLBindParameter(stmt->hstmt, static_cast<SQLUSMALLINT>(p), SQL_PARAM_INPUT,
                               bind.c_type, bind.sql_type, bind.size, bind.digits, bind.value,
                               bind.element, bind.cells));
    if (code) {
        /* What the driver holds now is not known: the next binding starts afresh. */
        stmt->n_param_binds = 0;
        return code;
    }
    last = bind;
    if (stmt->n_param_binds == p - 1)
        stmt->n_param_binds = static_cast<uint16_t>(p);
    return 0;
}

/* Frees parameter p's packed buffer (p 1-based) of the last array binding. */
void odbc_p_DropBuffer(ODBC_STMT *stmt, uint32_t p)
{
    if (stmt->param_buffers && p <= stmt->n_params) {
        free(stmt->param_buffers[p - 1]);
        stmt->param_buffers[p - 1] = nullptr;
    }
}

/* A packed buffer for parameter p, kept in param_buffers. */
uint8_t *odbc_p_NewBuffer(ODBC_STMT *stmt, uint32_t p, uint64_t bytes)
{
    if (!stmt->param_buffers || p > stmt->n_params || bytes > SIZE_MAX)
        return nullptr;
    auto *buffer = static_cast<uint8_t *>(calloc(1, bytes ? static_cast<size_t>(bytes) : 1));
    stmt->param_buffers[p - 1] = buffer;
    return buffer;
}

int odbc_p_RunOnce(ODBC_STMT *stmt)
{
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    SQLRETURN rc;
    const char *text = stmt->head.sqlinfo.exec_text;
    if (text && odbc_NeedsExecDirect(stmt, text) == 1) {
        if (conn->wide) {
            uint16_t *wide = utf8_to_ucs2_dup(text);
            if (!wide)
                return 16;
            rc = SQLExecDirectW(stmt->hstmt, reinterpret_cast<SQLWCHAR *>(wide), SQL_NTS);
            free(wide);
        } else {
            rc = SQLExecDirect(stmt->hstmt,
                               reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS);
        }
    } else {
        rc = SQLExecute(stmt->hstmt);
    }
    uint32_t code = odbc_CheckStmtRC(stmt, rc);
    return static_cast<int>(code == 15 ? 68 : code);
}

void odbc_p_FreeResultDescs(ODBC_STMT *stmt)
{
    RS_FreeColDescs(stmt->result_descs, stmt->n_result_cols);
    stmt->result_descs = nullptr;
    stmt->n_result_cols = 0;
    stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_DESCRIBED);
}

}  // namespace

/* Room for rows x params cells and one scratch cell per parameter. */
int odbc_SizeLengthCells(ODBC_STMT *stmt, uint32_t rows, uint32_t params)
{
    uint64_t cells = uint64_t{rows} * params + params;
    if (cells == 0)
        return 0;
    if (cells <= stmt->n_lengths)
        return 0;
    if (cells > SIZE_MAX / sizeof(int64_t))
        return 16;
    auto *grown = static_cast<int64_t *>(realloc(stmt->lengths, cells * sizeof(int64_t)));
    if (!grown)
        return 16;
    stmt->lengths = grown;
    /* The capacity is counted in 16 bits: a larger block is recorded as the
     * most it can count, which only makes the next execution measure again. */
    stmt->n_lengths = cells > ODBC_CELLS_COUNTABLE ? ODBC_CELLS_COUNTABLE
                                                  : static_cast<uint16_t>(cells);
    return 0;
}

uint32_t odbc_LengthFieldBytes(uint32_t value_type)
{
    switch (value_type) {
    case CTYPE_VARCHAR8: case CTYPE_VARBIN8: return 1;
    case CTYPE_VARCHAR16: case CTYPE_VARBIN16: return 2;
    case CTYPE_VARCHAR32: case CTYPE_VARBIN32: case CTYPE_WVARCHAR32: return 4;
    default: return 0;
    }
}

uint32_t odbc_LoadLengthField(const uint8_t *at, uint32_t bytes)
{
    if (bytes == 1)
        return at[0];
    if (bytes == 2) {
        uint16_t v;
        memcpy(&v, at, sizeof v);
        return v;
    }
    uint32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

void odbc_StoreLengthField(uint8_t *at, uint32_t bytes, uint32_t value)
{
    if (bytes == 1) {
        at[0] = static_cast<uint8_t>(value < UINT8_MAX ? value : UINT8_MAX);
    } else if (bytes == 2) {
        const auto v = static_cast<uint16_t>(value < UINT16_MAX ? value : UINT16_MAX);
        memcpy(at, &v, sizeof v);
    } else {
        memcpy(at, &value, sizeof value);
    }
}

/* Length of a text of at most max bytes, up to its first NUL. */
uint32_t odbc_TextLength(const uint8_t *text, uint32_t max)
{
    const void *nul = memchr(text, 0, max);
    return nul ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - text) : max;
}

/* Units of a UCS-2 text of at most max units, up to its first 0 unit. */
uint32_t odbc_WideUnits(const uint8_t *text, uint32_t max)
{
    for (uint32_t i = 0; i < max; ++i) {
        uint16_t unit;
        memcpy(&unit, text + 2 * i, sizeof unit);
        if (unit == 0)
            return i;
    }
    return max;
}

static_assert(sizeof(SQLULEN) == sizeof(uint64_t), "rows_processed is the driver's SQLULEN");
static_assert(sizeof(SQLLEN) == sizeof(int64_t), "a length cell is the driver's SQLLEN");

int ODBC_BindParams(ODBC_STMT *stmt, uint32_t rows, uint32_t row)
{
    int rc = odbc_p_ResetParams(stmt);
    if (rc || !odbc_p_HaveValues(stmt))
        return rc;
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    ROWSET *set = stmt->param_rows;
    if (row >= set->nrows)
        return 15;
    const uint32_t params = set->ncols;
    for (uint32_t p = 1; p <= params; ++p) {
        const RSCOLUMN *col = &set->cols[p - 1];
        if (!col->data || !col->ind)
            return 15;
        uint8_t *value = col->data + size_t{row} * col->width;
        auto *cell = reinterpret_cast<SQLLEN *>(&stmt->lengths[size_t{p - 1} * rows + row]);
        int64_t *scratch = &stmt->lengths[size_t{rows} * params + (p - 1)];
        ODBC_P_VALUE bound{};
        uint16_t indicator = col->ind[row];
        if (odbc_p_Unmerged(indicator))
            return 43;
        if (indicator != RS_IND_PRESENT) {
            bound = {SQL_C_CHAR, SQL_CHAR, value, SQL_NULL_DATA};
        } else if ((rc = odbc_p_RowValue(conn, col, value, scratch, &bound)) != 0) {
            return rc;
        }
        *cell = bound.cell;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        odbc_p_SizeOf(stmt, p, &size, &digits);
        uint32_t code = odbc_CheckStmtRC(
            stmt, SQLBindParameter(stmt->hstmt, static_cast<SQLUSMALLINT>(p), SQL_PARAM_INPUT,
                                   bound.c_type, bound.sql_type, size, digits, bound.value, 0,
                                   cell));
        if (code)
            return static_cast<int>(code);
    }
    return 0;
}

int ODBC_BindParamArrays(ODBC_STMT *stmt, uint32_t rows)
{
    /* The bindings of an earlier array execution of as many parameters
     * stay; each parameter below is bound again where its binding changed. */
    const bool kept = odbc_p_HaveValues(stmt) && stmt->n_params > 0 &&
                      stmt->n_param_binds == stmt->n_params;
    int rc = kept ? 0 : odbc_p_ResetParams(stmt);
    if (rc || !odbc_p_HaveValues(stmt))
        return rc;
    ODBC_CONN *conn = odbc_StmtConn(stmt);
    ROWSET *set = stmt->param_rows;
    if (set->ncols < stmt->n_params || set->nrows < rows) {
        ERR_Post(&stmt->head.errors, 48);
        return 48;
    }
    if (!odbc_p_BindRecordRoom(stmt))
        return 16;
    for (uint32_t p = 1; p <= stmt->n_params; ++p) {
        odbc_p_DropBuffer(stmt, p);
        const RSCOLUMN *col = &set->cols[p - 1];
        if (!col->data || !col->ind)
            return 15;
        const uint32_t width = col->width;
        SQLLEN *cells = reinterpret_cast<SQLLEN *>(&stmt->lengths[size_t{p - 1} * rows]);
        auto at = [&](uint32_t r) { return col->data + size_t{r} * width; };
        auto present = [&](uint32_t r) { return col->ind[r] == RS_IND_PRESENT; };
        for (uint32_t r = 0; r < rows; ++r) {
            if (odbc_p_Unmerged(col->ind[r]))
                return 43;
            cells[r] = SQL_NULL_DATA;
        }

        SQLSMALLINT c_type = 0, sql_type = 0;
        SQLPOINTER array = col->data;
        SQLLEN element = width;
        switch (col->type) {
        case CTYPE_CHAR:
        case CTYPE_STRING:
            /* Each slot measured up to its NUL: a fixed text has none, and
             * the driver must not read on into the next row's slot. */
            for (uint32_t r = 0; r < rows; ++r)
                if (present(r))
                    cells[r] = odbc_TextLength(at(r), width);
            c_type = SQL_C_CHAR;
            sql_type = odbc_p_TextType(conn, width ? width - 1 : 0);
            break;
        case CTYPE_WCHAR:
        case CTYPE_WSTRING:
            for (uint32_t r = 0; r < rows; ++r)
                if (present(r))
                    cells[r] = 2 * static_cast<SQLLEN>(odbc_WideUnits(at(r), width / 2));
            c_type = SQL_C_WCHAR;
            sql_type = odbc_p_WideType(conn, width ? (width - 1) / 2 : 0);
            break;
        case CTYPE_BINARY:
            for (uint32_t r = 0; r < rows; ++r)
                if (present(r))
                    cells[r] = width;
            c_type = SQL_C_BINARY;
            sql_type = odbc_p_BinaryType(conn, width);
            break;
        case CTYPE_VARCHAR8:
        case CTYPE_VARCHAR16:
        case CTYPE_VARCHAR32:
        case CTYPE_VARBIN8:
        case CTYPE_VARBIN16:
        case CTYPE_VARBIN32:
        case CTYPE_WVARCHAR32: {
            const bool wide = col->type == CTYPE_WVARCHAR32;
            const bool binary = col->type >= CTYPE_VARBIN8 && col->type <= CTYPE_VARBIN32;
            const uint32_t unit = wide ? 2 : 1;
            uint8_t *packed = odbc_p_NewBuffer(stmt, p, uint64_t{rows} * width);
            if (!packed)
                return 16;
            uint32_t longest = 0;
            const uint32_t prefix = odbc_LengthFieldBytes(col->type);
            for (uint32_t r = 0; r < rows; ++r) {
                if (!present(r))
                    continue;
                uint32_t length = odbc_p_CappedPrefixLength(col, at(r), unit);
                memcpy(packed + size_t{r} * width, at(r) + prefix, size_t{length} * unit);
                cells[r] = static_cast<SQLLEN>(length) * unit;
                if (length > longest)
                    longest = length;
            }
            array = packed;
            c_type = wide ? SQL_C_WCHAR : binary ? SQL_C_BINARY : SQL_C_CHAR;
            sql_type = wide     ? odbc_p_WideType(conn, longest)
                       : binary ? odbc_p_BinaryType(conn, longest)
                                : odbc_p_TextType(conn, longest);
            break;
        }
        case CTYPE_LONGCHAR:
        case CTYPE_LONGBINARY:
        case CTYPE_LONGWCHAR: {
            const bool wide = col->type == CTYPE_LONGWCHAR;
            const uint32_t unit = wide ? 2 : 1;
            uint64_t longest = 0;
            for (uint32_t r = 0; r < rows; ++r) {
                const RSCELL *cell = odbc_p_Cell(at(r));
                if (present(r) && cell->buffer && cell->length > longest)
                    longest = cell->length;
            }
            /* A zero element size would lay every row on the first. */
            const uint64_t stride = longest ? longest * unit : unit;
            uint8_t *packed = odbc_p_NewBuffer(stmt, p, uint64_t{rows} * stride);
            if (!packed)
                return 16;
            for (uint32_t r = 0; r < rows; ++r) {
                const RSCELL *cell = odbc_p_Cell(at(r));
                if (!present(r))
                    continue;
                uint64_t bytes = cell->buffer ? uint64_t{cell->length} * unit : 0;
                if (bytes)
                    memcpy(packed + r * stride, cell->buffer, static_cast<size_t>(bytes));
                cells[r] = static_cast<SQLLEN>(bytes);
            }
            array = packed;
            element = static_cast<SQLLEN>(stride);
            if (col->type == CTYPE_LONGCHAR) {
                c_type = SQL_C_CHAR;
                sql_type = odbc_p_TextType(conn, longest);
            } else if (col->type == CTYPE_LONGBINARY) {
                c_type = SQL_C_BINARY;
                uint64_t precision = stmt->param_infos && p <= stmt->n_param_infos
                                         ? stmt->param_infos[p - 1].precision
                                         : 0;
                sql_type = odbc_p_BinaryType(conn, longest > precision ? longest : precision);
            } else {
                c_type = SQL_C_WCHAR;
                sql_type = odbc_p_WideType(conn, longest);
            }
            break;
        }
        default:
            if (odbc_p_IsByteType(col->type)) {
                uint8_t *packed = odbc_p_NewBuffer(stmt, p, uint64_t{rows} * 2);
                if (!packed)
                    return 16;
                for (uint32_t r = 0; r < rows; ++r) {
                    auto copy = static_cast<int16_t>(at(r)[0]);
                    memcpy(packed + 2 * size_t{r}, &copy, sizeof copy);
                    if (present(r))
                        cells[r] = 2;
                }
                array = packed;
                element = 2;
                c_type = SQL_C_SHORT;
                sql_type = SQL_SMALLINT;
                break;
            }
            if (!odbc_p_FixedTypes(col->type, true, &c_type, &sql_type))
                return 43;
            for (uint32_t r = 0; r < rows; ++r)
                if (present(r))
                    cells[r] = width;
            break;
        }
        ODBC_PARAM_BIND bind{c_type, sql_type, 0, 0, array, element, cells};
        odbc_p_SizeOf(stmt, p, &bind.size, &bind.digits);
        if (uint32_t code = odbc_p_BindArray(stmt, p, bind); code != 0)
            return static_cast<int>(code);
    }
    stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_PARAMS_TO_BIND);
    return 0;
}

int odbc_ExecutePrepared(ODBC_STMT *stmt)
{
    int rc = odbc_CountParamKinds(stmt);
    if (rc)
        return rc;
    if (stmt->head.flags & ODBC_STMT_OUTPUT_PARAMS)
        return odbc_ExecuteProc(stmt);
    /* Output values of an earlier procedure execution are not this one's. */
    odbc_DropOutputRows(stmt);
    const uint32_t bound = odbc_p_BoundParams(stmt);
    if (stmt->n_params && bound != stmt->n_params) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "%u parameters described, %u sent",
                    static_cast<unsigned>(stmt->n_params), static_cast<unsigned>(bound));
        ERR_Post(&stmt->head.errors, 48);
        return 48;
    }
    const uint32_t rows = odbc_p_ParamRows(stmt);
    if ((rc = odbc_SizeLengthCells(stmt, rows, bound)) != 0)
        return rc;
    const bool bind = (stmt->head.flags & ODBC_STMT_PARAMS_TO_BIND) != 0;

    if (odbc_p_UseArrays(stmt)) {
        if (bind && (rc = ODBC_BindParamArrays(stmt, rows)) != 0)
            return rc;
        if ((rc = odbc_p_RunOnce(stmt)) != 0)
            return rc;
    } else if (stmt->head.sqlinfo.kind == 1) {
        const uint32_t row = stmt->next_param_row;
        if (row >= rows)
            return 73;
        if ((bind || rows > 1) && (rc = ODBC_BindParams(stmt, rows, row)) != 0)
            return rc;
        ++stmt->next_param_row;
        if ((rc = odbc_p_RunOnce(stmt)) != 0)
            return rc;
        stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_PARAMS_TO_BIND);
    } else {
        for (uint32_t r = 0; r < rows; ++r) {
            if ((bind || rows > 1) && (rc = ODBC_BindParams(stmt, rows, r)) != 0)
                return rc;
            if ((rc = odbc_p_RunOnce(stmt)) != 0)
                return rc;
        }
        stmt->rows_processed = rows;
        stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_PARAMS_TO_BIND);
    }

    if (stmt->head.flags & ODBC_STMT_NEW_RESULT) {
        odbc_p_FreeResultDescs(stmt);
        stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_NEW_RESULT);
    }
    if (!(stmt->head.flags & ODBC_STMT_DESCRIBED) && (rc = ODBC_DescribeResult(stmt)) != 0)
        return rc;
    stmt->head.flags |= ODBC_STMT_EXECUTED | ODBC_STMT_CURSOR_OPEN;
    return 0;
}

int ODBC_Execute(uint32_t handle)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return 21;
    ODBC_CONN_CALL call(odbc_StmtConn(stmt));
    if (odbc_StmtConn(stmt)->ended)
        return 15;
    if (!(stmt->head.flags & ODBC_STMT_PREPARED)) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "execute without prior prepare");
        return 22;
    }
    odbc_CloseStatementCursor(stmt);
    stmt->next_param_row = 0;
    if (ODBC_GetCap(odbc_StmtConn(stmt), ODBC_CAP_PARAMOPTIONS)) {
        /* Also 1 for an execution row by row: an earlier array execution
         * of this statement left the driver expecting as many rows. */
        const SQLULEN sets = odbc_p_UseArrays(stmt) ? odbc_p_ParamRows(stmt) : 1;
        uint32_t code = odbc_CheckStmtRC(
            stmt, SQLParamOptions(stmt->hstmt, sets,
                                  reinterpret_cast<SQLULEN *>(&stmt->rows_processed)));
        if (code)
            return static_cast<int>(code);
    }
    stmt->head.dae_state = 0;
    int rc = odbc_p_HaveValues(stmt) ? DAEDatasetStartExec(stmt) : 0;
    if (rc)
        return rc;
    return odbc_ExecutePrepared(stmt);
}

int ODBC_MoreResults(uint32_t handle)
{
    ODBC_STMT *stmt = odbc_FindStmt(handle);
    if (!stmt)
        return 21;
    ODBC_CONN_CALL call(odbc_StmtConn(stmt));
    if (odbc_StmtConn(stmt)->ended)
        return 15;
    if (!(stmt->head.flags & ODBC_STMT_EXECUTED))
        return 73;
    stmt->head.flags &= static_cast<uint16_t>(~ODBC_STMT_END_OF_DATA);
    stmt->rows_fetched = 0;

    /* A SELECT run row by row: each further parameter row is a further result. */
    if (!odbc_p_UseArrays(stmt) && stmt->head.sqlinfo.kind == 1 && stmt->next_param_row > 0 &&
        stmt->next_param_row < odbc_p_ParamRows(stmt)) {
        odbc_CloseStatementCursor(stmt);
        stmt->head.flags |= ODBC_STMT_PARAMS_TO_BIND;
        return odbc_ExecutePrepared(stmt);
    }

    SQLRETURN rc = SQLMoreResults(stmt->hstmt);
    if (rc == SQL_NO_DATA_FOUND) {
        const uint16_t flags = stmt->head.flags;
        if ((flags & ODBC_STMT_OUTPUT_PARAMS) && !(flags & ODBC_STMT_OUTPUT_VALUES_RETURNED) &&
            stmt->output_rows) {
            int set = odbc_SetOutputLengths(stmt);
            return set ? set : 80;
        }
        stmt->head.flags |= ODBC_STMT_END_OF_DATA;
        return 73;
    }
    uint32_t code = odbc_CheckStmtRC(stmt, rc);
    if (code)
        return static_cast<int>(code);
    /* A further result is a cursor of its own, also for the max-rows limit. */
    stmt->rows_total = 0;
    odbc_p_FreeResultDescs(stmt);
    int described = ODBC_DescribeResult(stmt);
    if (described)
        return described;
    if (stmt->n_result_cols)
        stmt->head.flags |= ODBC_STMT_NEW_RESULT;
    return 0;
}

/* The shared composite slots reach the backend's own functions by these names. */
int BACKEND_SetParamData(uint32_t stmt, ROWSET *rows)
{
    return ODBC_SetParamData(stmt, rows);
}

int BACKEND_SetParamInfo(uint32_t stmt, uint16_t count, const PARAMDESC *params)
{
    return ODBC_SetParamInfo(stmt, count, params);
}

int BACKEND_Execute(uint32_t stmt)
{
    return ODBC_Execute(stmt);
}

void odbc_FillExecSlots(DRV_TABLE *table)
{
    table->DRV_Execute = ODBC_Execute;
    table->DRV_MoreResults = ODBC_MoreResults;
    table->DRV_Fetch = ODBC_Fetch;
    table->DRV_GetData = ODBC_GetData;
    table->DRV_ParamData = ODBC_ParamData;
    table->DRV_PutData = ODBC_PutData;
}
