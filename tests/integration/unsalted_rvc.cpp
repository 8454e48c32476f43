/*
 * Linked into the tests' unsalted ODBC agent in place of the cursor
 * library's salt: its row-version connection texts are the bare connection
 * handles, so two such agents with the same handle numbers share one name
 * in the row-version table.
 */
#include <cstdint>

#include "scrs/rvc.h"

uint32_t RVC_Salt()
{
    return 0;
}
