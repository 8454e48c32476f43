/*
 * The ODBC backend of tvx_sql_agent, as the agent's main program and the
 * tests see it: the engine initialiser, the slot functions it puts in its
 * driver table, and the shutdown hook it installs.
 *
 * The backend serves every request through an ODBC driver manager. Its
 * records and internal calls are in drv_odbc/o-odbc.h.
 */
#pragma once

#include <cstdint>

#include "dbsv/backend.h"
#include "dbsv/drv.h"

/* The records that travel through the slots come from the row module and the
 * protocol messages; until those are in the tree, their layouts are here. */
#if __has_include("scrs/rowset.h")
#include "scrs/rowset.h"
#else
/* A list of texts (GetErrors); owns the array and the texts. */
struct STRLIST {
    uint32_t native; /* native code of the first error */
    uint32_t count;
    char **texts;
};
#endif

#if __has_include("dbsv/msg.h")
#include "dbsv/msg.h"
#else
/* The connect block of procedure Connect; the texts may be absent. */
struct CONNPARAMS {
    char *spare1;
    char *client_caps; /* 'W', 0x7F, 1, 1 first: a wide-character client */
    char *spare2;
    char *dsn;
    char *spare3;
    char *connect_string;
    int read_only;
    char *user;
    char *password;
    uint16_t spare4;
    char *spare5;
    uint16_t spare6;
};
/* The arguments of EnvInit, read by no backend. */
struct ENVINIT_ARGS {
    char *reserved1;
    char *reserved2;
};
#endif

/* The agent options that Connect copies, set from the command line. */
#if __has_include("dbsv/agentopt.h")
#include "dbsv/agentopt.h"
#else
extern int opt_noautocommit;
extern int32_t opt_maxrows;
extern char *opt_initsql;
extern int opt_jetfix;
extern int opt_norowsetlimit;
#endif

/* The backend's own driver table (the engine points at it after init). */
extern DRV_TABLE odbc_drv_table;

/* Environment and errors */
int ODBC_EnvInit(ENVINIT_ARGS *args, uint32_t *env_out);
int ODBC_EnvDone(uint32_t env);
int ODBC_GetErrors(uint32_t handle, STRLIST *out);

/* Connections */
int ODBC_Connect(uint32_t env, CONNPARAMS *params, uint32_t *conn_out);
int ODBC_Disconnect(uint32_t conn);
int ODBC_Commit(uint32_t conn);
int ODBC_Rollback(uint32_t conn);

/* Ends the driver handles of every live connection; answers 0. */
int ODBC_ShutdownHook(int signal);
