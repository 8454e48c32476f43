/*
 * The wrappers of the java.sql interfaces: the only way the backend calls
 * a method of a driver's Connection or Statement. Each calls one method
 * through the call family of j-jdbc.h with the record's current JNIEnv and
 * answers 0, or the code CheckException gives for the record's error list.
 * None looks a handle up: the caller passes the record and the Java object.
 * Objects handed out are local references of the caller's frame; texts
 * handed out are new strings the caller frees. One file per interface
 * (j-jsql-conn.cpp, j-jsql-stmt.cpp, ...).
 */
#pragma once

#include <jni.h>

#include <cstdint>

#include "drv_jdbc/j-jdbc.h"
#include "rowset/rowset.h"

/* java.sql.Connection, on a connection record */
int JSQL_Connection_getMetaData(JDBC_CONN *conn, jobject connection, jobject *out);
int JSQL_Connection_getAutoCommit(JDBC_CONN *conn, jobject connection, uint8_t *out);
int JSQL_Connection_getTransactionIsolation(JDBC_CONN *conn, jobject connection, int32_t *out);
/* The catalog in buffer (size bytes, NUL included), cut at a character;
 * a null catalog is the empty text. */
int JSQL_Connection_getCatalog(JDBC_CONN *conn, jobject connection, char *buffer, int32_t size);
/* For the initial SQL: the new Statement as a local reference (null after
 * a failure, which is on the connection's list). */
int JSQL_Connection_createStatementOnConn(JDBC_CONN *conn, jobject connection, jobject *out);
int JSQL_Connection_close(JDBC_CONN *conn, jobject connection);
int JSQL_Connection_commit(JDBC_CONN *conn, jobject connection);
int JSQL_Connection_rollback(JDBC_CONN *conn, jobject connection);
int JSQL_Connection_setAutoCommit(JDBC_CONN *conn, jobject connection, uint8_t on);
int JSQL_Connection_setReadOnly(JDBC_CONN *conn, jobject connection, uint8_t on);
/* An absent text is the empty one (also for nativeSQL). */
int JSQL_Connection_setCatalog(JDBC_CONN *conn, jobject connection, const char *catalog);
int JSQL_Connection_setTransactionIsolation(JDBC_CONN *conn, jobject connection, int32_t level);
/* The driver's form of sql as a new string (a null answer: a new empty one). */
int JSQL_Connection_nativeSQL(JDBC_CONN *conn, jobject connection, const char *sql, char **out);

/* java.sql.Connection, making a statement record's Java statement: a
 * global reference of the result (null after a failure) is stored in
 * stmt->statement, whose earlier content the caller has released. A
 * refused text answers 68 whatever the driver's SQLSTATE, which stays on
 * the statement's list. */
int JSQL_Connection_createStatement(JDBC_STMT *stmt, jobject connection);
int JSQL_Connection_prepareStatement(JDBC_STMT *stmt, jobject connection, const char *sql);
int JSQL_Connection_prepareCall(JDBC_STMT *stmt, jobject connection, const char *sql);

/* java.sql.Statement, for the initial SQL on a connection record: the
 * result of execute is not read. */
int JSQL_Statement_executeOnConn(JDBC_CONN *conn, jobject statement, const char *sql);
int JSQL_Statement_closeOnConn(JDBC_CONN *conn, jobject statement);

/* The typed getters CallableStatement and ResultSet share (j-jsql-get):
 * a value by its 1-based number on obj, the interface's trace label.
 * Texts in platform mode, cut at a character to size - 1 bytes and a NUL
 * (length up to the NUL; a null value is the empty text); bytes cut to
 * size, the rest of the buffer zeroed; whole values into a cell whose
 * earlier block is freed (a null value: length 0, the block kept). The
 * date-time getter: which 0 date, 1 time, 2 timestamp, into the fields it
 * names (all 0 for a null value). */
int jsql_GetBoolean(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, uint8_t *out);
int jsql_GetByte(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, int8_t *out);
int jsql_GetShort(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, int16_t *out);
int jsql_GetInt(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, int32_t *out);
int jsql_GetLong(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, int64_t *out);
int jsql_GetFloat(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, float *out);
int jsql_GetDouble(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, double *out);
int jsql_GetString(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, char *buffer,
                   uint32_t *length, int32_t size);
int jsql_GetStringLong(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, RSCELL *cell);
int jsql_GetBytes(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, uint8_t *buffer,
                  uint32_t *length, int32_t size);
int jsql_GetBytesLong(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, RSCELL *cell);
int jsql_GetDateTime(JDBC_STMT *stmt, jobject obj, const char *label, int32_t index, uint32_t which,
                     RS_TIMESTAMP *out);

/* java.sql.CallableStatement (j-jsql-call), on the statement's CallableStatement. */
int JSQL_CallableStatement_registerOutParameter(JDBC_STMT *stmt, jobject call, int32_t index,
                                                int32_t sql_type);
int JSQL_CallableStatement_getBoolean(JDBC_STMT *stmt, jobject call, int32_t index, uint8_t *out);
int JSQL_CallableStatement_getByte(JDBC_STMT *stmt, jobject call, int32_t index, int8_t *out);
int JSQL_CallableStatement_getShort(JDBC_STMT *stmt, jobject call, int32_t index, int16_t *out);
int JSQL_CallableStatement_getInt(JDBC_STMT *stmt, jobject call, int32_t index, int32_t *out);
int JSQL_CallableStatement_getLong(JDBC_STMT *stmt, jobject call, int32_t index, int64_t *out);
int JSQL_CallableStatement_getFloat(JDBC_STMT *stmt, jobject call, int32_t index, float *out);
int JSQL_CallableStatement_getDouble(JDBC_STMT *stmt, jobject call, int32_t index, double *out);
int JSQL_CallableStatement_getString(JDBC_STMT *stmt, jobject call, int32_t index, char *buffer,
                                     uint32_t *length, int32_t size);
int JSQL_CallableStatement_getStringLong(JDBC_STMT *stmt, jobject call, int32_t index, RSCELL *cell);
int JSQL_CallableStatement_getBytes(JDBC_STMT *stmt, jobject call, int32_t index, uint8_t *buffer,
                                    uint32_t *length, int32_t size);
int JSQL_CallableStatement_getBytesLong(JDBC_STMT *stmt, jobject call, int32_t index, RSCELL *cell);
int JSQL_CallableStatement_getDate(JDBC_STMT *stmt, jobject call, int32_t index, RS_DATE *out);
int JSQL_CallableStatement_getTime(JDBC_STMT *stmt, jobject call, int32_t index, RS_TIME *out);
int JSQL_CallableStatement_getTimestamp(JDBC_STMT *stmt, jobject call, int32_t index,
                                        RS_TIMESTAMP *out);
int JSQL_CallableStatement_wasNull(JDBC_STMT *stmt, jobject call, uint8_t *out);

/* java.sql.ResultSet.getMetaData and java.sql.ResultSetMetaData (j-jsql-rsmd). */
int JSQL_ResultSet_getMetaData(JDBC_STMT *stmt, jobject result_set, jobject *out);
int JSQL_ResultSetMetaData_getColumnCount(JDBC_STMT *stmt, jobject meta, int32_t *out);
int JSQL_ResultSetMetaData_getColumnDisplaySize(JDBC_STMT *stmt, jobject meta, int32_t column,
                                                int32_t *out);
int JSQL_ResultSetMetaData_getColumnType(JDBC_STMT *stmt, jobject meta, int32_t column, int32_t *out);
int JSQL_ResultSetMetaData_getPrecision(JDBC_STMT *stmt, jobject meta, int32_t column, int32_t *out);
int JSQL_ResultSetMetaData_getScale(JDBC_STMT *stmt, jobject meta, int32_t column, int32_t *out);
int JSQL_ResultSetMetaData_isNullable(JDBC_STMT *stmt, jobject meta, int32_t column, int32_t *out);
int JSQL_ResultSetMetaData_isCaseSensitive(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out);
int JSQL_ResultSetMetaData_isAutoIncrement(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out);
int JSQL_ResultSetMetaData_isSearchable(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out);
int JSQL_ResultSetMetaData_isReadOnly(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out);
int JSQL_ResultSetMetaData_isWritable(JDBC_STMT *stmt, jobject meta, int32_t column, uint8_t *out);
/* The label into name (a COLDESC's 48-byte field): at most 40 bytes, cut
 * at a character, NUL-terminated; a null label is the empty name. */
int JSQL_ResultSetMetaData_getColumnLabel(JDBC_STMT *stmt, jobject meta, int32_t column, char *name);
/* java.sql.Statement on a statement record (failures on its list). execute
 * answers 68 for a refused text; out values stay as they were when the
 * method was not reached. */
int JSQL_Statement_execute(JDBC_STMT *stmt, jobject statement, const char *sql, uint8_t *out);
int JSQL_Statement_close(JDBC_STMT *stmt, jobject statement);
int JSQL_Statement_getMoreResults(JDBC_STMT *stmt, jobject statement, uint8_t *out);
int JSQL_Statement_getUpdateCount(JDBC_STMT *stmt, jobject statement, int32_t *out);
int JSQL_Statement_setCursorName(JDBC_STMT *stmt, jobject statement, const char *name);
int JSQL_Statement_getQueryTimeout(JDBC_STMT *stmt, jobject statement, int32_t *out);
int JSQL_Statement_setQueryTimeout(JDBC_STMT *stmt, jobject statement, int32_t seconds);
/* 15 without a record when the driver is not Informix's; 68 when it throws. */
int JSQL_IfmxStatement_getSerial(JDBC_STMT *stmt, jobject statement, int32_t *out);

/* java.sql.PreparedStatement. clearParameters always answers 0 and posts
 * nothing; getMetaData posts nothing either (15 when the driver cannot
 * describe before execution). */
int JSQL_PreparedStatement_clearParameters(JDBC_STMT *stmt, jobject statement);
int JSQL_PreparedStatement_execute(JDBC_STMT *stmt, jobject statement, uint8_t *out);
int JSQL_PreparedStatement_getMetaData(JDBC_STMT *stmt, jobject statement, jobject *out);
int JSQL_PreparedStatement_getResultSet(JDBC_STMT *stmt, jobject statement, jobject *out);

/* The setters: number from 1; texts of length bytes (no NUL needed).
 * setCharacterStream sends 7-bit text as an ASCII stream while the
 * connection's driver takes one, any other text through setString; the
 * date, time and timestamp setters answer 60 (22008) for a field out of
 * its range. */
int JSQL_PreparedStatement_setNull(JDBC_STMT *stmt, jobject ps, int32_t number, int32_t type);
int JSQL_PreparedStatement_setBoolean(JDBC_STMT *stmt, jobject ps, int32_t number, uint8_t v);
int JSQL_PreparedStatement_setByte(JDBC_STMT *stmt, jobject ps, int32_t number, int8_t v);
int JSQL_PreparedStatement_setShort(JDBC_STMT *stmt, jobject ps, int32_t number, int16_t v);
int JSQL_PreparedStatement_setInt(JDBC_STMT *stmt, jobject ps, int32_t number, int32_t v);
int JSQL_PreparedStatement_setLong(JDBC_STMT *stmt, jobject ps, int32_t number, int64_t v);
int JSQL_PreparedStatement_setFloat(JDBC_STMT *stmt, jobject ps, int32_t number, float v);
int JSQL_PreparedStatement_setDouble(JDBC_STMT *stmt, jobject ps, int32_t number, double v);
int JSQL_PreparedStatement_setString(JDBC_STMT *stmt, jobject ps, int32_t number,
                                     const char *text, uint32_t length, uint32_t unicode);
int JSQL_PreparedStatement_setCharacterStream(JDBC_STMT *stmt, jobject ps, int32_t number,
                                              const char *text, uint32_t length,
                                              uint32_t unicode);
int JSQL_PreparedStatement_setBigDecimal(JDBC_STMT *stmt, jobject ps, int32_t number,
                                         const char *text, uint32_t length, uint32_t unicode);
int JSQL_PreparedStatement_setBytes(JDBC_STMT *stmt, jobject ps, int32_t number,
                                    const void *bytes, uint32_t length);
int JSQL_PreparedStatement_setBinaryStream(JDBC_STMT *stmt, jobject ps, int32_t number,
                                           const void *bytes, uint32_t length);
int JSQL_PreparedStatement_setDate(JDBC_STMT *stmt, jobject ps, int32_t number,
                                   const RS_TIMESTAMP *value);
int JSQL_PreparedStatement_setTime(JDBC_STMT *stmt, jobject ps, int32_t number,
                                   const RS_TIMESTAMP *value);
int JSQL_PreparedStatement_setTimestamp(JDBC_STMT *stmt, jobject ps, int32_t number,
                                        const RS_TIMESTAMP *value);

/* java.sql.ResultSet on a statement record. getCursorName copies the name
 * (null: empty) into buffer, cut at a character: 19 when cut. */
int JSQL_ResultSet_close(JDBC_STMT *stmt, jobject result_set);
int JSQL_ResultSet_getCursorName(JDBC_STMT *stmt, jobject result_set, char *buffer,
                                 uint16_t size, uint16_t *length_out);
/* The row cursor and the typed getters the fetch reads a row with, on the
 * shared bodies above: a value by its 1-based column. */
int JSQL_ResultSet_next(JDBC_STMT *stmt, jobject result_set, uint8_t *out);
int JSQL_ResultSet_wasNull(JDBC_STMT *stmt, jobject result_set, uint8_t *out);
int JSQL_ResultSet_getBoolean(JDBC_STMT *stmt, jobject rs, int32_t column, uint8_t *out);
int JSQL_ResultSet_getByte(JDBC_STMT *stmt, jobject rs, int32_t column, int8_t *out);
int JSQL_ResultSet_getShort(JDBC_STMT *stmt, jobject rs, int32_t column, int16_t *out);
int JSQL_ResultSet_getInt(JDBC_STMT *stmt, jobject rs, int32_t column, int32_t *out);
int JSQL_ResultSet_getFloat(JDBC_STMT *stmt, jobject rs, int32_t column, float *out);
int JSQL_ResultSet_getDouble(JDBC_STMT *stmt, jobject rs, int32_t column, double *out);
int JSQL_ResultSet_getString(JDBC_STMT *stmt, jobject rs, int32_t column, char *buffer,
                             uint32_t *length, int32_t size);
int JSQL_ResultSet_getStringLong(JDBC_STMT *stmt, jobject rs, int32_t column, RSCELL *cell);
int JSQL_ResultSet_getBytes(JDBC_STMT *stmt, jobject rs, int32_t column, uint8_t *buffer,
                            uint32_t *length, int32_t size);
int JSQL_ResultSet_getBytesLong(JDBC_STMT *stmt, jobject rs, int32_t column, RSCELL *cell);
int JSQL_ResultSet_getDate(JDBC_STMT *stmt, jobject rs, int32_t column, RS_DATE *out);
int JSQL_ResultSet_getTime(JDBC_STMT *stmt, jobject rs, int32_t column, RS_TIME *out);
int JSQL_ResultSet_getTimestamp(JDBC_STMT *stmt, jobject rs, int32_t column, RS_TIMESTAMP *out);

/* The block reader (j-jsql-block): up to wanted rows of the result read in
 * one call into the first rooms-count columns of rows, whose storage rows
 * were made for; rooms[c] is the size the one-value getter of column c
 * would be given (source column c + 1). Answers 0 or the code of the
 * exception that stopped it (on the statement's list); *done counts the
 * rows completed, *ended says that the result has no more. *served stays
 * false, with nothing read, when the reader cannot serve: its class is not
 * in the VM, or a column's value type is not one it fills (whole values, a
 * type without a getter); the caller reads value by value then. */
int JSQL_ResultSet_readBlock(JDBC_STMT *stmt, jobject rs, ROWSET *rows, uint32_t wanted,
                             const int32_t *rooms, uint32_t *done, bool *ended, bool *served);
/* Whether the block reader fills columns of value type t. */
bool JSQL_BlockReadsType(uint32_t t);

/* java.sql.DatabaseMetaData, the information group, on a connection record
 * (failures on its list). Method names come from the backend's own tables.
 * callString copies at most size - 1 bytes cut at a character (null: the
 * empty text); the buffer stays as it was when the call fails. */
int JSQL_DatabaseMetaData_callString(JDBC_CONN *conn, jobject metadata, const char *method,
                                     char *buffer, int32_t size);
int JSQL_DatabaseMetaData_callBoolean(JDBC_CONN *conn, jobject metadata, const char *method,
                                      uint8_t *out);
int JSQL_DatabaseMetaData_callInt(JDBC_CONN *conn, jobject metadata, const char *method,
                                  int32_t *out);
int JSQL_DatabaseMetaData_supportsConvert(JDBC_CONN *conn, jobject metadata, uint8_t *out,
                                          int32_t from_type, int32_t to_type);
int JSQL_DatabaseMetaData_supportsTransactionIsolationLevel(JDBC_CONN *conn, jobject metadata,
                                                            uint8_t *out, int32_t level);

/* javax.transaction.xa.XAResource, on the connection's xa_resource with the
 * identifier made from *xid: 0 or -3 (prepare: the vote or -3), the Java
 * failure left on the connection's list; the exception's own XA code is not
 * passed on. */
int JSQL_XAResource_start(JDBC_CONN *conn, const XID *xid, int32_t flags);
int JSQL_XAResource_end(JDBC_CONN *conn, const XID *xid, int32_t flags);
int JSQL_XAResource_prepare(JDBC_CONN *conn, const XID *xid);
int JSQL_XAResource_commit(JDBC_CONN *conn, const XID *xid, uint8_t one_phase);
int JSQL_XAResource_rollback(JDBC_CONN *conn, const XID *xid);
int JSQL_XAResource_forget(JDBC_CONN *conn, const XID *xid);
/* The in-doubt branches as the connection's new recover list (position 0):
 * 0 or -3 (no list kept). */
int JSQL_XAResource_recover(JDBC_CONN *conn, int32_t flags);

/* java.sql.DatabaseMetaData, the catalog group, on a statement record
 * (failures on its list): the driver's ResultSet as a local reference in
 * *out. Catalogs (and the schemas of the non-pattern queries) go as null
 * when missing or empty; search patterns as null when missing and "" when
 * empty; the table of a key, index or version query as "" when missing. */
int JSQL_DatabaseMetaData_getTables(JDBC_STMT *stmt, jobject md, const char *catalog,
                                    const char *schema, const char *table, const char *types,
                                    jobject *out);
int JSQL_DatabaseMetaData_getCatalogs(JDBC_STMT *stmt, jobject md, jobject *out);
int JSQL_DatabaseMetaData_getSchemas(JDBC_STMT *stmt, jobject md, jobject *out);
int JSQL_DatabaseMetaData_getTableTypes(JDBC_STMT *stmt, jobject md, jobject *out);
int JSQL_DatabaseMetaData_getTypeInfo(JDBC_STMT *stmt, jobject md, jobject *out);
int JSQL_DatabaseMetaData_getColumns(JDBC_STMT *stmt, jobject md, const char *catalog,
                                     const char *schema, const char *table, const char *column,
                                     jobject *out);
int JSQL_DatabaseMetaData_getProcedureColumns(JDBC_STMT *stmt, jobject md, const char *catalog,
                                              const char *schema, const char *procedure,
                                              const char *column, jobject *out);
int JSQL_DatabaseMetaData_getProcedures(JDBC_STMT *stmt, jobject md, const char *catalog,
                                        const char *schema, const char *procedure, jobject *out);
int JSQL_DatabaseMetaData_getTablePrivileges(JDBC_STMT *stmt, jobject md, const char *catalog,
                                             const char *schema, const char *table, jobject *out);
int JSQL_DatabaseMetaData_getColumnPrivileges(JDBC_STMT *stmt, jobject md, const char *catalog,
                                              const char *schema, const char *table,
                                              const char *column, jobject *out);
int JSQL_DatabaseMetaData_getIndexInfo(JDBC_STMT *stmt, jobject md, const char *catalog,
                                       const char *schema, const char *table, uint8_t unique,
                                       uint8_t approximate, jobject *out);
int JSQL_DatabaseMetaData_getPrimaryKeys(JDBC_STMT *stmt, jobject md, const char *catalog,
                                         const char *schema, const char *table, jobject *out);
int JSQL_DatabaseMetaData_getVersionColumns(JDBC_STMT *stmt, jobject md, const char *catalog,
                                            const char *schema, const char *table, jobject *out);
int JSQL_DatabaseMetaData_getBestRowIdentifier(JDBC_STMT *stmt, jobject md, const char *catalog,
                                               const char *schema, const char *table,
                                               int32_t scope, uint8_t nullable, jobject *out);
int JSQL_DatabaseMetaData_getCrossReference(JDBC_STMT *stmt, jobject md, const char *pk_catalog,
                                            const char *pk_schema, const char *pk_table,
                                            const char *fk_catalog, const char *fk_schema,
                                            const char *fk_table, jobject *out);
int JSQL_DatabaseMetaData_getImportedKeys(JDBC_STMT *stmt, jobject md, const char *catalog,
                                          const char *schema, const char *table, jobject *out);
int JSQL_DatabaseMetaData_getExportedKeys(JDBC_STMT *stmt, jobject md, const char *catalog,
                                          const char *schema, const char *table, jobject *out);
/* The comma-separated list as a String[], each element trimmed of blanks
 * and then of one quote each side; a missing or empty list: null, 0. */
int JSQL_NewStringArray(JDBC_STMT *stmt, const char *list, jobjectArray *out);
