/*
 * Key files for the TLS tests, made once per test process with the openssl
 * command in a temporary directory: a self-signed certificate with its
 * 2048-bit RSA key, and PEM files combining them with DH parameters of a
 * 3072-bit group, with too weak (512-bit) parameters, or with none; also a
 * certificate without its key and a file that is no PEM at all. Beside
 * them, a capture of the lines logged at level 3.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/child.h"
#include "util/log.h"

namespace tlskeys {

struct KeyFiles {
    TempDir dir;
    bool made = false;
    std::string with_dh;     /* certificate, key, 3072-bit DH parameters */
    std::string weak_dh;     /* certificate, key, 512-bit DH parameters */
    std::string no_dh;       /* certificate and key only */
    std::string cert_only;   /* certificate without its key */
    std::string not_pem;     /* text that is no PEM */

    KeyFiles()
    {
        const std::string d = dir.path;
        std::string cmd = "cd '" + d +
                          "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem"
                          " -out c.pem -days 2 -subj /CN=localhost >/dev/null 2>&1"
                          " && openssl genpkey -genparam -algorithm DH"
                          " -pkeyopt dh_param:ffdhe3072 -out dh.pem >/dev/null 2>&1"
                          " && openssl genpkey -genparam -algorithm DH"
                          " -pkeyopt dh_paramgen_prime_len:512 -out dh512.pem >/dev/null 2>&1"
                          " && cat c.pem k.pem dh.pem > with_dh.pem"
                          " && cat c.pem k.pem dh512.pem > weak_dh.pem"
                          " && cat c.pem k.pem > no_dh.pem"
                          " && cp c.pem cert_only.pem"
                          " && echo 'no key here' > not_pem.pem";
        made = system(cmd.c_str()) == 0;
        with_dh = dir.file("with_dh.pem");
        weak_dh = dir.file("weak_dh.pem");
        no_dh = dir.file("no_dh.pem");
        cert_only = dir.file("cert_only.pem");
        not_pem = dir.file("not_pem.pem");
    }
};

/* The process's key files (made at the first call). */
inline const KeyFiles &keys()
{
    static KeyFiles k;
    return k;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* The level-3 lines logged while it lives, in a file of its own. */
struct LogCapture {
    TempDir dir;
    std::string path = dir.file("log.txt");
    LOG_SINK *sink = log_open_file(path.c_str(), LOG_LEVEL_ERROR, 0xFFFFFFFFu, 0);
    std::string text()
    {
        close();
        return read_file(path);
    }
    void close()
    {
        /* A closed sink's record is the opener's to free. */
        if (sink != nullptr) {
            log_close(sink);
            free(sink);
        }
        sink = nullptr;
    }
    ~LogCapture() { close(); }
};

}  // namespace tlskeys
