/*
 * The command line: the option parser driven by the program record's rows,
 * the usage text, and the scanner underneath.
 *
 * Options are written as '+' and a name (any unique prefix of it) or '-' and
 * a letter, followed by a value where the option takes one. The scanner
 * follows the getopt_long conventions (permutation, "--", POSIXLY_CORRECT,
 * "=" before a value) and also takes '+' as the start of a long name; it is
 * our own, not the C library's, whose rules differ. main calls opt_parse once
 * at start-up, before any other thread exists; the scanner's state is
 * process-wide.
 */
#pragma once

#include "util/program.h"

/* An entry of the scanner's long-option table; a NULL name ends it. */
struct LONG_OPTION {
    const char *name;
    int has_arg;  /* 0 none, 1 required, 2 optional */
    int *flag;    /* not NULL: val is stored here and the scanner answers 0 */
    int val;
};

/* What an OPT_CALLBACK row's target is; the argument is in opt_arg. */
typedef void (*OPT_CALLBACK_FN)(const OPTION_DEF *row);

/* Scanner state. opt_ind 0 makes the next call start over. */
extern char *opt_arg;   /* argument of the option just returned */
extern int opt_ind;     /* index of the next argument to look at */
extern int opt_err;     /* print diagnostics when nonzero (initially 1) */
extern int opt_opt;     /* the offending option character */
/* Where opt_parse's long options store their row index. */
extern int opt_long_index;

/*
 * Expands the arguments (response file), sets program_def.name from argv[0]
 * when it is NULL, and stores every option into its row's target. A bad
 * option prints the usage and exits with 1. The options' texts stay in the
 * (new) argument vector; the non-options end up behind them.
 */
void opt_parse(int *argc, char ***argv);
/* The usage text of program_def, on standard error. */
void opt_usage();
/* opt_usage, then exit code 1 at once: no logging, no exit routine. */
[[noreturn]] void opt_usage_exit();

/* One scanner step: -1 at the end of the options, the letter of a short
 * option, val (or 0 after storing it through flag) for a long one, '?' for a
 * bad option (':' for a missing argument when shortopts begins with ':'), 1
 * for a non-option in return-in-order mode. */
int opt_getopt_long(int argc, char **argv, const char *shortopts,
                    const LONG_OPTION *longopts, int *longind);
int opt_getopt(int argc, char **argv, const char *shortopts);
/* As opt_getopt_long; a single '-' may also start a long name. */
int opt_getopt_long_only(int argc, char **argv, const char *shortopts,
                         const LONG_OPTION *longopts, int *longind);
int opt_scan(int argc, char **argv, const char *shortopts, const LONG_OPTION *longopts,
             int *longind, int long_only);

/* The first c in s, NULL when absent; the NUL never matches. */
char *opt_strchr(const char *s, int c);
/* Moves the block of skipped non-options behind the options scanned since. */
void opt_exchange(char **argv);
