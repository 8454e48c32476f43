/*
 * The java.sql.DatabaseMetaData wrappers (j-jsql.h). The information
 * group: any no-argument getter of a text, boolean or int by name, and the
 * two support questions that take arguments; the names come from the
 * information module's constant tables, never from a client, and failures
 * go to the connection's list. The catalog group: the sixteen queries of
 * the catalog functions, each with its rule for turning the client's texts
 * into Java arguments, failures on the statement's list.
 */
#include "drv_jdbc/j-jsql.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"

namespace {

// Files the pending Java exception on the connection's list and returns its code. It is called
// only after a helper has reported failure.
int jsql_p_Failed(JDBC_CONN *conn)
{
    return static_cast<int>(CheckException(conn->env, conn->unicode, &conn->head.errors));
}

}  // namespace

// Calls the named getter and copies its text, cut to size with the NUL included, in the
// connection's string mode. No length comes back, so a caller cannot see from the result that the
// text was cut.
int JSQL_DatabaseMetaData_callString(JDBC_CONN *conn, jobject metadata, const char *method,
                                     char *buffer, int32_t size)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.%s ", method);
    JNIEnv *env = conn->env;
    jobject text = nullptr;
    if (jdbc_CallObjectMethod(env, metadata, nullptr, method, "()Ljava/lang/String;", &text))
        return jsql_p_Failed(conn);
    // Checked only after the call, so a getter that throws is reported even when the caller gave
    // no buffer. The returned string still has to be released.
    if (!buffer || size <= 0) {
        if (text)
            env->DeleteLocalRef(text);
        return 0;
    }
    // A driver may answer null; the client then sees an empty text and success.
    if (!text) {
        buffer[0] = '\0';
        return 0;
    }
    JSTR_CHARS chars{};
    if (jdbc_GetStringChars(env, static_cast<jstring>(text), &chars, conn->unicode)) {
        env->DeleteLocalRef(text);
        CheckException(env, conn->unicode, &conn->head.errors);
        return 15;
    }
    // size is at least 1 here, so the subtraction cannot wrap. With size 5 the text "Database"
    // becomes "Data" and its NUL.
    size_t n = jdbc_CutLength(chars.chars, chars.length, static_cast<size_t>(size) - 1);
    memcpy(buffer, chars.chars, n);
    buffer[n] = '\0';
    jdbc_ReleaseStringChars(env, &chars);
    env->DeleteLocalRef(text);
    return 0;
}

// The name must belong to a method without arguments that returns boolean, since the signature
// "()Z" is fixed; any other name fails at the method lookup.
int JSQL_DatabaseMetaData_callBoolean(JDBC_CONN *conn, jobject metadata, const char *method,
                                      uint8_t *out)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.%s", method);
    return jdbc_CallBooleanMethod(conn->env, metadata, nullptr, method, "()Z", out)
               ? jsql_p_Failed(conn)
               : 0;
}

// Same scheme with "()I". JDBC drivers answer 0 for a limit that does not exist or is not known,
// so 0 is a regular value and not a failure.
int JSQL_DatabaseMetaData_callInt(JDBC_CONN *conn, jobject metadata, const char *method,
                                  int32_t *out)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.%s", method);
    return jdbc_CallIntMethod(conn->env, metadata, nullptr, method, "()I", out)
               ? jsql_p_Failed(conn)
               : 0;
}

// Both numbers go to Java unchanged, so they must already be java.sql.Types codes and not the
// codes of another interface.
int JSQL_DatabaseMetaData_supportsConvert(JDBC_CONN *conn, jobject metadata, uint8_t *out,
                                          int32_t from_type, int32_t to_type)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.supportsConvert(%d, %d)",
                    from_type, to_type);
    return jdbc_CallBooleanMethod(conn->env, metadata, nullptr, "supportsConvert", "(II)Z", out,
                                  static_cast<jint>(from_type), static_cast<jint>(to_type))
               ? jsql_p_Failed(conn)
               : 0;
}

// The level is passed on as it is; the Java method expects one of the TRANSACTION constants of
// java.sql.Connection.
int JSQL_DatabaseMetaData_supportsTransactionIsolationLevel(JDBC_CONN *conn, jobject metadata,
                                                            uint8_t *out, int32_t level)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT,
                    "DatabaseMetaData.supportsTransactionIsolationLevel(%d)", level);
    return jdbc_CallBooleanMethod(conn->env, metadata, nullptr,
                                  "supportsTransactionIsolationLevel", "(I)Z", out,
                                  static_cast<jint>(level))
               ? jsql_p_Failed(conn)
               : 0;
}

/*
 * The catalog group, on a statement record (failures on its list). Each
 * query turns the client's texts into Java arguments by the rule of its
 * parameter and hands out the driver's ResultSet as a local reference.
 */

namespace {

/* How a client's text becomes a Java argument. */
enum JSQL_ARG_RULE : uint8_t {
    // For names where an empty text should mean no restriction: null leaves the argument out of
    // the driver's search.
    ARG_NULL_IF_EMPTY,   /* missing or "" -> null */
    // Keeps the difference between a text not sent and one sent empty.
    ARG_NULL_IF_MISSING, /* missing -> null, "" stays "" */
    // For arguments the driver needs as a real string, such as the table of a key query.
    ARG_EMPTY_IF_MISSING /* missing -> "", never null */
};

/*
 * The search patterns go to the driver as null when the client sent none:
 * a driver given "" for a pattern matches no name at all, so a client's
 * missing column or schema pattern would answer no rows. A present empty
 * text stays "" (the client asked for it).
 */
constexpr JSQL_ARG_RULE ARG_PATTERN = ARG_NULL_IF_MISSING;

// The statement's counterpart of jsql_p_Failed: same conversion, but the error lands on the
// statement's list.
int jsql_p_StmtFailed(JDBC_STMT *stmt)
{
    return static_cast<int>(CheckException(stmt->env, stmt->unicode, &stmt->head.errors));
}

/* The Java strings of one catalog query, released on every way out. */
struct JSQL_ARGS {
    explicit JSQL_ARGS(JDBC_STMT *s) : stmt(s) {}
    // Frees every slot that is set, whoever set it; getTables relies on this by placing its array
    // in a spare slot.
    ~JSQL_ARGS()
    {
        for (jobject o : values)
            if (o)
                stmt->env->DeleteLocalRef(o);
    }
    // A copy would delete the same references twice.
    JSQL_ARGS(const JSQL_ARGS &) = delete;
    JSQL_ARGS &operator=(const JSQL_ARGS &) = delete;

    /* Converts texts[i] by rules[i]; 15 when a string cannot be made. */
    int make(const char *const *texts, const JSQL_ARG_RULE *rules, int n)
    {
        // n must not exceed the six slots of values, and texts and rules must each have n entries.
        // The slots keep the order of the texts.
        for (int i = 0; i < n; i++) {
            const char *t = texts[i];
            switch (rules[i]) {
            case ARG_NULL_IF_EMPTY:
                // The only rule that turns "" into null.
                if (t && !*t)
                    t = nullptr;
                break;
            // Nothing to change: a missing text is already null, and "" goes on as it is.
            case ARG_NULL_IF_MISSING:
                break;
            case ARG_EMPTY_IF_MISSING:
                if (!t)
                    t = "";
                break;
            }
            // The slot keeps its initial null, which is passed to Java as a null argument.
            if (!t)
                continue;
            values[i] = jdbc_NewString(stmt->env, t, stmt->unicode);
            // A string that came back together with a pending exception also counts as failed. It
            // sits in its slot already, so the destructor releases it along with those made
            // before.
            if (!values[i] || stmt->env->ExceptionCheck()) {
                CheckException(stmt->env, stmt->unicode, &stmt->head.errors);
                return 15;
            }
        }
        return 0;
    }

    JDBC_STMT *stmt;
    // Zeroed so that the destructor can tell unused slots and those after a failure from real
    // references.
    jobject values[6] = {};
};

// Three or four strings in, a ResultSet out. The number of strings must match the number of slots
// passed in the query functions below.
constexpr const char *SIG3 =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Ljava/sql/ResultSet;";
constexpr const char *SIG4 =
    "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)"
    "Ljava/sql/ResultSet;";

void jsql_p_Trace(const char *method)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.%s", method);
}

// For queries without arguments: no strings to convert, so only the call itself can fail.
int jsql_p_Query0(JDBC_STMT *stmt, jobject md, const char *method, jobject *out)
{
    jsql_p_Trace(method);
    return jdbc_CallObjectMethod(stmt->env, md, nullptr, method, "()Ljava/sql/ResultSet;", out)
               ? jsql_p_StmtFailed(stmt)
               : 0;
}

// Runs a query of three strings: convert by the rules, call, file a failure. The array reference
// refuses more than three rules at compile time, but a shorter braced list compiles and its last
// rule becomes ARG_NULL_IF_EMPTY, the enumerator with value 0.
int jsql_p_Query3(JDBC_STMT *stmt, jobject md, const char *method, const char *a,
                  const char *b, const char *c, const JSQL_ARG_RULE (&rules)[3], jobject *out)
{
    jsql_p_Trace(method);
    JSQL_ARGS args(stmt);
    const char *texts[3] = {a, b, c};
    // make has already put the error on the statement's list, so the code is returned without
    // asking for the exception again.
    if (args.make(texts, rules, 3))
        return 15;
    return jdbc_CallObjectMethod(stmt->env, md, nullptr, method, SIG3, out, args.values[0],
                                 args.values[1], args.values[2])
               ? jsql_p_StmtFailed(stmt)
               : 0;
}

// As jsql_p_Query3, with a fourth text for the column.
int jsql_p_Query4(JDBC_STMT *stmt, jobject md, const char *method, const char *a,
                  const char *b, const char *c, const char *d, const JSQL_ARG_RULE (&rules)[4],
                  jobject *out)
{
    jsql_p_Trace(method);
    JSQL_ARGS args(stmt);
    const char *texts[4] = {a, b, c, d};
    if (args.make(texts, rules, 4))
        return 15;
    return jdbc_CallObjectMethod(stmt->env, md, nullptr, method, SIG4, out, args.values[0],
                                 args.values[1], args.values[2], args.values[3])
               ? jsql_p_StmtFailed(stmt)
               : 0;
}

/* Catalog and schema null if empty, the table (never a pattern) empty if
 * missing: the rule of the key, index and version queries. */
constexpr JSQL_ARG_RULE TABLE_RULES[3] = {ARG_NULL_IF_EMPTY, ARG_NULL_IF_EMPTY,
                                          ARG_EMPTY_IF_MISSING};

// A null pointer for "%s" is undefined, so the trace prints an empty text. In the log a missing
// argument and an empty one therefore look alike.
const char *jsql_p_Shown(const char *t)
{
    return t ? t : "";
}

}  // namespace

// Turns a comma-separated list into a Java String array that the caller must release. A null or
// empty list succeeds with a null array, which getTables passes on; JDBC takes null there to mean
// all table types.
int JSQL_NewStringArray(JDBC_STMT *stmt, const char *list, jobjectArray *out)
{
    JNIEnv *env = stmt->env;
    *out = nullptr;
    jclass string_class = env->FindClass("java/lang/String");
    if (!string_class) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't find java.lang.String");
        CheckException(env, stmt->unicode, &stmt->head.errors);
        return 15;
    }
    jsize count = 0;
    // One element more than there are commas: "TABLE,VIEW" gives 2, and "TABLE," also gives 2, the
    // second being empty. Every comma separates, even one between quotes.
    if (list && *list) {
        count = 1;
        for (const char *p = list; *p; p++)
            count += *p == ',';
    }
    if (count == 0) {
        env->DeleteLocalRef(string_class);
        return 0;
    }
    // The array starts out filled with nulls; the loop sets each slot in turn.
    jobjectArray array = env->NewObjectArray(count, string_class, nullptr);
    if (!array || env->ExceptionCheck()) {
        CheckException(env, stmt->unicode, &stmt->head.errors);
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Can't create Array of java.lang.String");
        if (array)
            env->DeleteLocalRef(array);
        env->DeleteLocalRef(string_class);
        return 15;
    }
    int rc = 0;
    // p stands at the start of the current element, and the loop takes exactly as many elements as
    // were counted.
    const char *p = list;
    for (jsize i = 0; i < count && !rc; i++) {
        const char *end = strchr(p, ',');
        if (!end)
            end = p + strlen(p);
        /* Blanks around an element go first, so that "TABLE, 'VIEW'" asks
         * for VIEW and not for " 'VIEW'"; then one quote each side. */
        const char *b = p, *e = end;
        while (b < e && (*b == ' ' || *b == '\t'))
            b++;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t'))
            e--;
        // The quotes need not match or come in pairs. For a lone quote this step empties the
        // range, and the test of e > b then keeps e from moving in front of b.
        if (b < e && (*b == '\'' || *b == '"'))
            b++;
        if (e > b && (e[-1] == '\'' || e[-1] == '"'))
            e--;
        // The piece is copied because it has no NUL of its own inside the list; the extra byte
        // also makes an empty element a valid allocation.
        char *element = static_cast<char *>(malloc(static_cast<size_t>(e - b) + 1));
        if (!element) {
            rc = 16;
            break;
        }
        memcpy(element, b, static_cast<size_t>(e - b));
        element[e - b] = '\0';
        jstring s = jdbc_NewString(env, element, stmt->unicode);
        free(element);
        if (!s || env->ExceptionCheck()) {
            CheckException(env, stmt->unicode, &stmt->head.errors);
            if (s)
                env->DeleteLocalRef(s);
            rc = 15;
            break;
        }
        env->SetObjectArrayElement(array, i, s);
        // The array holds its own reference to the string, so the local one can go at once. Local
        // references so stay few, however long the list is.
        env->DeleteLocalRef(s);
        // Storing an element reports failure only by an exception, so it is checked before the
        // next JNI call.
        if (env->ExceptionCheck())
            rc = static_cast<int>(CheckException(env, stmt->unicode, &stmt->head.errors));
        // Steps over the comma, or stays on the final NUL, so p never leaves the list. For
        // "TABLE," the second round starts on that NUL and makes an empty string.
        p = *end ? end + 1 : end;
    }
    env->DeleteLocalRef(string_class);
    // A partly filled array is never handed out; out keeps the null set at the start.
    if (rc) {
        env->DeleteLocalRef(array);
        return rc;
    }
    *out = array;
    return 0;
}

// Does not use the common query functions because its fourth argument is a string array and needs
// its own signature. Unlike most queries here, it also traces the client's four texts.
int JSQL_DatabaseMetaData_getTables(JDBC_STMT *stmt, jobject md, const char *catalog,
                                    const char *schema, const char *table, const char *types,
                                    jobject *out)
{
    if (jdbc_log_java_calls)
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "DatabaseMetaData.getTables [%s] [%s] [%s] [%s]",
                    jsql_p_Shown(catalog), jsql_p_Shown(schema), jsql_p_Shown(table),
                    jsql_p_Shown(types));
    JSQL_ARGS args(stmt);
    const char *texts[3] = {catalog, schema, table};
    // An empty catalog is dropped, while an empty schema or table text is sent on as a real
    // condition.
    const JSQL_ARG_RULE rules[3] = {ARG_NULL_IF_EMPTY, ARG_NULL_IF_MISSING, ARG_NULL_IF_MISSING};
    if (args.make(texts, rules, 3))
        return 15;
    jobjectArray array = nullptr;
    // On failure the array function has filed its own error and released its array; args frees the
    // three strings.
    int rc = JSQL_NewStringArray(stmt, types, &array);
    if (rc)
        return rc;
    // Hands the array to args, whose fourth slot the three texts left free, so it is released on
    // return like the strings.
    args.values[3] = array;
    return jdbc_CallObjectMethod(stmt->env, md, nullptr, "getTables",
                                 "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                                 "[Ljava/lang/String;)Ljava/sql/ResultSet;",
                                 out, args.values[0], args.values[1], args.values[2], array)
               ? jsql_p_StmtFailed(stmt)
               : 0;
}

int JSQL_DatabaseMetaData_getCatalogs(JDBC_STMT *stmt, jobject md, jobject *out)
{
    return jsql_p_Query0(stmt, md, "getCatalogs", out);
}

int JSQL_DatabaseMetaData_getSchemas(JDBC_STMT *stmt, jobject md, jobject *out)
{
    return jsql_p_Query0(stmt, md, "getSchemas", out);
}

int JSQL_DatabaseMetaData_getTableTypes(JDBC_STMT *stmt, jobject md, jobject *out)
{
    return jsql_p_Query0(stmt, md, "getTableTypes", out);
}

int JSQL_DatabaseMetaData_getTypeInfo(JDBC_STMT *stmt, jobject md, jobject *out)
{
    return jsql_p_Query0(stmt, md, "getTypeInfo", out);
}

// Catalog is a plain name and is dropped when empty; the other three are patterns, in which % and
// _ are wildcards for the driver.
int JSQL_DatabaseMetaData_getColumns(JDBC_STMT *stmt, jobject md, const char *catalog,
                                     const char *schema, const char *table, const char *column,
                                     jobject *out)
{
    return jsql_p_Query4(stmt, md, "getColumns", catalog, schema, table, column,
                         {ARG_NULL_IF_EMPTY, ARG_PATTERN, ARG_PATTERN, ARG_PATTERN}, out);
}

// Here an empty schema is dropped too, unlike in getColumns, where "" reaches the driver.
int JSQL_DatabaseMetaData_getProcedureColumns(JDBC_STMT *stmt, jobject md, const char *catalog,
                                              const char *schema, const char *procedure,
                                              const char *column, jobject *out)
{
    return jsql_p_Query4(stmt, md, "getProcedureColumns", catalog, schema, procedure, column,
                         {ARG_NULL_IF_EMPTY, ARG_NULL_IF_EMPTY, ARG_PATTERN, ARG_PATTERN}, out);
}

// Same rules as the first three texts of getProcedureColumns, so both functions select the same
// procedures for the same input.
int JSQL_DatabaseMetaData_getProcedures(JDBC_STMT *stmt, jobject md, const char *catalog,
                                        const char *schema, const char *procedure, jobject *out)
{
    return jsql_p_Query3(stmt, md, "getProcedures", catalog, schema, procedure,
                         {ARG_NULL_IF_EMPTY, ARG_NULL_IF_EMPTY, ARG_PATTERN}, out);
}

int JSQL_DatabaseMetaData_getTablePrivileges(JDBC_STMT *stmt, jobject md, const char *catalog,
                                             const char *schema, const char *table, jobject *out)
{
    return jsql_p_Query3(stmt, md, "getTablePrivileges", catalog, schema, table,
                         {ARG_NULL_IF_EMPTY, ARG_NULL_IF_EMPTY, ARG_PATTERN}, out);
}

// The table is a single name in this JDBC call and only the column is a pattern, hence the
// different rules for the last two. An empty table text becomes null here.
int JSQL_DatabaseMetaData_getColumnPrivileges(JDBC_STMT *stmt, jobject md, const char *catalog,
                                              const char *schema, const char *table,
                                              const char *column, jobject *out)
{
    return jsql_p_Query4(stmt, md, "getColumnPrivileges", catalog, schema, table, column,
                         {ARG_NULL_IF_EMPTY, ARG_NULL_IF_EMPTY, ARG_NULL_IF_EMPTY, ARG_PATTERN},
                         out);
}

// Written out because of the two flags at the end of its signature: unique limits the answer to
// unique indexes, approximate allows the driver to give estimated or outdated figures.
int JSQL_DatabaseMetaData_getIndexInfo(JDBC_STMT *stmt, jobject md, const char *catalog,
                                       const char *schema, const char *table, uint8_t unique,
                                       uint8_t approximate, jobject *out)
{
    jsql_p_Trace("getIndexInfo");
    JSQL_ARGS args(stmt);
    const char *texts[3] = {catalog, schema, table};
    if (args.make(texts, TABLE_RULES, 3))
        return 15;
    return jdbc_CallObjectMethod(
               stmt->env, md, nullptr, "getIndexInfo",
               "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZZ)Ljava/sql/ResultSet;",
               out, args.values[0], args.values[1], args.values[2],
               static_cast<jboolean>(unique), static_cast<jboolean>(approximate))
               ? jsql_p_StmtFailed(stmt)
               : 0;
}

// The table rule sends "" for a missing table name, so the driver gets a name that matches nothing
// rather than a null it might reject.
int JSQL_DatabaseMetaData_getPrimaryKeys(JDBC_STMT *stmt, jobject md, const char *catalog,
                                         const char *schema, const char *table, jobject *out)
{
    return jsql_p_Query3(stmt, md, "getPrimaryKeys", catalog, schema, table,
                         {TABLE_RULES[0], TABLE_RULES[1], TABLE_RULES[2]}, out);
}

int JSQL_DatabaseMetaData_getVersionColumns(JDBC_STMT *stmt, jobject md, const char *catalog,
                                            const char *schema, const char *table, jobject *out)
{
    return jsql_p_Query3(stmt, md, "getVersionColumns", catalog, schema, table,
                         {TABLE_RULES[0], TABLE_RULES[1], TABLE_RULES[2]}, out);
}

// The scope is passed as it is and must be one of the bestRow constants of DatabaseMetaData. A
// nonzero nullable also admits columns that may hold null.
int JSQL_DatabaseMetaData_getBestRowIdentifier(JDBC_STMT *stmt, jobject md, const char *catalog,
                                               const char *schema, const char *table,
                                               int32_t scope, uint8_t nullable, jobject *out)
{
    jsql_p_Trace("getBestRowIdentifier");
    JSQL_ARGS args(stmt);
    const char *texts[3] = {catalog, schema, table};
    if (args.make(texts, TABLE_RULES, 3))
        return 15;
    return jdbc_CallObjectMethod(
               stmt->env, md, nullptr, "getBestRowIdentifier",
               "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IZ)Ljava/sql/ResultSet;",
               out, args.values[0], args.values[1], args.values[2], static_cast<jint>(scope),
               static_cast<jboolean>(nullable))
               ? jsql_p_StmtFailed(stmt)
               : 0;
}

// Takes two tables, the one with the primary key first and the one with the foreign key second.
// This query fills all six slots of JSQL_ARGS.
int JSQL_DatabaseMetaData_getCrossReference(JDBC_STMT *stmt, jobject md, const char *pk_catalog,
                                            const char *pk_schema, const char *pk_table,
                                            const char *fk_catalog, const char *fk_schema,
                                            const char *fk_table, jobject *out)
{
    jsql_p_Trace("getCrossReference");
    JSQL_ARGS args(stmt);
    const char *texts[6] = {pk_catalog, pk_schema, pk_table, fk_catalog, fk_schema, fk_table};
    // TABLE_RULES twice over, once for each table.
    const JSQL_ARG_RULE rules[6] = {ARG_NULL_IF_EMPTY, ARG_NULL_IF_EMPTY, ARG_EMPTY_IF_MISSING,
                                    ARG_NULL_IF_EMPTY, ARG_NULL_IF_EMPTY, ARG_EMPTY_IF_MISSING};
    if (args.make(texts, rules, 6))
        return 15;
    return jdbc_CallObjectMethod(stmt->env, md, nullptr, "getCrossReference",
                                 "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                                 "Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)"
                                 "Ljava/sql/ResultSet;",
                                 out, args.values[0], args.values[1], args.values[2],
                                 args.values[3], args.values[4], args.values[5])
               ? jsql_p_StmtFailed(stmt)
               : 0;
}

// Lists the primary keys that the given table's foreign keys refer to.
int JSQL_DatabaseMetaData_getImportedKeys(JDBC_STMT *stmt, jobject md, const char *catalog,
                                          const char *schema, const char *table, jobject *out)
{
    return jsql_p_Query3(stmt, md, "getImportedKeys", catalog, schema, table,
                         {TABLE_RULES[0], TABLE_RULES[1], TABLE_RULES[2]}, out);
}

// The opposite direction: the foreign keys in other tables that refer to the given table.
int JSQL_DatabaseMetaData_getExportedKeys(JDBC_STMT *stmt, jobject md, const char *catalog,
                                          const char *schema, const char *table, jobject *out)
{
    return jsql_p_Query3(stmt, md, "getExportedKeys", catalog, schema, table,
                         {TABLE_RULES[0], TABLE_RULES[1], TABLE_RULES[2]}, out);
}
