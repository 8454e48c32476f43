/*
 * The program record: name, banner, flags and option rows of a program.
 *
 * The option parser fills it in and reads its rows; the logger prints its
 * name. The agent's main program defines the one record of the process
 * (tests define their own).
 */
#pragma once

#include <cstdint>

/* Option types of an OPTION_DEF row. */
enum : uint32_t {
    OPT_FLAG = 0,      /* int target set to 1; no argument */
    OPT_STRING = 1,    /* char* target points at the argument text */
    OPT_INT = 2,       /* int target = the argument as a number */
    OPT_LONG = 3,      /* int32_t target = the argument as a number */
    OPT_CALLBACK = 4,  /* target is a function called with the row */
};

/* Program flags. */
enum : uint32_t {
    PGM_WILDCARDS = 1,
    PGM_RESPONSE_FILE = 2,
    PGM_ORDER_REQUIRE = 16,
    PGM_ORDER_RETURN = 32,
};

struct OPTION_DEF {
    const char *name;   /* long name, written after '+'; NULL ends the table */
    char letter;        /* short form, 0 for none */
    uint32_t type;
    void *target;       /* NULL: the row is only shown in the usage */
    const char *help;   /* NULL hides the row */
};

struct PROGRAM_DEF {
    char *name;              /* set by opt_parse from argv[0] */
    const char *banner;
    const char *extra;
    uint32_t flags;
    const OPTION_DEF *options;
};

/* The process's program record, defined by the program's main module. */
extern PROGRAM_DEF program_def;
