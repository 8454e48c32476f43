/*
 * The RPC library's coding headers, brought in once for the whole runtime.
 *
 * The runtime takes only the XDR primitives, the memory stream and the call
 * and reply header coding from the system's RPC library; its server side
 * (transports, registry, replies) is our own and lives in namespace tvxrpc
 * under the classic names. The library's server header must therefore never
 * be included next to ours: it defines macros (svc_getargs, xp_sock, ...) that
 * would rewrite our declarations. The two allocation macros that the base
 * types header defines are dropped here for the same reason: the runtime has
 * functions of those names.
 */
#pragma once

#include <rpc/types.h>
#include <rpc/xdr.h>
#include <rpc/auth.h>
#include <rpc/auth_unix.h>
#include <rpc/rpc_msg.h>

#undef mem_alloc
#undef mem_free
