/*
 * The dispatcher of program 300272 version 2 and its procedure table.
 *
 * dbsv_prog_2 is the dispatch routine the agent registers on every listener
 * (svc_register); the RPC runtime calls it once per accepted call on the
 * thread that received it. It looks the procedure up in the table, decodes
 * the arguments into a zeroed work area, runs the procedure's server routine
 * (dbsv/srvrtn.h), which calls one slot of dbengine's DRV_TABLE, sends the
 * reply and frees arguments and result with their coding routines. It keeps
 * no state of its own.
 *
 * The backend names its handle tables and its error-text form here
 * (DBSV_SetBackend) from its engine initialiser: the server routines check
 * every connection and statement handle against the calling client's host
 * before they call a slot, and a failed Connect's reply is built from the
 * attempt's own records in the backend's form. Until a backend has named its
 * tables every handle is refused (21).
 */
#pragma once

#include "rpc/svcrt.h"

#include <cstddef>
#include <cstdint>

#include "dbsv/drvowner.h"

constexpr uint32_t DBSV_PROGRAM = 300272;
constexpr uint32_t DBSV_VERSION = 2;
/* Procedures 1 to 66 exist, 54 is unassigned. */
constexpr uint32_t DBSV_PROC_LAST = 66;
constexpr uint32_t DBSV_PROC_UNASSIGNED = 54;
constexpr uint32_t DBSV_PROC_FETCH = 20;

/* Size of each of a call's two work areas: room for any argument or result
 * record (checked where the table is built). */
constexpr size_t DBSV_AREA_SIZE = 256;

/* A server routine: fills the zeroed result from the decoded arguments. The
 * request gives the calling transport (its peer address, its controls). */
typedef void (*DBSV_ROUTINE)(tvxrpc::svc_req *request, void *args, void *result);

/* One row of the procedure table. */
struct DBSV_PROC {
    uint32_t proc;          /* its number */
    const char *name;       /* "Prepare" */
    xdrproc_t xdr_args;     /* decodes and frees the argument record */
    xdrproc_t xdr_result;   /* encodes and frees the result record */
    DBSV_ROUTINE routine;   /* dbsv_prepare */
    int slot;               /* the DRV_TABLE slot it calls; -1: none (the TLS options) */
};

/* The row of a procedure; none for 0, 54 and numbers above 66. */
const DBSV_PROC *DBSV_FindProc(uint32_t proc);

/* The dispatch routine of program 300272 version 2. */
void dbsv_prog_2(tvxrpc::svc_req *request, tvxrpc::SVCXPRT *xprt);

/*
 * Names the backend's handle tables and the form of its error texts
 * (ERR_TEXT_FORM_JDBC or ERR_TEXT_FORM_ODBC). The record stays the
 * backend's and must outlive every call; the backend keeps its table
 * pointers current in it. Called on the main thread at start-up, before
 * any listener exists; none removes both again (tests).
 */
void DBSV_SetBackend(const DRV_HANDLE_TABLES *tables, const char *error_form);
/*
 * The end of a client's stream connection (installed by DBSV_SetBackend as
 * the transports' end-of-connection hook): every database connection made
 * over it and used over no other transport since is rolled back and
 * disconnected through the installed table, its statements freed with it;
 * one level-6 log line each. The transport is an identity only.
 */
void DBSV_TransportEnded(tvxrpc::SVCXPRT *xprt);

/* The answer of a call whose reply does not fit its datagram (UDP); the
 * record posted on the call's handle names the limit. */
constexpr uint32_t DBSV_ERR_REPLY_TOO_LARGE = 15;  /* S1000 "General error" */
/* Posts a record with the text and code on a statement's or connection's
 * list; nothing for another handle. */
void DBSV_PostOnHandle(uint32_t handle, const char *text, uint32_t code);
/* Keeps a Fetch's rows that could not be sent for the statement's next
 * Fetch (the row set is taken, left empty). Any other call on the
 * statement, and any Disconnect, drops them. */
void DBSV_HoldFetchRows(uint32_t stmt, ROWSET *rows);
