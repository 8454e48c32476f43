/*
 * A recording backend for tests of the shared driver-layer slots: defines
 * the names a backend gives the shared code (stmt_handles, conn_handles and
 * the BACKEND_ functions of dbsv/backend.h), records every call in order and answers
 * what the test sets. It keeps the contracts the composites rely on: a row
 * set given to SetParamData becomes its own and is released, GetColDescs
 * answers a new COLDESC array, the matrix builder compacts with
 * ATTR_CompactList in mode 1 and frees what of its matrix was not moved.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbsv/backend.h"
#include "dbsv/drv.h"

namespace recbackend {

/* What each function answers; 0 by default. */
struct Answers {
    int prepare = 0;
    int set_param_data = 0;
    int set_param_info = 0;
    int execute = 0;
    int get_col_descs = 0;
    int matrix = 0;
    int disconnect = 0;
};

extern Answers answers;
/* "Prepare:<sql>", "SetParamData:<rows>", "SetParamInfo:<count>",
 * "Execute", "GetColDescs", "Matrix:<columns>", "FreeCursor:<handle in
 * hex>", "Disconnect:<handle in hex>", in call order. FreeCursor frees the
 * handle (not the record, which stays the test's); Disconnect changes
 * nothing. */
extern std::vector<std::string> calls;
/* Result columns GetColDescs describes (named "C1", "C2", ...). */
extern uint16_t column_count;

/* Makes the statement table with one statement (of no connection) and an
 * empty connection table; the statement's handle. Resets the answers, the
 * calls and the column count (2). */
uint32_t setup();
/* Frees the statement and destroys both tables. */
void teardown();
/* The statement record behind the handle setup made. */
STMT_HEAD *statement();

}  // namespace recbackend
