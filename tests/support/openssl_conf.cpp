/*
 * Names the test program's own OpenSSL configuration in OPENSSL_CONF before
 * main, so before anything in the process initialises the TLS library. A
 * test program started by another one (a test run again in a new process)
 * uses the file of the one that started it, which outlives it.
 */
#include "support/openssl_conf.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tlskeys {

namespace {

constexpr const char *OWN_CONF_VARIABLE = "TVX_TEST_OPENSSL_CONF";

struct ProcessConf {
    std::unique_ptr<OpensslConf> own;
    pid_t maker = getpid();
    std::string path;

    ProcessConf()
    {
        const char *inherited = getenv(OWN_CONF_VARIABLE);
        if (inherited != nullptr && std::filesystem::exists(inherited)) {
            path = inherited;
        } else {
            own = std::make_unique<OpensslConf>(test_tls_settings());
            path = own->path;
            setenv(OWN_CONF_VARIABLE, path.c_str(), 1);
        }
        setenv("OPENSSL_CONF", path.c_str(), 1);
    }
    ~ProcessConf()
    {
        /* A forked child that exits normally leaves the maker's file. */
        if (own && getpid() != maker)
            own->dir.path = "/tmp";
    }
};

ProcessConf &process_conf()
{
    static ProcessConf conf;
    return conf;
}

[[maybe_unused]] const bool named_before_main = !process_conf().path.empty();

}  // namespace

const std::string &test_openssl_conf()
{
    return process_conf().path;
}

}  // namespace tlskeys
