/*
 * Catalog functions of the JDBC backend (slots 25 to 35).
 *
 * Each slot opens one DatabaseMetaData result on the client's statement,
 * gives it the ODBC layout of its kind (j-catlayout) and leaves on the
 * statement what the fetch needs to reshape the driver's rows: the kind, a
 * limit on the source columns read, a redirect column and the type filter.
 * The result is then an ordinary open result of the statement. Called
 * through the driver table, by the cursor library on its own statements and
 * by the type-cache loader (TypeInfo).
 */
#include "drv_jdbc/j-cat.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "dbsv/backend.h"
#include "dbsv/dbsv_code.h"
#include "drv_jdbc/j-jsql.h"
#include "drv_jdbc/jdbc.h"
#include "util/utalloc.h"

namespace {

// Null and "" count alike, so a catalog argument that was left out and one that was sent empty
// take the same path in the slots below.
bool cat_p_Empty(const char *t)
{
    return !t || !*t;
}
// Matches only the one-character text "%": a longer pattern such as "A%" is an ordinary name
// pattern, and null is not a match.
bool cat_p_All(const char *t)
{
    return t && strcmp(t, "%") == 0;
}

using CAT_QUERY = std::function<int(JDBC_STMT *, jobject md, jobject *out)>;

/*
 * The sequence every slot shares: the statement found and attached, its
 * previous result closed, the query run in a local frame, the result
 * described as kind; settings then adjusts the catalog fields.
 */
int cat_p_Run(uint32_t handle, uint32_t kind, const CAT_QUERY &query,
              const std::function<void(JDBC_STMT *)> &settings = nullptr)
{
    // Returns 21 for an unknown handle, 15 when the thread cannot be attached to the VM, 16 when
    // no local frame can be had, and otherwise the query's own code.
    auto *stmt = static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, handle));
    if (!stmt)
        return 21;
    JNIEnv *env = JDBC_AttachThread(stmt->env);
    if (!env)
        return 15;
    // A JNIEnv belongs to one thread, and a statement may be used from another thread than last
    // time. The env of this call is stored before anything else, because the routines below take
    // it from the statement.
    stmt->env = env;
    // The old result goes before the query runs, so a query that fails does not leave the previous
    // rows on the statement.
    jdbc_ResetCatalogStatement(stmt);
    /* A frame the VM could not make is not popped: that would drop the
     * caller's. */
    if (env->PushLocalFrame(64) < 0) {
        // The failed push leaves an exception pending, and most JNI calls are not allowed while
        // one is.
        env->ExceptionClear();
        return 16;
    }
    const auto *conn = reinterpret_cast<const JDBC_CONN *>(stmt->head.conn);
    jobject result = nullptr;
    int rc = query(stmt, conn->metadata, &result);
    if (rc == 0) {
        // Holds a local reference for a moment only. jdbc_DescribeCatalogResult swaps it for a
        // global one, which must happen before the frame is popped, since the pop ends every local
        // reference made inside it.
        stmt->result_set = result;
        jdbc_DescribeCatalogResult(stmt, kind);
        // Settings run after the description and only on success, so a failed query leaves no
        // limit, redirect or filter from this call.
        if (settings)
            settings(stmt);
    } else if (result) {
        env->DeleteLocalRef(result);
    }
    // Nothing is carried out of the frame: what the statement keeps is held by global references
    // at this point.
    env->PopLocalFrame(nullptr);
    return rc;
}

}  // namespace

int jdbc_ResetCatalogStatement(JDBC_STMT *stmt)
{
    JDBC_CloseResultSet(stmt);
    return 0;
}

// Expects stmt->result_set to be a local reference and consumes it. The statement then holds
// global references to the result and its metadata, which stay valid after the caller's frame is
// popped and on other threads. If the metadata or the column count cannot be had, source_count
// stays 0 and the layout is still built, with every SMALLINT_OR_BYTE column in its smallint form.
int jdbc_DescribeCatalogResult(JDBC_STMT *stmt, uint32_t kind)
{
    JNIEnv *env = stmt->env;
    int32_t source_count = 0;
    if (stmt->result_set) {
        jobject local = stmt->result_set;
        // The global reference is made before the local one is deleted, so the result is
        // referenced throughout.
        stmt->result_set = env->NewGlobalRef(local);
        env->DeleteLocalRef(local);
        jobject meta = nullptr;
        if (stmt->result_set &&
            JSQL_ResultSet_getMetaData(stmt, stmt->result_set, &meta) == 0 && meta) {
            stmt->result_set_metadata = env->NewGlobalRef(meta);
            env->DeleteLocalRef(meta);
            if (stmt->result_set_metadata &&
                JSQL_ResultSetMetaData_getColumnCount(stmt, stmt->result_set_metadata,
                                                      &source_count) != 0)
                source_count = 0;
        }
    }
    // Needs result_set_metadata in place, as it asks the driver for column types through it.
    jdbc_DescribeCatalogLayout(stmt, kind, source_count);
    /* An open, executed result that the fetch reads like a query's. */
    stmt->head.flags |= JDBC_STMT_EXECUTED | JDBC_STMT_RESULT_OPEN;
    stmt->catalog_kind = kind;
    return 0;
}

int JDBC_DDColumnPrivileges(uint32_t handle, const CAT_COLUMNPRIVILEGES *a)
{
    // The lambda keeps only the pointer to the caller's arguments. That is enough because
    // cat_p_Run calls it before returning and does not store it.
    return cat_p_Run(handle, JDBC_CAT_COLUMN_PRIVILEGES, [a](JDBC_STMT *s, jobject md, jobject *out) {
        return JSQL_DatabaseMetaData_getColumnPrivileges(s, md, a->qualifier, a->owner, a->table,
                                                         a->column, out);
    });
}

int JDBC_DDColumns(uint32_t handle, const CAT_COLUMNS *a)
{
    return cat_p_Run(handle, JDBC_CAT_COLUMNS, [a](JDBC_STMT *s, jobject md, jobject *out) {
        return JSQL_DatabaseMetaData_getColumns(s, md, a->qualifier, a->owner, a->table,
                                                a->column, out);
    });
}

int JDBC_DDForeignKeys(uint32_t handle, const CAT_FOREIGNKEYS *a)
{
    return cat_p_Run(handle, JDBC_CAT_FOREIGN_KEYS, [a](JDBC_STMT *s, jobject md, jobject *out) {
        // Which side is named picks the question. Only the foreign key table: the keys that table
        // holds (imported). Only the primary key table: the keys elsewhere that refer to it
        // (exported). Otherwise the cross reference takes both names. For example, pk_table
        // "ORDERS" with an empty fk_table lists the foreign keys that point at ORDERS.
        const bool pk = !cat_p_Empty(a->pk_table), fk = !cat_p_Empty(a->fk_table);
        if (!pk && fk)
            return JSQL_DatabaseMetaData_getImportedKeys(s, md, a->fk_qualifier, a->fk_owner,
                                                         a->fk_table, out);
        if (pk && !fk)
            return JSQL_DatabaseMetaData_getExportedKeys(s, md, a->pk_qualifier, a->pk_owner,
                                                         a->pk_table, out);
        return JSQL_DatabaseMetaData_getCrossReference(s, md, a->pk_qualifier, a->pk_owner,
                                                       a->pk_table, a->fk_qualifier,
                                                       a->fk_owner, a->fk_table, out);
    });
}

int JDBC_DDPrimaryKeys(uint32_t handle, const CAT_PRIMARYKEYS *a)
{
    return cat_p_Run(handle, JDBC_CAT_PRIMARY_KEYS, [a](JDBC_STMT *s, jobject md, jobject *out) {
        return JSQL_DatabaseMetaData_getPrimaryKeys(s, md, a->qualifier, a->owner, a->table, out);
    });
}

int JDBC_DDProcedureColumns(uint32_t handle, const CAT_PROCEDURECOLUMNS *a)
{
    return cat_p_Run(
        handle, JDBC_CAT_PROCEDURE_COLUMNS,
        [a](JDBC_STMT *s, jobject md, jobject *out) {
            return JSQL_DatabaseMetaData_getProcedureColumns(s, md, a->qualifier, a->owner,
                                                             a->procedure, a->column, out);
        },
        [](JDBC_STMT *s) { s->source_column_limit = 13; });
}

int JDBC_DDProcedures(uint32_t handle, const CAT_PROCEDURES *a)
{
    return cat_p_Run(handle, JDBC_CAT_PROCEDURES, [a](JDBC_STMT *s, jobject md, jobject *out) {
        return JSQL_DatabaseMetaData_getProcedures(s, md, a->qualifier, a->owner, a->procedure,
                                                   out);
    });
}

int JDBC_DDSpecialColumns(uint32_t handle, const CAT_SPECIALCOLUMNS *a)
{
    return cat_p_Run(handle, JDBC_CAT_SPECIAL_COLUMNS, [a](JDBC_STMT *s, jobject md, jobject *out) {
        // Type 2 asks for the columns that change with every update of a row; any other value asks
        // for the best row identifier. Scope and nullable matter only to the second question.
        if (a->col_type == 2)
            return JSQL_DatabaseMetaData_getVersionColumns(s, md, a->qualifier, a->owner,
                                                           a->table, out);
        return JSQL_DatabaseMetaData_getBestRowIdentifier(s, md, a->qualifier, a->owner,
                                                          a->table, a->scope,
                                                          a->nullable != 0, out);
    });
}

int JDBC_DDStatistics(uint32_t handle, const CAT_STATISTICS *a)
{
    return cat_p_Run(handle, JDBC_CAT_STATISTICS, [a](JDBC_STMT *s, jobject md, jobject *out) {
        // The ODBC arguments are codes where 0 means "unique indexes only" and "quick"; JDBC takes
        // booleans for "unique" and "approximate". Hence the comparison with 0: unique 0 becomes
        // true and unique 1 becomes false.
        return JSQL_DatabaseMetaData_getIndexInfo(s, md, a->qualifier, a->owner, a->table,
                                                  a->unique == 0, a->accuracy == 0, out);
    });
}

int JDBC_DDTablePrivileges(uint32_t handle, const CAT_TABLEPRIVILEGES *a)
{
    return cat_p_Run(handle, JDBC_CAT_TABLE_PRIVILEGES, [a](JDBC_STMT *s, jobject md, jobject *out) {
        return JSQL_DatabaseMetaData_getTablePrivileges(s, md, a->qualifier, a->owner, a->table,
                                                        out);
    });
}

// Chooses between the three enumerations and an ordinary table search. The tests run in the order
// catalogs, schemas, table types, and each returns at once. The first two do not look at the table
// type, so qualifier "%" with type "VIEW" and no other names still lists catalogs. All four paths
// use the TABLES layout, so the client sees the same five columns each time.
int JDBC_DDTables(uint32_t handle, const CAT_TABLES *a)
{
    const bool no_cat = cat_p_Empty(a->qualifier), no_schema = cat_p_Empty(a->owner),
               no_table = cat_p_Empty(a->table), no_type = cat_p_Empty(a->table_type);
    /* The three enumerations: "%" for one argument, the names empty. */
    if (cat_p_All(a->qualifier) && no_schema && no_table)
        return cat_p_Run(
            handle, JDBC_CAT_TABLES,
            [](JDBC_STMT *s, jobject md, jobject *out) {
                return JSQL_DatabaseMetaData_getCatalogs(s, md, out);
            },
            [](JDBC_STMT *s) { s->source_column_limit = 1; });
    if (cat_p_All(a->owner) && no_cat && no_table)
        return cat_p_Run(
            handle, JDBC_CAT_TABLES,
            [](JDBC_STMT *s, jobject md, jobject *out) {
                return JSQL_DatabaseMetaData_getSchemas(s, md, out);
            },
            [](JDBC_STMT *s) { s->redirect_col = 1; });
    if (cat_p_All(a->table_type) && no_cat && no_schema && no_table)
        return cat_p_Run(
            handle, JDBC_CAT_TABLES,
            [](JDBC_STMT *s, jobject md, jobject *out) {
                return JSQL_DatabaseMetaData_getTableTypes(s, md, out);
            },
            [](JDBC_STMT *s) { s->redirect_col = 3; });
    /* The type names upper-cased on a copy: callers may pass constant text. */
    char *types = no_type ? nullptr : s_strdup(a->table_type);
    for (char *p = types; p && *p; p++)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    int rc = cat_p_Run(handle, JDBC_CAT_TABLES, [a, types](JDBC_STMT *s, jobject md, jobject *out) {
        return JSQL_DatabaseMetaData_getTables(s, md, a->qualifier, a->owner, a->table, types,
                                               out);
    });
    // The copy may be freed here because cat_p_Run has finished the query that borrowed it,
    // whether or not it succeeded.
    free(types);
    return rc;
}

int JDBC_DDTypeInfo(uint32_t handle, int16_t sql_type)
{
    return cat_p_Run(
        handle, JDBC_CAT_TYPE_INFO,
        [](JDBC_STMT *s, jobject md, jobject *out) {
            return JSQL_DatabaseMetaData_getTypeInfo(s, md, out);
        },
        [sql_type](JDBC_STMT *s) {
            // getTypeInfo takes no type argument, so the wanted type is left on the statement for
            // the fetch. The date, time and timestamp codes 91, 92 and 93 become 9, 10 and 11, the
            // codes jdbc_MapCatalogSqlType writes into DATA_TYPE; other values pass unchanged.
            s->type_info_filter = sql_type == 91   ? 9
                                  : sql_type == 92 ? 10
                                  : sql_type == 93 ? 11
                                                   : sql_type;
            // The layout has 19 columns and the JDBC result 18: INTERVAL_PRECISION has no source
            // column.
            s->source_column_limit = 18;
        });
}

// Sets the eleven catalog entries and leaves the rest of the table as it was.
void jdbc_FillCatalogSlots(DRV_TABLE *table)
{
    table->DRV_DDColumnPrivileges = JDBC_DDColumnPrivileges;
    table->DRV_DDColumns = JDBC_DDColumns;
    table->DRV_DDForeignKeys = JDBC_DDForeignKeys;
    table->DRV_DDPrimaryKeys = JDBC_DDPrimaryKeys;
    table->DRV_DDProcedureColumns = JDBC_DDProcedureColumns;
    table->DRV_DDProcedures = JDBC_DDProcedures;
    table->DRV_DDSpecialColumns = JDBC_DDSpecialColumns;
    table->DRV_DDStatistics = JDBC_DDStatistics;
    table->DRV_DDTablePrivileges = JDBC_DDTablePrivileges;
    table->DRV_DDTables = JDBC_DDTables;
    table->DRV_DDTypeInfo = JDBC_DDTypeInfo;
}
