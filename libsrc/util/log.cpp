/*
 * The logger: sinks in a ring, one line per message and sink.
 *
 * The ring head starts zeroed, meaning no sink was ever created: messages
 * then go to standard error. The first sink creation turns it into an empty
 * circular list; new sinks are linked directly after the head, so walks visit
 * the newest sink first. Line building uses only the caller's stack.
 */
#include "util/log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/lock.h"
#include "util/program.h"

// Indexed by level, 0 to 7; log_write clamps the level before using it here.
const char *const log_level_names[8] = {"EMERG",   "ALERT",  "CRIT", "ERROR",
                                        "WARNING", "NOTICE", "INFO", "DEBUG"};

namespace {

LOG_SINK log_sink_ring;

/* Never destroyed: threads may still log while static destructors run. */
PF_CRITSEC &log_p_lock()
{
    // The lock must be re-entrant: log_open_stream holds it while calling log_open_sink, which
    // takes it again and calls log_new_sink, which takes it a third time.
    static PF_CRITSEC *lock = new PF_CRITSEC;
    return *lock;
}

// Levels index arrays of eight, so -3 becomes 0 and 9 becomes 7.
int log_p_clamp(int level)
{
    return level < 0 ? 0 : (level > 7 ? 7 : level);
}

void log_stream_write(LOG_SINK *sink, int, const char *text)
{
    auto *stream = static_cast<FILE *>(sink->user);
    if (stream == nullptr)
        return;
    fputs(text, stream);
    // Flushing after each message hands the line to the system at once, so it is not lost in the
    // stdio buffer if the process dies.
    fflush(stream);
}

void log_stream_close(LOG_SINK *sink)
{
    auto *stream = static_cast<FILE *>(sink->user);
    if (stream != nullptr)
        fclose(stream);
    // With user cleared, a later log_stream_write on this sink returns without touching the closed
    // FILE.
    sink->user = nullptr;
}

void log_null_write(LOG_SINK *, int, const char *) {}
void log_null_close(LOG_SINK *) {}

/* Appends text to out[pos..limit), doubling '%' so that the formatting step
 * prints it as it is; a "%%" pair is never split. Returns the new position. */
int log_p_put_literal(char *out, int pos, int limit, const char *text)
{
    for (; *text != '\0'; ++text) {
        int need = (*text == '%') ? 2 : 1;
        if (pos + need > limit)
            break;
        out[pos++] = *text;
        if (*text == '%')
            out[pos++] = '%';
    }
    return pos;
}

}  // namespace

// First of two formatting steps: %F, %L and %m are replaced here by file, line and error text,
// while other conversions stay for the printf call in log_write that has the arguments. The
// template ends at its first newline, and exactly one newline is added.
int log_expand(const char *templ, char *out, int size, int errnum,
               const char *file, int line)
{
    if (size < 2) {
        if (size == 1)
            out[0] = '\0';
        return 0;
    }
    // With size 10 the limit is 8: at most 8 characters, the newline at index 8 at the latest and
    // the NUL at index 9.
    int limit = size - 2; /* room for the newline and the NUL */
    int pos = 0;
    const char *p = templ;
    while (*p != '\0' && *p != '\n' && pos < limit) {
        if (*p != '%') {
            out[pos++] = *p++;
            continue;
        }
        char next = p[1];
        if (next == '\0') {
            out[pos++] = '%';
            break;
        }
        p += 2;
        if (next == 'F') {
            pos = log_p_put_literal(out, pos, limit, file != nullptr ? file : "");
        } else if (next == 'L') {
            char digits[16];
            snprintf(digits, sizeof digits, "%d", line);
            pos = log_p_put_literal(out, pos, limit, digits);
        } else if (next == 'm') {
            // The error number comes from the caller because errno itself may have changed by now.
            pos = log_p_put_literal(out, pos, limit, sys_errmsg(errnum));
        } else {
            /* A conversion for the formatting step: keep the pair whole. */
            if (pos + 2 > limit)
                break;
            // "%d" and "%%" pass through unchanged. In "%5d" only "%5" is copied here, and the "d"
            // follows as an ordinary character.
            out[pos++] = '%';
            out[pos++] = next;
        }
    }
    out[pos++] = '\n';
    out[pos] = '\0';
    return 0;
}

const char *sys_errmsg(int errnum)
{
    // This glibc call answers NULL for a number it does not know.
    const char *text = strerrordesc_np(errnum);
    if (text != nullptr)
        return text;
    // One buffer per thread, so threads don't overwrite each other's text; the next unknown number
    // in the same thread does. The number prints unsigned, so -1 shows as 4294967295.
    thread_local char unknown[32];
    snprintf(unknown, sizeof unknown, "Unknown error %u", static_cast<unsigned>(errnum));
    return unknown;
}

// Returns the address of the NUL it wrote, so that a further copy can continue from there: copying
// "ab" returns dst + 2. The caller must provide room for src and its NUL.
char *str_end_copy(char *dst, const char *src)
{
    while ((*dst = *src++) != '\0')
        ++dst;
    return dst;
}

int log_write(int level, const char *file, int line, uint32_t mask,
              const char *format, va_list args)
{
    // Taken before the lock, since locking, time and stream calls may all change errno. It feeds
    // %m and is put back at the end, so logging doesn't disturb the caller's errno.
    int saved_errno = errno;
    std::lock_guard<PF_CRITSEC> guard(log_p_lock());

    // Without a ring, level, mask and styles play no part: the message goes out with no prefix.
    // Once the ring exists this branch is not taken again, even after the last sink is closed.
    if (log_sink_ring.next == nullptr) {
        char expanded[LOG_LINE_SIZE];
        log_expand(format, expanded, sizeof expanded, saved_errno, file, line);
        va_list copy;
        va_copy(copy, args);
        vfprintf(stderr, expanded, copy);
        va_end(copy);
        errno = saved_errno;
        return 0;
    }

    level = log_p_clamp(level);
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    const auto day = static_cast<uint32_t>(local.tm_mday);
    const auto month = static_cast<uint32_t>(local.tm_mon + 1);
    const auto year = static_cast<uint32_t>(local.tm_year + 1900);

    char expanded[LOG_LINE_SIZE];
    bool have_expanded = false;
    char text[LOG_LINE_SIZE];

    // Callbacks run with the lock held, and sink->next is read after they return. A write callback
    // must therefore not close its own sink: a closed sink links to itself, and the walk would
    // never end.
    for (LOG_SINK *sink = log_sink_ring.next; sink != &log_sink_ring; sink = sink->next) {
        // A mask of 0 reaches every sink whatever its levels. Otherwise a common bit is needed at
        // this level: a sink opened with level 3 and mask 1 takes level 3 but skips level 4.
        if (mask != 0 && (sink->level_mask[level] & mask) == 0)
            continue;

        // A new sink is zeroed and no real day is 0, so its first message also writes the date
        // line; after that it appears when the local date changes.
        if ((sink->style & LOG_STYLE_DATE) &&
            (sink->last_day != day || sink->last_month != month || sink->last_year != year)) {
            strftime(text, sizeof text, "\n\t\t%a %b %d %Y\n", &local);
            if (sink->write != nullptr)
                sink->write(sink, level, text);
            sink->last_day = day;
            sink->last_month = month;
            sink->last_year = year;
        }

        int len = 0;
        const int room = static_cast<int>(sizeof text);
        // snprintf returns the length it wanted, not what it stored, so len is capped at the index
        // of the NUL. With room 100, len 90 and n 20, len becomes 99. A negative result leaves len
        // alone.
        auto add = [&](int n) { len = (n < 0) ? len : (len + n >= room ? room - 1 : len + n); };
        if (sink->style & LOG_STYLE_TIME) {
            // With date lines in the log the time alone is enough; otherwise each message carries
            // its full date.
            if (sink->style & LOG_STYLE_DATE)
                add(snprintf(text + len, room - len, "%02u:%02u:%02u ",
                             static_cast<unsigned>(local.tm_hour),
                             static_cast<unsigned>(local.tm_min),
                             static_cast<unsigned>(local.tm_sec)));
            else
                add(snprintf(text + len, room - len, "%02u/%02u/%04u %02u:%02u:%02u ",
                             month, day, year, static_cast<unsigned>(local.tm_hour),
                             static_cast<unsigned>(local.tm_min),
                             static_cast<unsigned>(local.tm_sec)));
        }
        if (sink->style & LOG_STYLE_LEVEL)
            add(snprintf(text + len, room - len, "%s ", log_level_names[level]));
        if (sink->style & LOG_STYLE_PROGRAM)
            add(snprintf(text + len, room - len, "%s ",
                         program_def.name != nullptr ? program_def.name : ""));
        if ((sink->style & LOG_STYLE_SOURCE) && file != nullptr)
            add(snprintf(text + len, room - len, "(%s:%d) ", file, line));
        // Turns the space after the last prefix part into a colon and adds a new space: "ERROR
        // agent " becomes "ERROR agent: ". A prefix with only the time keeps its plain space.
        if (len > 0 && (sink->style & (LOG_STYLE_LEVEL | LOG_STYLE_PROGRAM | LOG_STYLE_SOURCE))) {
            text[len - 1] = ':';
            if (len + 1 < room) {
                text[len++] = ' ';
                text[len] = '\0';
            }
        }

        // Expanded when the first accepting sink is met and reused for the rest, so a message that
        // no sink takes costs no expansion.
        if (!have_expanded) {
            log_expand(format, expanded, sizeof expanded, saved_errno, file, line);
            have_expanded = true;
        }
        // Formatting uses up a va_list, so each sink needs a fresh copy of args.
        va_list copy;
        va_copy(copy, args);
        // len stays below room, so at least one byte is left for the NUL; a longer message is cut.
        vsnprintf(text + len, static_cast<size_t>(room - len), expanded, copy);
        va_end(copy);

        if (sink->write != nullptr)
            sink->write(sink, level, text);
    }
    errno = saved_errno;
    return 0;
}

int log_message(int level, const char *file, int line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Mask 1 selects the sinks that have the lowest mask bit set at this level.
    log_write(level, file, line, 1, format, args);
    va_end(args);
    return 0;
}

int log_message_mask(int level, const char *file, int line, uint32_t mask,
                     const char *format, ...)
{
    va_list args;
    va_start(args, format);
    log_write(level, file, line, mask, format, args);
    va_end(args);
    return 0;
}

// No source position is passed, so the "(file:line)" prefix is left out, %F expands to nothing and
// %L to 0.
#define LOG_SHORT_FORM(name, level)                            \
    int name(const char *format, ...)                          \
    {                                                          \
        va_list args;                                          \
        va_start(args, format);                                \
        log_write(level, nullptr, 0, 1, format, args);         \
        va_end(args);                                          \
        return 0;                                              \
    }
LOG_SHORT_FORM(log_error, LOG_LEVEL_ERROR)
LOG_SHORT_FORM(log_warning, LOG_LEVEL_WARNING)
LOG_SHORT_FORM(log_info, LOG_LEVEL_INFO)
LOG_SHORT_FORM(log_debug, LOG_LEVEL_DEBUG)
#undef LOG_SHORT_FORM

int log_set_mask(LOG_SINK *sink, int level, uint32_t mask)
{
    level = log_p_clamp(level);
    // Lower numbers are more severe, so a threshold covers 0 to level. Level 3 with mask 1 sets
    // that bit in levels 0 to 3 and clears it in 4 to 7; other mask bits keep their own
    // thresholds.
    for (int i = 0; i < 8; ++i) {
        if (i <= level)
            sink->level_mask[i] |= mask;
        else
            sink->level_mask[i] &= ~mask;
    }
    return 0;
}

int log_set_level(LOG_SINK *sink, int level)
{
    // With all bits given, thresholds set earlier for single mask bits are replaced too.
    return log_set_mask(sink, level, 0xFFFFFFFFu);
}

LOG_SINK *log_new_sink(int level, uint32_t mask, uint32_t style)
{
    std::lock_guard<PF_CRITSEC> guard(log_p_lock());
    if (log_sink_ring.next == nullptr) {
        log_sink_ring.next = &log_sink_ring;
        log_sink_ring.prev = &log_sink_ring;
    }
    // Zeroed, the sink has no callbacks; log_write skips a NULL write, so a bare sink is harmless
    // in the ring.
    auto *sink = static_cast<LOG_SINK *>(calloc(1, sizeof(LOG_SINK)));
    if (sink == nullptr)
        return nullptr;
    sink->style = style;
    log_set_mask(sink, level, mask);
    sink->next = log_sink_ring.next;
    sink->prev = &log_sink_ring;
    // The old first sink is reached through the head, so its back link must be set before the head
    // moves to the new sink.
    log_sink_ring.next->prev = sink;
    log_sink_ring.next = sink;
    return sink;
}

LOG_SINK *log_open_sink(LOG_WRITE_FN write, LOG_CLOSE_FN close, int level,
                        uint32_t mask, uint32_t style)
{
    // Held over creation and set-up, so that no other thread's message meets the sink between
    // linking and the setting of its callbacks.
    std::lock_guard<PF_CRITSEC> guard(log_p_lock());
    LOG_SINK *sink = log_new_sink(level, mask, style);
    if (sink != nullptr) {
        sink->write = write;
        sink->close = close;
    }
    return sink;
}

// On success the sink owns the stream and log_close closes it; on NULL it still belongs to the
// caller.
LOG_SINK *log_open_stream(FILE *stream, int level, uint32_t mask, uint32_t style)
{
    std::lock_guard<PF_CRITSEC> guard(log_p_lock());
    LOG_SINK *sink = log_open_sink(log_stream_write, log_stream_close, level, mask, style);
    if (sink != nullptr)
        sink->user = stream;
    return sink;
}

LOG_SINK *log_open_stdio(FILE *stream, int level, uint32_t mask, uint32_t style)
{
    std::lock_guard<PF_CRITSEC> guard(log_p_lock());
    // No close callback: log_close only unlinks the sink and leaves the stream open, as suits
    // stdout or stderr.
    LOG_SINK *sink = log_open_sink(log_stream_write, nullptr, level, mask, style);
    if (sink != nullptr)
        sink->user = stream;
    return sink;
}

LOG_SINK *log_open_file(const char *path, int level, uint32_t mask, uint32_t style)
{
    FILE *stream = fopen(path, "a");
    if (stream == nullptr)
        return nullptr;
    LOG_SINK *sink = log_open_stream(stream, level, mask, style);
    // No sink took the stream over, so it is closed here.
    if (sink == nullptr)
        fclose(stream);
    return sink;
}

LOG_SINK *log_open_null(int level, uint32_t mask, uint32_t style)
{
    return log_open_sink(log_null_write, log_null_close, level, mask, style);
}

int log_close(LOG_SINK *sink)
{
    if (sink == nullptr)
        return 0;
    std::lock_guard<PF_CRITSEC> guard(log_p_lock());
    /* A closed sink links to itself: closing it again must not run its close
     * callback a second time (a stream sink would close its FILE twice). */
    if (sink->next == sink || sink->next == nullptr)
        return 0;
    // Runs under the lock, while the sink is still in the ring.
    if (sink->close != nullptr)
        sink->close(sink);
    sink->prev->next = sink->next;
    sink->next->prev = sink->prev;
    // The record is unlinked but not freed, which is what lets a repeated close read these links.
    sink->next = sink;
    sink->prev = sink;
    return 0;
}

int log_close_all()
{
    std::lock_guard<PF_CRITSEC> guard(log_p_lock());
    if (log_sink_ring.next == nullptr)
        return 0;
    // Each log_close moves the head on to the next sink. The ring ends up empty but circular, so
    // later messages are dropped until a new sink is opened.
    while (log_sink_ring.next != &log_sink_ring)
        log_close(log_sink_ring.next);
    return 0;
}

void log_freeze()
{
    // Returns with the lock held: other threads block at their next log call, while the calling
    // thread can still log because the lock is re-entrant.
    log_p_lock().lock();
}
