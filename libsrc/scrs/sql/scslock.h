/*
 * The cursor library's two process-wide locks of the SQL front end.
 *
 * scs_parse_mutex serialises every run of the scanner and parser, whose
 * state is global; scs_render_lock serialises the rendering of parse trees.
 * No thread holds both: an analysis releases the parse mutex before it
 * renders.
 */
#pragma once

#include "platform/lock.h"

extern PF_CRITSEC scs_parse_mutex;
extern PF_CRITSEC scs_render_lock;
