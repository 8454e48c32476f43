/*
 * The agents' main program, as its entry and its tests see it.
 */
#pragma once

#include <cstdint>

/* Start-up and service; never returns: every end goes through an exit. */
int agent_main(int argc, char **argv);

/* The console control handler: 1 when the event was handled. */
int agent_ConsoleCtrlHandler(uint32_t event);

/* Orderly end on an outside event (2 console event, 15 system shutdown or
 * end of the broker): asks the backend's hook, then AGENT_Exit. */
void AGENT_Shutdown(int signal);
