/*
 * The agents' command-line options: the nine rows of the program record and
 * the process-wide values they set.
 *
 * The main program parses them once at start-up; the backends read
 * noautocommit, maxrows, initsql, jetfix and norowsetlimit when a connection
 * is made. They never change afterwards.
 */
#pragma once

#include <cstdint>

#include "util/program.h"

extern int opt_noautocommit;
extern int32_t opt_maxrows;
extern char *opt_initsql;
extern int opt_jetfix;
extern int opt_norowsetlimit;
extern int opt_loglevel;      /* -1: no log file */
extern char *opt_logfile;
extern int opt_debug;
extern char *opt_internal;    /* the broker link; never shown in the usage */

/* The rows, ended by a row whose name is NULL. */
extern const OPTION_DEF agent_options[];
