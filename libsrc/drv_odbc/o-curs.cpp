/*
 * Statement records of the ODBC backend.
 *
 * Statements live in stmt_handles and begin with STMT_HEAD. Disconnect frees
 * the statements of its connection through odbc_FreeStmtRecord once their
 * ODBC statements have gone with the connection.
 */
#include "drv_odbc/o-odbc.h"
#include "drv_odbc/o-stmt.h"

#include <cstdlib>

void odbc_FreeStmtRecord(STMT_HEAD *head)
{
    if (!head)
        return;
    auto *stmt = reinterpret_cast<ODBC_STMT *>(head);
    odbc_FreeStmtContents(stmt);
    ERR_Clear(&stmt->head.errors);
    free(stmt);
}
