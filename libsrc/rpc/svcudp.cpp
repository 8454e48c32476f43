/*
 * UDP transport: receives each call as one datagram into the transport's
 * buffer and encodes the reply in the same buffer.
 *
 * Owns its socket, the datagram buffer and the memory stream over it. Made
 * by the network layer's listener creation and served by the main loop
 * (svcrt.cpp) for the life of the process. A datagram longer than the
 * buffer is found through MSG_TRUNC (the kernel would otherwise cut it
 * silently and the cut call could decode) and dropped; so is one too short
 * for a call header. Each call decodes over its own datagram's length only,
 * never over what an earlier datagram left in the buffer.
 */
#include "rpc/svcudp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

/* The RPC library's reserved-port bind (its declaring header cannot be
 * included beside the runtime's). */
extern "C" int bindresvport(int sock, struct sockaddr_in *sin);

namespace tvxrpc {

namespace {

/* Shortest datagram that can hold a call header. */
constexpr ssize_t UDP_MIN_CALL = 16;

struct UDP_DATA {
    uint32_t bufsize;
    uint32_t xid;
    XDR xdrs;
    char verf_body[SVC_AUTH_BYTES];
    void *reply_cache; /* never made */
};

UDP_DATA *udp_of(SVCXPRT *xprt)
{
    return static_cast<UDP_DATA *>(xprt->xp_p2);
}

bool_t svcudp_recv(SVCXPRT *xprt, struct rpc_msg *msg)
{
    UDP_DATA *u = udp_of(xprt);
    ssize_t n;
    for (;;) {
        socklen_t len = sizeof xprt->xp_raddr;
        n = recvfrom(xprt->xp_sock, xprt->xp_p1, u->bufsize, MSG_TRUNC,
                     reinterpret_cast<sockaddr *>(&xprt->xp_raddr), &len);
        xprt->xp_addrlen = static_cast<int>(len);
        if (n >= 0)
            break;
        if (errno != EINTR)
            return FALSE;
    }
    if (n > static_cast<ssize_t>(u->bufsize) || n < UDP_MIN_CALL)
        return FALSE;
    /* Decoding stops at the datagram's end: bytes beyond it are what an
     * earlier call or reply left in the buffer. */
    XDR *xdrs = &u->xdrs;
    XDR_DESTROY(xdrs);
    xdrmem_create(xdrs, static_cast<char *>(xprt->xp_p1), static_cast<u_int>(n), XDR_DECODE);
    if (!xdr_callmsg(xdrs, msg))
        return FALSE;
    u->xid = static_cast<uint32_t>(msg->rm_xid);
    return TRUE;
}

enum xprt_stat svcudp_stat(SVCXPRT *)
{
    return XPRT_IDLE;
}

bool_t svcudp_getargs(SVCXPRT *xprt, xdrproc_t proc, void *args)
{
    return (*proc)(&udp_of(xprt)->xdrs, args);
}

bool_t svcudp_reply(SVCXPRT *xprt, struct rpc_msg *msg)
{
    UDP_DATA *u = udp_of(xprt);
    XDR *xdrs = &u->xdrs;
    XDR_DESTROY(xdrs);
    xdrmem_create(xdrs, static_cast<char *>(xprt->xp_p1), u->bufsize, XDR_ENCODE);
    msg->rm_xid = u->xid;
    if (!xdr_replymsg(xdrs, msg))
        return FALSE;
    size_t slen = XDR_GETPOS(xdrs);
    ssize_t sent = sendto(xprt->xp_sock, xprt->xp_p1, slen, MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr *>(&xprt->xp_raddr),
                          static_cast<socklen_t>(xprt->xp_addrlen));
    return sent == static_cast<ssize_t>(slen) ? TRUE : FALSE;
}

bool_t svcudp_freeargs(SVCXPRT *xprt, xdrproc_t proc, void *args)
{
    XDR *xdrs = &udp_of(xprt)->xdrs;
    xdrs->x_op = XDR_FREE;
    return (*proc)(xdrs, args);
}

void svcudp_destroy(SVCXPRT *xprt)
{
    UDP_DATA *u = udp_of(xprt);
    xprt_unregister(xprt);
    close(xprt->xp_sock);
    XDR_DESTROY(&u->xdrs);
    mem_free(xprt->xp_p1, u->bufsize);
    mem_free(u, sizeof(UDP_DATA));
    mem_free(xprt, sizeof(SVCXPRT));
}

bool_t svcudp_control(SVCXPRT *, uint32_t, void *)
{
    return FALSE;
}

const XP_OPS svcudp_op = {
    svcudp_recv,     svcudp_stat,    svcudp_getargs, svcudp_reply,
    svcudp_freeargs, svcudp_destroy, svcudp_control,
};

}  // namespace

SVCXPRT *svcudp_bufcreate(int sock, uint32_t sendsize, uint32_t recvsize)
{
    bool made = false;
    if (sock < 0) {
        sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (sock < 0)
            return nullptr;
        made = true;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    /* A socket that already has its port keeps it. */
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&bound), &len) == 0 &&
        bound.sin_port == 0) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        if (bindresvport(sock, &addr) != 0) {
            addr.sin_port = 0;
            (void)bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        }
    }
    len = sizeof bound;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&bound), &len) != 0) {
        if (made)
            close(sock);
        return nullptr;
    }
    uint32_t size = sendsize > recvsize ? sendsize : recvsize;
    if (size > UINT32_MAX - 3 || size == 0) {
        if (made)
            close(sock);
        return nullptr;
    }
    size = (size + 3) & ~3u;
    auto *xprt = static_cast<SVCXPRT *>(mem_alloc(sizeof(SVCXPRT)));
    auto *u = static_cast<UDP_DATA *>(mem_alloc(sizeof(UDP_DATA)));
    void *buf = mem_alloc(size);
    if (xprt == nullptr || u == nullptr || buf == nullptr) {
        mem_free(xprt, sizeof(SVCXPRT));
        mem_free(u, sizeof(UDP_DATA));
        mem_free(buf, size);
        if (made)
            close(sock);
        return nullptr;
    }
    u->bufsize = size;
    xdrmem_create(&u->xdrs, static_cast<char *>(buf), size, XDR_DECODE);
    xprt->xp_sock = sock;
    xprt->xp_port = ntohs(bound.sin_port);
    xprt->xp_ops = &svcudp_op;
    xprt->xp_verf.oa_flavor = AUTH_NONE;
    xprt->xp_verf.oa_length = 0;
    xprt->xp_verf.oa_base = u->verf_body;
    xprt->xp_p1 = buf;
    xprt->xp_p2 = u;
    xprt_register(xprt);
    return xprt;
}

SVCXPRT *svcudp_create(int sock)
{
    return svcudp_bufcreate(sock, UDPMSGSIZE_TVX, UDPMSGSIZE_TVX);
}

}  // namespace tvxrpc
