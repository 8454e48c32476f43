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
