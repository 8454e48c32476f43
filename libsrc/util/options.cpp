/*
 * The option parser and its scanner.
 *
 * opt_parse turns the rows of program_def into a long-option table and a
 * short-option string, runs the scanner over the (expanded) arguments and
 * stores each option into its row's target. The scanner is a getopt_long of
 * our own: the C library's cannot take '+' as the start of a long name, and
 * its rules on ambiguity and ordering differ between versions. Its state is
 * process-wide, like getopt's, since the command line is scanned once by the
 * main thread at start-up.
 */
#include "util/options.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/expandav.h"
#include "util/strutil.h"
#include "util/utalloc.h"

// Scans a command line one option per call and, on top of that, fills the targets named in
// program_def and prints the usage text. Each call of opt_scan takes up a new word or goes on
// inside a cluster of letters, then hands over to opt_p_long or opt_p_short; the result is the
// return value plus opt_arg, with opt_ind at the next word. opt_parse drives this loop and maps
// each result back to a table row. The variables here carry the position between calls, and
// opt_ind 0 makes opt_scan start afresh, so it must be reset before another command line is
// scanned.
char *opt_arg = nullptr;
int opt_ind = 0;
int opt_err = 1;
int opt_opt = '?';
int opt_long_index = 0;

namespace {

// What opt_scan does at a non-option: stop there, move it behind the options, or hand it back with
// result 1.
enum OPT_ORDERING { OPT_REQUIRE_ORDER, OPT_PERMUTE, OPT_RETURN_IN_ORDER };

/* Position inside the option word being scanned; NULL between words. */
const char *opt_next_char = nullptr;
/* The block of non-options skipped so far: argv[first .. last). */
int opt_first_nonopt = 1;
// One past the block. The block is empty when both ends are equal; words from here up to opt_ind
// are options already scanned.
int opt_last_nonopt = 1;
OPT_ORDERING opt_ordering = OPT_PERMUTE;

/* Width of the usage synopsis; an item that would reach it wraps. */
constexpr int OPT_USAGE_WIDTH = 79;

// A lone "-" or "+" is an ordinary argument, and "+name" counts as an option only when there is a
// long table. "--" passes this test, so the permuting loop in opt_scan stops at it.
bool opt_p_is_option_word(const char *arg, const LONG_OPTION *longopts)
{
    return (arg[0] == '-' || (longopts != nullptr && arg[0] == '+')) && arg[1] != '\0';
}

/* Moves the block of skipped non-options out of the way of the options
 * scanned behind it, or starts the (empty) block at opt_ind. */
void opt_p_settle_nonopts(char **argv)
{
    if (opt_first_nonopt != opt_last_nonopt && opt_last_nonopt != opt_ind)
        opt_exchange(argv);
    else if (opt_last_nonopt != opt_ind)
        opt_first_nonopt = opt_ind;
}

// Looks up the word at opt_ind by full name or unique prefix. Expects opt_next_char just behind
// the "-", "--" or "+". Except when it sets try_short, it moves opt_ind past the word and clears
// opt_next_char, so that the next call starts on a new word even after an error.
int opt_p_long(int argc, char **argv, const char *shortopts, const LONG_OPTION *longopts,
               int *longind, int long_only, bool *try_short)
{
    *try_short = false;
    const char *word = argv[opt_ind];
    const char *name = opt_next_char;
    const char *name_end = name;
    while (*name_end != '\0' && *name_end != '=')
        name_end++;
    size_t name_len = static_cast<size_t>(name_end - name);
    bool after_dashes = word[0] == '-' && word[1] == '-';

    const LONG_OPTION *found = nullptr;
    int found_index = -1;
    bool exact = false;
    bool ambiguous = false;
    for (int i = 0; longopts[i].name != nullptr; i++) {
        const LONG_OPTION *p = &longopts[i];
        if (strncmp(p->name, name, name_len) != 0)
            continue;
        // An equal length after an equal prefix means an exact name, which wins over any ambiguity
        // seen so far. With rows "in" and "input", "+in" takes the first, "+inp" the second and
        // "+i" is ambiguous.
        if (strlen(p->name) == name_len) {
            found = p;
            found_index = i;
            exact = true;
            break;
        }
        if (found == nullptr) {
            found = p;
            found_index = i;
        } else {
            ambiguous = true;
        }
    }

    if (ambiguous && !exact) {
        if (opt_err)
            fprintf(stderr, "%s: option `%s' is ambiguous\n", argv[0], word);
        opt_next_char = nullptr;
        opt_ind++;
        return '?';
    }

    if (found == nullptr) {
        /* "-abc" in long-only mode may still be a cluster of letters. */
        if (long_only && !after_dashes && word[0] == '-' &&
            opt_strchr(shortopts, static_cast<unsigned char>(*name)) != nullptr) {
            *try_short = true;
            // opt_ind and opt_next_char are left untouched, so that opt_p_short can read the same
            // word from its first letter.
            return 0;
        }
        if (opt_err) {
            if (after_dashes)
                fprintf(stderr, "%s: unrecognized option `--%s'\n", argv[0], name);
            else
                fprintf(stderr, "%s: unrecognized option `%c%s'\n", argv[0], word[0], name);
        }
        opt_next_char = nullptr;
        opt_ind++;
        return '?';
    }

    opt_ind++;
    opt_next_char = nullptr;
    if (*name_end == '=') {
        if (found->has_arg == 0) {
            if (opt_err) {
                if (after_dashes)
                    fprintf(stderr, "%s: option `--%s' doesn't allow an argument\n", argv[0],
                            found->name);
                else
                    fprintf(stderr, "%s: option `%c%s' doesn't allow an argument\n", argv[0],
                            word[0], found->name);
            }
            return '?';
        }
        opt_arg = const_cast<char *>(name_end + 1);
    } else if (found->has_arg == 1) {
        // opt_ind already points behind the option word, so this asks whether a value follows.
        // That word is taken whatever it looks like, even if it begins with "-".
        if (opt_ind >= argc) {
            if (opt_err)
                fprintf(stderr, "%s: option `%s' requires an argument\n", argv[0], word);
            // A leading ':' in the letter string asks for ':' as the result of a missing value, to
            // tell it from an unknown option.
            return shortopts[0] == ':' ? ':' : '?';
        }
        opt_arg = argv[opt_ind++];
    }
    if (longind != nullptr)
        *longind = found_index;
    // With a flag the value goes there and 0 is returned; opt_parse uses this to learn the row
    // number through opt_long_index.
    if (found->flag != nullptr) {
        *found->flag = found->val;
        return 0;
    }
    return found->val;
}

int opt_p_short(int argc, char **argv, const char *shortopts)
{
    // Read as unsigned, so that a byte of 0xFF does not come back as -1, the end-of-options
    // result.
    int c = static_cast<unsigned char>(*opt_next_char++);
    const char *spec = opt_strchr(shortopts, c);
    // At the end of the word opt_ind moves on at once. Below, a non-null opt_next_char therefore
    // means that text is left in this word and that opt_ind still points to it.
    if (*opt_next_char == '\0') {
        opt_next_char = nullptr;
        opt_ind++;
    }
    // A colon in the letter string marks an argument, so it cannot be an option letter itself.
    if (spec == nullptr || c == ':') {
        if (opt_err)
            fprintf(stderr, "%s: illegal option -- %c\n", argv[0], c);
        opt_opt = c;
        return '?';
    }
    // For "-vx" with plain letters this returns 'v' and leaves opt_next_char at "x" for the next
    // call.
    if (spec[1] != ':')
        return c;
    if (spec[2] == ':') {
        /* Optional argument: only the rest of this word. */
        if (opt_next_char != nullptr) {
            opt_arg = const_cast<char *>(opt_next_char);
            opt_ind++;
        }
    } else if (opt_next_char != nullptr) {
        // "-ofile" takes "file" from the same word, whereas "-o file" takes the next word in the
        // last branch.
        opt_arg = const_cast<char *>(opt_next_char);
        opt_ind++;
    } else if (opt_ind >= argc) {
        if (opt_err)
            fprintf(stderr, "%s: option requires an argument -- %c\n", argv[0], c);
        opt_opt = c;
        c = shortopts[0] == ':' ? ':' : '?';
    } else {
        opt_arg = argv[opt_ind++];
    }
    // An argument uses up the rest of the word, so no further letters are looked for in it.
    opt_next_char = nullptr;
    return c;
}

/* A number as atoi/atol read it, but saturated at the target's range. */
long opt_p_number(const char *text, long low, long high)
{
    // Text without a leading number gives 0 and trailing characters are ignored: "12abc" is 12.
    // "3000000000" is cut to 2147483647.
    long value = strtol(text, nullptr, 10);
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

// The row's type decides what target points to, so the two must agree in the option table. Types
// other than OPT_FLAG reach this point with opt_arg set, because opt_parse declares their argument
// as required. If an option is given twice, the later value replaces the earlier one.
void opt_p_store(const OPTION_DEF *row)
{
    switch (row->type) {
    case OPT_FLAG:
        *static_cast<int *>(row->target) = 1;
        break;
    // Stores the pointer, not a copy; the argument strings must outlive the target's use.
    case OPT_STRING:
        *static_cast<char **>(row->target) = opt_arg;
        break;
    case OPT_INT:
        *static_cast<int *>(row->target) =
            static_cast<int>(opt_p_number(opt_arg, INT_MIN, INT_MAX));
        break;
    // The target is a 32-bit integer, not a C long, which may be wider.
    case OPT_LONG:
        *static_cast<int32_t *>(row->target) =
            static_cast<int32_t>(opt_p_number(opt_arg, INT32_MIN, INT32_MAX));
        break;
    case OPT_CALLBACK:
        // The target is the function itself. It runs in the middle of the scan and can read
        // opt_arg for its value.
        reinterpret_cast<OPT_CALLBACK_FN>(row->target)(row);
        break;
    default:
        break;
    }
}

// Hides a row from the usage text; it is still accepted on the command line.
bool opt_p_visible(const OPTION_DEF *row)
{
    return row->help != nullptr && strcmp(row->name, "internal") != 0;
}

/* Prints a synopsis item, first breaking the line when it would reach the
 * usage width; the continuation is indented under the program name. */
void opt_p_usage_item(const char *item, int *column, int indent)
{
    int len = static_cast<int>(strlen(item));
    // At column 70 the 14 characters of " [+output arg]" would reach 84, so the item moves to a
    // new line and counting restarts at the indent.
    if (*column + len >= OPT_USAGE_WIDTH) {
        fprintf(stderr, "\n%*s", indent, "");
        *column = indent;
    }
    fputs(item, stderr);
    *column += len;
}

}  // namespace

// Unlike strchr it does not find the terminating NUL and accepts a null string, so an empty letter
// cannot match the end of the letter string.
char *opt_strchr(const char *s, int c)
{
    if (s == nullptr)
        return nullptr;
    for (; *s != '\0'; s++) {
        if (*s == static_cast<char>(c))
            return const_cast<char *>(s);
    }
    return nullptr;
}

// Puts the options in argv[opt_last_nonopt .. opt_ind) in front of the skipped non-options. For "a
// b -x" the first pass gives "-x b a" and the second "-x a b". Needs no extra memory, since it
// swaps pointers in place.
void opt_exchange(char **argv)
{
    int bottom = opt_first_nonopt;
    int middle = opt_last_nonopt;
    int top = opt_ind;

    /* Swap the shorter block with the far end of the longer one until the
     * two have changed places, each keeping its inner order. */
    while (top > middle && middle > bottom) {
        if (top - middle > middle - bottom) {
            int len = middle - bottom;
            for (int i = 0; i < len; i++) {
                char *tmp = argv[bottom + i];
                argv[bottom + i] = argv[top - len + i];
                argv[top - len + i] = tmp;
            }
            // The non-options now stand at their final place at the far end, so the region shrinks
            // from the top.
            top -= len;
        } else {
            int len = top - middle;
            for (int i = 0; i < len; i++) {
                char *tmp = argv[bottom + i];
                argv[bottom + i] = argv[middle + i];
                argv[middle + i] = tmp;
            }
            // The options now stand at their final place in front, so the region shrinks from the
            // bottom.
            bottom += len;
        }
    }
    // The block moved up by the number of options that passed it, and now ends at opt_ind.
    opt_first_nonopt += opt_ind - opt_last_nonopt;
    opt_last_nonopt = opt_ind;
}

int opt_scan(int argc, char **argv, const char *shortopts, const LONG_OPTION *longopts,
             int *longind, int long_only)
{
    // Cleared on every call, so that an option without a value does not show the previous one's.
    opt_arg = nullptr;
    if (shortopts == nullptr)
        shortopts = "";

    // Start of a new scan; index 0 is the program name. The ordering is fixed here and kept until
    // the next restart.
    if (opt_ind == 0) {
        opt_ind = opt_first_nonopt = opt_last_nonopt = 1;
        opt_next_char = nullptr;
        if (shortopts[0] == '-')
            opt_ordering = OPT_RETURN_IN_ORDER;
        else if (shortopts[0] == '+' || getenv("POSIXLY_CORRECT") != nullptr)
            opt_ordering = OPT_REQUIRE_ORDER;
        else
            opt_ordering = OPT_PERMUTE;
    }
    // The ordering mark is skipped on each call, as callers pass the same string every time; the
    // helpers then find a leading ':' at index 0.
    if (shortopts[0] == '-' || shortopts[0] == '+')
        shortopts++;

    if (opt_next_char == nullptr || *opt_next_char == '\0') {
        opt_next_char = nullptr;
        /* The caller may have moved opt_ind back. */
        if (opt_last_nonopt > opt_ind)
            opt_last_nonopt = opt_ind;
        if (opt_first_nonopt > opt_ind)
            opt_first_nonopt = opt_ind;

        // Options scanned since the last stop are first moved ahead of the block, then the block
        // is extended over the non-options that follow.
        if (opt_ordering == OPT_PERMUTE) {
            opt_p_settle_nonopts(argv);
            while (opt_ind < argc && !opt_p_is_option_word(argv[opt_ind], longopts))
                opt_ind++;
            opt_last_nonopt = opt_ind;
        }

        // Everything behind "--" is a non-option. For "a -- b" the exchange gives "-- a b", and
        // the scan ends with opt_ind at "a".
        if (opt_ind < argc && strcmp(argv[opt_ind], "--") == 0) {
            opt_ind++;
            opt_p_settle_nonopts(argv);
            opt_last_nonopt = argc;
            opt_ind = argc;
        }

        if (opt_ind >= argc) {
            // Points the caller to the first of the collected non-options, which now stand
            // together at the end of argv.
            if (opt_first_nonopt != opt_last_nonopt)
                opt_ind = opt_first_nonopt;
            return -1;
        }

        const char *word = argv[opt_ind];
        // Not reached when permuting, because the loop above has already passed over such words.
        if (!opt_p_is_option_word(word, longopts)) {
            if (opt_ordering == OPT_REQUIRE_ORDER)
                return -1;
            opt_arg = argv[opt_ind++];
            return 1;
        }

        opt_next_char = word + 1;
        if (longopts != nullptr && word[0] == '-' && word[1] == '-')
            opt_next_char++;

        /* Long names are looked for only at the start of a word. */
        if (longopts != nullptr && (word[1] == '-' || word[0] == '+' || long_only)) {
            bool try_short = false;
            int result =
                opt_p_long(argc, argv, shortopts, longopts, longind, long_only, &try_short);
            // Otherwise the word did not match a long name but may be a cluster, and falls through
            // to the letters.
            if (!try_short)
                return result;
        }
    }
    return opt_p_short(argc, argv, shortopts);
}

int opt_getopt_long(int argc, char **argv, const char *shortopts,
                    const LONG_OPTION *longopts, int *longind)
{
    // Here "-abc" is read as letters; long names need "--" or "+".
    return opt_scan(argc, argv, shortopts, longopts, longind, 0);
}

int opt_getopt(int argc, char **argv, const char *shortopts)
{
    // Without a long table, words beginning with "+" are plain arguments.
    return opt_scan(argc, argv, shortopts, nullptr, nullptr, 0);
}

int opt_getopt_long_only(int argc, char **argv, const char *shortopts,
                         const LONG_OPTION *longopts, int *longind)
{
    // A word such as "-name" is tried as a long name first, and as letters if no name fits.
    return opt_scan(argc, argv, shortopts, longopts, longind, 1);
}

void opt_usage()
{
    const char *name = program_def.name != nullptr ? program_def.name : "";
    const OPTION_DEF *rows = program_def.options;
    int name_len = static_cast<int>(strlen(name));
    int indent = name_len + 2;

    fprintf(stderr, "%s\nUsage:\n  %s", program_def.banner != nullptr ? program_def.banner : "",
            name);
    int column = name_len + 1;

    int row_count = 0;
    bool any_letter = false;
    for (; rows != nullptr && rows[row_count].name != nullptr; row_count++)
        any_letter = any_letter || rows[row_count].letter != 0;

    if (any_letter) {
        fputs(" [-", stderr);
        // Counts "[-" and the letters; the two added below are the leading space and the closing
        // bracket. With letters v and o, " [-vo]" comes to 6 columns.
        int len = 2;
        for (int i = 0; i < row_count; i++) {
            if (rows[i].letter != 0) {
                fputc(rows[i].letter, stderr);
                len++;
            }
        }
        fputc(']', stderr);
        column += len + 1 + 1;
    }

    int widest = 0;
    for (int i = 0; i < row_count; i++) {
        const OPTION_DEF *row = &rows[i];
        if (!opt_p_visible(row))
            continue;
        int len = static_cast<int>(strlen(row->name));
        if (len > widest)
            widest = len;
        const char *value = "";
        if (row->type == OPT_INT || row->type == OPT_LONG)
            value = " num";
        else if (row->type != OPT_FLAG)
            value = " arg";
        char item[300];
        snprintf(item, sizeof item, " [+%s%s]", row->name, value);
        opt_p_usage_item(item, &column, indent);
    }

    const char *extra = program_def.extra;
    if (extra != nullptr && *extra != '\0') {
        int len = static_cast<int>(strlen(extra));
        // The extra 1 is the space printed in front of the text.
        if (column + len + 1 >= OPT_USAGE_WIDTH) {
            fprintf(stderr, "\n%*s", indent, "");
            column = indent;
        }
        fprintf(stderr, " %s", extra);
        column += len + 1;
    }
    fputc('\n', stderr);

    // A second pass, since the names can be lined up only once the widest is known.
    for (int i = 0; i < row_count; i++) {
        if (opt_p_visible(&rows[i]))
            fprintf(stderr, "  +%-*s %s\n", widest + 2, rows[i].name, rows[i].help);
    }
}

// Must not return: opt_parse relies on it when no row matches and would otherwise use a null row.
void opt_usage_exit()
{
    opt_usage();
    fflush(stderr);
    exit(1);
}

void opt_parse(int *argc, char ***argv)
{
    // Done before anything reads the arguments, so that words produced by the expansion are
    // scanned like typed ones.
    if (program_def.flags & (PGM_WILDCARDS | PGM_RESPONSE_FILE))
        expand_argv(argc, argv, program_def.flags);

    if (program_def.name == nullptr) {
        const char *arg0 = *argc > 0 && (*argv)[0] != nullptr ? (*argv)[0] : "";
        const char *stem = path_extension(arg0, nullptr, PATH_EXT_REMOVE);
        const char *base = stem;
        for (const char *p = stem; *p != '\0'; p++) {
            if (*p == '\\' || *p == '/')
                base = p + 1;
        }
        // A copy of its own, because it is lower-cased in place; it stays allocated as
        // program_def.name.
        char *name = s_strdup(base);
        for (char *p = name; *p != '\0'; p++)
            *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        program_def.name = name;
    }

    const OPTION_DEF *rows = program_def.options;
    int row_count = 0;
    while (rows != nullptr && rows[row_count].name != nullptr)
        row_count++;

    // The entry beyond the last row is for the end mark: opt_p_long stops at a null name.
    auto *longopts =
        static_cast<LONG_OPTION *>(s_alloc(static_cast<size_t>(row_count) + 1, sizeof(LONG_OPTION)));
    // Every entry shares the same flag address and has its row number as value, so a long option
    // returns 0 and leaves its row in opt_long_index.
    for (int i = 0; i < row_count; i++)
        longopts[i] = LONG_OPTION{rows[i].name, rows[i].type != OPT_FLAG ? 1 : 0,
                                  &opt_long_index, i};

    // Room for a letter and a colon per row, one ordering mark and the NUL.
    auto *shortopts = static_cast<char *>(s_alloc(2 * static_cast<size_t>(row_count) + 2, 1));
    char *p = shortopts;
    uint32_t order = program_def.flags & 0xF0;
    if (order == PGM_ORDER_REQUIRE)
        *p++ = '+';
    else if (order == PGM_ORDER_RETURN)
        *p++ = '-';
    for (int i = 0; i < row_count; i++) {
        if (rows[i].letter == 0)
            continue;
        *p++ = rows[i].letter;
        if (rows[i].type != OPT_FLAG)
            *p++ = ':';
    }
    *p = '\0';

    // Silences the scanner's own messages; a wrong option brings up the usage text instead.
    opt_err = 0;
    for (;;) {
        int result = opt_getopt_long(*argc, *argv, shortopts, longopts, nullptr);
        if (result == -1)
            break;
        /* A non-option handed back in return-in-order mode: left alone. */
        if (result == 1)
            continue;
        if (result == '?')
            opt_usage_exit();
        const OPTION_DEF *row = nullptr;
        if (result == 0) {
            row = &rows[opt_long_index];
        } else {
            // If two rows share a letter, the first one is taken.
            for (int i = 0; i < row_count && row == nullptr; i++) {
                if (static_cast<unsigned char>(rows[i].letter) == result)
                    row = &rows[i];
            }
            if (row == nullptr)
                opt_usage_exit();
        }
        // A row without a target is accepted and has no effect.
        if (row->target != nullptr)
            opt_p_store(row);
    }
    // The stored strings point into the arguments, not into these tables, so both can go. opt_ind
    // keeps the index of the first non-option for the caller.
    free(longopts);
    free(shortopts);
}
