/*
 * The TLS context of the agent and the TLS layer of its TCP connections.
 *
 * All TCP connections that switch to TLS share one OpenSSL server context,
 * made from one PEM key file (certificate chain, private key and, when the
 * file has them, Diffie-Hellman parameters). The server routines make that
 * process context (dbsv/srvssl.h) and hand it to the connection that asks;
 * the connection (rpc/svctcp.h) then runs its session through the layer this
 * module installs in svctcp_tls_ops. The key file the operator configured
 * (setting SSLKeyFile) is kept here, set once at start-up by the network
 * settings (tvxnet/bsd/svc.h).
 */
#pragma once

#include <openssl/ssl.h>

namespace tvxrpc {

/* Seconds a TLS session stays in the context's session cache. */
constexpr long SVCSSL_SESSION_TIMEOUT_S = 200;

/*
 * Start-up, before any listener exists: installs the TLS layer of the TCP
 * connections and keeps a copy of the configured key file (null or empty:
 * none configured). Called again, it replaces the kept path.
 */
void svcssl_init(const char *configured_key_file);

/* The key file of the configuration, or null when none is configured. */
const char *svcssl_key_file();

/*
 * A context for the server (is_server nonzero) or client side, TLS 1.2 at
 * least, with the certificate chain and private key of key_file (null: no
 * key material) and its DH parameters when it has some, otherwise the
 * library's own choice of DH group. Null on failure, logged at level 3.
 */
SSL_CTX *svcssl_ctx_create(int is_server, const char *key_file);

/* Makes the first DH parameters of key_file the context's: 0 when some were
 * found and set, -1 otherwise. */
int svcssl_load_dh(SSL_CTX *ctx, const char *key_file);

/* Logs the thread's oldest OpenSSL error with label at level 3, clears the
 * rest, and answers -1. */
int svcssl_error(const char *label);

/* Frees a context; null is ignored. */
void svcssl_ctx_free(SSL_CTX *ctx);

}  // namespace tvxrpc
