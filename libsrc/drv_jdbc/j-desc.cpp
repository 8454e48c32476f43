/*
 * Parameter values of the JDBC backend (j-desc.h): a data set's cells read
 * by their value type, date-time texts parsed, and each value converted to
 * the PreparedStatement setter that the parameter's SQL type selects, with
 * the range checks of the narrow Java types. The binder calls these once
 * per parameter and row before it calls the setter through JNI.
 *
 * The cells come from a client. Every read stays inside the column's slot:
 * a length field larger than the slot, a text without its NUL or a binary
 * shorter than the number it is read as are cut to the slot (the missing
 * bytes of a number count as 0), never read past.
 */
#include "drv_jdbc/j-desc.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbsv/backend.h"
#include "dbsv/err.h"
#include "drv_jdbc/jdbc.h"
#include "drv_jdbc/j-jsql.h"
#include "scrs/sql/scr_params.h"
#include "util/log.h"

namespace {

// The largest finite float, written as a double, so that desc_p_AsReal can compare before it
// casts: converting a double beyond the float range is undefined in C++.
constexpr double desc_p_float_max = 3.4028234663852886e+38;

/* At most size bytes of src into dst, zero-filled when src is shorter. */
void desc_p_Prefix(void *dst, size_t size, const uint8_t *src, uint32_t length)
{
    // Zeroing first gives a short source defined missing bytes. On a little-endian machine a
    // one-byte binary FF read into four bytes gives 255, not -1: the fill is zero, not the sign.
    // Copying bytes also lets src sit at an address not aligned for the number.
    memset(dst, 0, size);
    if (src)
        memcpy(dst, src, length < size ? length : size);
}

/* A NUL-terminated copy of at most size - 1 bytes of a text. */
void desc_p_Terminated(char *dst, size_t size, const uint8_t *src, uint32_t length)
{
    // One byte is kept back for the NUL, so size must be at least 1; with 0 the subtraction would
    // wrap to a huge limit.
    size_t n = length < size - 1 ? length : size - 1;
    // The test keeps memcpy from being called with a null src when the length is 0.
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

/* A length-prefixed value: the length field of k bytes at the slot's
 * start, the bytes after it, no more than the slot holds. */
void desc_p_Counted(const uint8_t *cell, uint32_t width, uint32_t k, JDBC_PARAMVALUE *out)
{
    // A slot narrower than its own length field gives an empty value whose pointer stops at the
    // slot's end.
    out->bytes = cell + (width < k ? width : k);
    out->length = 0;
    if (width < k)
        return;
    uint32_t length = 0;
    if (k == 1) {
        length = cell[0];
    } else if (k == 2) {
        uint16_t v;
        // Copied instead of read through a cast pointer, because cells follow each other at any
        // width and the field may be unaligned.
        memcpy(&v, cell, 2);
        length = v;
    } else {
        memcpy(&length, cell, 4);
    }
    // With k = 2, width = 12 and a length field of 500, the value is cut to the 10 bytes behind
    // the field; a field of 7 gives 7.
    out->length = length < width - k ? length : width - k;
}

// A long cell holds an RSCELL that points to the value elsewhere, so out->bytes leads outside the
// slot and the buffer must outlive the value. A slot too narrow for an RSCELL leaves c zeroed,
// which yields a null pointer and length 0, like an RSCELL without a buffer. Consumers therefore
// have to test the length or the pointer before they read.
void desc_p_Long(const uint8_t *cell, uint32_t width, JDBC_PARAMVALUE *out)
{
    RSCELL c{};
    if (width >= sizeof c)
        memcpy(&c, cell, sizeof c);
    out->bytes = static_cast<const uint8_t *>(c.buffer);
    out->length = c.buffer ? c.length : 0;
}

/* The integer at the start of a text, after white space and a sign; 0
 * when there is none. Read in 64 bits, saturating, so that the caller's
 * range check sees a value too large for any narrower type. */
int64_t desc_p_IntegerRead(const uint8_t *text, uint32_t length)
{
    // Reading stops at the first character that is not a digit, and what follows is ignored:
    // "12.7" gives 12, "1e3" gives 1 and "abc" gives 0.
    uint32_t i = 0;
    while (i < length && isspace(text[i]))
        i++;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint64_t v = 0;
    bool big = false;
    for (; i < length && isdigit(text[i]); i++) {
        uint32_t digit = text[i] - '0';
        // Tested before multiplying, since an unsigned overflow would wrap to a small number that
        // passes the range check. With v = 1844674407370955161 the digit 5 still fits and gives
        // UINT64_MAX; the digit 6 sets big.
        if (v > (UINT64_MAX - digit) / 10) {
            big = true;
            break;
        }
        v = v * 10 + digit;
    }
    // The negative side reaches one further than the positive, hence the + 1. Negating in unsigned
    // arithmetic avoids signed overflow: for "-128", 0 - v wraps to 2^64 - 128, which converts to
    // -128.
    if (negative)
        return big || v > uint64_t{INT64_MAX} + 1 ? INT64_MIN : static_cast<int64_t>(0 - v);
    return big || v > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(v);
}

/* The decimal number at the start of a text (digits, a point, an
 * exponent); 0 when there is none. */
double desc_p_RealRead(const uint8_t *text, uint32_t length)
{
    // strtod needs a NUL, which a cell's text may lack, so the number is copied first. Copying
    // just the characters of a decimal number also keeps strtod from accepting its other forms,
    // such as hexadecimal, "inf" or "nan".
    char number[350];
    size_t n = 0;
    uint32_t i = 0;
    auto take = [&](char c) {
        if (n < sizeof number - 1)
            number[n++] = c;
    };
    while (i < length && isspace(text[i]))
        i++;
    if (i < length && (text[i] == '+' || text[i] == '-'))
        take(static_cast<char>(text[i++]));
    // Counts digits on both sides of the point, so "5." and ".5" are numbers while "." or a lone
    // sign gives 0.
    uint32_t digits = 0;
    for (; i < length && isdigit(text[i]); i++, digits++)
        take(static_cast<char>(text[i]));
    if (i < length && text[i] == '.') {
        take('.');
        for (i++; i < length && isdigit(text[i]); i++, digits++)
            take(static_cast<char>(text[i]));
    }
    if (digits == 0)
        return 0.0;
    // The exponent is copied once a digit is seen behind the letter and its optional sign. "2e"
    // and "2e+" thus read as 2, and "-.5e3x" reaches strtod as "-.5e3", which is -500.
    if (i + 1 < length && (text[i] == 'e' || text[i] == 'E')) {
        uint32_t j = i + 1;
        if (j < length && (text[j] == '+' || text[j] == '-'))
            j++;
        if (j < length && isdigit(text[j])) {
            for (; i < j; i++)
                take(static_cast<char>(text[i]));
            for (; i < length && isdigit(text[i]); i++)
                take(static_cast<char>(text[i]));
        }
    }
    number[n] = '\0';
    return strtod(number, nullptr);
}

/* A real as an integer, truncated toward zero; false for NaN and values
 * beyond 64 bits. */
bool desc_p_Truncate(double d, int64_t *out)
{
    // Casting a double outside the 64-bit range is undefined, so it is tested first; the negated
    // form also catches NaN, for which both comparisons are false. The lower limit itself is
    // refused too, which costs the caller nothing: it lies outside every integer range checked
    // there.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0))
        return false;
    *out = static_cast<int64_t>(d);
    return true;
}

/* Text, signed and unsigned values and reals as text for the string
 * setters; binaries as they are. */
int desc_p_AsText(const JDBC_PARAMVALUE *v, JDBC_SETTER text_setter, JDBC_SETTER binary_setter,
                  JDBC_BINDING *out)
{
    // Numbers are printed into the binding's own buffer and out->data then points into that same
    // binding. A copy of the binding would still point at the buffer of the first, so fill it in
    // place and pass it by reference.
    char *own = reinterpret_cast<char *>(out->own);
    int n = -1;
    switch (v->cls) {
    case JDBC_SRC_TEXT:
        out->setter = text_setter;
        out->data = v->bytes;
        out->length = v->length;
        return 0;
    case JDBC_SRC_BINARY:
        out->setter = binary_setter;
        out->data = v->bytes;
        out->length = v->length;
        return 0;
    case JDBC_SRC_SIGNED:
        n = snprintf(own, sizeof out->own, "%" PRId32, v->i);
        break;
    case JDBC_SRC_UNSIGNED:
        n = snprintf(own, sizeof out->own, "%" PRIu32, v->u);
        break;
    case JDBC_SRC_REAL:
        // Sixteen significant digits print 0.1 as "0.1"; seventeen would give
        // "0.10000000000000001". The longest result has 23 characters (sign, 16 digits, point,
        // "e-308"), so own needs at least 24 bytes.
        n = snprintf(own, sizeof out->own, "%.16g", v->d);
        break;
    default:
        return 43;
    }
    out->setter = text_setter;
    out->data = out->own;
    // snprintf returns the length it wanted, not the length it stored, so this is right as long as
    // own holds the longest number; a negative return becomes an empty text.
    out->length = n > 0 ? static_cast<uint32_t>(n) : 0;
    return 0;
}

/* Numbers as their raw bytes (binary setters). */
int desc_p_AsBytes(const JDBC_PARAMVALUE *v, JDBC_SETTER text_setter, JDBC_SETTER binary_setter,
                   JDBC_BINDING *out)
{
    // Texts replace this setter below. Numbers go out in the machine's own byte order: 4 bytes for
    // an integer, 8 for a real, and a FLOAT cell has become an 8-byte double by now.
    out->setter = binary_setter;
    switch (v->cls) {
    case JDBC_SRC_TEXT:
        out->setter = text_setter;
        out->data = v->bytes;
        out->length = v->length;
        return 0;
    case JDBC_SRC_BINARY:
        out->data = v->bytes;
        out->length = v->length;
        return 0;
    case JDBC_SRC_SIGNED:
        memcpy(out->own, &v->i, 4);
        out->length = 4;
        break;
    case JDBC_SRC_UNSIGNED:
        memcpy(out->own, &v->u, 4);
        out->length = 4;
        break;
    case JDBC_SRC_REAL:
        memcpy(out->own, &v->d, 8);
        out->length = 8;
        break;
    default:
        return 43;
    }
    out->data = out->own;
    return 0;
}

/* TINYINT, SMALLINT and INTEGER: bytes the binary form takes, the range. */
int desc_p_AsInteger(const JDBC_PARAMVALUE *v, uint32_t bytes, JDBC_BINDING *out)
{
    // bytes is 1, 2 or 4, and anything but 1 or 2 is handled as 4. The limits are 64 bits wide so
    // that every source, including unsigned 32-bit values and saturated texts, is compared without
    // wrapping.
    const int64_t low = bytes == 1 ? -128 : bytes == 2 ? -32768 : INT32_MIN;
    const int64_t high = bytes == 1 ? 127 : bytes == 2 ? 32767 : INT32_MAX;
    int64_t value = 0;
    switch (v->cls) {
    case JDBC_SRC_TEXT:
        value = desc_p_IntegerRead(v->bytes, v->length);
        break;
    case JDBC_SRC_SIGNED:
        value = v->i;
        break;
    case JDBC_SRC_UNSIGNED:
        // An unsigned 200 for a one-byte target is above 127 and ends with 58 here, instead of
        // turning into -56 in a later cast.
        if (v->u > high)
            return 58;
        value = v->u;
        break;
    case JDBC_SRC_REAL:
        /* NaN and reals beyond 64 bits are out of every range. */
        if (!desc_p_Truncate(v->d, &value))
            value = INT64_MIN;
        // INT64_MIN lies below each of the three lower limits, so the common check refuses it.
        // Reals in range are truncated first: 127.9 passes as 127 for one byte, 128.0 does not.
        break;
    case JDBC_SRC_BINARY:
        // A binary is read in the target's width and with its sign, so the byte FF is -1. Bytes
        // beyond the width are ignored and missing ones count as 0.
        if (bytes == 1) {
            int8_t b;
            desc_p_Prefix(&b, 1, v->bytes, v->length);
            value = b;
        } else if (bytes == 2) {
            int16_t s;
            desc_p_Prefix(&s, 2, v->bytes, v->length);
            value = s;
        } else {
            int32_t i;
            desc_p_Prefix(&i, 4, v->bytes, v->length);
            value = i;
        }
        break;
    default:
        return 43;
    }
    // The single gate for all sources: the text "40000" for a two-byte target gives value 40000,
    // above 32767, and ends with 58. desc_p_Set relies on it when it narrows out->i for setByte
    // and setShort.
    if (value < low || value > high) {
        if (bytes == 1)
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Byte value out of range [%" PRId64 "]", value);
        else if (bytes == 2)
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Short value out of range [%" PRId64 "]", value);
        return 58;
    }
    out->setter = bytes == 1 ? JDBC_SET_BYTE : bytes == 2 ? JDBC_SET_SHORT : JDBC_SET_INT;
    out->i = static_cast<int32_t>(value);
    return 0;
}

/* FLOAT, REAL (bytes 4) and DOUBLE (bytes 8). */
int desc_p_AsReal(const JDBC_PARAMVALUE *v, uint32_t bytes, JDBC_BINDING *out)
{
    // As called from jdbc_ConvertParam, a width of 4 serves type 7, while types 6 and 8 come with
    // 8. The width selects both the setter and the size in which a binary is read.
    double value = 0.0;
    switch (v->cls) {
    case JDBC_SRC_TEXT:
        value = desc_p_RealRead(v->bytes, v->length);
        break;
    case JDBC_SRC_SIGNED:
        value = v->i;
        break;
    case JDBC_SRC_UNSIGNED:
        value = v->u;
        break;
    case JDBC_SRC_REAL:
        value = v->d;
        break;
    case JDBC_SRC_BINARY:
        if (bytes == 4) {
            float f;
            desc_p_Prefix(&f, 4, v->bytes, v->length);
            value = f;
        } else {
            desc_p_Prefix(&value, 8, v->bytes, v->length);
        }
        break;
    default:
        return 43;
    }
    if (bytes == 8) {
        out->setter = JDBC_SET_DOUBLE;
        out->d = value;
        return 0;
    }
    // Infinity fails this test, and so does a text like "1e39". NaN compares false on both sides
    // and is bound as a float NaN. The 8-byte path above has no range to check.
    if (value > desc_p_float_max || value < -desc_p_float_max) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "Float value out of range [%f]", value);
        return 58;
    }
    out->setter = JDBC_SET_FLOAT;
    out->f = static_cast<float>(value);
    return 0;
}

// Fills out->dt for the date, time and timestamp setters. A timestamp text must match its form
// exactly, while date and time texts go through the lenient parser; a date-time cell is passed on
// with all its fields, whichever setter was chosen. Numbers and binaries have no date-time meaning
// and give 43.
int desc_p_AsDateTime(const JDBC_PARAMVALUE *v, JDBC_SETTER setter, JDBC_BINDING *out)
{
    if (v->cls == JDBC_SRC_TEXT && setter == JDBC_SET_TIMESTAMP) {
        /* A time is never dropped: a text of no timestamp form is refused. */
        if (!jdbc_ParseTimestampText(reinterpret_cast<const char *>(v->bytes), v->length,
                                     &out->dt)) {
            // The text need not end in a NUL, so the precision bounds the read as well as the
            // length of the log line.
            log_message(LOG_LEVEL_ERROR, LOG_AT, "Invalid timestamp text [%.*s]",
                        static_cast<int>(v->length < 40 ? v->length : 40),
                        reinterpret_cast<const char *>(v->bytes));
            return 119;
        }
    } else if (v->cls == JDBC_SRC_TEXT) {
        /* A text of no form binds the zero fields. */
        jdbc_ParseDateTime(reinterpret_cast<const char *>(v->bytes), v->length, &out->dt);
    } else if (v->cls == JDBC_SRC_DATETIME) {
        // The date setters get time fields along and the time setter date fields; nothing is
        // cleared here.
        out->dt = v->dt;
    } else {
        return 43;
    }
    out->setter = setter;
    return 0;
}

/* The fraction after the seconds at text: a point and up to nine digits,
 * as nanoseconds. False when no digit follows the point. */
bool desc_p_Fraction(const char *text, uint32_t *out)
{
    // text must be NUL-terminated, since this scan has no end pointer. The second character is
    // looked at only after a point was found, so an empty text is never read past its NUL.
    if (text[0] != '.' || !isdigit(static_cast<unsigned char>(text[1])))
        return false;
    uint32_t value = 0;
    int digits = 0;
    for (const char *p = text + 1; digits < 9 && isdigit(static_cast<unsigned char>(*p)); p++) {
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        digits++;
    }
    // Scaling to nine places turns ".25" into 25 and then 250000000 nanoseconds, while
    // ".000000001" stays 1. A tenth digit and those after it are cut off, not rounded.
    for (; digits < 9; digits++)
        value *= 10;
    *out = value;
    return true;
}

/* 1 to max digits at *p into value, *p moved past them. */
bool desc_p_Digits(const char **p, const char *end, int max, uint32_t *value)
{
    // Works on a copy of the position, so *p and *value stay as they were when no digit is found.
    // Digits beyond max are left in place: with max 2, "123" gives 12 and the 3 makes the caller's
    // next step fail.
    const char *q = *p;
    uint32_t v = 0;
    int n = 0;
    while (q < end && n < max && isdigit(static_cast<unsigned char>(*q))) {
        v = v * 10 + static_cast<uint32_t>(*q++ - '0');
        n++;
    }
    if (n == 0)
        return false;
    *p = q;
    *value = v;
    return true;
}

// Steps over c if it comes next. A false result leaves *p alone, so callers can use it for
// optional separators as well as for required ones.
bool desc_p_Expect(const char **p, const char *end, char c)
{
    if (*p >= end || **p != c)
        return false;
    ++*p;
    return true;
}

}  // namespace

// The strict parser: everything between the surrounding blanks has to be used up, and *dt is
// written only on success. It takes year-month-day or day.month.year, then an optional time.
// "2024-03-05T14:30:07.25" gives those fields with a fraction of 250000000; "05.03.2024 14" gives
// 14:00:00.
bool jdbc_ParseTimestampText(const char *text, uint32_t length, JDBC_DATETIME *dt)
{
    if (!text)
        return false;
    const char *p = text;
    const char *end = text + length;
    /* Fixed-width cells come padded with blanks or NULs. */
    while (end > p && (end[-1] == ' ' || end[-1] == '\0' || end[-1] == '\t'))
        --end;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    JDBC_DATETIME f{};
    uint32_t a = 0, b = 0, c = 0;
    // Looks ahead without moving p: the character behind the first run of digits decides the order
    // of the fields. A '-' means the year comes first; anything else is tried as the dotted form,
    // where a wrong separator is refused.
    const char *after = p;
    while (after < end && isdigit(static_cast<unsigned char>(*after)))
        ++after;
    const bool year_first = after < end && *after == '-';
    if (year_first) {
        // The widths are upper limits, so "2024-3-5" is accepted too. At most four digits also
        // means that the casts to 16 bits lose nothing.
        if (!desc_p_Digits(&p, end, 4, &a) || !desc_p_Expect(&p, end, '-') ||
            !desc_p_Digits(&p, end, 2, &b) || !desc_p_Expect(&p, end, '-') ||
            !desc_p_Digits(&p, end, 2, &c))
            return false;
        f.year = static_cast<uint16_t>(a);
        f.month = static_cast<uint16_t>(b);
        f.day = static_cast<uint16_t>(c);
    } else {
        if (!desc_p_Digits(&p, end, 2, &a) || !desc_p_Expect(&p, end, '.') ||
            !desc_p_Digits(&p, end, 2, &b) || !desc_p_Expect(&p, end, '.') ||
            !desc_p_Digits(&p, end, 4, &c))
            return false;
        f.day = static_cast<uint16_t>(a);
        f.month = static_cast<uint16_t>(b);
        f.year = static_cast<uint16_t>(c);
    }
    // A text that ends with the date is complete and keeps the zero time of f.
    if (p < end) {
        /* The time: after a T or blanks, the hour, then optionally the
         * minutes, the seconds and a fraction. */
        if (*p == 'T' || *p == 't') {
            ++p;
        } else if (*p == ' ') {
            // Trailing blanks were trimmed above, so something other than a space follows here and
            // has to be the hour.
            while (p < end && *p == ' ')
                ++p;
        } else {
            return false;
        }
        if (!desc_p_Digits(&p, end, 2, &a))
            return false;
        f.hour = static_cast<uint16_t>(a);
        // Each further part is optional, but a separator commits to it: "14:" is refused because
        // digits must follow the colon. A missing colon leaves p where it is, and the end check
        // below judges the rest.
        if (desc_p_Expect(&p, end, ':')) {
            if (!desc_p_Digits(&p, end, 2, &a))
                return false;
            f.minute = static_cast<uint16_t>(a);
            if (desc_p_Expect(&p, end, ':')) {
                if (!desc_p_Digits(&p, end, 2, &a))
                    return false;
                f.second = static_cast<uint16_t>(a);
                if (desc_p_Expect(&p, end, '.')) {
                    uint32_t nanos = 0;
                    int digits = 0;
                    // Digits after the ninth are stepped over without being added; leaving them
                    // would make the end check refuse the text. A point with no digits is accepted
                    // with fraction 0, unlike in desc_p_Fraction.
                    for (; p < end && isdigit(static_cast<unsigned char>(*p)); ++p) {
                        if (digits < 9) {
                            nanos = nanos * 10 + static_cast<uint32_t>(*p - '0');
                            digits++;
                        }
                    }
                    for (; digits < 9; digits++)
                        nanos *= 10;
                    f.fraction = nanos;
                }
            }
        }
    }
    // Leftovers refuse the whole text: a zone such as "Z" or "+01:00", a third digit of the
    // seconds, or any word behind the time.
    if (p != end)
        return false;
    *dt = f;
    return true;
}

// The lenient parser: it tries date with time, then a date, then a time, and ignores what follows
// the part it recognised. It writes just the fields of the form that matched and none on failure,
// so the caller must pass a zeroed *dt; jdbc_ConvertParam does this by clearing the binding.
bool jdbc_ParseDateTime(const char *text, uint32_t length, JDBC_DATETIME *dt)
{
    if (!text)
        return false;
    char buf[128];
    // sscanf needs a NUL-terminated text, so it works on a copy of at most 127 characters.
    desc_p_Terminated(buf, sizeof buf, reinterpret_cast<const uint8_t *>(text), length);
    // Needs a four-digit year right at the start: "2024-03-05" has '-' at index 4, while
    // "05.03.2024" does not and is scanned day first.
    const bool year_first = length >= 5 && text[4] == '-';

    int f[6] = {0, 0, 0, 0, 0, 0}; /* year, month, day, hour, minute, second */
    // sscanf stores %n only when it gets past the seconds, so pos stays -1 for a text that stops
    // earlier. The fraction is looked for just at a position that was really reached.
    int pos = -1;
    int items = year_first
                    ? sscanf(buf, "%4d-%2d-%2d %2d:%2d:%2d%n", &f[0], &f[1], &f[2], &f[3], &f[4],
                             &f[5], &pos)
                    : sscanf(buf, "%2d.%2d.%4d %2d:%2d:%2d%n", &f[2], &f[1], &f[0], &f[3], &f[4],
                             &f[5], &pos);
    uint32_t fraction = 0;
    if (items == 6 && pos >= 0 && desc_p_Fraction(buf + pos, &fraction))
        items = 7;
    // Five items are enough: "2024-03-05 14:30" leaves the seconds at 0. With an hour alone only
    // four items match, and the text falls through to the date scan, which drops the hour;
    // timestamps use the strict parser instead.
    if (items >= 5) {
        dt->year = static_cast<uint16_t>(f[0]);
        dt->month = static_cast<uint16_t>(f[1]);
        dt->day = static_cast<uint16_t>(f[2]);
        dt->hour = static_cast<uint16_t>(f[3]);
        dt->minute = static_cast<uint16_t>(f[4]);
        dt->second = static_cast<uint16_t>(f[5]);
        dt->fraction = fraction;
        return true;
    }
    // Scans again from the start, overwriting what the first attempt stored. The time fields of
    // *dt are left alone on this path.
    items = year_first ? sscanf(buf, "%4d-%2d-%2d", &f[0], &f[1], &f[2])
                       : sscanf(buf, "%2d.%2d.%4d", &f[2], &f[1], &f[0]);
    if (items == 3) {
        dt->year = static_cast<uint16_t>(f[0]);
        dt->month = static_cast<uint16_t>(f[1]);
        dt->day = static_cast<uint16_t>(f[2]);
        return true;
    }
    int t[3] = {0, 0, 0};
    // "14:30" gives two items and zero seconds. The date fields of *dt remain as the caller set
    // them.
    items = sscanf(buf, "%2d:%2d:%2d", &t[0], &t[1], &t[2]);
    if (items == 2 || items == 3) {
        dt->hour = static_cast<uint16_t>(t[0]);
        dt->minute = static_cast<uint16_t>(t[1]);
        dt->second = static_cast<uint16_t>(t[2]);
        return true;
    }
    return false;
}

// Turns one cell into a value class and its value. Texts and binaries are not copied: out->bytes
// points into the row set, or to a long cell's buffer, and is valid as long as that is. The row is
// not checked and the NULL indicator is not looked at; JDBC_BindParams does both beforehand.
// Returns 15 for a column without data and 43 for an unknown type.
int jdbc_ReadParamCell(const RSCOLUMN *col, uint32_t row, JDBC_PARAMVALUE *out)
{
    *out = JDBC_PARAMVALUE{};
    const uint32_t width = col->width;
    // Multiplied as size_t, because 32 bits could wrap where size_t is 64 bits wide: row 70000 at
    // width 65536 lies at offset 4587520000.
    const uint8_t *cell = col->data ? col->data + size_t{row} * width : nullptr;
    if (!cell)
        return 15;
    switch (col->type) {
    case CTYPE_CHAR: {
        /* A fixed text ends at its slot or at the NUL that pads it; the
         * counted and long texts keep every byte, NULs among them. */
        out->cls = JDBC_SRC_TEXT;
        out->bytes = cell;
        // The search is limited to the slot, so a text that fills it without a NUL has the full
        // width as its length.
        const void *nul = memchr(cell, 0, width);
        out->length = nul ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - cell) : width;
        return 0;
    }
    // A fixed binary has no end mark, so its whole slot is the value, trailing zero bytes
    // included.
    case CTYPE_BINARY:
        out->cls = JDBC_SRC_BINARY;
        out->bytes = cell;
        out->length = width;
        return 0;
    case CTYPE_STRING: {
        out->cls = JDBC_SRC_TEXT;
        out->bytes = cell;
        const void *nul = memchr(cell, 0, width);
        out->length = nul ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - cell) : width;
        return 0;
    }
    case CTYPE_LONGCHAR:
    case CTYPE_LONGBINARY:
        out->cls = col->type == CTYPE_LONGCHAR ? JDBC_SRC_TEXT : JDBC_SRC_BINARY;
        desc_p_Long(cell, width, out);
        return 0;
    case CTYPE_VARCHAR8:
    case CTYPE_VARCHAR16:
    case CTYPE_VARCHAR32:
        out->cls = JDBC_SRC_TEXT;
        desc_p_Counted(cell, width, col->type == CTYPE_VARCHAR8 ? 1 : col->type == CTYPE_VARCHAR16 ? 2 : 4,
                       out);
        return 0;
    case CTYPE_VARBIN8:
    case CTYPE_VARBIN16:
    case CTYPE_VARBIN32:
        out->cls = JDBC_SRC_BINARY;
        desc_p_Counted(cell, width, col->type == CTYPE_VARBIN8 ? 1 : col->type == CTYPE_VARBIN16 ? 2 : 4,
                       out);
        return 0;
    case CTYPE_TINYINT: {
        // Read in its own narrow signed type and then widened, which carries the sign: FF becomes
        // -1. Reading it straight into the 32-bit field would give 255 on a little-endian machine.
        int8_t v;
        desc_p_Prefix(&v, 1, cell, width);
        out->cls = JDBC_SRC_SIGNED;
        out->i = v;
        return 0;
    }
    case CTYPE_SHORT: {
        int16_t v;
        desc_p_Prefix(&v, 2, cell, width);
        out->cls = JDBC_SRC_SIGNED;
        out->i = v;
        return 0;
    }
    case CTYPE_LONG:
        desc_p_Prefix(&out->i, 4, cell, width);
        out->cls = JDBC_SRC_SIGNED;
        return 0;
    case CTYPE_BIT:
    // Bits and unsigned types take the unsigned class, so the byte FF becomes 255 and is
    // range-checked as such.
    case CTYPE_UTINYINT: {
        uint8_t v;
        desc_p_Prefix(&v, 1, cell, width);
        out->cls = JDBC_SRC_UNSIGNED;
        out->u = v;
        return 0;
    }
    case CTYPE_USHORT: {
        uint16_t v;
        desc_p_Prefix(&v, 2, cell, width);
        out->cls = JDBC_SRC_UNSIGNED;
        out->u = v;
        return 0;
    }
    case CTYPE_ULONG:
        desc_p_Prefix(&out->u, 4, cell, width);
        out->cls = JDBC_SRC_UNSIGNED;
        return 0;
    case CTYPE_FLOAT: {
        float v;
        desc_p_Prefix(&v, 4, cell, width);
        out->cls = JDBC_SRC_REAL;
        // Each float is exactly representable as a double, so the widening loses nothing.
        out->d = v;
        return 0;
    }
    case CTYPE_DOUBLE:
        desc_p_Prefix(&out->d, 8, cell, width);
        out->cls = JDBC_SRC_REAL;
        return 0;
    case CTYPE_DATE: {
        RS_DATE v;
        desc_p_Prefix(&v, sizeof v, cell, width);
        out->cls = JDBC_SRC_DATETIME;
        // The time fields stay 0 from the reset at the top, as the date fields do for a time cell.
        out->dt.year = static_cast<uint16_t>(v.year);
        out->dt.month = v.month;
        out->dt.day = v.day;
        return 0;
    }
    case CTYPE_TIME: {
        RS_TIME v;
        desc_p_Prefix(&v, sizeof v, cell, width);
        out->cls = JDBC_SRC_DATETIME;
        out->dt.hour = v.hour;
        out->dt.minute = v.minute;
        out->dt.second = v.second;
        return 0;
    }
    case CTYPE_TIMESTAMP: {
        RS_TIMESTAMP v;
        desc_p_Prefix(&v, sizeof v, cell, width);
        out->cls = JDBC_SRC_DATETIME;
        out->dt = {static_cast<uint16_t>(v.year), v.month, v.day, v.hour, v.minute, v.second,
                   v.fraction};
        return 0;
    }
    default:
        return 43;
    }
}

// The SQL type picks the target and the value's class picks the way there. *out is reset first,
// which the lenient date parser relies on. On success out->setter names the call and the matching
// field holds the argument; out->data may point into the cell or into out itself, so both must
// live until the setter has run. Returns 43 for a pair with no conversion, 58 for a number out of
// range and 119 for a bad timestamp text.
int jdbc_ConvertParam(int32_t sql_type, const JDBC_PARAMVALUE *v, JDBC_BINDING *out)
{
    *out = JDBC_BINDING{};
    switch (sql_type) {
    case -7: { /* BIT */
        bool on = false;
        switch (v->cls) {
        case JDBC_SRC_TEXT:
            // The first character decides: "true", "T" and "1" are on, while "0", "yes" and the
            // empty text are off. The length is tested first because bytes may be null for an
            // empty long value.
            on = v->length > 0 && (v->bytes[0] == 'T' || v->bytes[0] == 't' || v->bytes[0] == '1');
            break;
        case JDBC_SRC_SIGNED:
            on = v->i != 0;
            break;
        case JDBC_SRC_UNSIGNED:
            on = v->u != 0;
            break;
        case JDBC_SRC_REAL:
            on = v->d != 0.0;
            break;
        case JDBC_SRC_BINARY:
            on = v->length > 0 && v->bytes[0] != 0;
            break;
        default:
            return 43;
        }
        out->setter = JDBC_SET_BOOLEAN;
        out->flag = on ? 1 : 0;
        return 0;
    }
    case -6:
        return desc_p_AsInteger(v, 1, out);
    case 5:
        return desc_p_AsInteger(v, 2, out);
    case 4:
        return desc_p_AsInteger(v, 4, out);
    // Type -5 shares the text path with 1 and 12, so a signed 42 is sent as the string "42"; no
    // range is checked here.
    case -5:
    case 1:
    case 12:
        return desc_p_AsText(v, JDBC_SET_STRING, JDBC_SET_BYTES, out);
    // The same conversion as above with the stream setters; a number is printed to text and goes
    // through the character stream as well.
    case -1:
        return desc_p_AsText(v, JDBC_SET_CHARACTER_STREAM, JDBC_SET_BINARY_STREAM, out);
    case -3:
    case -2:
        return desc_p_AsBytes(v, JDBC_SET_STRING, JDBC_SET_BYTES, out);
    case -4:
        return desc_p_AsBytes(v, JDBC_SET_CHARACTER_STREAM, JDBC_SET_BINARY_STREAM, out);
    // The setter follows the value here, not the SQL type. A text goes to the BigDecimal setter as
    // it stands, so its digits are not rounded through a double.
    case 2:
    case 3:
        switch (v->cls) {
        case JDBC_SRC_TEXT:
            out->setter = JDBC_SET_BIG_DECIMAL;
            out->data = v->bytes;
            out->length = v->length;
            return 0;
        case JDBC_SRC_SIGNED:
            out->setter = JDBC_SET_INT;
            out->i = v->i;
            return 0;
        case JDBC_SRC_UNSIGNED:
            // An unsigned value may exceed a Java int, 4294967295 for example, so it travels as a
            // long.
            out->setter = JDBC_SET_LONG;
            out->l = v->u;
            return 0;
        case JDBC_SRC_REAL:
            out->setter = JDBC_SET_DOUBLE;
            out->d = v->d;
            return 0;
        case JDBC_SRC_BINARY:
            out->setter = JDBC_SET_BYTES;
            out->data = v->bytes;
            out->length = v->length;
            return 0;
        default:
            return 43;
        }
    case 7:
        return desc_p_AsReal(v, 4, out);
    case 6: /* FLOAT is a double in SQL */
    case 8:
        return desc_p_AsReal(v, 8, out);
    case 9:
    case 91:
        return desc_p_AsDateTime(v, JDBC_SET_DATE, out);
    case 10:
    case 92:
        return desc_p_AsDateTime(v, JDBC_SET_TIME, out);
    case 11:
    case 93:
        return desc_p_AsDateTime(v, JDBC_SET_TIMESTAMP, out);
    default:
        return 43;
    }
}

/* ---- the data set and its binding ---- */

int JDBC_SetParamData(uint32_t handle, ROWSET *rows)
{
    // The statement owns the row set from here on, and an unknown handle frees it, so the caller
    // must not use or free rows after either answer.
    auto *stmt = static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, handle));
    if (!stmt) {
        /* The caller has let go of the row set whatever the answer. */
        if (rows) {
            // RS_Free releases what the row set holds, and the free behind it the ROWSET itself;
            // both are needed, in this order.
            RS_Free(rows);
            free(rows);
        }
        return 21;
    }
    // A statement keeps one row set, so the earlier one goes first. rows must therefore not be the
    // set the statement already holds. A null rows simply removes the data.
    if (stmt->param_data) {
        RS_Free(stmt->param_data);
        free(stmt->param_data);
    }
    stmt->param_data = rows;
    // Marks the data as not yet bound; JDBC_BindParams clears the flag once a row has been bound
    // completely.
    stmt->head.flags |= JDBC_STMT_PARAMS_TO_BIND;
    return 0;
}

namespace {

// Makes the one JNI-backed call that the binding names. The casts to 8 and 16 bits lose nothing
// because desc_p_AsInteger checked the range. The binding comes by reference since b.data may
// point into its own buffer.
int desc_p_Set(JDBC_STMT *stmt, jobject ps, int32_t number, const JDBC_BINDING &b)
{
    const char *text = reinterpret_cast<const char *>(b.data);
    // The year is held as unsigned 16 bits in the binding and regains its sign here: a year of -1
    // was carried as 65535.
    RS_TIMESTAMP ts{static_cast<int16_t>(b.dt.year), b.dt.month, b.dt.day, b.dt.hour,
                    b.dt.minute, b.dt.second, b.dt.fraction};
    switch (b.setter) {
    case JDBC_SET_BOOLEAN:
        return JSQL_PreparedStatement_setBoolean(stmt, ps, number, b.flag);
    case JDBC_SET_BYTE:
        return JSQL_PreparedStatement_setByte(stmt, ps, number, static_cast<int8_t>(b.i));
    case JDBC_SET_SHORT:
        return JSQL_PreparedStatement_setShort(stmt, ps, number, static_cast<int16_t>(b.i));
    case JDBC_SET_INT:
        return JSQL_PreparedStatement_setInt(stmt, ps, number, b.i);
    case JDBC_SET_LONG:
        return JSQL_PreparedStatement_setLong(stmt, ps, number, b.l);
    case JDBC_SET_FLOAT:
        return JSQL_PreparedStatement_setFloat(stmt, ps, number, b.f);
    case JDBC_SET_DOUBLE:
        return JSQL_PreparedStatement_setDouble(stmt, ps, number, b.d);
    case JDBC_SET_STRING:
        return JSQL_PreparedStatement_setString(stmt, ps, number, text, b.length, stmt->unicode);
    case JDBC_SET_CHARACTER_STREAM:
        return JSQL_PreparedStatement_setCharacterStream(stmt, ps, number, text, b.length,
                                                         stmt->unicode);
    case JDBC_SET_BIG_DECIMAL:
        return JSQL_PreparedStatement_setBigDecimal(stmt, ps, number, text, b.length, stmt->unicode);
    case JDBC_SET_BYTES:
        return JSQL_PreparedStatement_setBytes(stmt, ps, number, b.data, b.length);
    case JDBC_SET_BINARY_STREAM:
        return JSQL_PreparedStatement_setBinaryStream(stmt, ps, number, b.data, b.length);
    case JDBC_SET_DATE:
        return JSQL_PreparedStatement_setDate(stmt, ps, number, &ts);
    case JDBC_SET_TIME:
        return JSQL_PreparedStatement_setTime(stmt, ps, number, &ts);
    case JDBC_SET_TIMESTAMP:
        return JSQL_PreparedStatement_setTimestamp(stmt, ps, number, &ts);
    }
    return 43;
}

/* The SQL type that a parameter the client did not describe is bound as:
 * its value's own, so that a driver which types its markers strictly gets
 * an integer as an integer and a date as a date, not all of them as text. */
int32_t desc_p_UndescribedType(uint32_t value_type)
{
    // Each type must be wide enough for the values of its class: an unsigned byte reaches 255 and
    // goes as type 5, an unsigned short reaches 65535 and needs type 4. Texts and unknown types
    // end in the default; an unknown type is then refused by jdbc_ReadParamCell unless the cell is
    // NULL.
    switch (value_type) {
    case CTYPE_BIT:
    case CTYPE_TINYINT:
    case CTYPE_UTINYINT:
    case CTYPE_SHORT:
        return 5;
    case CTYPE_USHORT:
    case CTYPE_LONG:
        return 4;
    case CTYPE_ULONG:
        return -5; /* beyond setInt: bound with setLong below */
    case CTYPE_FLOAT:
        return 7;
    case CTYPE_DOUBLE:
        return 8;
    case CTYPE_DATE:
        return 91;
    case CTYPE_TIME:
        return 92;
    case CTYPE_TIMESTAMP:
        return 93;
    case CTYPE_BINARY:
    case CTYPE_LONGBINARY:
    case CTYPE_VARBIN8:
    case CTYPE_VARBIN16:
    case CTYPE_VARBIN32:
        return -3;
    default:
        return 1;
    }
}

}  // namespace

// Binds one row of the statement's parameter data, column by column: cell, value, binding, setter.
// The first failure ends the loop with its code and leaves JDBC_STMT_PARAMS_TO_BIND set, as the
// row is then bound in part at most. A later call starts over, beginning with clearParameters.
int JDBC_BindParams(JDBC_STMT *stmt, uint32_t row)
{
    if (stmt->statement)
        JSQL_PreparedStatement_clearParameters(stmt, stmt->statement);
    const ROWSET *data = stmt->param_data;
    // With no data or no Java statement there is nothing to bind, which counts as done and not as
    // an error.
    if (!data || !stmt->statement) {
        stmt->head.flags &= static_cast<uint16_t>(~JDBC_STMT_PARAMS_TO_BIND);
        return 0;
    }
    // Rows count from 0, so three rows allow 0 to 2; this check is what lets the cell and
    // indicator reads below index by row.
    if (row >= data->nrows)
        return 48;
    for (uint16_t c = 0; c < data->ncols; c++) {
        // JDBC numbers parameters from 1, while columns and param_info count from 0.
        const int32_t number = c + 1;
        const RSCOLUMN *col = &data->cols[c];
        const bool described = c < stmt->param_info_count;
        // The type guessed from the value holds only for columns beyond param_info; a description
        // from the client replaces it, together with the default kind 1, which is a plain input.
        int32_t sql_type = desc_p_UndescribedType(col->type);
        int16_t kind = 1;
        if (described) {
            sql_type = stmt->param_info[c].sql_type;
            kind = stmt->param_info[c].kind;
        }
        const bool call = (stmt->head.flags & JDBC_STMT_PROCEDURE) != 0;
        int rc = 0;
        if (call && kind == 4) {
            /* An output-only parameter carries no value in: drivers take a
             * value set for it as one more argument of the call. */
        } else if (col->ind && col->ind[row] == RS_IND_NULL) {
            // JDBC requires an SQL type even for NULL, so an undescribed column sends the one
            // derived from its value type.
            rc = JSQL_PreparedStatement_setNull(stmt, stmt->statement, number, sql_type);
        } else {
            JDBC_PARAMVALUE value;
            rc = jdbc_ReadParamCell(col, row, &value);
            if (rc == 43) {
                log_message(LOG_LEVEL_WARNING, LOG_AT, "unknown bind type [%" PRIu32 "] in parameters",
                            col->type);
                return 43;
            }
            if (rc)
                return rc;
            JDBC_BINDING binding;
            // jdbc_ConvertParam would turn type -5 into a text. Without a description the number
            // is to stay a number, so 4294967295 is bound with setLong here.
            if (!described && value.cls == JDBC_SRC_UNSIGNED && sql_type == -5) {
                binding = JDBC_BINDING{};
                binding.setter = JDBC_SET_LONG;
                binding.l = value.u;
            } else {
                rc = jdbc_ConvertParam(sql_type, &value, &binding);
            }
            if (rc)
                return rc;
            rc = desc_p_Set(stmt, stmt->statement, number, binding);
        }
        if (rc)
            return rc;
        // Kind 2 gets here with its value already set and is registered as output too; kind 4 is
        // registered alone. Other statements than procedure calls have no output parameters,
        // whatever their kind says.
        if (call && (kind == 2 || kind == 4)) {
            rc = JSQL_CallableStatement_registerOutParameter(stmt, stmt->statement, number, sql_type);
            if (rc)
                return rc;
            stmt->head.flags |= JDBC_STMT_OUTPUT_REGISTERED;
        }
    }
    stmt->head.flags &= static_cast<uint16_t>(~JDBC_STMT_PARAMS_TO_BIND);
    return 0;
}

/* Description of parameters by query */

namespace {

/* The parameter takes what a result column says of its type; its name
 * stays, and of the flags only the nullability. */
void desc_p_DescribeParam(COLDESC *param, const COLDESC *column)
{
    param->sql_type = column->sql_type;
    param->reported_type = column->reported_type;
    param->display_size = column->display_size;
    param->value_type = column->value_type;
    param->width = column->width;
    param->precision = column->precision;
    param->scale = column->scale;
    // Assigned, not merged: other flags that the parameter had before are dropped along with the
    // column's other flags.
    param->flags = column->flags & COLDESC_NULLABLE_MASK;
}

// Prepares each query in turn on the helper cursor aux and copies the types of its result columns
// to the parameters. k counts parameters filled, value counts columns over all queries. If the map
// has '?' at positions 0 and 2 and the queries return two columns and one, the first column of
// each query describes parameters 0 and 1. Without a map every column stands for the next
// parameter.
int desc_p_RunDescribeQueries(JDBC_STMT *stmt, uint32_t aux, const PARAMQUERIES &pq)
{
    uint32_t k = 0;
    uint32_t value = 0;  /* position in the marker map over all queries */
    const size_t map_length = pq.marker_map ? strlen(pq.marker_map) : 0;
    for (uint32_t q = 0; q < pq.query_count && pq.queries[q]; ++q) {
        int rc = JDBC_Prepare(aux, pq.queries[q]);
        uint16_t n = 0;
        COLDESC *cols = nullptr;
        if (!rc)
            rc = JDBC_GetColDescs(aux, &n, &cols);
        if (rc) {
            /* The client reads why from its own statement. */
            if (auto *a = static_cast<JDBC_STMT *>(handle_lookup(&stmt_handles, aux)))
                ERR_Move(&stmt->head.errors, &a->head.errors);
            return rc;
        }
        // value advances with each column, also with those skipped below, because the map's
        // positions run on across the queries.
        for (uint16_t j = 0; j < n; ++j, ++value) {
            /* A column past the map's end (a star reading more columns
             * than the VALUES list has values) stands for no marker. */
            if (pq.marker_map && (value >= map_length || pq.marker_map[value] != '?'))
                continue;
            // Guards param_descs against more columns than parameters. The break leaves this loop
            // only, so the descriptions are still freed below.
            if (k >= stmt->param_count)
                break;
            desc_p_DescribeParam(&stmt->param_descs[k++], &cols[j]);
        }
        RS_FreeColDescs(cols, n);
    }
    return 0;
}

}  // namespace

// Finds parameter types by preparing queries that return the matching columns, on a cursor of
// their own, so the statement's prepared state is not replaced. It needs a prepared statement (22
// otherwise); one already executed or without markers gets 0 and stays unchanged.
int JDBC_DescribeParamsByQuery(JDBC_STMT *stmt)
{
    if (!(stmt->head.flags & JDBC_STMT_PREPARED)) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "execute without prior prepare");
        return 22;
    }
    if (stmt->head.flags & JDBC_STMT_EXECUTED) {
        log_message(LOG_LEVEL_WARNING, LOG_AT, "Describe params work only before Execute");
        return 0;
    }
    if (!(stmt->head.properties & STMT_HAS_MARKERS))
        return 0;
    PARAMQUERIES pq;
    SCR_ParamQueriesInit(&pq, "NULL");
    int rc = 0;
    uint32_t aux = 0;
    // Without a marker map, columns can be matched to markers just by position, which needs as
    // many select items as input markers. If that or the analysis fails, no query is run and the
    // descriptions stay as they are; this is no error.
    if (SCR_AnalyseParams(&pq, stmt->head.sqlinfo.text) == 0 && pq.query_count &&
        (pq.marker_map || pq.select_items == stmt->head.sqlinfo.n_input)) {
        auto *conn = reinterpret_cast<JDBC_CONN *>(stmt->head.conn);
        rc = JDBC_AllocCursor(conn->handle, &aux);
        if (!rc)
            rc = desc_p_RunDescribeQueries(stmt, aux, pq);
    }
    // aux stays 0 unless a cursor was allocated. The cursor goes after failures too, by which time
    // its error records have been moved to the client's statement.
    if (aux)
        JDBC_FreeCursor(aux);
    SCR_ParamQueriesFree(&pq);
    // Also set when no query could be derived; it says that the attempt ended without an error,
    // not that types were found.
    if (rc == 0)
        stmt->params_described = 1;
    return rc;
}
