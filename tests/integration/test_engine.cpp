/*
 * An engine for running the agents' main program before a real backend is
 * linked under it: a table whose every slot is empty (answers 43), flagged
 * for a thread per stream connection as both backends are.
 */
#include "dbsv/backend.h"
#include "dbsv/drv.h"

namespace {
DRV_TABLE test_engine_table;
}

int ODBC_EngineInit(DBENGINE *engine)
{
    DRV_FillEmptySlots(&test_engine_table);
    engine->flags = DBENGINE_THREADED;
    engine->table = &test_engine_table;
    return 0;
}
