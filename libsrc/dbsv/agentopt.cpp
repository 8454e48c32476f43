/*
 * The agents' option rows and their targets.
 */
#include "dbsv/agentopt.h"

// Holds the start-up defaults of the agent's options and the table that ties each option name to
// the variable it sets.
int opt_noautocommit = 0;
int32_t opt_maxrows = 0;
char *opt_initsql = nullptr;
int opt_jetfix = 0;
int opt_norowsetlimit = 0;
// At -1 agent_OpenLog opens no file, even when logfile is given; 0 is enough to open one.
int opt_loglevel = -1;
char *opt_logfile = nullptr;
int opt_debug = 0;
// Still null after parsing, it makes agent_main end through opt_usage_exit.
char *opt_internal = nullptr;

// Each row's kind must match its target's type, as OPT_LONG does int32_t.
const OPTION_DEF agent_options[] = {
    {"noautocommit", 'C', OPT_FLAG, &opt_noautocommit, "turn autocommit off by default"},
    {"maxrows", 'm', OPT_LONG, &opt_maxrows, "maximum allowed rows to fetch"},
    {"initsql", 'i', OPT_STRING, &opt_initsql, "execute SQL from this file for every connection made"},
    {"jetfix", 'j', OPT_FLAG, &opt_jetfix, "Jet Engine Compatibility Features"},
    {"norowsetlimit", 'r', OPT_FLAG, &opt_norowsetlimit, "turn off rowset size limit"},
    {"loglevel", 'l', OPT_INT, &opt_loglevel, "log level"},
    {"logfile", 'L', OPT_STRING, &opt_logfile, "log file"},
    {"debug", 'd', OPT_FLAG, &opt_debug, "debug mode"},
    {"internal", 0, OPT_STRING, &opt_internal, ""},
    {nullptr, 0, 0, nullptr, nullptr},
};
