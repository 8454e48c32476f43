/*
 * Listeners and transport addresses: the start of the socket library, the
 * sockets bound for a NETADDR (TCP within the PortLow..PortHigh range), the
 * transports put on them and the program registered on each.
 *
 * Owns the process-wide settings taken at start-up (scrambling flag and the
 * port range with its count and cursor, kept from one listener to the next)
 * and the sockets it binds for listeners. The agent's start-up calls it on
 * the main thread; the transports themselves are the RPC runtime's.
 *
 * IPX/SPX does not exist on Linux: kinds 3 and 4 cannot be made
 * (EAFNOSUPPORT).
 */
#include "tvxnet/bsd/svc.h"

#include "rpc/svc_ssl.h"
#include "rpc/svctcp.h"
#include "rpc/svcudp.h"
#include "rpc/xdrrec.h"
#include "util/log.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

uint32_t net_data_encryption;
uint32_t net_port_low;
uint32_t net_port_high;

namespace {

/* The port range as the first TCP bind set it up; 0 ports = not yet. */
uint32_t net_port_count;
int32_t net_port_cursor;

uint32_t config_u32(uint16_t id)
{
    uint32_t v = 0;
    (void)net_config_get(id, &v, NETCFG_OUT_INTEGER, 4);
    return v;
}

}  // namespace

int net_init()
{
    /* A peer that goes away must cost only its connection: writes use
     * MSG_NOSIGNAL, and the signal is ignored for any other path. */
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
        return -1;
    net_data_encryption = config_u32(NETCFG_DATA_ENCRYPTION);
    net_port_low = config_u32(NETCFG_PORT_LOW);
    net_port_high = config_u32(NETCFG_PORT_HIGH);
    tvxrpc::XDRREC_SETTINGS s = tvxrpc::XDRREC_DEFAULT_SETTINGS;
    s.scramble = net_data_encryption;
    s.multiplier = config_u32(NETCFG_SCRAMBLE_MULTIPLIER);
    s.addend = config_u32(NETCFG_SCRAMBLE_ADDEND);
    s.modulus = config_u32(NETCFG_SCRAMBLE_MODULUS);
    s.key_mix = config_u32(NETCFG_SCRAMBLE_KEY_MIX);
    tvxrpc::xdrrec_settings = s;
    char *key_file = nullptr;
    (void)net_config_get(NETCFG_SSL_KEY_FILE, &key_file, NETCFG_OUT_COPY, 0);
    tvxrpc::svcssl_init(key_file);
    free(key_file);
    return 0;
}

int net_socket_for_kind(int *sock, uint32_t kind)
{
    if (sock == nullptr)
        return -1;
    *sock = -1;
    int s;
    switch (kind) {
    case NETADDR_UDP:
        s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        break;
    case NETADDR_TCP:
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        break;
    case NETADDR_IPX:
    case NETADDR_SPX:
        errno = EAFNOSUPPORT;
        return -1;
    default:
        errno = EINVAL;
        return -1;
    }
    if (s < 0)
        return -1;
    *sock = s;
    return 0;
}

void net_close_socket(int sock)
{
    if (sock >= 0)
        close(sock);
}

void net_addr_clear(NETADDR *addr, uint32_t kind)
{
    memset(addr, 0, sizeof *addr);
    addr->kind = kind;
}

int net_addr_to_sockaddr(const NETADDR *addr, struct sockaddr_in *out)
{
    memset(out, 0, sizeof *out);
    switch (addr->kind) {
    case NETADDR_UDP:
    case NETADDR_TCP:
        out->sin_family = AF_INET;
        out->sin_port = addr->u.ip.port;
        out->sin_addr.s_addr = addr->u.ip.addr;
        return 0;
    case NETADDR_IPX:
    case NETADDR_SPX:
        errno = EAFNOSUPPORT;
        return -1;
    default:
        errno = EINVAL;
        return -1;
    }
}

int net_addr_from_sockaddr(const struct sockaddr_in *in, uint32_t kind, NETADDR *out)
{
    net_addr_clear(out, kind);
    switch (kind) {
    case NETADDR_UDP:
    case NETADDR_TCP:
        out->u.ip.addr = in->sin_addr.s_addr;
        out->u.ip.port = in->sin_port;
        return 0;
    case NETADDR_IPX:
    case NETADDR_SPX:
        errno = EAFNOSUPPORT;
        return -1;
    default:
        errno = EINVAL;
        return -1;
    }
}

int net_bind_port_range(int sock, const struct sockaddr *addr, uint32_t length)
{
    if (net_port_low == 0)
        return bind(sock, addr, length);
    if (net_port_count == 0) {
        if (net_port_high == 0)
            net_port_high = 60000;
        auto low = static_cast<int32_t>(net_port_low);
        auto high = static_cast<int32_t>(net_port_high);
        if (low < 0 || high < 0 || low > 65535 || high > 65535 || high < low) {
            errno = EINVAL;
            return -1;
        }
        net_port_count = static_cast<uint32_t>(high - low + 1);
        net_port_cursor = high;
    }
    auto low = static_cast<int32_t>(net_port_low);
    auto high = static_cast<int32_t>(net_port_high);
    sockaddr_in sin{};
    memcpy(&sin, addr, length < sizeof sin ? length : sizeof sin);
    for (uint32_t i = 0; i < net_port_count; i++) {
        net_port_cursor++;
        if (net_port_cursor > high)
            net_port_cursor = low;
        sin.sin_port = htons(static_cast<uint16_t>(net_port_cursor));
        if (bind(sock, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0)
            return 0;
        if (errno != EADDRINUSE)
            return -1;
    }
    errno = EADDRINUSE;
    return -1;
}

int net_bind_address(int *sock, NETADDR *addr, uint32_t backlog)
{
    sockaddr_in sin{};
    if (net_addr_to_sockaddr(addr, &sin) != 0)
        return -1;
    int s = *sock;
    bool made = false;
    if (s < 0) {
        if (net_socket_for_kind(&s, addr->kind) != 0)
            return -1;
        made = true;
    }
    auto fail = [&]() {
        if (made) {
            int saved = errno;
            close(s);
            errno = saved;
        }
        return -1;
    };
    /* TCP listeners must not share a port with another program's. */
    int reuse = addr->kind == NETADDR_TCP ? 0 : 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0)
        return fail();
    int rc;
    if (addr->kind == NETADDR_TCP && addr->u.ip.port == 0)
        rc = net_bind_port_range(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    else
        rc = bind(s, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    if (rc != 0)
        return fail();
    /* A datagram socket cannot listen; the backlog is for stream kinds. */
    bool stream = addr->kind == NETADDR_TCP || addr->kind == NETADDR_SPX;
    if (stream && backlog != 0 && listen(s, static_cast<int>(backlog)) != 0)
        return fail();
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&bound), &len) != 0 ||
        net_addr_from_sockaddr(&bound, addr->kind, addr) != 0)
        return fail();
    *sock = s;
    return 0;
}

tvxrpc::SVCXPRT *svc_create_listener(NETADDR *addr, int *sock, uint32_t prog, uint32_t vers,
                                     tvxrpc::SVC_DISPATCH_FN dispatch)
{
    uint32_t sendsize = config_u32(NETCFG_SEND_SIZE);
    uint32_t recvsize = config_u32(NETCFG_RECEIVE_SIZE);
    if (sendsize > NET_MAX_BUF_SIZE)
        sendsize = NET_MAX_BUF_SIZE;
    if (recvsize > NET_MAX_BUF_SIZE)
        recvsize = NET_MAX_BUF_SIZE;
    bool made = false;
    if (*sock == -1) {
        if (net_bind_address(sock, addr, tvxrpc::SVCTCP_BACKLOG) != 0) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to create listener (%m)");
            return nullptr;
        }
        made = true;
    }
    tvxrpc::SVCXPRT *xprt = nullptr;
    switch (addr->kind) {
    case NETADDR_UDP:
        xprt = tvxrpc::svcudp_create(*sock);
        break;
    case NETADDR_TCP:
        xprt = tvxrpc::svctcp_create0(*sock, sendsize, recvsize);
        break;
    case NETADDR_SPX:
        xprt = tvxrpc::svcspx_create(*sock, sendsize, recvsize);
        break;
    default:
        break;
    }
    if (xprt != nullptr && tvxrpc::svc_register(xprt, prog, vers, dispatch, 0))
        return xprt;
    log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to register transport layer");
    /* A transport left in the registry over a closed socket would stop the
     * main loop at its next wait. */
    if (xprt != nullptr) {
        if (made) {
            xprt->xp_ops->xp_destroy(xprt); /* closes the socket */
            *sock = -1;
            return nullptr;
        }
        tvxrpc::xprt_unregister(xprt);
    }
    if (made) {
        close(*sock);
        *sock = -1;
    }
    return nullptr;
}

int net_sock_address(NETADDR *out, const tvxrpc::SVCXPRT *xprt)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(xprt->xp_sock, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return -1;
    if (len == sizeof(sockaddr_in) && ss.ss_family == AF_INET) {
        net_addr_from_sockaddr(reinterpret_cast<const sockaddr_in *>(&ss), NETADDR_UDP, out);
        return 0;
    }
    net_addr_clear(out, NETADDR_NONE);
    return 0;
}
