/*
 * UDP transport: one call per datagram, the reply as one datagram back to
 * the sender.
 *
 * The transport decodes each call and encodes its reply in one buffer
 * through the RPC library's memory stream; there is no record marking, no
 * scrambling and no TLS. It is registered with the main loop, so every UDP
 * call runs on the main thread. A retransmitted call is answered from the
 * transport's reply cache instead of running again. The network layer (tvxnet/bsd/svc.h) makes
 * it at start-up on a bound socket.
 */
#pragma once

#include "rpc/svcrt.h"

#include <cstdint>

namespace tvxrpc {

/* Largest call and reply datagram of the agent. */
constexpr uint32_t UDPMSGSIZE_TVX = 8800;

/* Control request of the UDP transport (xp_control): uint32_t out, the
 * largest reply datagram it can send, answered only while the last reply
 * did not go out because it was larger. Every other request is refused. */
constexpr uint32_t XPRT_CTL_REPLY_TOO_LARGE = 7;

/* Bounds of the reply cache that keeps a retransmitted call from running
 * twice: calls remembered, and seconds each is remembered for. */
constexpr uint32_t UDP_CACHE_ENTRIES = 256;
constexpr int UDP_CACHE_AGE_S = 120;

/* Socket -1 makes one here (closed again on a later failure). The buffer
 * holds the larger of the two sizes rounded up to a multiple of 4. Null on
 * failure. */
SVCXPRT *svcudp_bufcreate(int sock, uint32_t sendsize, uint32_t recvsize);
/* svcudp_bufcreate with 8800-byte datagrams. */
SVCXPRT *svcudp_create(int sock);

}  // namespace tvxrpc
