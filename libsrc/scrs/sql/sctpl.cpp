/*
 * The template expander, its two LIKE-pattern tests and the marker splice.
 *
 * The expander reads a code's bytes one at a time and stops at the
 * template's NUL wherever it stands, so a template cut inside a code (or
 * ending in FF) never makes it read beyond the string.
 */
#include "scrs/sql/sctpl.h"

#include <cstring>

#include "util/mpl.h"

namespace {

using uchar = unsigned char;

constexpr uchar TPL_CODE = 0xFF;
enum : uchar { TPL_ARGUMENT = 1, TPL_IF = 2, TPL_ELSE_IF = 3, TPL_ELSE = 4, TPL_END = 5 };

void tpl_p_Append(MPL_POOL *pool, const char *text)
{
    if (text != nullptr)
        mpl_append(pool, text, strlen(text));
}

/* Test t on argument n; absent arguments are the empty string. */
bool tpl_p_Test(uchar test, uchar n, char **args, uint32_t count)
{
    char empty[1] = {0};
    char *arg = n >= 1 && n <= count ? args[n - 1] : empty;
    switch (test) {
    case 1:
        return TPL_IsMatchAll(arg) != 0;
    case 2:
        return TPL_IsMatchAll(arg) == 0;
    case 3:
        return TPL_LikeUnescape(arg) == 1;
    case 4:
        return TPL_LikeUnescape(arg) == 0;
    default:
        return false;
    }
}

/* The length of the code at p (p[0] is FF), or 0 when the template's NUL
 * stands inside it. */
size_t tpl_p_CodeLength(const uchar *p)
{
    size_t length;
    switch (p[1]) {
    case 0:
        return 0;
    case TPL_ARGUMENT:
    case TPL_ELSE:
    case TPL_END:
        length = 3;
        break;
    case TPL_IF:
    case TPL_ELSE_IF:
        length = 5;
        break;
    default:
        return 2;
    }
    for (size_t i = 2; i < length; i++)
        if (p[i] == 0)
            return 0;
    return length;
}

/*
 * From p, the place after the first code of group g whose code is one of
 * the wanted ones (a bit per code); an ELSE IF among them is taken only
 * when its test holds. NULL when the template ends first.
 */
const uchar *tpl_p_SkipTo(const uchar *p, uchar g, unsigned wanted, char **args,
                          uint32_t count)
{
    while (*p != 0) {
        if (*p != TPL_CODE) {
            p++;
            continue;
        }
        const size_t length = tpl_p_CodeLength(p);
        if (length == 0)
            return nullptr;
        const uchar code = p[1];
        if (length >= 3 && p[2] == g && (wanted & 1u << code)) {
            if (code != TPL_ELSE_IF || tpl_p_Test(p[3], p[4], args, count))
                return p + length;
        }
        p += length;
    }
    return nullptr;
}

}  // namespace

int TPL_Expand(MPL_POOL *pool, const char *tpl, char **args, uint32_t count)
{
    const auto *p = reinterpret_cast<const uchar *>(tpl != nullptr ? tpl : "");
    while (p != nullptr && *p != 0) {
        if (*p != TPL_CODE) {
            const uchar *run = p;
            while (*p != 0 && *p != TPL_CODE)
                p++;
            mpl_append(pool, run, static_cast<size_t>(p - run));
            continue;
        }
        const size_t length = tpl_p_CodeLength(p);
        if (length == 0)
            break;
        const uchar code = p[1];
        const uchar *after = p + length;
        switch (code) {
        case TPL_ARGUMENT:
            if (p[2] >= 1 && p[2] <= count)
                tpl_p_Append(pool, args[p[2] - 1]);
            else
                tpl_p_Append(pool, "NULL");
            break;
        case TPL_IF:
            if (!tpl_p_Test(p[3], p[4], args, count))
                after = tpl_p_SkipTo(after, p[2],
                                     1u << TPL_ELSE_IF | 1u << TPL_ELSE | 1u << TPL_END,
                                     args, count);
            break;
        case TPL_ELSE_IF:
        case TPL_ELSE:
            /* The section being copied was taken: the rest of the group
             * is not. */
            after = tpl_p_SkipTo(after, p[2], 1u << TPL_END, args, count);
            break;
        default:
            break;  /* an end, or a code that means nothing */
        }
        p = after;
    }
    mpl_add_byte(pool, '\0');
    return 0;
}

int TPL_IsMatchAll(const char *pattern)
{
    if (pattern == nullptr || strcmp(pattern, "%") == 0)
        return 1;
    for (; *pattern != 0; pattern++)
        if (*pattern != ' ')
            return 0;
    return 1;
}

int TPL_LikeUnescape(char *pattern)
{
    if (pattern == nullptr)
        return 0;
    for (size_t i = 0; pattern[i] != 0; i++)
        if ((pattern[i] == '_' || pattern[i] == '%') && (i == 0 || pattern[i - 1] != '\\'))
            return 1;
    char *out = pattern;
    for (const char *in = pattern; *in != 0; in++)
        if (!(in[0] == '\\' && (in[1] == '_' || in[1] == '%')))
            *out++ = *in;
    *out = 0;
    return 0;
}

int TPL_Splice(MPL_POOL *pool, const char *text, const char *arg)
{
    const char *p = text != nullptr ? text : "";
    const char *run = p;
    char quote = 0;
    int replaced = 0;
    for (; *p != 0; p++) {
        if (quote != 0) {
            /* A doubled quote inside closes and reopens: the same state. */
            if (*p == quote)
                quote = 0;
        } else if (*p == '\'' || *p == '"' || *p == '`') {
            quote = *p;
        } else if (!replaced && p[0] == TPL_MARKER[0] && p[1] == TPL_MARKER[1] &&
                   p[2] == TPL_MARKER[2]) {
            mpl_append(pool, run, static_cast<size_t>(p - run));
            tpl_p_Append(pool, arg);
            p += 2;
            run = p + 1;
            replaced = 1;
        }
    }
    mpl_append(pool, run, static_cast<size_t>(p - run));
    mpl_add_byte(pool, '\0');
    return replaced;
}
