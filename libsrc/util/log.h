/*
 * The logger: the one diagnostic channel of both agents.
 *
 * Every subsystem reports through log_message with a level, its source
 * position and a printf format. The logger builds one text line per sink and
 * hands it to every open sink whose level filter takes it. Until the first
 * sink is opened, messages go to standard error without a prefix, so that
 * start-up failures are seen on the console; once every sink is closed,
 * messages are dropped.
 *
 * One lock guards the sink ring. It is held while a message is written to the
 * sinks and while a sink is opened or closed, and it is never destroyed, so a
 * thread that logs while the exit routine closes the sinks never reaches a
 * closed stream (see log_freeze).
 */
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

/* Levels: lower is more severe. */
enum {
    LOG_LEVEL_EMERG = 0,
    LOG_LEVEL_ALERT = 1,
    LOG_LEVEL_CRIT = 2,
    LOG_LEVEL_ERROR = 3,
    LOG_LEVEL_WARNING = 4,
    LOG_LEVEL_NOTICE = 5,
    LOG_LEVEL_INFO = 6,
    LOG_LEVEL_DEBUG = 7,
};

/* Style bits of a sink, in the order their parts appear on a line. */
enum : uint32_t {
    LOG_STYLE_DATE = 1,     /* date header line when the date changes */
    LOG_STYLE_TIME = 2,     /* time stamp; time of day only with LOG_STYLE_DATE */
    LOG_STYLE_LEVEL = 4,    /* level name */
    LOG_STYLE_PROGRAM = 8,  /* program name */
    LOG_STYLE_SOURCE = 16,  /* "(file:line) " when a file was given */
};

/* Size of the line and template buffers; a line holds at most 2047 characters. */
constexpr int LOG_LINE_SIZE = 2048;

struct LOG_SINK;
typedef void (*LOG_WRITE_FN)(LOG_SINK *sink, int level, const char *text);
typedef void (*LOG_CLOSE_FN)(LOG_SINK *sink);

struct LOG_SINK {
    LOG_SINK *next;           /* sink ring; a closed sink links to itself */
    LOG_SINK *prev;
    uint32_t level_mask[8];   /* categories taken at each level */
    uint32_t style;
    uint32_t last_month;      /* date of the last date header, 0 when new */
    uint32_t last_day;
    uint32_t last_year;
    LOG_WRITE_FN write;
    LOG_CLOSE_FN close;
    void *user;               /* a stream sink keeps its FILE here */
};

/* The level names, indexed by level. */
extern const char *const log_level_names[8];

/* The printf check of the compiler takes the logger's own "%F" and "%L" for
 * its conversions: templates that use them are passed through a variable. */
int log_message(int level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int log_message_mask(int level, const char *file, int line, uint32_t mask,
                     const char *format, ...) __attribute__((format(printf, 5, 6)));
int log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
int log_write(int level, const char *file, int line, uint32_t mask,
              const char *format, va_list args);

LOG_SINK *log_new_sink(int level, uint32_t mask, uint32_t style);
LOG_SINK *log_open_sink(LOG_WRITE_FN write, LOG_CLOSE_FN close, int level,
                        uint32_t mask, uint32_t style);
LOG_SINK *log_open_stream(FILE *stream, int level, uint32_t mask, uint32_t style);
LOG_SINK *log_open_stdio(FILE *stream, int level, uint32_t mask, uint32_t style);
LOG_SINK *log_open_file(const char *path, int level, uint32_t mask, uint32_t style);
LOG_SINK *log_open_null(int level, uint32_t mask, uint32_t style);
int log_set_mask(LOG_SINK *sink, int level, uint32_t mask);
int log_set_level(LOG_SINK *sink, int level);
int log_close(LOG_SINK *sink);
int log_close_all();

/*
 * Takes the logger's lock for good: from now on only the calling thread can
 * log, open or close sinks. The exit routine calls it before closing the
 * sinks and ending the process, so that other threads block in the logger
 * instead of writing to a closed stream.
 */
void log_freeze();

/* Expands "%F", "%L" and "%m" of a template, up to its first newline. */
int log_expand(const char *templ, char *out, int size, int errnum,
               const char *file, int line);
/* The standard message for an errno value, or "Unknown error %u". */
const char *sys_errmsg(int errnum);
/* Copies src with its NUL; returns the address of the copied NUL. */
char *str_end_copy(char *dst, const char *src);

/* The source position for log_message. */
#define LOG_AT __FILE__, __LINE__
