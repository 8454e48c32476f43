/*
 * Statement records of the ODBC backend.
 *
 * Statements live in stmt_handles and begin with STMT_HEAD. Disconnect frees
 * the statements of its connection through odbc_FreeStmtRecord once their
 * ODBC statements have gone with the connection.
 */
#include "drv_odbc/o-odbc.h"

#include <cstdlib>

void odbc_FreeStmtRecord(STMT_HEAD *stmt)
{
    if (!stmt)
        return;
    ERR_Clear(&stmt->errors);
    free(stmt);
}
