/*
 * String helpers: copy-outs into callers' buffers, trimming, keyword
 * matching, list items, quoting and the per-thread path buffer.
 *
 * Everything here is reentrant except path_extension, whose result belongs
 * to the calling thread. Nothing here ends the process on exhausted memory:
 * callers that handle client text get NULL and answer with an error.
 */
#include "util/strutil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool str_p_space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

int str_p_lower(char c)
{
    return tolower(static_cast<unsigned char>(c));
}

/* The number of bytes a (text, len) pair covers: len, or up to the NUL when
 * len is SQL_NTS (or any other negative number), but never past the NUL. */
size_t str_p_span(const char *text, long len)
{
    if (len < 0)
        return strlen(text);
    return strnlen(text, static_cast<size_t>(len));
}

char *str_p_copy(const char *text, size_t len)
{
    auto *copy = static_cast<char *>(malloc(len + 1));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

bool str_p_is_quote(char c)
{
    return c == '\'' || c == '"';
}

bool path_p_is_separator(char c)
{
    return c == '\\' || c == '/';
}

}  // namespace

int str_copy_out(const char *text, char *buf, uint16_t size, uint16_t *outlen)
{
    if (outlen != nullptr)
        *outlen = 0;
    if (text == nullptr || buf == nullptr || size == 0)
        return -1;
    size_t len = strlen(text);
    if (len < size) {
        memcpy(buf, text, len + 1);
        if (outlen != nullptr)
            *outlen = static_cast<uint16_t>(len);
        return 0;
    }
    memcpy(buf, text, size - 1u);
    buf[size - 1] = '\0';
    if (outlen != nullptr)
        *outlen = static_cast<uint16_t>(size - 1);
    return -1;
}

int str_copy_out_fulllen(const char *text, char *buf, uint16_t size, uint16_t *outlen)
{
    if (outlen != nullptr)
        *outlen = 0;
    if (text == nullptr)
        return -1;
    size_t len = strlen(text);
    if (outlen != nullptr)
        *outlen = len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(len);
    if (buf == nullptr)
        return 0;
    uint16_t ignored = 0;
    return str_copy_out(text, buf, size, &ignored);
}

char *str_rtrim(char *s)
{
    if (s == nullptr)
        return nullptr;
    size_t len = strlen(s);
    while (len > 0 && str_p_space(s[len - 1]))
        len--;
    s[len] = '\0';
    return len > 0 ? s + len - 1 : nullptr;
}

const char *str_skip_space(const char *s)
{
    if (s == nullptr)
        return nullptr;
    while (str_p_space(*s))
        s++;
    return s;
}

const char *str_keyword_ex(const char *keyword, const char *text, int exact)
{
    if (keyword == nullptr || text == nullptr)
        return nullptr;
    const char *p = str_skip_space(text);
    size_t klen = strlen(keyword);
    int differs = exact ? strncmp(p, keyword, klen) : strncasecmp(p, keyword, klen);
    if (differs != 0)
        return nullptr;
    p += klen;
    if (*p != '\0' && !str_p_space(*p))
        return nullptr;
    return str_skip_space(p);
}

const char *str_keyword(const char *keyword, const char *text)
{
    return str_keyword_ex(keyword, text, 0);
}

const char *str_keyword_case(const char *keyword, const char *text)
{
    return str_keyword_ex(keyword, text, 1);
}

const char *str_find_nocase(const char *haystack, const char *needle)
{
    if (haystack == nullptr || needle == nullptr)
        return nullptr;
    size_t hlen = strlen(haystack);
    size_t nlen = strlen(needle);
    if (nlen > hlen)
        return nullptr;
    for (size_t start = 0; start + nlen <= hlen; start++) {
        size_t i = 0;
        while (i < nlen && str_p_lower(haystack[start + i]) == str_p_lower(needle[i]))
            i++;
        if (i == nlen)
            return haystack + start;
    }
    return nullptr;
}

char *path_extension(const char *path, const char *ext, int mode)
{
    /* Per thread, so that start-up and the connection threads deriving file
     * names never share a result. It grows instead of cutting a long path. */
    thread_local std::string result;
    if (path == nullptr)
        return nullptr;
    if (ext == nullptr)
        ext = "";
    result.assign(path);

    size_t name_start = 0;
    for (size_t i = 0; i < result.size(); i++) {
        if (path_p_is_separator(result[i]))
            name_start = i + 1;
    }
    size_t dot = result.rfind('.');
    bool has_ext = dot != std::string::npos && dot > name_start;

    switch (mode) {
    case PATH_EXT_REMOVE:
        if (has_ext)
            result.erase(dot);
        break;
    case PATH_EXT_REPLACE:
        if (has_ext)
            result.erase(dot);
        result.append(".").append(ext);
        break;
    case PATH_EXT_DEFAULT:
        if (!has_ext)
            result.append(".").append(ext);
        break;
    default:
        break;
    }
    return result.data();
}

char *list_item(const char *list, uint32_t n)
{
    if (list == nullptr || *list == '\0' || n == 0)
        return nullptr;
    const char *item = list;
    for (uint32_t i = 1; i < n; i++) {
        const char *comma = strchr(item, ',');
        if (comma == nullptr)
            return nullptr;
        item = comma + 1;
    }
    const char *end = strchr(item, ',');
    if (end == nullptr)
        end = item + strlen(item);
    while (item < end && str_p_space(*item))
        item++;
    while (end > item && str_p_space(end[-1]))
        end--;
    return str_p_copy(item, static_cast<size_t>(end - item));
}

int str_ndup(char **out, const char *text, long len)
{
    if (text == nullptr)
        text = "";
    *out = str_p_copy(text, str_p_span(text, len));
    return 0;
}

int str_ndup_unquote(char **out, const char *text, long len)
{
    if (text == nullptr)
        text = "";
    size_t span = str_p_span(text, len);
    if (span >= 2 && str_p_is_quote(text[0]) && text[span - 1] == text[0]) {
        text++;
        span -= 2;
    }
    *out = str_p_copy(text, span);
    return 0;
}

char *str_quote(const char *text, long len, char quote)
{
    if (text == nullptr)
        text = "";
    if (quote == ' ')
        return str_p_copy(text, strlen(text));
    size_t span = str_p_span(text, len);
    size_t doubled = 0;
    for (size_t i = 0; i < span; i++) {
        if (text[i] == quote)
            doubled++;
    }
    auto *result = static_cast<char *>(malloc(span + doubled + 3));
    if (result == nullptr)
        return nullptr;
    char *p = result;
    *p++ = quote;
    for (size_t i = 0; i < span; i++) {
        if (text[i] == quote)
            *p++ = quote;
        *p++ = text[i];
    }
    *p++ = quote;
    *p = '\0';
    return result;
}

char *str_unquote(const char *text, long len, char quote)
{
    if (text == nullptr)
        text = "";
    size_t span = str_p_span(text, len);
    if (quote != ' ' && span >= 2 && text[0] == quote && text[span - 1] == quote)
        return str_p_copy(text + 1, span - 2);
    return str_p_copy(text, span);
}

int str_flags_parse(const char *names, const FLAG_NAME *table, int count, uint32_t *out)
{
    *out = 0;
    if (names == nullptr || *names == '\0')
        return 0;
    uint32_t bits = 0;
    const char *name = names;
    for (;;) {
        const char *end = strchr(name, ',');
        size_t len = end != nullptr ? static_cast<size_t>(end - name) : strlen(name);
        int row = 0;
        while (row < count && !(strlen(table[row].name) == len &&
                                strncmp(table[row].name, name, len) == 0))
            row++;
        if (row == count)
            return -1;
        bits |= table[row].bits;
        if (end == nullptr)
            break;
        name = end + 1;
    }
    *out = bits;
    return 0;
}
