/*
 * Data at execution of the ODBC backend: the start of an execution whose
 * parameter rows may hold values that the client sends afterwards.
 *
 * Execute asks DAEDatasetStartExec before it runs; until values sent at
 * execution are served, every execution runs at once, and a value marked
 * for sending later is refused by the binders instead of being taken as NULL.
 */
#include "drv_odbc/o-exec.h"

int DAEDatasetStartExec(uint32_t)
{
    return 0;
}
