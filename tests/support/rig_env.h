/*
 * The settings of the PostgreSQL/ODBC test rig: tests/pg/start writes them
 * as KEY=VALUE lines to rig.env in the rig's directory. ctest names that
 * directory in TVX_ODBC_RIG; run by hand, a test falls back to a directory
 * of its own choice. Also the rig's server and login as the JDBC tests and
 * the psql checks use them.
 */
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "support/shell.h"

#include "support/shell.h"

/* Every setting of the rig.env in dir; empty when there is no such file. */
inline std::map<std::string, std::string> rig_env_in(const std::string &dir)
{
    std::ifstream in(dir + "/rig.env");
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

/* The driver manager's configuration for this process and the agents and
 * tools it starts: the driver list in sysini_dir/odbcinst.ini and the data
 * sources in odbc_ini, never the machine's own files; and the locale, from
 * which the PostgreSQL ANSI driver derives its client encoding and libpq
 * the language of its messages. */
inline void use_odbc_config(const std::string &sysini_dir, const std::string &odbc_ini)
{
    setenv("ODBCSYSINI", sysini_dir.c_str(), 1);
    setenv("ODBCINI", odbc_ini.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
}

/* The SQLite ODBC driver's library, where its package put it. */
inline std::string sqlite_odbc_driver()
{
    std::string path =
        shell_output_trimmed("dpkg -L libsqliteodbc 2>/dev/null | grep '/libsqlite3odbc.so$'");
    return path.empty() ? "libsqlite3odbc.so" : path.substr(0, path.find('\n'));
}

/* Every setting of the rig ctest names, else of the one in fallback_dir. */
inline std::map<std::string, std::string> rig_env(const std::string &fallback_dir)
{
    const char *dir = getenv("TVX_ODBC_RIG");
    return rig_env_in(dir ? std::string(dir) : fallback_dir);
}

/* The rig's PostgreSQL server on the loopback address, and its test role. */
struct RigPg {
    bool loaded = false; /* rig.env names a port */
    std::string port, user, password, db;

    std::string jdbc_url() const { return "jdbc:postgresql://127.0.0.1:" + port + "/" + db; }
    /* psql on the rig's database as its role, without psqlrc, unaligned and
     * tuples only; the caller adds its options and -c. */
    std::string psql_command() const
    {
        return "PGPASSWORD='" + password + "' psql -X -q -A -t -h 127.0.0.1 -p " + port +
               " -U " + user + " -d " + db;
    }
    /* What psql prints (errors included) for the commands, trimmed. */
    std::string psql(const std::string &sql) const
    {
        return shell_output_trimmed(psql_command() + " -c \"" + sql + "\" 2>&1");
    }
    /* Whether the server's session of that backend pid has ended, waiting
     * up to ten seconds for it. */
    bool session_gone(const std::string &pid) const
    {
        for (int i = 0; i < 100; ++i) {
            if (psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) == "0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

/* The rig's driver configuration, as use_odbc_config names it. */
inline void use_rig_odbc(const std::map<std::string, std::string> &env)
{
    auto value = [&env](const char *key) {
        auto it = env.find(key);
        return it == env.end() ? std::string() : it->second;
    };
    use_odbc_config(value("ODBCSYSINI"), value("ODBCINI"));
}

inline RigPg rig_pg(const std::map<std::string, std::string> &env)
{
    auto value = [&env](const char *key) {
        auto it = env.find(key);
        return it == env.end() ? std::string() : it->second;
    };
    RigPg pg;
    pg.port = value("TVX_PG_PORT");
    pg.user = value("TVX_PG_USER");
    pg.password = value("TVX_PG_PASSWORD");
    pg.db = value("TVX_PG_DB");
    pg.loaded = !pg.port.empty();
    return pg;
}
