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
 *
 * A client retransmits a call whose reply it did not get, so every call is
 * remembered in a reply cache (at most UDP_CACHE_ENTRIES calls, each for
 * UDP_CACHE_AGE_S seconds): a datagram equal to a remembered call from the
 * same address and port is not run again but answered with the reply the
 * call got, or dropped when the call has not been answered. A call that
 * reuses a remembered id with other bytes is a new call.
 */
#include "rpc/svcudp.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "util/md5.h"

/* The RPC library's reserved-port bind (its declaring header cannot be
 * included beside the runtime's). */
extern "C" int bindresvport(int sock, struct sockaddr_in *sin);

namespace tvxrpc {

namespace {

/* Shortest datagram that can hold a call header. */
constexpr ssize_t UDP_MIN_CALL = 16;

/* One remembered call: what names it, its bytes' digest, and its reply
 * once it has one. */
struct UDP_CACHE_ENTRY {
    bool used = false;
    bool answered = false;
    uint32_t xid = 0;
    uint32_t prog = 0;
    uint32_t vers = 0;
    uint32_t proc = 0;
    uint32_t addr = 0;   /* network order */
    uint16_t port = 0;   /* network order */
    uint32_t length = 0; /* of the call's datagram */
    uint8_t digest[16] = {};
    std::chrono::steady_clock::time_point when;
    std::vector<char> reply;
};

struct UDP_CACHE {
    UDP_CACHE_ENTRY entries[UDP_CACHE_ENTRIES];
    UDP_CACHE_ENTRY *current = nullptr; /* the call being served, or none */
};

struct UDP_DATA {
    uint32_t bufsize;
    uint32_t xid;
    XDR xdrs;
    char verf_body[SVC_AUTH_BYTES];
    UDP_CACHE *reply_cache;
    uint32_t reply_too_large; /* the last reply did not fit the buffer */
};

UDP_DATA *udp_of(SVCXPRT *xprt)
{
    return static_cast<UDP_DATA *>(xprt->xp_p2);
}

/* What the cache does with a call just received. */
enum class udp_p_seen { fresh, answered, running };

/*
 * Finds the call in the cache or remembers it as running. A remembered call
 * of the same name and other bytes is replaced: its id was reused. A new
 * call takes a free or expired entry, else the oldest.
 */
udp_p_seen udp_p_cache_lookup(UDP_CACHE *cache, const SVCXPRT *xprt, const rpc_msg *msg,
                              const char *dgram, uint32_t length, UDP_CACHE_ENTRY **found)
{
    const auto now = std::chrono::steady_clock::now();
    const auto age = std::chrono::seconds(UDP_CACHE_AGE_S);
    uint8_t digest[16];
    tvx::MD5_CTX md5;
    md5_init(&md5);
    md5_update(&md5, dgram, length);
    md5_final(digest, &md5);

    UDP_CACHE_ENTRY *slot = nullptr;
    for (UDP_CACHE_ENTRY &e : cache->entries) {
        if (e.used && now - e.when > age) {
            e.used = false;
            e.reply.clear();
        }
        if (e.used && e.xid == static_cast<uint32_t>(msg->rm_xid) &&
            e.prog == static_cast<uint32_t>(msg->rm_call.cb_prog) &&
            e.vers == static_cast<uint32_t>(msg->rm_call.cb_vers) &&
            e.proc == static_cast<uint32_t>(msg->rm_call.cb_proc) &&
            e.addr == xprt->xp_raddr.sin_addr.s_addr && e.port == xprt->xp_raddr.sin_port) {
            if (e.length == length && memcmp(e.digest, digest, sizeof digest) == 0) {
                *found = &e;
                return e.answered ? udp_p_seen::answered : udp_p_seen::running;
            }
            slot = &e;
            break;
        }
        if (slot == nullptr || (slot->used && (!e.used || e.when < slot->when)))
            slot = &e;
    }
    slot->used = true;
    slot->answered = false;
    slot->xid = static_cast<uint32_t>(msg->rm_xid);
    slot->prog = static_cast<uint32_t>(msg->rm_call.cb_prog);
    slot->vers = static_cast<uint32_t>(msg->rm_call.cb_vers);
    slot->proc = static_cast<uint32_t>(msg->rm_call.cb_proc);
    slot->addr = xprt->xp_raddr.sin_addr.s_addr;
    slot->port = xprt->xp_raddr.sin_port;
    slot->length = length;
    memcpy(slot->digest, digest, sizeof digest);
    slot->when = now;
    slot->reply.clear();
    *found = slot;
    return udp_p_seen::fresh;
}

ssize_t udp_p_send(SVCXPRT *xprt, const char *data, size_t length)
{
    return sendto(xprt->xp_sock, data, length, MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr *>(&xprt->xp_raddr),
                  static_cast<socklen_t>(xprt->xp_addrlen));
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
    UDP_CACHE *cache = u->reply_cache;
    cache->current = nullptr;
    UDP_CACHE_ENTRY *entry = nullptr;
    switch (udp_p_cache_lookup(cache, xprt, msg, static_cast<const char *>(xprt->xp_p1),
                               static_cast<uint32_t>(n), &entry)) {
    case udp_p_seen::answered:
        /* The reply was lost on its way: the same reply again, nothing run. */
        (void)udp_p_send(xprt, entry->reply.data(), entry->reply.size());
        return FALSE;
    case udp_p_seen::running:
        return FALSE;
    case udp_p_seen::fresh:
        break;
    }
    cache->current = entry;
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
    u->reply_too_large = 0;
    if (!xdr_replymsg(xdrs, msg)) {
        /* What the stream cannot encode here is what does not fit its
         * buffer: the caller may answer with something shorter. */
        u->reply_too_large = 1;
        return FALSE;
    }
    size_t slen = XDR_GETPOS(xdrs);
    /* Kept even when the send fails: the client's retransmission then gets
     * it without the call running again. */
    if (UDP_CACHE_ENTRY *entry = u->reply_cache->current) {
        const char *bytes = static_cast<const char *>(xprt->xp_p1);
        entry->reply.assign(bytes, bytes + slen);
        entry->answered = true;
        u->reply_cache->current = nullptr;
    }
    ssize_t sent = udp_p_send(xprt, static_cast<const char *>(xprt->xp_p1), slen);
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
    delete u->reply_cache;
    mem_free(xprt->xp_p1, u->bufsize);
    mem_free(u, sizeof(UDP_DATA));
    mem_free(xprt, sizeof(SVCXPRT));
}

bool_t svcudp_control(SVCXPRT *xprt, uint32_t request, void *arg)
{
    UDP_DATA *u = udp_of(xprt);
    if (request != XPRT_CTL_REPLY_TOO_LARGE || arg == nullptr || !u->reply_too_large)
        return FALSE;
    *static_cast<uint32_t *>(arg) = u->bufsize;
    return TRUE;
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
    auto *cache = new (std::nothrow) UDP_CACHE;
    if (xprt == nullptr || u == nullptr || buf == nullptr || cache == nullptr) {
        delete cache;
        mem_free(xprt, sizeof(SVCXPRT));
        mem_free(u, sizeof(UDP_DATA));
        mem_free(buf, size);
        if (made)
            close(sock);
        return nullptr;
    }
    u->bufsize = size;
    u->reply_cache = cache;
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
