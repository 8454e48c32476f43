/*
 * The references each client holds on the shared environment.
 *
 * The backends count EnvInit calls process-wide, and the last EnvDone ends
 * the environment with every connection and statement of every client. The
 * server routines therefore count, beside the backend, the references each
 * client took: per TCP connection (kept by the connection itself, so it
 * goes with it) and per client host for UDP, whose calls carry no
 * connection. EnvDone from a client that holds none is refused before it
 * reaches the backend. The references of a connection that ends stay with
 * the backend: the environment outlives its clients, which is harmless.
 */
#pragma once

#include "rpc/svcrt.h"

/* After a successful EnvInit: one reference more for the calling client. */
void DBSV_EnvRefAdd(const tvxrpc::svc_req *request);
/* Whether the calling client holds a reference of its own. */
bool DBSV_EnvRefHeld(const tvxrpc::svc_req *request);
/* After a successful EnvDone: one reference less (none below 0). */
void DBSV_EnvRefDrop(const tvxrpc::svc_req *request);
