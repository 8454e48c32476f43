/*
 * Stream transports: TCP listeners and connections (and the SPX entry
 * points, which Linux cannot serve).
 *
 * A listener's receive operation accepts one connection and makes its
 * connection transport; a connection reads calls from and writes replies to
 * its client through a record-marking stream (rpc/xdrrec.h). A listener told
 * XPRT_CTL_THREADED gives every accepted connection a thread of its own
 * (svc_conn_thread), which serves it until it ends and then runs the
 * process's end-of-connection hook (svc_thread_exit_hook, declared with the
 * driver interface). The listeners are made by the network
 * layer (tvxnet/bsd/svc.h) at start-up; the server routines reach a
 * connection only through its xp_control requests.
 *
 * TLS is carried by a separate module (rpc/svc_ssl.h) that installs its
 * operations in svctcp_tls_ops at start-up; until it does, no connection can
 * be switched to TLS and the transports answer as if TLS were not offered.
 */
#pragma once

#include "rpc/svcrt.h"

#include <cstdint>

namespace tvxrpc {

/* Control requests of the stream transports (xp_control). */
constexpr uint32_t XPRT_CTL_THREADED = 1;    /* no argument */
constexpr uint32_t XPRT_CTL_SSL_CAPABLE = 2; /* uint32_t out */
constexpr uint32_t XPRT_CTL_GET_SSLCTX = 3;  /* void * out */
constexpr uint32_t XPRT_CTL_SET_SSLCTX = 4;  /* the context */
constexpr uint32_t XPRT_CTL_GET_SSL = 5;     /* void * out */
/* uint32_t * out: the connection's count of the environment references its
 * client took, kept for the server routines; lives as long as the
 * connection. Listeners, UDP and SPX refuse it. */
constexpr uint32_t XPRT_CTL_ENV_REFS = 6;

/* Seconds a read inside a call (TLS handshake and TLS records included) or
 * a write waits for the client before the connection is given up. */
constexpr int SVCTCP_READ_TIMEOUT_S = 35;
/* That limit in milliseconds, as the transports and the TLS layer apply it. */
int svctcp_read_timeout_ms();
/* Test hook: the limit becomes ms milliseconds (0 or less: the 35 seconds
 * again), for every connection's next wait. */
void svctcp_set_read_timeout_ms(int ms);
/* Backlog of a listener made here. */
constexpr int SVCTCP_BACKLOG = 32;
/* Milliseconds a listener rests from the main loop's wait after an accept
 * failed for want of descriptors or memory. */
constexpr int SVCTCP_ACCEPT_BACKOFF_MS = 250;

/*
 * The TLS layer of the TCP connections, installed by the TLS module. The
 * context and session objects are opaque here.
 */
/* Makes a session on ctx over sock in server mode and runs the handshake
 * on the blocking socket, each wait for the client bounded by
 * svctcp_read_timeout_ms; the session, or null when it failed (nothing to
 * free then). The early bytes (length 0: none) were already read from the
 * socket and are the first the session reads. */
typedef void *(*TLS_ACCEPT_FN)(void *ctx, int sock, const char *early, uint32_t early_len);
/* Bytes already decrypted and waiting in the session. */
typedef int (*TLS_PENDING_FN)(void *tls);
/* Read and write: a count above 0, 0 when the call must be repeated after the
 * socket is readable again (the library wants to read), -1 on failure (a
 * client silent for the time limit in the middle of a record included). */
typedef int (*TLS_READ_FN)(void *tls, char *buffer, uint32_t length);
typedef int (*TLS_WRITE_FN)(void *tls, const char *data, uint32_t length);
/* Frees a session. */
typedef void (*TLS_FREE_FN)(void *tls);

struct SVCTCP_TLS_OPS {
    TLS_ACCEPT_FN tls_accept;
    TLS_PENDING_FN tls_pending;
    TLS_READ_FN tls_read;
    TLS_WRITE_FN tls_write;
    TLS_FREE_FN tls_free;
};

/* Null until the TLS module installs its table at start-up (before any
 * listener exists); read by every connection thread afterwards. */
extern const SVCTCP_TLS_OPS *svctcp_tls_ops;

/* Listeners: socket -1 makes and binds one here; a given socket (bound and,
 * for the agent, listening) is used as it is. Registered with the main
 * loop; null on failure (a socket made here is closed again). */
SVCXPRT *svctcp_create(void *tls_ctx, int sock, uint32_t sendsize, uint32_t recvsize);
SVCXPRT *svctcp_create0(int sock, uint32_t sendsize, uint32_t recvsize);

/* A connection transport on an accepted socket; with a context the TLS
 * handshake runs first. Null when it cannot be made (the socket stays the
 * caller's). Registered with nothing. */
SVCXPRT *svctcp_makefd_xprt(void *tls_ctx, int sock, uint32_t sendsize, uint32_t recvsize);

/* Run by a stream connection's own thread once the connection has ended and
 * its transport has been destroyed; the transport is an identity only and
 * must not be used. Empty until a backend sets it (with an atomic store: the
 * connection threads read it with an atomic load). */
typedef void (*SVC_THREAD_EXIT_HOOK)(SVCXPRT *xprt);
extern SVC_THREAD_EXIT_HOOK svc_thread_exit_hook;

/* Called once on the thread that ends a stream connection, after its socket
 * is closed and before the transport is freed; the transport is an identity
 * only. Set at start-up by the server routines (null: nothing runs), with
 * an atomic store; read with an atomic load. */
extern SVC_THREAD_EXIT_HOOK svc_conn_end_hook;

/* The body of a connection's own thread: serves it until it is destroyed,
 * then runs svc_thread_exit_hook. Answers 0. */
uint32_t svc_conn_thread(void *xprt);

/* TLS server handshake right after a reply; a failure marks the connection
 * dead. */
void svctcp_start_ssl(SVCXPRT *xprt);

/* Waits until sock is ready for events; 1 ready, 0 time-out, -1 failure.
 * An interrupted wait starts again. */
int svctcp_wait_socket(int sock, short events, int timeout_ms);

/* The record stream's callbacks of a TCP connection (handle: the transport). */
int svctcp_readtcp(void *xprt, char *buffer, uint32_t length);
int svctcp_writetcp(void *xprt, const char *data, uint32_t length);

/* SPX: the address family does not exist here; both answer null with errno
 * EAFNOSUPPORT. */
SVCXPRT *svcspx_create(int sock, uint32_t sendsize, uint32_t recvsize);
SVCXPRT *svcspx_makefd_xprt(int sock, uint32_t sendsize, uint32_t recvsize);

}  // namespace tvxrpc

