/*
 * TCP listener and connection transports, the connection thread, and the
 * SPX entry points.
 *
 * A listener owns its socket and the sizes and TLS context it hands to every
 * connection it accepts; a connection owns its socket, its record stream and
 * (once switched) its TLS session. The network layer makes the listeners at
 * start-up; the request loop (svcrt.cpp) drives both kinds through their
 * operation tables, on the main thread for listeners and for connections
 * without a thread, on the connection's own thread otherwise. The TLS layer
 * itself is another module's (svctcp_tls_ops); here are only the points where
 * a connection enters and uses it.
 */
#include "rpc/svctcp.h"

#include "rpc/xdrrec.h"
#include "util/log.h"
#include "util/utthread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>


/* The RPC library's reserved-port bind (its declaring header cannot be
 * included beside the runtime's). */
extern "C" int bindresvport(int sock, struct sockaddr_in *sin);

namespace tvxrpc {

const SVCTCP_TLS_OPS *svctcp_tls_ops;
SVC_THREAD_EXIT_HOOK svc_conn_end_hook;

namespace {

/* Read by every connection thread at each wait; set by tests only. */
std::atomic<int> svctcp_p_timeout_ms{SVCTCP_READ_TIMEOUT_S * 1000};

struct TCP_LISTENER {
    uint32_t sendsize;
    uint32_t recvsize;
    uint32_t threaded;
    void *tls_ctx;
    /* Accepts failed for want of resources since the last log line, when a
     * failure was last logged (0: never), and whether the line that accepts
     * work again is owed. */
    uint32_t accept_failures;
    int64_t accept_logged_s;
    uint32_t accept_reported;
};

struct TCP_CONN {
    uint32_t status;
    uint32_t xid;
    XDR xdrs;
    char verf_body[SVC_AUTH_BYTES];
    uint32_t registered;
    uint32_t tls_after_reply;
    void *tls_ctx;
    void *tls;
    uint32_t env_refs;
};

bool_t svctcp_rendezvous(SVCXPRT *xprt, struct rpc_msg *msg);
enum xprt_stat svctcp_rendezvous_stat(SVCXPRT *xprt);
bool_t svctcp_refuse_args(SVCXPRT *xprt, xdrproc_t proc, void *args);
bool_t svctcp_refuse_reply(SVCXPRT *xprt, struct rpc_msg *msg);
bool_t svctcp_recv(SVCXPRT *xprt, struct rpc_msg *msg);
enum xprt_stat svctcp_stat(SVCXPRT *xprt);
bool_t svctcp_getargs(SVCXPRT *xprt, xdrproc_t proc, void *args);
bool_t svctcp_reply(SVCXPRT *xprt, struct rpc_msg *msg);
bool_t svctcp_freeargs(SVCXPRT *xprt, xdrproc_t proc, void *args);
void svctcp_destroy(SVCXPRT *xprt);
bool_t svctcp_control(SVCXPRT *xprt, uint32_t request, void *arg);

const XP_OPS svctcp_rendezvous_op = {
    svctcp_rendezvous,   svctcp_rendezvous_stat, svctcp_refuse_args, svctcp_refuse_reply,
    svctcp_refuse_args,  svctcp_destroy,         svctcp_control,
};

const XP_OPS svctcp_op = {
    svctcp_recv,     svctcp_stat,    svctcp_getargs, svctcp_reply,
    svctcp_freeargs, svctcp_destroy, svctcp_control,
};

bool is_listener(const SVCXPRT *xprt)
{
    return xprt->xp_ops == &svctcp_rendezvous_op;
}

TCP_LISTENER *listener_of(SVCXPRT *xprt)
{
    return static_cast<TCP_LISTENER *>(xprt->xp_p1);
}

TCP_CONN *conn_of(SVCXPRT *xprt)
{
    return static_cast<TCP_CONN *>(xprt->xp_p1);
}

/* Input the TLS session holds that the socket no longer shows. */
bool tls_has_pending(TCP_CONN *c)
{
    return c->tls != nullptr && svctcp_tls_ops->tls_pending(c->tls) > 0;
}

/*
 * An accept that failed for want of descriptors or memory leaves the
 * connection waiting in the backlog, so the listener stays ready: it rests
 * for a while instead of being polled again at once. One line is logged
 * when it starts failing, and from then on at most one a minute, with the
 * failures counted in between.
 */
void svctcp_accept_failed(SVCXPRT *xprt, TCP_LISTENER *l, int error)
{
    if (error != EMFILE && error != ENFILE && error != ENOMEM && error != ENOBUFS)
        return;
    svc_pause_xprt(xprt, SVCTCP_ACCEPT_BACKOFF_MS);
    ++l->accept_failures;
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count() + 1;
    if (l->accept_logged_s != 0 && now - l->accept_logged_s < 60)
        return;
    log_message(LOG_LEVEL_ERROR, LOG_AT,
                "accept on port %u failed (%s), %u time(s) since the last report; "
                "new connections wait",
                static_cast<unsigned>(xprt->xp_port), strerror(error), l->accept_failures);
    l->accept_failures = 0;
    l->accept_logged_s = now;
    l->accept_reported = 1;
}

bool_t svctcp_rendezvous(SVCXPRT *xprt, struct rpc_msg *)
{
    TCP_LISTENER *l = listener_of(xprt);
    sockaddr_in addr{};
    socklen_t len;
    int sock;
    for (;;) {
        len = sizeof addr;
        sock = accept(xprt->xp_sock, reinterpret_cast<sockaddr *>(&addr), &len);
        if (sock >= 0)
            break;
        if (errno != EINTR) {
            svctcp_accept_failed(xprt, l, errno);
            return FALSE;
        }
    }
    if (l->accept_reported) {
        log_message(LOG_LEVEL_NOTICE, LOG_AT,
                    "accept on port %u works again, %u failure(s) since the last report",
                    static_cast<unsigned>(xprt->xp_port), l->accept_failures);
        l->accept_failures = 0;
        l->accept_reported = 0;
    }
    /* A reply goes out as a record of several fragments; held back until
     * the client acknowledges the first, each later one would wait for the
     * client's delayed acknowledgement. */
    int nodelay = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    SVCXPRT *conn = svctcp_makefd_xprt(l->tls_ctx, sock, l->sendsize, l->recvsize);
    if (conn == nullptr) {
        close(sock);
        return FALSE;
    }
    memcpy(&conn->xp_raddr, &addr, sizeof conn->xp_raddr);
    conn->xp_addrlen = static_cast<int>(len);
    if (!l->threaded) {
        xprt_register(conn);
        return FALSE;
    }
    conn_of(conn)->registered = 0;
    if (thread_start(svc_conn_thread, 0, conn) == 0)
        svctcp_destroy(conn);
    return FALSE;
}

enum xprt_stat svctcp_rendezvous_stat(SVCXPRT *)
{
    return XPRT_IDLE;
}

bool_t svctcp_refuse_args(SVCXPRT *, xdrproc_t, void *)
{
    return FALSE;
}

bool_t svctcp_refuse_reply(SVCXPRT *, struct rpc_msg *)
{
    return FALSE;
}

bool_t svctcp_recv(SVCXPRT *xprt, struct rpc_msg *msg)
{
    TCP_CONN *c = conn_of(xprt);
    /* A connection of its own waits here, without limit, for the next call;
     * the main loop has already waited for a registered one. A call already
     * inside the TLS session never shows on the socket. */
    if (!c->registered && tvxrpc::xdrrec_eof(&c->xdrs) && !tls_has_pending(c)) {
        if (svctcp_wait_socket(xprt->xp_sock, POLLIN, -1) < 0) {
            c->status = XPRT_DIED;
            return FALSE;
        }
    }
    c->xdrs.x_op = XDR_DECODE;
    if (!tvxrpc::xdrrec_skiprecord(&c->xdrs))
        return FALSE;
    if (!xdr_callmsg(&c->xdrs, msg))
        return FALSE;
    c->xid = static_cast<uint32_t>(msg->rm_xid);
    return TRUE;
}

enum xprt_stat svctcp_stat(SVCXPRT *xprt)
{
    TCP_CONN *c = conn_of(xprt);
    /* A malformed fragment leaves the input unreadable: only this connection
     * ends. */
    if (c->status == XPRT_DIED || tvxrpc::xdrrec_failed(&c->xdrs))
        return XPRT_DIED;
    if (!tvxrpc::xdrrec_eof(&c->xdrs) || tls_has_pending(c))
        return XPRT_MOREREQS;
    /* Looking for more input may itself have met the peer's close. */
    if (c->status == XPRT_DIED || tvxrpc::xdrrec_failed(&c->xdrs))
        return XPRT_DIED;
    return XPRT_IDLE;
}

bool_t svctcp_getargs(SVCXPRT *xprt, xdrproc_t proc, void *args)
{
    return (*proc)(&conn_of(xprt)->xdrs, args);
}

bool_t svctcp_freeargs(SVCXPRT *xprt, xdrproc_t proc, void *args)
{
    XDR *xdrs = &conn_of(xprt)->xdrs;
    xdrs->x_op = XDR_FREE;
    return (*proc)(xdrs, args);
}

bool_t svctcp_reply(SVCXPRT *xprt, struct rpc_msg *msg)
{
    TCP_CONN *c = conn_of(xprt);
    c->xdrs.x_op = XDR_ENCODE;
    msg->rm_xid = c->xid;
    bool_t ok = xdr_replymsg(&c->xdrs, msg);
    (void)tvxrpc::xdrrec_endofrecord(&c->xdrs, TRUE);
    /* The reply that switches to TLS has gone out in the clear. */
    if (c->tls_after_reply) {
        c->tls_after_reply = 0;
        svctcp_start_ssl(xprt);
    }
    return ok;
}

void svctcp_destroy(SVCXPRT *xprt)
{
    if (is_listener(xprt)) {
        xprt_unregister(xprt);
        close(xprt->xp_sock);
        mem_free(xprt->xp_p1, sizeof(TCP_LISTENER));
        mem_free(xprt, sizeof(SVCXPRT));
        return;
    }
    TCP_CONN *c = conn_of(xprt);
    close(xprt->xp_sock);
    if (c->registered)
        xprt_unregister(xprt);
    /* Set at start-up, and again by tests while connections may end. */
    SVC_THREAD_EXIT_HOOK end = __atomic_load_n(&svc_conn_end_hook, __ATOMIC_ACQUIRE);
    if (end != nullptr)
        end(xprt);
    XDR_DESTROY(&c->xdrs);
    if (c->tls != nullptr && svctcp_tls_ops != nullptr)
        svctcp_tls_ops->tls_free(c->tls);
    mem_free(c, sizeof(TCP_CONN));
    mem_free(xprt, sizeof(SVCXPRT));
}

bool_t svctcp_control(SVCXPRT *xprt, uint32_t request, void *arg)
{
    bool listener = is_listener(xprt);
    switch (request) {
    case XPRT_CTL_THREADED:
        if (!listener)
            return FALSE;
        listener_of(xprt)->threaded = 1;
        return TRUE;
    case XPRT_CTL_SSL_CAPABLE:
        /* Without a TLS layer the request is not offered, as on SPX and UDP:
         * claiming the capability would only fail later, after a success
         * reply. */
        if (arg == nullptr || svctcp_tls_ops == nullptr)
            return FALSE;
        *static_cast<uint32_t *>(arg) = 1;
        return TRUE;
    case XPRT_CTL_GET_SSLCTX:
        if (arg == nullptr)
            return FALSE;
        *static_cast<void **>(arg) = listener ? listener_of(xprt)->tls_ctx : conn_of(xprt)->tls_ctx;
        return TRUE;
    case XPRT_CTL_SET_SSLCTX:
        if (listener) {
            listener_of(xprt)->tls_ctx = arg;
            return TRUE;
        } else {
            TCP_CONN *c = conn_of(xprt);
            if (c->tls_ctx != nullptr || arg == nullptr)
                return FALSE;
            c->tls_ctx = arg;
            c->tls_after_reply = 1;
            return TRUE;
        }
    case XPRT_CTL_GET_SSL:
        if (arg == nullptr)
            return FALSE;
        *static_cast<void **>(arg) = listener ? nullptr : conn_of(xprt)->tls;
        return TRUE;
    case XPRT_CTL_ENV_REFS:
        if (listener || arg == nullptr)
            return FALSE;
        *static_cast<uint32_t **>(arg) = &conn_of(xprt)->env_refs;
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

SVCXPRT *svctcp_create(void *tls_ctx, int sock, uint32_t sendsize, uint32_t recvsize)
{
    bool made = false;
    if (sock < 0) {
        sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sock < 0)
            return nullptr;
        made = true;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        if (bindresvport(sock, &addr) != 0) {
            addr.sin_port = 0;
            (void)bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        }
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&bound), &len) != 0 ||
        listen(sock, SVCTCP_BACKLOG) != 0) {
        if (made)
            close(sock);
        return nullptr;
    }
    auto *l = static_cast<TCP_LISTENER *>(mem_alloc(sizeof(TCP_LISTENER)));
    auto *xprt = static_cast<SVCXPRT *>(mem_alloc(sizeof(SVCXPRT)));
    if (l == nullptr || xprt == nullptr) {
        mem_free(l, sizeof(TCP_LISTENER));
        mem_free(xprt, sizeof(SVCXPRT));
        if (made)
            close(sock);
        return nullptr;
    }
    l->sendsize = sendsize;
    l->recvsize = recvsize;
    l->tls_ctx = tls_ctx;
    xprt->xp_sock = sock;
    xprt->xp_port = ntohs(bound.sin_port);
    xprt->xp_ops = &svctcp_rendezvous_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_verf.oa_length = 0;
    xprt->xp_p1 = l;
    xprt_register(xprt);
    return xprt;
}

SVCXPRT *svctcp_create0(int sock, uint32_t sendsize, uint32_t recvsize)
{
    return svctcp_create(nullptr, sock, sendsize, recvsize);
}

SVCXPRT *svctcp_makefd_xprt(void *tls_ctx, int sock, uint32_t sendsize, uint32_t recvsize)
{
    void *tls = nullptr;
    if (tls_ctx != nullptr) {
        if (svctcp_tls_ops == nullptr)
            return nullptr;
        tls = svctcp_tls_ops->tls_accept(tls_ctx, sock, nullptr, 0);
        if (tls == nullptr)
            return nullptr;
    }
    auto *c = static_cast<TCP_CONN *>(mem_alloc(sizeof(TCP_CONN)));
    auto *xprt = static_cast<SVCXPRT *>(mem_alloc(sizeof(SVCXPRT)));
    if (c == nullptr || xprt == nullptr) {
        mem_free(c, sizeof(TCP_CONN));
        mem_free(xprt, sizeof(SVCXPRT));
        if (tls != nullptr)
            svctcp_tls_ops->tls_free(tls);
        return nullptr;
    }
    c->status = XPRT_IDLE;
    c->registered = 1;
    c->tls_ctx = tls_ctx;
    c->tls = tls;
    tvxrpc::xdrrec_create(&c->xdrs, sendsize, recvsize, xprt, svctcp_readtcp, svctcp_writetcp);
    xprt->xp_sock = sock;
    xprt->xp_port = 0;
    xprt->xp_ops = &svctcp_op;
    xprt->xp_addrlen = 0;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_verf.oa_length = 0;
    xprt->xp_verf.oa_base = c->verf_body;
    xprt->xp_p1 = c;
    return xprt;
}

int svctcp_read_timeout_ms()
{
    return svctcp_p_timeout_ms.load(std::memory_order_relaxed);
}

void svctcp_set_read_timeout_ms(int ms)
{
    svctcp_p_timeout_ms.store(ms > 0 ? ms : SVCTCP_READ_TIMEOUT_S * 1000,
                              std::memory_order_relaxed);
}

int svctcp_wait_socket(int sock, short events, int timeout_ms)
{
    for (;;) {
        pollfd p{sock, events, 0};
        int n = poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        return n == 0 ? 0 : 1;
    }
}

SVC_THREAD_EXIT_HOOK svc_thread_exit_hook = nullptr;

uint32_t svc_conn_thread(void *arg)
{
    auto *xprt = static_cast<SVCXPRT *>(arg);
    while (svc_getreq_xprt(xprt) == 2) {
    }
    /* A backend's Connect on another thread may install the hook at any
     * time; it is one pointer, read whole. */
    SVC_THREAD_EXIT_HOOK hook = __atomic_load_n(&svc_thread_exit_hook, __ATOMIC_ACQUIRE);
    if (hook != nullptr)
        hook(xprt);
    return 0;
}

void svctcp_start_ssl(SVCXPRT *xprt)
{
    TCP_CONN *c = conn_of(xprt);
    if (svctcp_tls_ops != nullptr && c->tls_ctx != nullptr && c->tls == nullptr) {
        /* A client may send its handshake without waiting for the reply; what
         * the record stream has already read of it belongs to the session. */
        char *early = nullptr;
        uint32_t early_len = 0;
        tvxrpc::xdrrec_take_input(&c->xdrs, &early, &early_len);
        c->tls = svctcp_tls_ops->tls_accept(c->tls_ctx, xprt->xp_sock, early, early_len);
        free(early);
    }
    if (c->tls == nullptr)
        c->status = XPRT_DIED;
}

int svctcp_readtcp(void *handle, char *buffer, uint32_t length)
{
    auto *xprt = static_cast<SVCXPRT *>(handle);
    TCP_CONN *c = conn_of(xprt);
    for (;;) {
        int n;
        if (c->tls != nullptr) {
            bool ready = tls_has_pending(c);
            if (!ready && svctcp_wait_socket(xprt->xp_sock, POLLIN, svctcp_read_timeout_ms()) <= 0)
                break;
            n = svctcp_tls_ops->tls_read(c->tls, buffer, length);
            if (n == 0)
                continue;
        } else {
            /* Take what is there first; wait (bounded) only when nothing is:
             * the caller has mostly waited for the socket already. */
            ssize_t got = recv(xprt->xp_sock, buffer, length, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (svctcp_wait_socket(xprt->xp_sock, POLLIN, svctcp_read_timeout_ms()) <= 0)
                    break;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            n = got > 0 ? static_cast<int>(got) : -1;
        }
        if (n > 0)
            return n;
        break;
    }
    c->status = XPRT_DIED;
    return -1;
}

int svctcp_writetcp(void *handle, const char *data, uint32_t length)
{
    auto *xprt = static_cast<SVCXPRT *>(handle);
    TCP_CONN *c = conn_of(xprt);
    uint32_t done = 0;
    while (done < length) {
        if (c->tls != nullptr) {
            int n = svctcp_tls_ops->tls_write(c->tls, data + done, length - done);
            if (n == 0)
                continue;
            if (n < 0)
                break;
            done += static_cast<uint32_t>(n);
            continue;
        }
        /* Non-blocking sends between bounded waits: a client that stops
         * reading must not hold the thread for ever. */
        ssize_t n = send(xprt->xp_sock, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (svctcp_wait_socket(xprt->xp_sock, POLLOUT, svctcp_read_timeout_ms()) <= 0)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (done == length)
        return static_cast<int>(length);
    c->status = XPRT_DIED;
    return -1;
}

SVCXPRT *svcspx_create(int, uint32_t, uint32_t)
{
    errno = EAFNOSUPPORT;
    return nullptr;
}

SVCXPRT *svcspx_makefd_xprt(int, uint32_t, uint32_t)
{
    errno = EAFNOSUPPORT;
    return nullptr;
}

}  // namespace tvxrpc
