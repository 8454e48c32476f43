/*
 * The temporary directory, computed once for the process.
 */
#include "platform/tempdir.h"

#include <cstdlib>
#include <cstring>
#include <string>

const char *pf_temp_dir()
{
    static const std::string dir = [] {
        const char *env = getenv("TMPDIR");
        std::string d = (env != nullptr && env[0] == '/') ? env : "/tmp";
        if (d.back() != '/')
            d += '/';
        if (d.size() > static_cast<size_t>(PF_TEMP_DIR_MAX))
            d = "/tmp/";
        return d;
    }();
    return dir.c_str();
}
