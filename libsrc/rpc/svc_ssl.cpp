/*
 * The TLS context and the TLS sessions of TCP connections, over OpenSSL.
 *
 * svcssl_ctx_create makes the server context the server routines publish as
 * the process TLS context (dbsv/srvssl.cpp); this module owns nothing of it
 * once made. The sessions are the connections' (rpc/svctcp.cpp): this
 * module's operation table, installed by svcssl_init, makes one per
 * connection on its own thread, and the connection frees it with its
 * transport. Each session reads and writes its socket through a small BIO of
 * its own, so that the bytes the record stream had already read are served
 * first, every wait for the client keeps the transport's time limit and no
 * write can raise SIGPIPE. Failed handshakes are logged through the
 * throttle of rpc/hsfail.h.
 */
#include "rpc/svc_ssl.h"

#include "rpc/hsfail.h"
#include "rpc/svctcp.h"
#include "util/log.h"
#include "util/utalloc.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tvxrpc {

namespace {

/* Written once at start-up, before any connection thread reads it. */
char *svcssl_configured_key_file;

/* ---- The socket BIO of a session ------------------------------------------ */

struct SSL_SOCK {
    int sock;
    std::string early;   /* bytes read before the session existed */
    size_t early_used;
};

SSL_SOCK *sock_of(BIO *b)
{
    return static_cast<SSL_SOCK *>(BIO_get_data(b));
}

int svcssl_p_bio_read(BIO *b, char *buffer, int length)
{
    BIO_clear_retry_flags(b);
    SSL_SOCK *s = sock_of(b);
    if (length <= 0)
        return 0;
    if (s->early_used < s->early.size()) {
        size_t n = std::min(s->early.size() - s->early_used, static_cast<size_t>(length));
        memcpy(buffer, s->early.data() + s->early_used, n);
        s->early_used += n;
        return static_cast<int>(n);
    }
    /* The handshake and every record inside a call get as long as a plain
     * read does: a client that stops half-way fails the session. */
    if (svctcp_wait_socket(s->sock, POLLIN, svctcp_read_timeout_ms()) <= 0)
        return -1;
    ssize_t n = recv(s->sock, buffer, static_cast<size_t>(length), 0);
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        BIO_set_retry_read(b);
    return -1;
}

/* A client that stops reading gets as long as a plain connection's does
 * before the write fails. MSG_NOSIGNAL: a closed peer fails the write
 * instead of ending the process. */
int svcssl_p_bio_write(BIO *b, const char *data, int length)
{
    BIO_clear_retry_flags(b);
    SSL_SOCK *s = sock_of(b);
    if (length <= 0)
        return 0;
    for (;;) {
        ssize_t n = send(s->sock, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (svctcp_wait_socket(s->sock, POLLOUT, svctcp_read_timeout_ms()) <= 0)
            return -1;
    }
}

long svcssl_p_bio_ctrl(BIO *b, int cmd, long, void *ptr)
{
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_C_GET_FD:
        if (ptr != nullptr)
            *static_cast<int *>(ptr) = sock_of(b)->sock;
        return sock_of(b)->sock;
    case BIO_CTRL_PENDING: {
        SSL_SOCK *s = sock_of(b);
        return static_cast<long>(s->early.size() - s->early_used);
    }
    default:
        return 0;
    }
}

int svcssl_p_bio_destroy(BIO *b)
{
    delete sock_of(b);
    BIO_set_data(b, nullptr);
    return 1;
}

BIO_METHOD *svcssl_p_bio_method()
{
    static BIO_METHOD *method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tvx socket");
        if (m != nullptr) {
            BIO_meth_set_read(m, svcssl_p_bio_read);
            BIO_meth_set_write(m, svcssl_p_bio_write);
            BIO_meth_set_ctrl(m, svcssl_p_bio_ctrl);
            BIO_meth_set_destroy(m, svcssl_p_bio_destroy);
        }
        return m;
    }();
    return method;
}

/* ---- The TLS layer of the TCP connections ---------------------------------- */

/* A TLS connection ends with its thread: the library's state of this
 * thread (error queue, random generators) goes now, while the thread still
 * holds it, rather than from a thread-exit destructor that a process exit
 * can overtake. The library makes it anew if the thread uses it again. */
void svcssl_p_end_thread_state()
{
    OPENSSL_thread_stop();
}

/* The client host of a socket as text, for the log ("?" when unknown). */
std::string svcssl_p_peer_text(int sock)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char text[INET6_ADDRSTRLEN] = "?";
    if (getpeername(sock, reinterpret_cast<sockaddr *>(&peer), &length) == 0) {
        const void *host = nullptr;
        if (peer.ss_family == AF_INET)
            host = &reinterpret_cast<const sockaddr_in *>(&peer)->sin_addr;
        else if (peer.ss_family == AF_INET6)
            host = &reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_addr;
        if (host == nullptr || inet_ntop(peer.ss_family, host, text, sizeof text) == nullptr)
            snprintf(text, sizeof text, "?");
    }
    return text;
}

void *svcssl_p_accept(void *ctx, int sock, const char *early, uint32_t early_len)
{
    ERR_clear_error();
    BIO_METHOD *method = svcssl_p_bio_method();
    SSL *ssl = method != nullptr ? SSL_new(static_cast<SSL_CTX *>(ctx)) : nullptr;
    if (ssl == nullptr) {
        svcssl_error("SSL_new");
        return nullptr;
    }
    BIO *bio = BIO_new(method);
    if (bio == nullptr) {
        SSL_free(ssl);
        svcssl_error("BIO_new");
        return nullptr;
    }
    auto *s = new SSL_SOCK{sock, std::string(early != nullptr ? early : "", early_len), 0};
    BIO_set_data(bio, s);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_accept_state(ssl);
    if (SSL_do_handshake(ssl) != 1) {
        if (hsfail_log(svcssl_p_peer_text(sock).c_str()))
            svcssl_error("SSL_do_handshake");
        ERR_clear_error();
        SSL_free(ssl);
        svcssl_p_end_thread_state();
        return nullptr;
    }
    return ssl;
}

/* Bytes the next read can have without the socket: decrypted ones waiting in
 * the session and early ones its BIO still holds. */
int svcssl_p_pending(void *tls)
{
    SSL *ssl = static_cast<SSL *>(tls);
    if (SSL_pending(ssl) > 0)
        return SSL_pending(ssl);
    return static_cast<int>(BIO_ctrl_pending(SSL_get_rbio(ssl)));
}

int svcssl_p_read(void *tls, char *buffer, uint32_t length)
{
    ERR_clear_error();
    SSL *ssl = static_cast<SSL *>(tls);
    int n = SSL_read(ssl, buffer, static_cast<int>(std::min<uint32_t>(length, INT32_MAX)));
    if (n > 0)
        return n;
    int err = SSL_get_error(ssl, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
        return 0;
    ERR_clear_error();
    return -1;
}

int svcssl_p_write(void *tls, const char *data, uint32_t length)
{
    ERR_clear_error();
    SSL *ssl = static_cast<SSL *>(tls);
    int n = SSL_write(ssl, data, static_cast<int>(std::min<uint32_t>(length, INT32_MAX)));
    if (n > 0)
        return n;
    int err = SSL_get_error(ssl, n);
    if (n < 0 && (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE))
        return 0;
    ERR_clear_error();
    return -1;
}

void svcssl_p_free(void *tls)
{
    SSL_free(static_cast<SSL *>(tls));
    svcssl_p_end_thread_state();
}

const SVCTCP_TLS_OPS svcssl_tls_ops = {
    svcssl_p_accept, svcssl_p_pending, svcssl_p_read, svcssl_p_write, svcssl_p_free,
};

/* 1 DH parameters set, 0 the file has none, -1 it has some the context
 * refuses (too weak for the library's security level, say). */
int svcssl_p_load_dh(SSL_CTX *ctx, const char *key_file)
{
    BIO *in = BIO_new_file(key_file, "r");
    if (in == nullptr) {
        ERR_clear_error();
        return 0;
    }
    /* Skips the certificate and key blocks up to the first parameters. */
    EVP_PKEY *params = PEM_read_bio_Parameters(in, nullptr);
    BIO_free(in);
    if (params == nullptr || !EVP_PKEY_is_a(params, "DH")) {
        EVP_PKEY_free(params);
        ERR_clear_error();
        return 0;
    }
    if (SSL_CTX_set0_tmp_dh_pkey(ctx, params) != 1) {
        EVP_PKEY_free(params);
        ERR_clear_error();
        return -1;
    }
    return 1;
}

}  // namespace

void svcssl_init(const char *configured_key_file)
{
    free(svcssl_configured_key_file);
    svcssl_configured_key_file = nullptr;
    if (configured_key_file != nullptr && configured_key_file[0] != '\0')
        svcssl_configured_key_file = s_strdup(configured_key_file);
    svctcp_tls_ops = &svcssl_tls_ops;
}

const char *svcssl_key_file()
{
    return svcssl_configured_key_file;
}

int svcssl_error(const char *label)
{
    char text[256];
    unsigned long code = ERR_get_error();
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    log_message(3, LOG_AT, "SSL error (%s): %s", label, text);
    return -1;
}

int svcssl_load_dh(SSL_CTX *ctx, const char *key_file)
{
    return svcssl_p_load_dh(ctx, key_file) == 1 ? 0 : -1;
}

SSL_CTX *svcssl_ctx_create(int is_server, const char *key_file)
{
    /* The library seeds its generator itself; one that cannot is not fit to
     * make keys. */
    static std::once_flag library_once;
    std::call_once(library_once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
    ERR_clear_error();
    if (RAND_status() != 1) {
        log_message(3, LOG_AT, "SSL error: unable to seed the random number generator");
        return nullptr;
    }
    SSL_CTX *ctx = SSL_CTX_new(is_server ? TLS_server_method() : TLS_client_method());
    if (ctx == nullptr) {
        svcssl_error("SSL_CTX_new");
        return nullptr;
    }
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        svcssl_error("SSL_CTX_set_min_proto_version");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    if (key_file != nullptr) {
        if (SSL_CTX_use_certificate_chain_file(ctx, key_file) != 1) {
            svcssl_error("SSL_CTX_use_certificate_chain_file");
            SSL_CTX_free(ctx);
            return nullptr;
        }
        if (SSL_CTX_use_PrivateKey_file(ctx, key_file, SSL_FILETYPE_PEM) != 1) {
            svcssl_error("SSL_CTX_use_PrivateKey_file");
            SSL_CTX_free(ctx);
            return nullptr;
        }
        int dh = svcssl_p_load_dh(ctx, key_file);
        if (dh < 0) {
            log_message(3, LOG_AT, "SSL error: could not use DH parameters in %s", key_file);
            SSL_CTX_free(ctx);
            return nullptr;
        }
        if (dh == 0)
            SSL_CTX_set_dh_auto(ctx, 1);
    } else {
        SSL_CTX_set_dh_auto(ctx, 1);
    }
    SSL_CTX_set_timeout(ctx, SVCSSL_SESSION_TIMEOUT_S);
    return ctx;
}

void svcssl_ctx_free(SSL_CTX *ctx)
{
    if (ctx != nullptr)
        SSL_CTX_free(ctx);
}

}  // namespace tvxrpc
