/*
 * Tests of the ODBC backend's environment, diagnostics and connections,
 * against the rig's PostgreSQL server (ANSI and Unicode drivers) and SQLite
 * file, with the slots called directly.
 */
#include "drv_odbc/rig.h"

#include <cstring>

using Probe = OdbcEnv;

TEST_F(Probe, Learn)
{
    struct { const char *name; CONNECT_ARGS args; } cases[] = {
        {"pg ansi dsn", pg_dsn(false)}, {"pg wide dsn", pg_dsn(true)},
        {"pg ansi str", pg_string(false)}, {"pg wide str", pg_string(true)},
        {"sqlite dsn", sqlite_dsn(false)}, {"sqlite str w", sqlite_string(true)},
    };
    for (auto &c : cases) {
        uint32_t conn = 0;
        int rc = connect(c.args, &conn);
        printf("%s: %d %s\n", c.name, rc, errors_of(env_).c_str());
        if (rc) continue;
        for (const char *sql : {"SELECT * FROM no_such_table", "SELEC 1", "SELECT 1/0",
                                "DO $$BEGIN RAISE EXCEPTION '%', repeat('x', 1500); END$$"}) {
            uint32_t code = exec(conn, sql);
            printf("  %s -> %u %s\n", sql, code, errors_of(conn).substr(0, 300).c_str());
        }
        printf("  disc %d\n", ODBC_Disconnect(conn));
    }
    CONNECT_ARGS bad = pg_dsn(false);
    bad.password = "wrong";
    uint32_t conn = 0;
    int rc = connect(bad, &conn);
    printf("bad pw: %d %s\n", rc, errors_of(env_).c_str());
}
