/*
 * What the shared code calls of the backend by name, besides the slots of
 * its DRV_TABLE. Each program links exactly one backend, which defines
 * these; the agent's main program calls the engine initialiser of its own
 * backend, the cursor library's SetPos calls DAEDatasetStartSetPos, and the
 * agent and the stream transports call the hooks that the backend installs.
 */
#pragma once

#include <cstdint>

#include "dbsv/drv.h"

/* Engine initialisers: write the engine record (flags DBENGINE_THREADED, the
 * backend's own table), install the layers above, answer 0 or an error code. */
int JDBC_EngineInit(DBENGINE *engine);
int ODBC_EngineInit(DBENGINE *engine);

/* Called by the cursor library's SetPos after it has stored the operation
 * and before it carries it out: 0 to run it now, 102 when the client must
 * first send values at execution, or an error code. */
int DAEDatasetStartSetPos(uint32_t stmt);

/* The backend's pre-exit hook, asked by the shutdown routine with the signal
 * number; an answer of 1 refuses the shutdown. Empty until a backend sets it. */
typedef int (*AGENT_SHUTDOWN_HOOK)(int signal);
extern AGENT_SHUTDOWN_HOOK agent_shutdown_hook;

/* Run by a stream connection's own thread once the connection has ended and
 * its transport has been destroyed; the transport is an identity only and
 * must not be used. Empty until a backend sets it. It belongs to the stream
 * transports, which live with the RPC runtime in namespace tvxrpc. */
namespace tvxrpc {
struct SVCXPRT;
typedef void (*SVC_THREAD_EXIT_HOOK)(SVCXPRT *xprt);
extern SVC_THREAD_EXIT_HOOK svc_thread_exit_hook;
}  // namespace tvxrpc
