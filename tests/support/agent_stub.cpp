/*
 * What the agent's main program defines for the utilities, in a form for
 * tests: the program record and an exit routine that closes the sinks as the
 * agent does and ends the process with _exit.
 */
#include <unistd.h>

#include "util/log.h"
#include "util/program.h"
#include "util/utalloc.h"

PROGRAM_DEF program_def = {};

[[noreturn]] void AGENT_Exit(int status)
{
    log_message(LOG_LEVEL_INFO, LOG_AT, "server shutting down");
    log_freeze();
    log_close_all();
    _exit(status);
}

#if defined(__SANITIZE_ADDRESS__)
/* The allocators' out-of-memory paths are under test: let the sanitizer's
 * allocator answer NULL instead of aborting. */
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif
