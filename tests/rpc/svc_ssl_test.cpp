/*
 * Tests of the TLS context: what each kind of key file gives (the file's DH
 * group or the library's own, TLS 1.2 at least, the session cache time-out),
 * and the logged reason of each refused file; and the sessions of the
 * connections' TLS layer: bytes pending inside a record, and a write to a
 * closed peer. The key files are made with the openssl command
 * (support/tls_keys.h).
 */
#include "rpc/svc_ssl.h"

#include "rpc/svctcp.h"
#include "util/log.h"
#include "support/tls_keys.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

namespace {

using tlskeys::keys;

using tlskeys::LogCapture;

TEST(SvcSslContext, KeyFileWithDhMakesAServerContextOfAtLeastTls12)
{
    ASSERT_TRUE(keys().made);
    SSL_CTX *ctx = tvxrpc::svcssl_ctx_create(1, keys().with_dh.c_str());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_timeout(ctx), 200);
    EXPECT_NE(SSL_CTX_get0_certificate(ctx), nullptr);
    EXPECT_EQ(SSL_CTX_check_private_key(ctx), 1);
    tvxrpc::svcssl_ctx_free(ctx);
}

TEST(SvcSslContext, LoadDhFindsTheParametersBehindCertificateAndKey)
{
    ASSERT_TRUE(keys().made);
    SSL_CTX *ctx = tvxrpc::svcssl_ctx_create(1, nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(tvxrpc::svcssl_load_dh(ctx, keys().with_dh.c_str()), 0);
    EXPECT_EQ(tvxrpc::svcssl_load_dh(ctx, keys().no_dh.c_str()), -1);
    EXPECT_EQ(tvxrpc::svcssl_load_dh(ctx, "/nonexistent/key.pem"), -1);
    /* Too weak for the library's security level: refused, not used. */
    EXPECT_EQ(tvxrpc::svcssl_load_dh(ctx, keys().weak_dh.c_str()), -1);
    tvxrpc::svcssl_ctx_free(ctx);
}

TEST(SvcSslContext, KeyFileWithoutDhUsesTheLibrarysOwnGroups)
{
    ASSERT_TRUE(keys().made);
    SSL_CTX *ctx = tvxrpc::svcssl_ctx_create(1, keys().no_dh.c_str());
    EXPECT_NE(ctx, nullptr);
    tvxrpc::svcssl_ctx_free(ctx);
}

struct RefusedFile {
    const char *name;
    std::string (*path)();
    const char *logged;  /* what the log must show */
};
void PrintTo(const RefusedFile &c, std::ostream *os) { *os << c.name; }

class SvcSslRefused : public ::testing::TestWithParam<RefusedFile> {};

TEST_P(SvcSslRefused, NoContextAndTheReasonLogged)
{
    ASSERT_TRUE(keys().made);
    const RefusedFile &c = GetParam();
    std::string path = c.path();
    LogCapture log;
    EXPECT_EQ(tvxrpc::svcssl_ctx_create(1, path.c_str()), nullptr);
    std::string text = log.text();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    if (std::string(c.logged) == "could not use DH parameters in ") {
        EXPECT_NE(text.find(path), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SvcSslContext, SvcSslRefused,
    ::testing::Values(
        RefusedFile{"NotPem", [] { return keys().not_pem; },
                    "SSL error (SSL_CTX_use_certificate_chain_file): error:"},
        RefusedFile{"Missing", [] { return std::string("/nonexistent/key.pem"); },
                    "SSL error (SSL_CTX_use_certificate_chain_file): error:"},
        RefusedFile{"CertificateWithoutKey", [] { return keys().cert_only; },
                    "SSL error (SSL_CTX_use_PrivateKey_file): error:"},
        RefusedFile{"WeakDh", [] { return keys().weak_dh; },
                    "could not use DH parameters in "}),
    [](const ::testing::TestParamInfo<RefusedFile> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

/* A TLS session of the connections' layer on one end of a socket pair and
 * an OpenSSL client on the other, both past the handshake. */
struct SessionPair {
    int fds[2] = {-1, -1};
    SSL_CTX *server_ctx = nullptr;
    SSL_CTX *client_ctx = nullptr;
    SSL *client = nullptr;
    void *server = nullptr;

    bool open()
    {
        tvxrpc::svcssl_init(nullptr);
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return false;
        server_ctx = tvxrpc::svcssl_ctx_create(1, keys().with_dh.c_str());
        client_ctx = SSL_CTX_new(TLS_client_method());
        client = SSL_new(client_ctx);
        SSL_set_fd(client, fds[1]);
        std::thread t([this] {
            server = tvxrpc::svctcp_tls_ops->tls_accept(server_ctx, fds[0], nullptr, 0);
        });
        bool ok = SSL_connect(client) == 1;
        t.join();
        return ok && server != nullptr;
    }
    void close_client()
    {
        SSL_free(client);
        client = nullptr;
        close(fds[1]);
        fds[1] = -1;
    }
    ~SessionPair()
    {
        if (server != nullptr)
            tvxrpc::svctcp_tls_ops->tls_free(server);
        SSL_free(client);
        SSL_CTX_free(client_ctx);
        tvxrpc::svcssl_ctx_free(server_ctx);
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
};

TEST(SvcSslSession, BytesLeftInARecordArePendingAndReadWithoutTheSocket)
{
    ASSERT_TRUE(keys().made);
    SessionPair s;
    ASSERT_TRUE(s.open());
    std::string sent(100, 'r');
    ASSERT_EQ(SSL_write(s.client, sent.data(), 100), 100);
    char part[10];
    ASSERT_EQ(tvxrpc::svctcp_tls_ops->tls_read(s.server, part, sizeof part), 10);
    EXPECT_EQ(tvxrpc::svctcp_tls_ops->tls_pending(s.server), 90);
    /* The client closes: whatever remains must come from the session. */
    s.close_client();
    char rest[200];
    EXPECT_EQ(tvxrpc::svctcp_tls_ops->tls_read(s.server, rest, sizeof rest), 90);
    EXPECT_EQ(tvxrpc::svctcp_tls_ops->tls_read(s.server, rest, sizeof rest), -1);
}

TEST(SvcSslSession, AWriteToAClosedPeerFailsAndRaisesNoSigpipe)
{
    ASSERT_TRUE(keys().made);
    ChildResult r = run_in_child([] {
        signal(SIGPIPE, SIG_DFL);
        SessionPair s;
        if (!s.open())
            _exit(2);
        s.close_client();
        std::string reply(5000, 'w');
        int n = tvxrpc::svctcp_tls_ops->tls_write(s.server, reply.data(),
                                                  static_cast<uint32_t>(reply.size()));
        _exit(n == -1 ? 0 : 3);
    });
    EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
