/*
 * The information module of the JDBC backend (j-info, j-infotypes): the
 * answer frame one GetInfo call fills, the ODBC information types and the
 * masks and negotiation that the options and the cursor library use.
 */
#pragma once

#include <cstdint>

#include "drv_jdbc/j-jdbc.h"

struct HASH_TABLE;
struct SCS_CURSOR;

/* What one GetInfo item answers: the integer or the text (in buffer or a
 * constant), and the code of its last Java call (0, or the failure's). */
struct JDBC_ANSWER {
    uint32_t integer;
    const char *text;
    int rc;
    char buffer[4096];
};

/* The ODBC information type number of the connection into a: an unknown
 * number sets rc 1. */
void jdbc_InfoType(JDBC_CONN *conn, uint16_t number, JDBC_ANSWER *a);
/* The SQL_FN_ mask of a comma-separated list of function names of the
 * kind (1 numeric, 2 string, 3 system, 4 time and date); text is cut into
 * its items in place. 0 without names. */
uint32_t jdbc_FunctionListMask(char *text, HASH_TABLE *names, uint32_t kind);
/* The SQL_CVT_ mask of from_type through supportsConvert; a failing call
 * ends the walk with mask 0 and its code in *rc. */
uint32_t jdbc_ConvertMask(JDBC_CONN *conn, int *rc, int32_t from_type);

/* 0x349F with noautocommit, else 0x359F; marks the cursor library asked. */
uint32_t jdbc_CursorCapabilities(JDBC_CONN *conn);
/* 17 when cursor sensitivity is DISABLED, else 31. */
uint32_t JDBC_ScrollOptionsMask(const JDBC_CONN *conn);
