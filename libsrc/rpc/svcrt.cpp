/*
 * The RPC server runtime: registry, callout list, main loop, request loop
 * and replies.
 *
 * Owns the process-wide registry (svc_fdset with xports, entry i belonging to
 * socket i) and the callout list of registered (program, version) dispatch
 * routines. The transports register themselves here and call back through
 * svc_getreq_xprt; the agent's start-up registers its program and then runs
 * svc_run on the main thread for the rest of the process's life. The coding
 * of call and reply headers is the RPC library's; everything around it is
 * ours.
 */
#include "rpc/svcrt.h"

#include "util/log.h"

#include <poll.h>

#include <rpc/pmap_clnt.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tvxrpc {

SVC_FDSET svc_fdset;
SVCXPRT **xports;

namespace {

struct svc_callout {
    svc_callout *sc_next;
    uint32_t sc_prog;
    uint32_t sc_vers;
    SVC_DISPATCH_FN sc_dispatch;
};

svc_callout *svc_head;

/* Transports the main loop leaves out of its wait until their time. */
struct svc_pause {
    SVCXPRT *xprt;
    std::chrono::steady_clock::time_point until;
};
std::vector<svc_pause> svc_paused;

bool svc_is_paused(const SVCXPRT *xprt, std::chrono::steady_clock::time_point now)
{
    for (const svc_pause &p : svc_paused)
        if (p.xprt == xprt && now < p.until)
            return true;
    return false;
}

/* Drops the pauses that have run out; the wait's time-out in milliseconds
 * until the next one does, or -1 when none is left. */
int svc_pause_timeout(std::chrono::steady_clock::time_point now)
{
    int timeout = -1;
    for (size_t i = 0; i < svc_paused.size();) {
        if (svc_paused[i].until <= now) {
            svc_paused.erase(svc_paused.begin() + static_cast<long>(i));
            continue;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(svc_paused[i].until - now);
        int ms = static_cast<int>(left.count());
        if (timeout < 0 || ms < timeout)
            timeout = ms;
        i++;
    }
    return timeout;
}

svc_callout *svc_find(uint32_t prog, uint32_t vers, svc_callout **prev)
{
    svc_callout *p = nullptr;
    for (svc_callout *s = svc_head; s != nullptr; p = s, s = s->sc_next) {
        if (s->sc_prog == prog && s->sc_vers == vers) {
            if (prev != nullptr)
                *prev = p;
            return s;
        }
    }
    return nullptr;
}

int find_socket(int sock)
{
    for (uint32_t i = 0; i < svc_fdset.fd_count; i++)
        if (svc_fdset.fd_array[i] == sock)
            return static_cast<int>(i);
    return -1;
}

/* An accepted reply of the given status with the transport's verifier. */
rpc_msg accepted_reply(SVCXPRT *xprt, enum accept_stat status)
{
    rpc_msg rply{};
    rply.rm_direction = REPLY;
    rply.rm_reply.rp_stat = MSG_ACCEPTED;
    rply.acpted_rply.ar_verf = xprt->xp_verf;
    rply.acpted_rply.ar_stat = status;
    return rply;
}

}  // namespace

void *mem_alloc(uint32_t n)
{
    return calloc(1, n);
}

void mem_free(void *p, uint32_t)
{
    free(p);
}

int getdtablesize()
{
    return static_cast<int>(SVC_TABLE_SIZE);
}

void xprt_register(SVCXPRT *xprt)
{
    if (xports == nullptr) {
        xports = static_cast<SVCXPRT **>(
            mem_alloc(static_cast<uint32_t>(getdtablesize()) * sizeof(SVCXPRT *)));
        if (xports == nullptr) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "no memory for the transport table");
            return;
        }
    }
    /* A socket already in the set now belongs to the newer transport: its
     * old transport can only be stale (a socket is registered again only
     * after it was closed and its number reused). Appending the transport
     * without its socket would shift every later lookup by one. */
    int at = find_socket(xprt->xp_sock);
    if (at >= 0) {
        xports[at] = xprt;
        return;
    }
    if (svc_fdset.fd_count >= SVC_TABLE_SIZE - 1)
        return; /* full: the transport is never served by the main loop */
    xports[svc_fdset.fd_count] = xprt;
    svc_fdset.fd_array[svc_fdset.fd_count] = xprt->xp_sock;
    svc_fdset.fd_count++;
}

void xprt_unregister(SVCXPRT *xprt)
{
    for (size_t i = 0; i < svc_paused.size(); i++)
        if (svc_paused[i].xprt == xprt)
            svc_paused.erase(svc_paused.begin() + static_cast<long>(i--));
    if (xports == nullptr)
        return;
    uint32_t count = svc_fdset.fd_count;
    for (uint32_t i = 0; i < count; i++) {
        if (xports[i] != xprt)
            continue;
        /* Transport and socket leave together, so that the positions of all
         * later entries stay paired. */
        memmove(&xports[i], &xports[i + 1], (count - i - 1) * sizeof(SVCXPRT *));
        memmove(&svc_fdset.fd_array[i], &svc_fdset.fd_array[i + 1],
                (count - i - 1) * sizeof(int));
        svc_fdset.fd_count = count - 1;
        xports[count - 1] = nullptr;
        return;
    }
}

void svc_pause_xprt(SVCXPRT *xprt, int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (svc_pause &p : svc_paused) {
        if (p.xprt == xprt) {
            p.until = until;
            return;
        }
    }
    svc_paused.push_back(svc_pause{xprt, until});
}

int svc_register(SVCXPRT *xprt, uint32_t prog, uint32_t vers, SVC_DISPATCH_FN dispatch,
                 uint32_t protocol)
{
    svc_callout *s = svc_find(prog, vers, nullptr);
    if (s != nullptr) {
        if (s->sc_dispatch != dispatch)
            return 0;
    } else {
        s = static_cast<svc_callout *>(mem_alloc(sizeof(svc_callout)));
        if (s == nullptr)
            return 0;
        s->sc_prog = prog;
        s->sc_vers = vers;
        s->sc_dispatch = dispatch;
        s->sc_next = svc_head;
        svc_head = s;
    }
    if (protocol == 0)
        return 1;
    return ::pmap_set(prog, vers, static_cast<int>(protocol), xprt->xp_port) ? 1 : 0;
}

void svc_unregister(uint32_t prog, uint32_t vers)
{
    svc_callout *prev = nullptr;
    svc_callout *s = svc_find(prog, vers, &prev);
    if (s == nullptr)
        return;
    if (prev == nullptr)
        svc_head = s->sc_next;
    else
        prev->sc_next = s->sc_next;
    mem_free(s, sizeof(svc_callout));
    ::pmap_unset(prog, vers);
}

void svc_run()
{
    /* poll, not select: a descriptor set of the C library stops at 1024,
     * below the registry's capacity. */
    SVC_FDSET ready;
    std::vector<pollfd> fds(SVC_TABLE_SIZE);
    for (;;) {
        if (svc_fdset.fd_count == 0)
            return; /* nothing to wait for: the wait could never end */
        auto now = std::chrono::steady_clock::now();
        int timeout = svc_pause_timeout(now);
        SVC_FDSET watched;
        watched.fd_count = 0;
        for (uint32_t i = 0; i < svc_fdset.fd_count; i++)
            if (!svc_is_paused(xports[i], now))
                watched.fd_array[watched.fd_count++] = svc_fdset.fd_array[i];
        for (uint32_t i = 0; i < watched.fd_count; i++)
            fds[i] = pollfd{watched.fd_array[i], POLLIN, 0};
        int n = poll(fds.data(), watched.fd_count, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (n == 0)
            continue;
        ready.fd_count = 0;
        for (uint32_t i = 0; i < watched.fd_count; i++) {
            short ev = fds[i].revents;
            if (ev & POLLNVAL)
                return; /* a registered socket is closed: waiting has failed */
            if (ev & (POLLIN | POLLERR | POLLHUP))
                ready.fd_array[ready.fd_count++] = fds[i].fd;
        }
        svc_getreqset(&ready);
    }
}

void svc_getreqset(const SVC_FDSET *readfds)
{
    /* Each socket is looked up afresh: serving an earlier one may have
     * destroyed its transport and shifted the registry. */
    for (uint32_t i = 0; i < readfds->fd_count; i++) {
        int at = find_socket(readfds->fd_array[i]);
        if (at >= 0)
            svc_getreq_xprt(xports[at]);
    }
}

void svc_getreq(int sock)
{
    SVC_FDSET one;
    one.fd_count = 1;
    one.fd_array[0] = sock;
    svc_getreqset(&one);
}

int svc_getreq_xprt(SVCXPRT *xprt)
{
    /* Credential body, verifier body and decoded credential of the call;
     * aligned for the authunix_parms laid over the third block. */
    alignas(8) char cred_area[3 * SVC_AUTH_BYTES];
    rpc_msg msg;
    svc_req r;
    for (;;) {
        memset(&msg, 0, sizeof msg);
        memset(&r, 0, sizeof r);
        msg.rm_call.cb_cred.oa_base = cred_area;
        msg.rm_call.cb_verf.oa_base = cred_area + SVC_AUTH_BYTES;
        r.rq_clntcred = cred_area + 2 * SVC_AUTH_BYTES;
        if (xprt->xp_ops->xp_recv(xprt, &msg)) {
            r.rq_xprt = xprt;
            r.rq_prog = static_cast<uint32_t>(msg.rm_call.cb_prog);
            r.rq_vers = static_cast<uint32_t>(msg.rm_call.cb_vers);
            r.rq_proc = static_cast<uint32_t>(msg.rm_call.cb_proc);
            r.rq_cred = msg.rm_call.cb_cred;
            enum auth_stat why = _authenticate(&r, &msg);
            if (why != AUTH_OK) {
                svcerr_auth(xprt, why);
            } else {
                bool prog_found = false;
                uint32_t low = UINT32_MAX;
                uint32_t high = 0;
                svc_callout *s = svc_head;
                for (; s != nullptr; s = s->sc_next) {
                    if (s->sc_prog != r.rq_prog)
                        continue;
                    if (s->sc_vers == r.rq_vers) {
                        s->sc_dispatch(&r, xprt);
                        break;
                    }
                    prog_found = true;
                    if (s->sc_vers < low)
                        low = s->sc_vers;
                    if (s->sc_vers > high)
                        high = s->sc_vers;
                }
                if (s == nullptr) {
                    if (prog_found)
                        svcerr_progvers(xprt, low, high);
                    else
                        svcerr_noprog(xprt);
                }
            }
        }
        switch (xprt->xp_ops->xp_stat(xprt)) {
        case XPRT_DIED:
            xprt->xp_ops->xp_destroy(xprt);
            return 0;
        case XPRT_MOREREQS:
            continue;
        case XPRT_IDLE:
        default:
            return 2;
        }
    }
}

bool_t svc_sendreply(SVCXPRT *xprt, xdrproc_t xdr_results, void *results)
{
    rpc_msg rply = accepted_reply(xprt, SUCCESS);
    rply.acpted_rply.ar_results.where = static_cast<caddr_t>(results);
    rply.acpted_rply.ar_results.proc = xdr_results;
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

bool_t svcerr_noprog(SVCXPRT *xprt)
{
    rpc_msg rply = accepted_reply(xprt, PROG_UNAVAIL);
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

bool_t svcerr_progvers(SVCXPRT *xprt, uint32_t low, uint32_t high)
{
    rpc_msg rply = accepted_reply(xprt, PROG_MISMATCH);
    rply.acpted_rply.ar_vers.low = low;
    rply.acpted_rply.ar_vers.high = high;
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

bool_t svcerr_noproc(SVCXPRT *xprt)
{
    rpc_msg rply = accepted_reply(xprt, PROC_UNAVAIL);
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

bool_t svcerr_decode(SVCXPRT *xprt)
{
    rpc_msg rply = accepted_reply(xprt, GARBAGE_ARGS);
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

bool_t svcerr_systemerr(SVCXPRT *xprt)
{
    rpc_msg rply = accepted_reply(xprt, SYSTEM_ERR);
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

bool_t svcerr_auth(SVCXPRT *xprt, enum auth_stat why)
{
    rpc_msg rply{};
    rply.rm_direction = REPLY;
    rply.rm_reply.rp_stat = MSG_DENIED;
    rply.rjcted_rply.rj_stat = AUTH_ERROR;
    rply.rjcted_rply.rj_why = why;
    return xprt->xp_ops->xp_reply(xprt, &rply);
}

bool_t svcerr_weakauth(SVCXPRT *xprt)
{
    return svcerr_auth(xprt, AUTH_TOOWEAK);
}

}  // namespace tvxrpc
