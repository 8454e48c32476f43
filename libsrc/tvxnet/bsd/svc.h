/*
 * Network layer of the agent: the network settings with their key table,
 * the start of the socket library, transport addresses, and the listeners
 * that the broker asks for.
 *
 * The agent's start-up calls net_config_load (when TVXCONFIG is set),
 * net_init, then svc_create_listener once per protocol word of the broker's
 * request and net_sock_address to report each listener's port. Everything
 * runs on the main thread during start-up; the settings are only read
 * afterwards.
 */
#pragma once

#include "rpc/svcrt.h"

#include <netinet/in.h>

#include <cstdint>

/* Kinds of a transport address. */
constexpr uint32_t NETADDR_NONE = 0;
constexpr uint32_t NETADDR_UDP = 1;
constexpr uint32_t NETADDR_TCP = 2;
constexpr uint32_t NETADDR_IPX = 3;
constexpr uint32_t NETADDR_SPX = 4;

/* A transport address; cleared whole before use. Kinds 1-2 use ip, kinds
 * 3-4 ipx (which no socket here can carry). */
struct NETADDR {
    uint32_t kind;
    union {
        struct {
            uint32_t addr;  /* network order; 0 = any */
            uint16_t port;  /* network order; 0 = any */
        } ip;
        struct {
            uint8_t network[4];
            uint8_t node[6];
            uint16_t socket; /* network order */
        } ipx;
    } u;
};

/* Types of a configuration key. */
constexpr uint32_t NETCFG_TEXT = 1;
constexpr uint32_t NETCFG_NUMBER = 2;
constexpr uint32_t NETCFG_YESNO = 3;

/* One configuration key; the table ends with a row whose id is 0. */
struct NETCFG_ENTRY {
    uint16_t id;
    const char *section;
    const char *key;
    uint32_t type;        /* NETCFG_* */
    const char *defval;   /* or null */
    char *value;          /* loaded copy (heap), or null */
};

extern NETCFG_ENTRY NETCFG_TABLE[];

/* Key ids the agent reads. */
constexpr uint16_t NETCFG_PORT_LOW = 0x106;
constexpr uint16_t NETCFG_PORT_HIGH = 0x107;
constexpr uint16_t NETCFG_SEND_SIZE = 0x1004;
constexpr uint16_t NETCFG_RECEIVE_SIZE = 0x1005;
constexpr uint16_t NETCFG_DATA_ENCRYPTION = 0x1009;
constexpr uint16_t NETCFG_SCRAMBLE_MULTIPLIER = 0x100A;
constexpr uint16_t NETCFG_SCRAMBLE_ADDEND = 0x100B;
constexpr uint16_t NETCFG_SCRAMBLE_MODULUS = 0x100C;
constexpr uint16_t NETCFG_SCRAMBLE_KEY_MIX = 0x100D;
constexpr uint16_t NETCFG_SSL_KEY_FILE = 0x100E;
constexpr uint16_t NETCFG_ODBC_LOGIN_TIMEOUT = 0x2004;

/* Out kinds of net_config_get. */
constexpr uint32_t NETCFG_OUT_COPY = 1;    /* char ** receives a heap copy or null */
constexpr uint32_t NETCFG_OUT_INTEGER = 2; /* u8, u16 or u32 by width */
constexpr uint32_t NETCFG_OUT_BUFFER = 4;  /* char buffer of width bytes */

/* Largest SendSize or ReceiveSize a listener takes; larger ones are cut. */
constexpr uint32_t NET_MAX_BUF_SIZE = 16u * 1024u * 1024u;

/* Settings */
int net_config_load(const char *path);
void net_config_free();
int net_config_get(uint16_t id, void *out, uint32_t out_kind, uint32_t width);

/* Starts the socket library and takes the process-wide settings (the TLS
 * layer gets the configured key file); 0, or -1 when the socket library does
 * not start. */
int net_init();

/* Sockets and addresses */
int net_socket_for_kind(int *sock, uint32_t kind);
void net_close_socket(int sock);
int net_bind_address(int *sock, NETADDR *addr, uint32_t backlog);
int net_bind_port_range(int sock, const struct sockaddr *addr, uint32_t length);
void net_addr_clear(NETADDR *addr, uint32_t kind);
int net_addr_to_sockaddr(const NETADDR *addr, struct sockaddr_in *out);
int net_addr_from_sockaddr(const struct sockaddr_in *in, uint32_t kind, NETADDR *out);

/* A listener (kind 1 UDP, 2 TCP, 4 SPX) for addr, on *sock or, when it is
 * -1, on a socket bound here (written back to *sock), with the program
 * registered on it; null on failure, logged. */
tvxrpc::SVCXPRT *svc_create_listener(NETADDR *addr, int *sock, uint32_t prog, uint32_t vers,
                                     tvxrpc::SVC_DISPATCH_FN dispatch);

/* The bound address of a transport's socket: 0, or -1. */
int net_sock_address(NETADDR *out, const tvxrpc::SVCXPRT *xprt);

/* Process-wide settings taken by net_init. */
extern uint32_t net_data_encryption;
extern uint32_t net_port_low;
extern uint32_t net_port_high;
