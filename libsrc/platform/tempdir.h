/*
 * The temporary directory, as the agent's log file and the dataset cache's
 * files use it: $TMPDIR when it is set, absolute and short enough, else
 * /tmp/. The text always ends in '/'.
 */
#pragma once

/* Longest directory text handed out, separator included. */
constexpr int PF_TEMP_DIR_MAX = 128;

const char *pf_temp_dir();
