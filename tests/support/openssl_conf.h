/*
 * OpenSSL configuration files that the tests write themselves. The TLS
 * library reads the file that OPENSSL_CONF names once, when a process first
 * initialises it, and falls back to the machine's system-wide file without
 * it. Every test program with the test support library sets OPENSSL_CONF
 * before main (openssl_conf.cpp) to a file of its own: its TLS code and the
 * openssl commands and database clients it starts then run under the
 * ciphers, groups and security level named here, whatever the machine's
 * file says.
 */
#pragma once

#include <fstream>
#include <string>

#include "support/child.h"

namespace tlskeys {

/* The TLS settings of one configuration file. */
struct TlsSettings {
    std::string cipher_string; /* TLS 1.2 and older, with the security level */
    std::string groups;
};

/* What the test programs run under: the library's default ciphers with DHE,
 * the usual elliptic curves and finite-field groups, security level 2. */
inline TlsSettings test_tls_settings()
{
    return {"DEFAULT:@SECLEVEL=2", "X25519:P-256:P-384:ffdhe2048:ffdhe3072"};
}

/* A configuration file in the form of a system-wide one, in a temporary
 * directory: the settings apply to every TLS context the process makes. */
struct OpensslConf {
    TempDir dir;
    std::string path = dir.file("openssl.cnf");

    explicit OpensslConf(const TlsSettings &s)
    {
        std::ofstream(path) << "openssl_conf = openssl_init\n"
                               "\n[openssl_init]\nssl_conf = ssl_sect\n"
                               "\n[ssl_sect]\nsystem_default = system_default_sect\n"
                               "\n[system_default_sect]\n"
                               "CipherString = " << s.cipher_string << "\n"
                               "Ciphersuites = TLS_AES_256_GCM_SHA384:"
                               "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256\n"
                               "Groups = " << s.groups << "\n";
    }
};

/* The file this process runs under (made before main). */
const std::string &test_openssl_conf();

}  // namespace tlskeys
