/*
 * What the shared code calls of the backend by name, besides the slots of
 * its DRV_TABLE. Each program links exactly one backend, which defines
 * these; the agent's main program calls the engine initialiser of its own
 * backend, the cursor library's SetPos calls DAEDatasetStartSetPos, the
 * shared driver-layer slots (drvlayer.h) find statements in stmt_handles
 * and call the backend's own statement functions, and the agent and the
 * stream transports call the hooks that the backend installs.
 */
#pragma once

#include <cstdint>

#include "dbsv/drv.h"
#include "util/handle.h"

/* Engine initialisers: write the engine record (flags DBENGINE_THREADED, the
 * backend's own table), install the layers above, answer 0 or an error code. */
int JDBC_EngineInit(DBENGINE *engine);
int ODBC_EngineInit(DBENGINE *engine);

/* Called by the cursor library's SetPos after it has stored the operation
 * and before it carries it out: 0 to run it now, 102 when the client must
 * first send values at execution, or an error code. */
int DAEDatasetStartSetPos(uint32_t stmt);

/* The backend's statement handle table (tag 0xCCCC), through which the
 * shared slots tell a live statement from an unknown handle, and its
 * connection table (tag 0xBBBB), through which Disconnect finds the
 * connection whose statements it frees. */
extern HANDLE_TABLE stmt_handles;
/* Its environment table (tag 0xAAAA); with the connection table, where the
 * cursor library finds the heads of the records it keeps state in. */
extern HANDLE_TABLE env_handles;
extern HANDLE_TABLE conn_handles;

/*
 * The backend's own statement functions under the shared composite slots
 * (drvlayer.h). They keep the contracts of the backend's slots 11, 12, 18,
 * 13 and 15; a backend defines each name as its own function of that slot
 * (JDBC_Prepare, ODBC_Prepare, ...), so that the composites never pass
 * through the layers installed above the backend.
 */
int BACKEND_Prepare(uint32_t stmt, const char *sql);
int BACKEND_SetParamData(uint32_t stmt, ROWSET *rows /* taken */);
int BACKEND_SetParamInfo(uint32_t stmt, uint16_t count, const PARAMDESC *params);
int BACKEND_Execute(uint32_t stmt);
int BACKEND_GetColDescs(uint32_t stmt, uint16_t *count_out, COLDESC **array_out);
/* The backend's own FreeCursor (slot 8): the driver's statement, its buffers,
 * held-back values and pending output rows released, the handle freed. */
int BACKEND_FreeCursor(uint32_t stmt);
/*
 * The end of the connection itself once drv_Disconnect has freed its
 * statements: the driver's disconnect, the record released, the handle
 * freed; 0, 21 for an unknown handle, or the driver's refusal. Statements
 * made on the connection meanwhile by another thread are the backend's to
 * release with it.
 */
int BACKEND_Disconnect(uint32_t conn);
/*
 * The column-attribute list of a described statement: sets the outputs to 0
 * and none, builds the backend's attribute matrix over the result columns
 * (ATTR entries, attribute by attribute, column-0 entry first) and hands it
 * to ATTR_CompactList in mode 1, whose list becomes the caller's. 0, 16, or
 * the first failing column value's code.
 */
int BACKEND_ColAttributesMatrix(STMT_HEAD *stmt, uint16_t *attribute_count_out,
                                ATTR **list_out, COLDESC *columns);

/* The backend's pre-exit hook, asked by the shutdown routine with the signal
 * number; an answer of 1 refuses the shutdown. Empty until a backend sets it
 * (with an atomic store: the shutdown routine reads it with an atomic load
 * on another thread). */
typedef int (*AGENT_SHUTDOWN_HOOK)(int signal);
extern AGENT_SHUTDOWN_HOOK agent_shutdown_hook;

/* The end-of-connection hook that a backend sets, tvxrpc::svc_thread_exit_hook,
 * belongs to the stream transports: rpc/svctcp.h. */
