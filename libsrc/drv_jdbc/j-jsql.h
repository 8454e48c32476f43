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
#include "scrs/rowset.h"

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
