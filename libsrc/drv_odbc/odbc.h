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

#include "dbsv/dbsv_code.h"
#include "rowset/rowset.h"

/* The agent options that Connect copies, set from the command line. */
#include "dbsv/agentopt.h"

/* The backend's own driver table; the cursor library's table lies over it
 * once the engine is initialised. */
extern DRV_TABLE odbc_drv_table;
/* Fills a table with the backend's slots (the others answer 43), as the
 * engine initialiser fills odbc_drv_table; tests put layers over a copy. */
void ODBC_FillDriverTable(DRV_TABLE *table);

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
