/*
 * Tests of the TLS context: what each kind of key file gives (the file's DH
 * group or the library's own, TLS 1.2 at least, the session cache time-out),
 * and the logged reason of each refused file. The key files are made with
 * the openssl command (support/tls_keys.h).
 */
#include "rpc/svc_ssl.h"

#include "util/log.h"
#include "support/tls_keys.h"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using tlskeys::keys;

/* The level-3 lines logged while it lives. */
struct LogCapture {
    TempDir dir;
    std::string path = dir.file("log.txt");
    LOG_SINK *sink = log_open_file(path.c_str(), LOG_LEVEL_ERROR, 0xFFFFFFFFu, 0);
    std::string text()
    {
        if (sink != nullptr)
            log_close(sink);
        sink = nullptr;
        return tlskeys::read_file(path);
    }
    ~LogCapture()
    {
        if (sink != nullptr)
            log_close(sink);
    }
};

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
