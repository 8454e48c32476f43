/*
 * The JDBC backend of tvx_java_agent, as the agent's main program and the
 * tests see it: the engine initialiser (dbsv/backend.h), the slot functions
 * it puts in its driver table, the hooks it installs and the thread
 * attachment that every driver operation starts with.
 *
 * The backend serves every request through a JDBC driver inside a Java VM
 * hosted in the agent's own process. Its records and the JNI call layer are
 * in drv_jdbc/j-jdbc.h.
 */
#pragma once

#include <jni.h>

#include <cstdint>

#include "dbsv/backend.h"
#include "dbsv/dbsv_code.h"
#include "dbsv/drv.h"
#include "rowset/rowset.h"

namespace tvxrpc {
struct SVCXPRT;
}

/* The backend's own driver table (the engine points at it after init). */
extern DRV_TABLE jdbc_drv_table;

/* Environment and errors (slots 2, 3, 4) */
int JDBC_EnvInit(ENVINIT_ARGS *args, uint32_t *env_out);
int JDBC_EnvDone(uint32_t env);
int JDBC_GetErrors(uint32_t handle, STRLIST *out);

/* Connections (slots 5, 6, 21, 22) */
int JDBC_Connect(uint32_t env, CONNPARAMS *params, uint32_t *conn_out);
int JDBC_Disconnect(uint32_t conn);
int JDBC_Commit(uint32_t conn);
int JDBC_Rollback(uint32_t conn);

/* Information and options (slots 0, 1, 23) */
int JDBC_GetInfo(uint32_t handle, uint32_t code, void *value, uint16_t size, uint16_t *length);
int JDBC_SetOption(uint32_t handle, uint32_t code, const void *value);
int JDBC_GetTypeList(uint32_t conn, TYPELIST *list);

/* Statements (slots 7, 8, 9, 10, 17, 20) */
int JDBC_AllocCursor(uint32_t conn, uint32_t *stmt_out);
int JDBC_FreeCursor(uint32_t stmt);
int JDBC_CloseCursor(uint32_t stmt);
int JDBC_GetCursorName(uint32_t stmt, char *buffer, uint16_t size, uint16_t *length_out);
int JDBC_SetCursorName(uint32_t stmt, const char *name);
int JDBC_NativeSql(uint32_t conn, const char *sql, char *buffer, uint16_t size,
                   uint16_t *length_out);

/* Fetch (slot 19): up to n rows of the current result into rows; a
 * procedure call asked for none hands out its output values. */
int JDBC_Fetch(uint32_t stmt, uint16_t n, ROWSET *rows);
void jdbc_FillFetchSlots(DRV_TABLE *table);

/* The slots of the statement and information modules into the table. */
void jdbc_FillStatementSlots(DRV_TABLE *table);
void jdbc_FillInfoSlots(DRV_TABLE *table);

/* XA transactions (slots 55 to 64): X/Open XA codes */
int JDBC_XaClose(uint32_t conn, const char *xa_info, int32_t rmid, int32_t flags);
int JDBC_XaCommit(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int JDBC_XaComplete(uint32_t conn, int32_t *handle, int32_t *return_value_out, int32_t rmid,
                    int32_t flags);
int JDBC_XaEnd(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int JDBC_XaForget(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int JDBC_XaOpen(uint32_t conn, uint32_t with_worker, const char *xa_info, int32_t rmid,
                int32_t flags);
int JDBC_XaPrepare(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int JDBC_XaRecover(uint32_t conn, XID *xids, uint32_t count, int32_t rmid, int32_t flags);
int JDBC_XaRollback(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);
int JDBC_XaStart(uint32_t conn, const XID *xid, int32_t rmid, int32_t flags);

/* The calling thread's JNIEnv, attaching the thread to the VM when it is not
 * yet; none when there is no VM or the attach failed (the caller answers 15).
 * The argument is the caller's previous JNIEnv and is not consulted. */
JNIEnv *JDBC_AttachThread(JNIEnv *previous);
/* End-of-connection hook: detaches the calling thread when this backend
 * attached it (or created the VM on it); a host's thread is left alone.
 * Run by a transport as its client goes (xprt given), it first stops the
 * XA workers that this thread's XA opens made. */
void JDBC_DetachThread(tvxrpc::SVCXPRT *xprt);
/* The pre-exit hook: never refuses the shutdown; makes no JNI call, since it
 * runs on the console-event thread. */
int JDBC_ShutdownHook(int signal);

/* A class name given in braces, with blanks around, comes back bare; the
 * text is changed in place and the result points into it. */
char *JDBC_StripBraces(char *text);
