/*
 * The RPC server runtime: transports, the registry the main loop watches,
 * the registered programs, the request loop, replies and the credential check.
 *
 * A transport (SVCXPRT) is one listener, UDP socket or accepted stream
 * connection, driven through its seven operations (XP_OPS). The registry
 * holds the transports whose sockets the main loop svc_run watches; the
 * callout list holds the (program, version) dispatch routines, served on every
 * transport. svc_getreq_xprt is the request loop of one transport, shared by
 * the main loop and by the connection threads of the stream transports.
 *
 * Everything lives in namespace tvxrpc under the classic RPC names, apart
 * from the RPC library's functions of the same names; never include the
 * library's server header (<rpc/svc.h>, <rpc/rpc.h>) beside this one.
 *
 * The registry and the callout list take no lock: the registry is touched
 * only by the main thread, and the callout list is filled before svc_run
 * starts and only read afterwards (by every connection thread too).
 */
#pragma once

#include "rpc/rpc_base.h"

#include <netinet/in.h>

#include <cstdint>

namespace tvxrpc {

/* Largest credential or verifier body a call may carry (the library's limit). */
constexpr uint32_t SVC_AUTH_BYTES = MAX_AUTH_BYTES;
/* Entries of the registry; one fewer is usable. */
constexpr uint32_t SVC_TABLE_SIZE = 2048;

enum xprt_stat {
    XPRT_DIED = 0,
    XPRT_MOREREQS = 1,
    XPRT_IDLE = 2,
};

struct SVCXPRT;

/* Operations of a transport. All seven are present in every table; a
 * transport that cannot do one answers false (xp_control: for every request
 * it does not know). */
/* Receiving a call: its header, then its arguments */
typedef bool_t (*XP_RECV_FN)(SVCXPRT *xprt, struct rpc_msg *msg);
typedef enum xprt_stat (*XP_STAT_FN)(SVCXPRT *xprt);
typedef bool_t (*XP_GETARGS_FN)(SVCXPRT *xprt, xdrproc_t xdr_args, void *args_ptr);
/* Replying; the transport puts the call's xid into the reply */
typedef bool_t (*XP_REPLY_FN)(SVCXPRT *xprt, struct rpc_msg *msg);
/* Freeing what decoding the arguments allocated */
typedef bool_t (*XP_FREEARGS_FN)(SVCXPRT *xprt, xdrproc_t xdr_args, void *args_ptr);
/* Closing the socket and freeing the transport */
typedef void (*XP_DESTROY_FN)(SVCXPRT *xprt);
/* Control requests of the stream transports */
typedef bool_t (*XP_CONTROL_FN)(SVCXPRT *xprt, uint32_t request, void *arg);

struct XP_OPS {
    XP_RECV_FN xp_recv;
    XP_STAT_FN xp_stat;
    XP_GETARGS_FN xp_getargs;
    XP_REPLY_FN xp_reply;
    XP_FREEARGS_FN xp_freeargs;
    XP_DESTROY_FN xp_destroy;
    XP_CONTROL_FN xp_control;
};

/* Allocated zeroed by the transport that makes it, freed by its xp_destroy. */
struct SVCXPRT {
    int xp_sock;
    uint16_t xp_port;             /* listener/UDP: bound port, host order; connection: 0 */
    const XP_OPS *xp_ops;
    int xp_addrlen;               /* set by accept or by each datagram's receipt */
    struct sockaddr_in xp_raddr;  /* the peer's address */
    struct opaque_auth xp_verf;   /* put into every reply; body in the private data */
    void *xp_p1;
    void *xp_p2;
};

/* One call, as the dispatch routine sees it. */
struct svc_req {
    uint32_t rq_prog;
    uint32_t rq_vers;
    uint32_t rq_proc;
    struct opaque_auth rq_cred;
    void *rq_clntcred;            /* decoded AUTH_SYS credential (authunix_parms) */
    SVCXPRT *rq_xprt;
};

typedef void (*SVC_DISPATCH_FN)(svc_req *rqstp, SVCXPRT *xprt);

/* The registered sockets, in the socket library's descriptor-set form. */
struct SVC_FDSET {
    uint32_t fd_count;
    int fd_array[SVC_TABLE_SIZE];
};

/* The registry; entry i of xports belongs to socket i of svc_fdset. */
extern SVC_FDSET svc_fdset;
extern SVCXPRT **xports;

/* Registry */
void xprt_register(SVCXPRT *xprt);
void xprt_unregister(SVCXPRT *xprt);

/* Programs: 1 registered (or already, with the same routine), 0 refused.
 * A protocol other than 0 also registers with the port mapper. */
int svc_register(SVCXPRT *xprt, uint32_t prog, uint32_t vers, SVC_DISPATCH_FN dispatch,
                 uint32_t protocol);
void svc_unregister(uint32_t prog, uint32_t vers);

/* Leaves a registered transport out of the main loop's wait for ms
 * milliseconds, after which it is watched again (a listener whose accept
 * fails for want of descriptors or memory would otherwise be ready at once,
 * for ever). Main thread only, like the registry. */
void svc_pause_xprt(SVCXPRT *xprt, int ms);

/* Serving */
void svc_run();
void svc_getreqset(const SVC_FDSET *readfds);
void svc_getreq(int sock);
/* 0 when the transport was destroyed, 2 when it has nothing more to serve. */
int svc_getreq_xprt(SVCXPRT *xprt);

/* Replies; each answers the transport's xp_reply. */
bool_t svc_sendreply(SVCXPRT *xprt, xdrproc_t xdr_results, void *results);
bool_t svcerr_noprog(SVCXPRT *xprt);
bool_t svcerr_progvers(SVCXPRT *xprt, uint32_t low, uint32_t high);
bool_t svcerr_noproc(SVCXPRT *xprt);
bool_t svcerr_decode(SVCXPRT *xprt);
bool_t svcerr_systemerr(SVCXPRT *xprt);
bool_t svcerr_auth(SVCXPRT *xprt, enum auth_stat why);
bool_t svcerr_weakauth(SVCXPRT *xprt);

/* Credential check: AUTH_NONE and AUTH_SYS pass (when well formed). */
enum auth_stat _authenticate(svc_req *rqst, struct rpc_msg *msg);
enum auth_stat _svcauth_null(svc_req *rqst, struct rpc_msg *msg);
enum auth_stat _svcauth_unix(svc_req *rqst, struct rpc_msg *msg);
enum auth_stat _svcauth_short(svc_req *rqst, struct rpc_msg *msg);

/* Platform shims of the RPC code */
void *mem_alloc(uint32_t n);          /* zeroed; may return nothing */
void mem_free(void *p, uint32_t n);   /* n is not used */
int getdtablesize();                  /* SVC_TABLE_SIZE */

}  // namespace tvxrpc
