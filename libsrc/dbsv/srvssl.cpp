/*
 * The TLS options of SetOption: the process TLS context and the switch of a
 * connection to TLS.
 *
 * The context is tested, made and published under one lock, so that
 * connections asking at once make one context and the others are told it
 * exists. The key file is the configured one (rpc/svc_ssl.h): the path the
 * client sends must name that same file, so no client can choose the
 * certificate and key that every later TLS client is served with. The
 * connection's own switch-over is the transport's (rpc/svctcp.cpp); here it
 * is only handed the context. Called by dbsv_setoption (dbsv/srvrtn.cpp).
 */
#include "dbsv/srvssl.h"

#include "platform/lock.h"
#include "rpc/svc_ssl.h"
#include "rpc/svctcp.h"
#include "util/log.h"

#include <sys/stat.h>

#include <cstring>

namespace {

PF_CRITSEC dbsv_p_ssl_lock;
SSL_CTX *dbsv_p_ssl_ctx;  /* guarded by dbsv_p_ssl_lock */

/* Whether the two paths name one file: the same text, or the same file
 * reached another way. */
bool dbsv_p_same_file(const char *asked, const char *configured)
{
    if (strcmp(asked, configured) == 0)
        return true;
    struct stat a{}, c{};
    return stat(asked, &a) == 0 && stat(configured, &c) == 0 && a.st_dev == c.st_dev &&
           a.st_ino == c.st_ino;
}

}  // namespace

uint32_t dbsv_sslinit(tvxrpc::SVCXPRT *xprt, const char *key_file)
{
    if (key_file == nullptr || key_file[0] == '\0') {
        log_message(3, LOG_AT, "no SSLKeyFile specified");
        return 21;
    }
    /* The client's text is not logged: it is outside input. */
    const char *configured = tvxrpc::svcssl_key_file();
    if (configured == nullptr) {
        log_message(3, LOG_AT, "unable to initialize SSL: no SSLKeyFile is configured");
        return DBSV_ERR_SSL_INIT;
    }
    if (!dbsv_p_same_file(key_file, configured)) {
        log_message(3, LOG_AT,
                    "unable to initialize SSL: the key file asked for is not the configured "
                    "SSLKeyFile");
        return DBSV_ERR_SSL_INIT;
    }

    PF_GUARD guard(dbsv_p_ssl_lock);
    if (dbsv_p_ssl_ctx != nullptr)
        return 22;
    uint32_t capable = 0;
    if (xprt == nullptr ||
        !xprt->xp_ops->xp_control(xprt, tvxrpc::XPRT_CTL_SSL_CAPABLE, &capable) || !capable)
        return 1;
    SSL_CTX *ctx = tvxrpc::svcssl_ctx_create(1, configured);
    if (ctx == nullptr) {
        log_message(3, LOG_AT, "unable to initialize SSL from '%s'", configured);
        return 15;
    }
    dbsv_p_ssl_ctx = ctx;
    return 0;
}

uint32_t dbsv_sslstart(tvxrpc::SVCXPRT *xprt)
{
    SSL_CTX *ctx = dbsv_sslcontext();
    if (ctx == nullptr)
        return 1;
    if (xprt == nullptr || !xprt->xp_ops->xp_control(xprt, tvxrpc::XPRT_CTL_SET_SSLCTX, ctx))
        return 54;
    return 0;
}

SSL_CTX *dbsv_sslcontext()
{
    PF_GUARD guard(dbsv_p_ssl_lock);
    return dbsv_p_ssl_ctx;
}
