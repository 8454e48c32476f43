/*
 * The front end's locks, made before main runs so that no first use can
 * race with another.
 */
#include "scrs/sql/scslock.h"

PF_CRITSEC scs_parse_mutex;
PF_CRITSEC scs_render_lock;
