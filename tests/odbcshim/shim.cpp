/*
 * The shim ODBC driver of the tests: a driver that the driver manager loads
 * like any other and that forwards every call to a real driver, except where
 * a test asks it to misbehave. It reaches the branches of the backend that
 * no installed driver shows: a call that fails with a chosen SQLSTATE and
 * return code, another driver name, and a log of the calls it intercepts.
 *
 * Settings come from the environment at each call, so a test changes them
 * between connects:
 *   TVX_SHIM_TARGET       the real driver's file (the rig's PostgreSQL
 *                         Unicode driver)
 *   TVX_SHIM_FAIL         faults, "KEY=SQLSTATE[:COUNT[:RC[:RECORDS]]];...", KEY one of
 *                         SQLDisconnect, SQLGetTypeInfo.<type>,
 *                         SQLGetInfo.<type>, SQLPrepare, SQLSetStmtAttr.<attr>,
 *                         SQLColAttribute.<field>
 *                         (narrow and W forms; RC 1 answers success with
 *                         information without the real driver's call);
 *                         COUNT the number of calls that fail (all when absent),
 *                         RC the return code (-1 when absent), RECORDS the
 *                         number of diagnostics left (1 when absent)
 *   TVX_SHIM_DRIVER_NAME  the answer to SQLGetInfo(SQL_DRIVER_NAME)
 *   TVX_SHIM_LOG          a file to which each intercepted call's name is
 *                         appended
 *   TVX_SHIM_OWNER_USAGE  the answer to SQLGetInfo(SQL_OWNER_USAGE)
 *   TVX_SHIM_HIDE         ODBC function numbers (SQL_API_...), separated by
 *                         commas, that the driver's SQLGetFunctions denies:
 *                         the driver manager, which asks it at connect, then
 *                         treats them as missing
 *   TVX_SHIM_NO_TOTAL     when set, SQLGetData of binary data that the real
 *                         driver answers with SQL_SUCCESS reports its length
 *                         as SQL_NO_TOTAL
 *   TVX_SHIM_ZERO_SIZE    an SQL type (e.g. -3) whose columns SQLDescribeCol
 *                         describes with size 0
 * SQLColumns and SQLTables (both forms) log their text arguments too, as
 * "NAME a|b|c|d" with "<null>" for an absent one.
 * A failing call leaves its diagnostics on its handle ("[tvx shim] injected
 * KEY", then "... KEY #2" and on), served to the driver manager before the
 * real driver's own.
 *
 * Every other function is a jump to the real driver's function of the same
 * name (x86-64 only), so the shim exports exactly the real driver's list.
 * SQLGetFunctions is never failed, only narrowed: the driver manager
 * answers an application's SQLGetFunctions from its own table, made from
 * the driver's answer at connect, and breaks itself when that answer fails.
 */
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#if !defined(__x86_64__)
#error "the shim's forwarding jumps are written for x86-64"
#endif

namespace {

// Guards shim_diags, shim_fail_seen and shim_fail_used. It is not recursive, so no function here
// may call another one that locks it while holding it. shim_target needs no lock: it is written
// once, in shim_load, and only read after that.
std::mutex shim_mutex;
// The dlopen handle of the real driver. It is null when TVX_SHIM_TARGET is unset or the file does
// not load, and every lookup through shim_real then ends at shim_missing.
void *shim_target;

// What one injected failure leaves on a handle. All its records share one SQLSTATE and differ only
// in the suffix that text() adds.
struct INJECTED {
    std::string sqlstate;
    std::string message;
    // Records 1 to this number are the injected ones. Higher numbers are shifted down before the
    // real driver sees them: with 2 here, record 3 is the real driver's record 1.
    int records = 1;

    /* The message of injected record n (1-based). */
    std::string text(int n) const { return n == 1 ? message : message + " #" + std::to_string(n); }
};
/* The handle that an injected failure left its diagnostic on. */
std::map<SQLHANDLE, INJECTED> shim_diags;
/* Calls already failed per fault, for the faults with a count. */
std::string shim_fail_seen;
// The counts belong to the text in shim_fail_seen and start again from zero when TVX_SHIM_FAIL
// holds another text.
std::map<std::string, int> shim_fail_used;

// Opens and closes the file on every call, so each line is on disk when the call goes on, and a
// test can read the log or name another file while the driver stays loaded. A file that cannot be
// opened is passed over silently, as logging must not change the outcome of a call.
void shim_log(const char *name)
{
    const char *path = getenv("TVX_SHIM_LOG");
    if (!path || !*path)
        return;
    if (FILE *f = fopen(path, "a")) {
        fprintf(f, "%s\n", name);
        fclose(f);
    }
}

/* Whether the call named key fails now; its SQLSTATE and return code. */
bool shim_fault(const std::string &key, std::string *sqlstate, SQLRETURN *rc,
                int *records = nullptr)
{
    const char *spec = getenv("TVX_SHIM_FAIL");
    std::lock_guard<std::mutex> guard(shim_mutex);
    // An unset variable leaves the seen text and the counts as they are. Setting the very same
    // text again therefore goes on counting where it stopped; only a different text resets the
    // counts.
    if (!spec)
        return false;
    if (shim_fail_seen != spec) {
        shim_fail_seen = spec;
        shim_fail_used.clear();
    }
    std::string all = spec;
    size_t start = 0;
    // Takes one entry at a time between semicolons. For "SQLPrepare=42000:2;SQLDisconnect=08003"
    // the first pass finds end 18 and moves start to 19; the second finds no semicolon and sets
    // start to 39, past the size of 38, which ends the loop.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        std::string entry = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? all.size() + 1 : end + 1;
        size_t eq = entry.find('=');
        // Without an equals sign eq is npos and substr gives the whole entry, so a bare KEY
        // matches too and gets HY000 below. The first entry that matches decides: a later one with
        // the same key is not looked at, even when the first has used up its count.
        if (entry.substr(0, eq) != key)
            continue;
        std::string rest = eq == std::string::npos ? "HY000" : entry.substr(eq + 1);
        // A negative count means no limit, while an explicit 0 means that the call does not fail
        // at all.
        int count = -1;
        int code = SQL_ERROR;
        // The numbers are read in place, since atoi stops at the next colon. In "42000:2:1:3" the
        // colons stand at 5, 7 and 9, which gives count 2, return code 1 and 3 records.
        size_t colon = rest.find(':');
        *sqlstate = rest.substr(0, colon);
        if (colon != std::string::npos) {
            count = atoi(rest.c_str() + colon + 1);
            size_t second = rest.find(':', colon + 1);
            if (second != std::string::npos) {
                code = atoi(rest.c_str() + second + 1);
                size_t third = rest.find(':', second + 1);
                // Written only when a fourth part is present, so the caller's default stays
                // otherwise. Zero, a negative number or text that is no number becomes 1, so that
                // an injected result has at least one record to show.
                if (third != std::string::npos && records)
                    *records = atoi(rest.c_str() + third + 1) > 0 ? atoi(rest.c_str() + third + 1) : 1;
            }
        }
        // With a count of 2 the first two calls find 0 and 1 used and fail; the third finds 2 and
        // goes through to the real driver. The outputs may already be written at this point, so a
        // caller must look at them only after true.
        if (count >= 0 && shim_fail_used[key] >= count)
            return false;
        ++shim_fail_used[key];
        *rc = static_cast<SQLRETURN>(code);
        return true;
    }
    return false;
}

/* Runs the fault of key on handle: the diagnostic is left, the code answered. */
bool shim_inject(const std::string &key, SQLHANDLE handle, SQLRETURN *rc)
{
    std::string sqlstate;
    int records = 1;
    // shim_fault takes and releases shim_mutex itself, so the guard below must come after it;
    // locking earlier would deadlock.
    if (!shim_fault(key, &sqlstate, rc, &records))
        return false;
    std::lock_guard<std::mutex> guard(shim_mutex);
    // Replaces whatever an earlier injection left on this handle. The handle value alone is the
    // key, and the diagnostic functions look it up the same way without regard to the handle type.
    shim_diags[handle] = INJECTED{sqlstate, "[tvx shim] injected " + key, records};
    return true;
}

/* A new call on the handle: what an earlier injection left is gone. */
void shim_forget(SQLHANDLE handle)
{
    std::lock_guard<std::mutex> guard(shim_mutex);
    // Callers run this before shim_inject, so a call that is let through does not show the record
    // of an earlier failure. Erasing a handle that has none does nothing.
    shim_diags.erase(handle);
}

// Gives a copy taken under the lock, so the caller can go on using it while another thread forgets
// or replaces the entry. When the answer is false, out is left untouched.
bool shim_injected(SQLHANDLE handle, INJECTED *out)
{
    std::lock_guard<std::mutex> guard(shim_mutex);
    auto it = shim_diags.find(handle);
    if (it == shim_diags.end())
        return false;
    *out = it->second;
    return true;
}

// Declared early for real() below; the definition has to wait until shim_missing exists.
void *shim_real(const char *name);

// F must be the exact ODBC signature of the named function, as nothing checks the cast. The result
// is never null: a function that cannot be found comes back as shim_missing, so the call simply
// answers SQL_ERROR.
template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(shim_real(name));
}

// Reports the full length even when the buffer is absent or too small, so the caller can see that
// text was cut. "HY000" into a buffer of 4 leaves "HY0" and a terminator, with length 5.
void shim_copy_text(const std::string &text, SQLCHAR *buffer, SQLSMALLINT size, SQLSMALLINT *length)
{
    if (length)
        *length = static_cast<SQLSMALLINT>(text.size());
    if (buffer && size > 0) {
        size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
}

// Both the room and the reported length count characters, not bytes. Callers whose ODBC function
// counts bytes halve the size before and double the length after. Each byte becomes one wide
// character, which suits the ASCII texts used here; the cast to unsigned char keeps bytes above
// 127 from being sign-extended.
void shim_copy_wtext(const std::string &text, SQLWCHAR *buffer, SQLSMALLINT units, SQLSMALLINT *length)
{
    if (length)
        *length = static_cast<SQLSMALLINT>(text.size());
    if (buffer && units > 0) {
        size_t n = std::min(text.size(), static_cast<size_t>(units - 1));
        for (size_t i = 0; i < n; ++i)
            buffer[i] = static_cast<unsigned char>(text[i]);
        buffer[n] = 0;
    }
}

}  // namespace

/* The forwarded functions: one jump each through a pointer set at load. */
#define SHIM_FORWARDED(X)                                                                      \
    X(SQLAllocHandle) X(SQLBindCol) X(SQLBindParam) X(SQLBindParameter) X(SQLBrowseConnect)     \
    X(SQLBrowseConnectW) X(SQLBulkOperations) X(SQLCancel) X(SQLCloseCursor) \
    X(SQLColumnPrivileges) X(SQLColumnPrivilegesW) X(SQLConnect) X(SQLConnectW) X(SQLCopyDesc) X(SQLDataSources)                \
    X(SQLDataSourcesW) X(SQLDescribeParam)                                                       \
    X(SQLDriverConnect) X(SQLDriverConnectW) X(SQLEndTran) X(SQLExecDirect) X(SQLExecDirectW)   \
    X(SQLExecute) X(SQLExtendedFetch) X(SQLFetch) X(SQLFetchScroll) X(SQLForeignKeys)           \
    X(SQLForeignKeysW) X(SQLFreeHandle) X(SQLFreeStmt) X(SQLGetConnectAttr)                     \
    X(SQLGetConnectAttrW) X(SQLGetCursorName) X(SQLGetCursorNameW)                              \
    X(SQLGetDescField) X(SQLGetDescFieldW) X(SQLGetDescRec) X(SQLGetDescRecW) X(SQLGetEnvAttr)  \
    X(SQLGetStmtAttr) X(SQLGetStmtAttrW) X(SQLMoreResults) X(SQLNativeSql) X(SQLNativeSqlW)     \
    X(SQLNumParams) X(SQLNumResultCols) X(SQLParamData)                                         \
    X(SQLPrimaryKeys) X(SQLPrimaryKeysW) X(SQLProcedureColumns) X(SQLProcedureColumnsW)         \
    X(SQLProcedures) X(SQLProceduresW) X(SQLPutData) X(SQLRowCount) X(SQLSetConnectAttr)        \
    X(SQLSetConnectAttrW) X(SQLSetCursorName) X(SQLSetCursorNameW) X(SQLSetDescField)           \
    X(SQLSetDescFieldW) X(SQLSetDescRec) X(SQLSetDescRecW) X(SQLSetEnvAttr) X(SQLSetParam)      \
    X(SQLSetPos) X(SQLSpecialColumns)                                                        \
    X(SQLSpecialColumnsW) X(SQLStatistics) X(SQLStatisticsW) X(SQLTablePrivileges)              \
    X(SQLTablePrivilegesW)

/* A function the real driver lacks answers an error. */
extern "C" __attribute__((visibility("hidden"))) SQLRETURN shim_missing()
{
    // Stands in for functions of any signature: in the x86-64 calling convention the caller cleans
    // up its own arguments, so they can be ignored here.
    return SQL_ERROR;
}

// C linkage keeps the pointer's name as the assembly below spells it, and hidden visibility lets
// the jump address it directly relative to the instruction pointer. Starting at shim_missing means
// that a call before shim_load has run gets an error instead of a jump through null.
#define SHIM_POINTER(name) \
    extern "C" __attribute__((visibility("hidden"))) void *shim_ptr_##name;  \
    void *shim_ptr_##name = reinterpret_cast<void *>(shim_missing);
// The same list makes the pointers here, the jumps below and the lookups in shim_load, so the
// three cannot drift apart. A jump leaves registers and stack as the caller set them, so arguments
// and result pass through without the shim knowing the signature. A function that gets a body of
// its own below must leave the list, or its symbol would be defined twice.
SHIM_FORWARDED(SHIM_POINTER)

#define SHIM_JUMP(name)                                   \
    asm(".text\n.globl " #name "\n.type " #name ", @function\n" #name ":\n" \
        "  jmp *shim_ptr_" #name "(%rip)\n.size " #name ", .-" #name "\n");
SHIM_FORWARDED(SHIM_JUMP)

namespace {

// Falls back to shim_missing both when no driver is loaded and when the driver lacks the name, so
// callers can use the result without a null check.
void *shim_real(const char *name)
{
    void *f = shim_target ? dlsym(shim_target, name) : nullptr;
    return f ? f : reinterpret_cast<void *>(shim_missing);
}

// Runs while the shim is being loaded, before the driver manager can call into it. TVX_SHIM_TARGET
// is therefore read once per load, unlike the other settings, and must be set before the driver is
// first loaded.
__attribute__((constructor)) void shim_load()
{
    const char *target = getenv("TVX_SHIM_TARGET");
    // RTLD_LOCAL keeps the real driver's SQL names out of the global scope, where the shim and the
    // driver manager have functions of the same names. RTLD_NOW makes a driver with unresolved
    // symbols fail here, not in the middle of a test.
    shim_target = target ? dlopen(target, RTLD_NOW | RTLD_LOCAL) : nullptr;
#define SHIM_RESOLVE(name) shim_ptr_##name = shim_real(#name);
    SHIM_FORWARDED(SHIM_RESOLVE)
}

}  // namespace

/* The intercepted functions. */

extern "C" SQLRETURN SQLDisconnect(SQLHDBC hdbc)
{
    // The order of these steps is the same in all functions that can be failed: log first, so that
    // an injected call shows up too; then drop the old diagnostic; then inject; and only then call
    // the real driver.
    shim_log("SQLDisconnect");
    shim_forget(hdbc);
    SQLRETURN rc;
    // An injected failure never reaches the real driver, so its connection is still open. With a
    // count of 1 a second SQLDisconnect goes through and closes it.
    if (shim_inject("SQLDisconnect", hdbc, &rc))
        return rc;
    return real<SQLRETURN (*)(SQLHDBC)>("SQLDisconnect")(hdbc);
}

namespace {

// Serves both forms: CHAR decides how text is written, while name picks the real function and the
// log line. The fault key has no W, so "SQLGetInfo.17" covers both forms and they share its count.
// The fixed answers come before the fault check, so an information type answered from the
// environment neither fails nor uses up a count.
template <typename CHAR>
SQLRETURN shim_get_info(const char *name, SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value,
                        SQLSMALLINT size, SQLSMALLINT *length)
{
    shim_log(name);
    shim_forget(hdbc);
    const char *owners = getenv("TVX_SHIM_OWNER_USAGE");
    if (type == SQL_OWNER_USAGE && owners && value) {
        // Base 0 accepts decimal and hexadecimal, so "31" and "0x1F" mean the same. The value is
        // copied bytewise because the caller's pointer has no type, and size is not consulted,
        // since ODBC ignores the buffer length for integer answers.
        SQLUINTEGER usage = static_cast<SQLUINTEGER>(strtoul(owners, nullptr, 0));
        memcpy(value, &usage, sizeof usage);
        if (length)
            *length = sizeof usage;
        return SQL_SUCCESS;
    }
    const char *driver = getenv("TVX_SHIM_DRIVER_NAME");
    if (type == SQL_DRIVER_NAME && driver) {
        std::string text = driver;
        if constexpr (sizeof(CHAR) == 1) {
            shim_copy_text(text, static_cast<SQLCHAR *>(value), size, length);
        } else {
            // SQLGetInfoW counts bytes and shim_copy_wtext counts characters. A size of 20 gives
            // room for 10 characters with the terminator, and a name of 6 characters is reported
            // as length 12.
            shim_copy_wtext(text, static_cast<SQLWCHAR *>(value),
                            static_cast<SQLSMALLINT>(size / 2), length);
            if (length)
                *length = static_cast<SQLSMALLINT>(*length * 2);
        }
        return SQL_SUCCESS;
    }
    SQLRETURN rc;
    if (shim_inject("SQLGetInfo." + std::to_string(type), hdbc, &rc))
        return rc;
    return real<SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT *)>(
        name)(hdbc, type, value, size, length);
}

// The type goes into the key as a signed decimal, so a fault for SQL_WVARCHAR is written
// "SQLGetTypeInfo.-9". It holds for the narrow and the W function alike.
SQLRETURN shim_get_type_info(const char *name, SQLHSTMT hstmt, SQLSMALLINT type)
{
    shim_log(name);
    shim_forget(hstmt);
    SQLRETURN rc;
    if (shim_inject("SQLGetTypeInfo." + std::to_string(type), hstmt, &rc))
        return rc;
    return real<SQLRETURN (*)(SQLHSTMT, SQLSMALLINT)>(name)(hstmt, type);
}

}  // namespace

extern "C" SQLRETURN SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value,
                                SQLSMALLINT size, SQLSMALLINT *length)
{
    return shim_get_info<SQLCHAR>("SQLGetInfo", hdbc, type, value, size, length);
}

extern "C" SQLRETURN SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value,
                                 SQLSMALLINT size, SQLSMALLINT *length)
{
    return shim_get_info<SQLWCHAR>("SQLGetInfoW", hdbc, type, value, size, length);
}

extern "C" SQLRETURN SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT type)
{
    return shim_get_type_info("SQLGetTypeInfo", hstmt, type);
}

extern "C" SQLRETURN SQLGetTypeInfoW(SQLHSTMT hstmt, SQLSMALLINT type)
{
    return shim_get_type_info("SQLGetTypeInfoW", hstmt, type);
}

/* Catalog calls whose arguments the tests look at. */

namespace {

// With SQL_NTS it reads up to the terminator, otherwise exactly length characters, as such an
// argument need not be terminated. An empty argument gives an empty string, which stays distinct
// from "<null>" in the log. Wide characters keep only their low byte, which is enough for ASCII
// names.
template <typename CHAR>
std::string shim_arg(const CHAR *text, SQLSMALLINT length)
{
    if (!text)
        return "<null>";
    std::string out;
    for (SQLSMALLINT i = 0; length == SQL_NTS ? text[i] != 0 : i < length; ++i)
        out += static_cast<char>(text[i]);
    return out;
}

// The line is written before the real call, so it is there even if that call fails. SQLTablesW
// without a catalog and type, schema "public" and table "t%", logs "SQLTablesW
// <null>|public|t%|<null>". The arguments go on unchanged, and these calls take no faults.
template <typename CHAR>
SQLRETURN shim_catalog4(const char *name, SQLHSTMT hstmt, CHAR *a, SQLSMALLINT la, CHAR *b,
                        SQLSMALLINT lb, CHAR *c, SQLSMALLINT lc, CHAR *d, SQLSMALLINT ld)
{
    std::string line = std::string(name) + " " + shim_arg(a, la) + "|" + shim_arg(b, lb) + "|" +
                       shim_arg(c, lc) + "|" + shim_arg(d, ld);
    shim_log(line.c_str());
    using REAL = SQLRETURN (*)(SQLHSTMT, CHAR *, SQLSMALLINT, CHAR *, SQLSMALLINT, CHAR *,
                               SQLSMALLINT, CHAR *, SQLSMALLINT);
    return real<REAL>(name)(hstmt, a, la, b, lb, c, lc, d, ld);
}

}  // namespace

extern "C" SQLRETURN SQLColumns(SQLHSTMT h, SQLCHAR *a, SQLSMALLINT la, SQLCHAR *b,
                                SQLSMALLINT lb, SQLCHAR *c, SQLSMALLINT lc, SQLCHAR *d,
                                SQLSMALLINT ld)
{
    return shim_catalog4("SQLColumns", h, a, la, b, lb, c, lc, d, ld);
}

extern "C" SQLRETURN SQLColumnsW(SQLHSTMT h, SQLWCHAR *a, SQLSMALLINT la, SQLWCHAR *b,
                                 SQLSMALLINT lb, SQLWCHAR *c, SQLSMALLINT lc, SQLWCHAR *d,
                                 SQLSMALLINT ld)
{
    return shim_catalog4("SQLColumnsW", h, a, la, b, lb, c, lc, d, ld);
}

extern "C" SQLRETURN SQLTables(SQLHSTMT h, SQLCHAR *a, SQLSMALLINT la, SQLCHAR *b,
                               SQLSMALLINT lb, SQLCHAR *c, SQLSMALLINT lc, SQLCHAR *d,
                               SQLSMALLINT ld)
{
    return shim_catalog4("SQLTables", h, a, la, b, lb, c, lc, d, ld);
}

extern "C" SQLRETURN SQLTablesW(SQLHSTMT h, SQLWCHAR *a, SQLSMALLINT la, SQLWCHAR *b,
                                SQLSMALLINT lb, SQLWCHAR *c, SQLSMALLINT lc, SQLWCHAR *d,
                                SQLSMALLINT ld)
{
    return shim_catalog4("SQLTablesW", h, a, la, b, lb, c, lc, d, ld);
}

/* The functions that TVX_SHIM_HIDE names are denied in every form of answer. */
extern "C" SQLRETURN SQLGetFunctions(SQLHDBC hdbc, SQLUSMALLINT id, SQLUSMALLINT *supported)
{
    shim_log("SQLGetFunctions");
    SQLRETURN rc = real<SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT *)>("SQLGetFunctions")(
        hdbc, id, supported);
    const char *hide = getenv("TVX_SHIM_HIDE");
    // After a failure the output may not have been filled, so there is nothing to narrow.
    if (!hide || !supported || (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO))
        return rc;
    // Each number is one function to deny. strtol that moves nowhere means there is no number at
    // p; the loop must end there, as p would otherwise never advance.
    for (const char *p = hide; *p;) {
        char *end = nullptr;
        long h = strtol(p, &end, 10);
        if (end == p)
            break;
        // The upper bound keeps h >> 4 inside the bitmap, which has 16 functions per word. The
        // lower bound shuts out 0, which is SQL_API_ALL_FUNCTIONS and not a function.
        if (h > 0 && h < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16) {
            // The caller asks in one of three forms: the ODBC 3 bitmap, the ODBC 2 array of 100
            // flags, or a single function. In the bitmap, function 1011 is bit 3 of word 63, since
            // 63 * 16 + 3 = 1011. Writing the array only below 100 keeps within its size.
            if (id == SQL_API_ODBC3_ALL_FUNCTIONS)
                supported[h >> 4] = static_cast<SQLUSMALLINT>(supported[h >> 4] & ~(1u << (h & 0xF)));
            else if (id == SQL_API_ALL_FUNCTIONS && h < 100)
                supported[h] = SQL_FALSE;
            else if (id == h)
                *supported = SQL_FALSE;
        }
        p = *end == ',' ? end + 1 : end;
    }
    return rc;
}

namespace {

// The fault key holds the field and not the column, so a fault hits that field for whichever
// column is asked first, and a count runs across columns.
SQLRETURN shim_col_attribute(const char *name, SQLHSTMT hstmt, SQLUSMALLINT column,
                             SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT size,
                             SQLSMALLINT *length, SQLLEN *number)
{
    shim_log(name);
    shim_forget(hstmt);
    SQLRETURN rc;
    if (shim_inject("SQLColAttribute." + std::to_string(field), hstmt, &rc))
        return rc;
    using REAL = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                               SQLSMALLINT *, SQLLEN *);
    return real<REAL>(name)(hstmt, column, field, text, size, length, number);
}

}  // namespace

extern "C" SQLRETURN SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                     SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT *length,
                                     SQLLEN *number)
{
    return shim_col_attribute("SQLColAttribute", hstmt, column, field, text, size, length,
                              number);
}

extern "C" SQLRETURN SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                      SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT *length,
                                      SQLLEN *number)
{
    return shim_col_attribute("SQLColAttributeW", hstmt, column, field, text, size, length,
                              number);
}

extern "C" SQLRETURN SQLPrepare(SQLHSTMT hstmt, SQLCHAR *text, SQLINTEGER length)
{
    shim_log("SQLPrepare");
    shim_forget(hstmt);
    SQLRETURN rc;
    if (shim_inject("SQLPrepare", hstmt, &rc))
        return rc;
    return real<SQLRETURN (*)(SQLHSTMT, SQLCHAR *, SQLINTEGER)>("SQLPrepare")(hstmt, text, length);
}

extern "C" SQLRETURN SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR *text, SQLINTEGER length)
{
    shim_log("SQLPrepareW");
    shim_forget(hstmt);
    SQLRETURN rc;
    // Uses the key without the W, so one fault and one count cover both forms. The log line above
    // still tells which form was called.
    if (shim_inject("SQLPrepare", hstmt, &rc))
        return rc;
    return real<SQLRETURN (*)(SQLHSTMT, SQLWCHAR *, SQLINTEGER)>("SQLPrepareW")(hstmt, text,
                                                                              length);
}

extern "C" SQLRETURN SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value,
                                    SQLINTEGER length)
{
    shim_log("SQLSetStmtAttr");
    shim_forget(hstmt);
    SQLRETURN rc;
    // When a fault fires, the attribute is not set in the real driver, even with return code 1:
    // the application hears success with information while the old value stays in force.
    if (shim_inject("SQLSetStmtAttr." + std::to_string(attr), hstmt, &rc))
        return rc;
    return real<SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetStmtAttr")(
        hstmt, attr, value, length);
}

extern "C" SQLRETURN SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER attr, SQLPOINTER value,
                                     SQLINTEGER length)
{
    shim_log("SQLSetStmtAttrW");
    shim_forget(hstmt);
    SQLRETURN rc;
    if (shim_inject("SQLSetStmtAttr." + std::to_string(attr), hstmt, &rc))
        return rc;
    return real<SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetStmtAttrW")(
        hstmt, attr, value, length);
}

/* Diagnostics: an injected record comes first, the real driver's after it. */

namespace {

// Reading does not remove the injected entry, so the driver manager may ask for the same record
// again. The entry goes only with shim_forget or a newer injection on the handle.
template <typename CHAR>
SQLRETURN shim_diag_rec(const char *name, SQLSMALLINT handle_type, SQLHANDLE handle,
                        SQLSMALLINT record, CHAR *state, SQLINTEGER *native, CHAR *message,
                        SQLSMALLINT size, SQLSMALLINT *length)
{
    INJECTED injected;
    using REAL = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, CHAR *, SQLINTEGER *, CHAR *,
                               SQLSMALLINT, SQLSMALLINT *);
    if (!shim_injected(handle, &injected))
        return real<REAL>(name)(handle_type, handle, record, state, native, message, size, length);
    // The real driver numbers its own records from 1 and knows nothing of the injected ones. With
    // 2 injected, a request for record 3 asks it for record 1, and its answer decides where the
    // list ends.
    if (record > injected.records)
        return real<REAL>(name)(handle_type, handle,
                                static_cast<SQLSMALLINT>(record - injected.records), state,
                                native, message, size, length);
    if (native)
        *native = 0;
    if constexpr (sizeof(CHAR) == 1) {
        // Six is the room for the five characters of an SQLSTATE and the terminator. The copy
        // helpers accept a null state or message.
        shim_copy_text(injected.sqlstate, state, 6, nullptr);
        shim_copy_text(injected.text(record), message, size, length);
    } else {
        shim_copy_wtext(injected.sqlstate, state, 6, nullptr);
        // SQLGetDiagRecW counts its message buffer in characters, so size and length go through
        // without the halving and doubling that SQLGetDiagFieldW needs.
        shim_copy_wtext(injected.text(record), message, size, length);
    }
    return SQL_SUCCESS;
}

// Follows the same numbering as shim_diag_rec, field by field, and also answers for record 0, the
// header. The driver manager may use either function, so both must tell the same story about a
// handle.
template <typename CHAR>
SQLRETURN shim_diag_field(const char *name, SQLSMALLINT handle_type, SQLHANDLE handle,
                          SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT size,
                          SQLSMALLINT *length)
{
    INJECTED injected;
    using REAL = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER,
                               SQLSMALLINT, SQLSMALLINT *);
    if (!shim_injected(handle, &injected))
        return real<REAL>(name)(handle_type, handle, record, field, info, size, length);
    // Header fields are the real driver's, except that the number of records has to include the
    // injected ones: 1 real and 2 injected make 3. If the real driver gives no number, the sum
    // starts from 0 and the call still succeeds.
    if (record == 0) {
        SQLRETURN rc = real<REAL>(name)(handle_type, handle, 0, field, info, size, length);
        if (field == SQL_DIAG_NUMBER) {
            if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
                *static_cast<SQLINTEGER *>(info) = 0;
            *static_cast<SQLINTEGER *>(info) += injected.records;
            return SQL_SUCCESS;
        }
        return rc;
    }
    if (record > injected.records)
        return real<REAL>(name)(handle_type, handle,
                                static_cast<SQLSMALLINT>(record - injected.records), field, info,
                                size, length);
    std::string text;
    // Text fields are collected and copied out below. The native code is an integer and returns at
    // once, leaving length alone. Connection and server name answer an empty text, and a field
    // that an injected record does not have gives SQL_NO_DATA.
    switch (field) {
    case SQL_DIAG_SQLSTATE: text = injected.sqlstate; break;
    case SQL_DIAG_MESSAGE_TEXT: text = injected.text(record); break;
    case SQL_DIAG_NATIVE: *static_cast<SQLINTEGER *>(info) = 0; return SQL_SUCCESS;
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN: text = "ODBC 3.0"; break;
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME: break;
    default: return SQL_NO_DATA;
    }
    if constexpr (sizeof(CHAR) == 1) {
        shim_copy_text(text, static_cast<SQLCHAR *>(info), size, length);
    } else {
        // SQLGetDiagFieldW counts bytes, so the size is halved for the copy and the length doubled
        // after it: an SQLSTATE of 5 characters is reported as 10.
        shim_copy_wtext(text, static_cast<SQLWCHAR *>(info), static_cast<SQLSMALLINT>(size / 2),
                        length);
        if (length)
            *length = static_cast<SQLSMALLINT>(*length * 2);
    }
    return SQL_SUCCESS;
}

}  // namespace

extern "C" SQLRETURN SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                   SQLCHAR *state, SQLINTEGER *native, SQLCHAR *message,
                                   SQLSMALLINT size, SQLSMALLINT *length)
{
    return shim_diag_rec<SQLCHAR>("SQLGetDiagRec", type, handle, record, state, native, message,
                                  size, length);
}

extern "C" SQLRETURN SQLGetDiagRecW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                    SQLWCHAR *state, SQLINTEGER *native, SQLWCHAR *message,
                                    SQLSMALLINT size, SQLSMALLINT *length)
{
    return shim_diag_rec<SQLWCHAR>("SQLGetDiagRecW", type, handle, record, state, native, message,
                                   size, length);
}

extern "C" SQLRETURN SQLGetDiagField(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                     SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT size,
                                     SQLSMALLINT *length)
{
    return shim_diag_field<SQLCHAR>("SQLGetDiagField", type, handle, record, field, info, size,
                                    length);
}

extern "C" SQLRETURN SQLGetDiagFieldW(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                                      SQLSMALLINT field, SQLPOINTER info, SQLSMALLINT size,
                                      SQLSMALLINT *length)
{
    return shim_diag_field<SQLWCHAR>("SQLGetDiagFieldW", type, handle, record, field, info, size,
                                     length);
}

/* Data and descriptions as a driver that knows less than the real one gives them. */

extern "C" SQLRETURN SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT type,
                                SQLPOINTER value, SQLLEN size, SQLLEN *indicator)
{
    using REAL = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *);
    SQLRETURN rc = real<REAL>("SQLGetData")(hstmt, column, type, value, size, indicator);
    // SQL_SUCCESS means that the data fitted, so the bytes in the buffer are complete and only
    // their length is withheld. A negative indicator such as SQL_NULL_DATA must stay, or a null
    // value would look like data of unknown length. The variable only has to be set; its value is
    // not read.
    if (getenv("TVX_SHIM_NO_TOTAL") && rc == SQL_SUCCESS && type == SQL_C_BINARY && indicator &&
        *indicator >= 0)
        *indicator = SQL_NO_TOTAL;
    return rc;
}

namespace {

// Expects the type that the real driver has just reported, and overwrites the size that it gave.
// An unset or empty variable, or a caller that did not ask for the size, changes nothing.
void shim_zero_size(SQLSMALLINT type, SQLULEN *size)
{
    const char *zero = getenv("TVX_SHIM_ZERO_SIZE");
    if (zero && *zero && size && type == static_cast<SQLSMALLINT>(atoi(zero)))
        *size = 0;
}

}  // namespace

extern "C" SQLRETURN SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLCHAR *name,
                                    SQLSMALLINT room, SQLSMALLINT *length, SQLSMALLINT *type,
                                    SQLULEN *size, SQLSMALLINT *digits, SQLSMALLINT *nullable)
{
    using REAL = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLCHAR *, SQLSMALLINT, SQLSMALLINT *,
                               SQLSMALLINT *, SQLULEN *, SQLSMALLINT *, SQLSMALLINT *);
    SQLRETURN rc = real<REAL>("SQLDescribeCol")(hstmt, column, name, room, length, type, size,
                                                digits, nullable);
    // The outputs are meaningful only after success. A caller that passes no type pointer gets the
    // real size, as the type to compare is then not known here.
    if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && type)
        shim_zero_size(*type, size);
    return rc;
}

extern "C" SQLRETURN SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT column, SQLWCHAR *name,
                                     SQLSMALLINT room, SQLSMALLINT *length, SQLSMALLINT *type,
                                     SQLULEN *size, SQLSMALLINT *digits, SQLSMALLINT *nullable)
{
    using REAL = SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLSMALLINT *,
                               SQLSMALLINT *, SQLULEN *, SQLSMALLINT *, SQLSMALLINT *);
    SQLRETURN rc = real<REAL>("SQLDescribeColW")(hstmt, column, name, room, length, type, size,
                                                 digits, nullable);
    // The same rule as in the narrow form, so a column is described alike whichever one the driver
    // manager calls.
    if ((rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) && type)
        shim_zero_size(*type, size);
    return rc;
}
