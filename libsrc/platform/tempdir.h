/*
 * The temporary directory, as the agent's log file and the dataset cache's
 * files use it: $TMPDIR when it is set, absolute and short enough, else
 * /tmp/. The text always ends in '/'.
 */
#pragma once

/* Longest directory text handed out, separator included. */
constexpr int PF_TEMP_DIR_MAX = 128;

const char *pf_temp_dir();

#include <cstdint>
#include <cstdio>

/* Milliseconds since the system started, in 32 bits (it wraps). */
uint32_t pf_tick_ms();

/*
 * Creates the file at path exclusively (never through a symbolic link),
 * readable and writable by the owner alone, removes its name at once and
 * answers a "w+b" stream on it: the file lives while the stream is open.
 * Null on failure; *name_taken is set when the name already existed.
 */
FILE *pf_create_temp_file(const char *path, bool *name_taken);
