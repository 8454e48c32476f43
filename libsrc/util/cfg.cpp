/*
 * Configuration files: loading, change detection, the in-place parser,
 * iteration and search.
 *
 * Owns each handle's path copy, file text and entry array. The text is read
 * once into one buffer and cut into strings where it lies; entries point
 * into it. A reload first compares size and modification time (to the
 * nanosecond, so an edit within the same second is seen), then the MD5 of
 * the content, and rebuilds the entries only when the content changed.
 * Called by the agent's network settings at start-up.
 */
#include "util/cfg.h"

#include "util/md5.h"
#include "util/strutil.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

/* White space of the grammar: form feed, tab and blank. */
bool cfg_p_is_space(char c)
{
    return c == '\f' || c == '\t' || c == ' ';
}

// NUL is not in the set, so the loops in cfg_p_next_line test for it separately. \x1a (Ctrl-Z)
// divides lines just as a newline does.
bool cfg_p_is_separator(char c)
{
    return c == '\n' || c == '\r' || c == '\x1a';
}

// Works on the terminated string in place. The start never moves, so pointers already taken to it
// stay valid.
void cfg_p_trim_end(char *s)
{
    size_t n = strlen(s);
    while (n > 0 && cfg_p_is_space(s[n - 1]))
        s[--n] = '\0';
}

// A null string stays null and is no failure. The flag is only ever set, so one check after
// several calls covers them all.
char *cfg_p_strdup(const char *s, bool *failed)
{
    if (!s)
        return nullptr;
    char *copy = strdup(s);
    if (!copy)
        *failed = true;
    return copy;
}

/* Fills entry with heap copies of the strings given; false when out of memory
 * (nothing is then kept). */
bool cfg_p_copy_entry(CFG_ENTRY *entry, const char *section, const char *key,
                      const char *value, const char *comment)
{
    bool failed = false;
    *entry = CFG_ENTRY{};
    entry->section = cfg_p_strdup(section, &failed);
    entry->key = cfg_p_strdup(key, &failed);
    entry->value = cfg_p_strdup(value, &failed);
    entry->comment = cfg_p_strdup(comment, &failed);
    // The flags are set for null fields too. free(NULL) does nothing, so cfg_p_free_entry can also
    // clean up an entry whose copies only partly succeeded.
    entry->owned = CFG_OWN_SECTION | CFG_OWN_KEY | CFG_OWN_VALUE | CFG_OWN_COMMENT;
    if (failed) {
        cfg_p_free_entry(entry);
        return false;
    }
    return true;
}

/* Size and modification time of path; false when it cannot be queried or
 * does not fit the handle's 32-bit size. */
bool cfg_p_stat(const char *path, int32_t *size, int64_t *mtime)
{
    struct stat st;
    // The size limit keeps the later casts to int32_t and uint32_t exact. Directories and devices
    // are refused because their size says nothing about readable content.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX)
        return false;
    *size = static_cast<int32_t>(st.st_size);
    *mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

/* size bytes of path into a new buffer with a NUL added; NULL on any failure,
 * a short read included. */
char *cfg_p_read(const char *path, int32_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto *text = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
    size_t got = 0;
    // With size 0 the loop does not run and the result is an empty string, which parses to no
    // entries. When malloc failed the loop is skipped too, and the descriptor is still closed
    // below.
    while (text && got < static_cast<size_t>(size)) {
        ssize_t n = read(fd, text + got, static_cast<size_t>(size) - got);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 means the file became shorter after its size was taken. The partial text
        // is dropped rather than parsed.
        if (n <= 0) {
            free(text);
            text = nullptr;
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (text)
        text[size] = '\0';
    return text;
}

/* Parses one non-empty line into an entry; false only when out of memory. */
bool cfg_p_parse_line(CFG_FILE *cfg, char *line)
{
    // Leading white space makes the line a further value without a key. Section and comment lines
    // are recognised first, so they may be indented.
    bool continuation = cfg_p_is_space(*line);
    char *p = cfg_p_skip_space(line);

    if (*p == '[') {
        char *name = cfg_p_skip_space(p + 1);
        char *close = strchr(name, ']');
        // A header without a closing bracket, or with an empty name, is skipped and parsing goes
        // on; false is kept for a failed allocation.
        if (!close)
            return true;
        *close = '\0';
        str_rtrim(name);
        if (*name == '\0')
            return true;
        char *after = cfg_p_skip_space(close + 1);
        char *comment = *after == ';' ? after + 1 : nullptr;
        return cfg_p_add_entry(cfg, name, nullptr, nullptr, comment, 0) == 0;
    }
    if (*p == ';')
        return cfg_p_add_entry(cfg, nullptr, nullptr, nullptr, p + 1, 0) == 0;

    char *key = nullptr;
    char *value = p;
    if (!continuation) {
        char *eq = strchr(p, '=');
        if (!eq)
            return true;
        *eq = '\0';
        key = p;
        cfg_p_trim_end(key);
        value = cfg_p_skip_space(eq + 1);
    }

    char *comment = nullptr;
    // A semicolon starts a comment only outside quotes and at the start of the value or after
    // white space. From "name = a;b ; note" come the key "name", the value "a;b" and the comment "
    // note". Quote characters stay in the value, and an unclosed quote takes the rest of the line
    // with it.
    char quote = '\0';
    for (char *q = value; *q; q++) {
        if (quote) {
            if (*q == quote)
                quote = '\0';
        } else if (*q == '\'' || *q == '"') {
            quote = *q;
        } else if (*q == ';' && (q == value || cfg_p_is_space(q[-1]))) {
            *q = '\0';
            comment = q + 1;
            break;
        }
    }
    cfg_p_trim_end(value);
    return cfg_p_add_entry(cfg, nullptr, key, value, comment, 0) == 0;
}

} // namespace

char *cfg_p_skip_space(char *s)
{
    while (cfg_p_is_space(*s))
        s++;
    return s;
}

// Cuts the next line out of the buffer and moves the cursor past it. Runs of separators are
// skipped first, so CR LF and blank lines yield nothing extra. The result is 0 for a line of white
// space only or at the end of the text.
int cfg_p_next_line(char **cursor, char **line)
{
    char *p = *cursor;
    while (cfg_p_is_separator(*p))
        p++;
    *line = p;
    while (*p && !cfg_p_is_separator(*p))
        p++;
    if (*p)
        *p++ = '\0';
    *cursor = p;
    cfg_p_trim_end(*line);
    return **line != '\0';
}

void cfg_p_free_entry(CFG_ENTRY *entry)
{
    if (entry->owned & CFG_OWN_SECTION)
        free(entry->section);
    if (entry->owned & CFG_OWN_KEY)
        free(entry->key);
    if (entry->owned & CFG_OWN_VALUE)
        free(entry->value);
    if (entry->owned & CFG_OWN_COMMENT)
        free(entry->comment);
    *entry = CFG_ENTRY{};
}

// Returns the handle to its unloaded state but keeps the path, so it can be loaded again. Strings
// handed out through cur_section, cur_key and cur_value point into the freed memory and are void
// afterwards.
void cfg_p_clear(CFG_FILE *cfg)
{
    for (uint32_t i = 0; i < cfg->entry_count; i++)
        cfg_p_free_entry(&cfg->entries[i]);
    free(cfg->entries);
    free(cfg->text);
    cfg->dirty = 0;
    cfg->text = nullptr;
    cfg->size = 0;
    cfg->mtime = 0;
    memset(cfg->digest, 0, sizeof cfg->digest);
    cfg->entry_count = 0;
    cfg->entry_capacity = 0;
    cfg->entries = nullptr;
    cfg->index = 0;
    cfg->cur_section = nullptr;
    cfg->cur_key = nullptr;
    cfg->cur_value = nullptr;
    cfg->state = 0;
}

// Appends n empty entries and returns the first. Growth is by half plus n, with 102 spare at the
// start: adding one at a time gives capacities 103, then 103 + 1 + 51 = 155. The array may move,
// so entry pointers taken earlier must not be used afterwards.
CFG_ENTRY *cfg_p_grow(CFG_FILE *cfg, uint32_t n)
{
    uint64_t needed = static_cast<uint64_t>(cfg->entry_count) + n;
    if (needed > cfg->entry_capacity) {
        uint64_t capacity = cfg->entry_capacity == 0
                                ? static_cast<uint64_t>(n) + 102
                                : cfg->entry_capacity + static_cast<uint64_t>(n) +
                                      cfg->entry_capacity / 2;
        // The sum is made in 64 bits, so it cannot wrap before this test. The limit also makes the
        // cast to uint32_t below lossless.
        if (capacity > UINT32_MAX / sizeof(CFG_ENTRY))
            return nullptr;
        void *grown = realloc(cfg->entries, capacity * sizeof(CFG_ENTRY));
        if (!grown)
            return nullptr;
        cfg->entries = static_cast<CFG_ENTRY *>(grown);
        cfg->entry_capacity = static_cast<uint32_t>(capacity);
    }
    CFG_ENTRY *first = &cfg->entries[cfg->entry_count];
    for (uint32_t i = 0; i < n; i++)
        first[i] = CFG_ENTRY{};
    cfg->entry_count += n;
    return first;
}

int cfg_p_add_entry(CFG_FILE *cfg, char *section, char *key, char *value, char *comment,
                    int copy)
{
    CFG_ENTRY *entry = cfg_p_grow(cfg, 1);
    if (!entry)
        return -1;
    if (copy) {
        if (!cfg_p_copy_entry(entry, section, key, value, comment)) {
            // Takes back the slot cfg_p_grow added, so a failed copy leaves no empty entry behind.
            cfg->entry_count--;
            return -1;
        }
        return 0;
    }
    *entry = CFG_ENTRY{section, key, value, comment, 0};
    return 0;
}

// Cuts cfg->text into entries. The separators are overwritten on the way, so the same text cannot
// be parsed twice; CFG_LOADED makes a second call return at once.
int cfg_p_parse(CFG_FILE *cfg)
{
    if (cfg->state & CFG_LOADED)
        return 0;
    char *cursor = cfg->text;
    if (!cursor)
        return -1;
    while (*cursor) {
        char *line;
        if (cfg_p_next_line(&cursor, &line) && !cfg_p_parse_line(cfg, line)) {
            cfg->dirty = 1;
            return -1;
        }
    }
    cfg->state = CFG_LOADED;
    cfg->index = 0;
    return 0;
}

// Returns 1 when new content was loaded, 0 when it is unchanged and -1 on failure. If the file
// cannot be queried, the entries already loaded stay as they are.
int cfg_p_load(CFG_FILE *cfg)
{
    int32_t size;
    int64_t mtime;
    if (!cfg_p_stat(cfg->path, &size, &mtime))
        return -1;
    if (cfg->dirty)
        cfg_p_clear(cfg);
    if (cfg->text && size == cfg->size && mtime == cfg->mtime)
        return 0;

    char *text = cfg_p_read(cfg->path, size);
    if (!text)
        return -1;
    uint8_t digest[16];
    tvx::MD5_CTX ctx;
    md5_init(&ctx);
    md5_update(&ctx, text, static_cast<uint32_t>(size));
    md5_final(digest, &ctx);
    if (cfg->text && memcmp(digest, cfg->digest, sizeof digest) == 0) {
        free(text);
        return 0;
    }

    // Clearing waits until the new text has been read, so a failed read leaves a good handle
    // intact. It also resets the state; otherwise cfg_p_parse would see CFG_LOADED and do nothing.
    cfg_p_clear(cfg);
    cfg->text = text;
    cfg->size = size;
    cfg->mtime = mtime;
    memcpy(cfg->digest, digest, sizeof digest);
    if (cfg_p_parse(cfg) != 0) {
        cfg_p_clear(cfg);
        // Must follow cfg_p_clear, which resets the mark.
        cfg->dirty = 1;
        return -1;
    }
    return 1;
}

int cfg_p_next(CFG_FILE *cfg)
{
    // Only the item kind is dropped here. CFG_AT_END survives, so further calls keep returning -1
    // until a rewind, a search or a reload.
    cfg->state &= static_cast<uint16_t>(~CFG_ITEM_MASK);
    cfg->cur_key = nullptr;
    cfg->cur_value = nullptr;
    if (cfg->state & CFG_AT_END)
        return -1;
    while (cfg->index < cfg->entry_count) {
        const CFG_ENTRY &entry = cfg->entries[cfg->index++];
        if (entry.section) {
            cfg->cur_section = entry.section;
            cfg->state |= CFG_ITEM_SECTION;
            return 0;
        }
        // An empty value is still a non-null string, so "key=" is reported as an item.
        if (entry.value) {
            cfg->cur_value = entry.value;
            cfg->cur_key = entry.key;
            cfg->state |= entry.key ? CFG_ITEM_KEY : CFG_ITEM_VALUE;
            return 0;
        }
        /* a comment entry */
    }
    cfg->state |= CFG_AT_END;
    return -1;
}

// Searches from the top, ignoring case, and leaves the cursor just behind the match, so cfg_p_next
// continues with the entries that follow it. With a null key the match is the section header
// itself.
int cfg_p_find(CFG_FILE *cfg, const char *section, const char *key)
{
    cfg->state = CFG_LOADED;
    cfg->index = 0;
    cfg->cur_section = nullptr;
    cfg->cur_key = nullptr;
    cfg->cur_value = nullptr;
    if (!section)
        return -1;
    bool in_section = false;
    while (cfg_p_next(cfg) == 0) {
        uint16_t kind = cfg->state & CFG_ITEM_MASK;
        if (!in_section) {
            if (kind == CFG_ITEM_SECTION && strcasecmp(cfg->cur_section, section) == 0) {
                if (!key)
                    return 0;
                in_section = true;
            }
            continue;
        }
        // The next header ends the search: only the first section of that name is looked at, even
        // if the name comes again later.
        if (kind == CFG_ITEM_SECTION)
            return -1;
        if (kind == CFG_ITEM_KEY && strcasecmp(cfg->cur_key, key) == 0)
            return 0;
    }
    return -1;
}

int cfg_open(CFG_FILE **out, const char *path)
{
    return cfg_open_ex(out, path, 0);
}

int cfg_open_ex(CFG_FILE **out, const char *path, int create)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!path)
        return -1;
    auto *cfg = new (std::nothrow) CFG_FILE{};
    if (!cfg)
        return -1;
    cfg->path = strdup(path);
    if (!cfg->path) {
        // cfg_close copes with a half-built handle, since CFG_FILE{} starts it with null pointers
        // and no entries.
        cfg_close(cfg);
        return -1;
    }
    if (create) {
        // O_EXCL leaves an existing file untouched. A failure here is ignored because the load
        // below decides whether the file can be used.
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            close(fd);
    }
    // Only negative results are failures; a first load that succeeds returns 1.
    if (cfg_p_load(cfg) < 0) {
        cfg_close(cfg);
        return -1;
    }
    *out = cfg;
    return 0;
}

// Takes no lock, so no other thread may still be using the handle.
int cfg_close(CFG_FILE *cfg)
{
    if (!cfg)
        return 0;
    cfg_p_clear(cfg);
    free(cfg->path);
    delete cfg;
    return 0;
}

int cfg_find(CFG_FILE *cfg, const char *section, const char *key)
{
    if (!cfg || !(cfg->state & CFG_LOADED))
        return -1;
    std::lock_guard<PF_CRITSEC> guard(cfg->mutex);
    return cfg_p_find(cfg, section, key);
}

// A reload frees the old text, so strings obtained before it must be fetched again when this
// returns 1.
int cfg_refresh(CFG_FILE *cfg)
{
    if (!cfg)
        return -1;
    std::lock_guard<PF_CRITSEC> guard(cfg->mutex);
    return cfg_p_load(cfg);
}

int cfg_rewind(CFG_FILE *cfg)
{
    if (!cfg || !(cfg->state & CFG_LOADED))
        return -1;
    std::lock_guard<PF_CRITSEC> guard(cfg->mutex);
    // Assigning the state also drops CFG_AT_END, which lets cfg_next deliver entries again.
    // cur_section keeps its last value until the next header is reached.
    cfg->state = CFG_LOADED;
    cfg->index = 0;
    cfg->cur_key = nullptr;
    cfg->cur_value = nullptr;
    return 0;
}

int cfg_next(CFG_FILE *cfg)
{
    if (!cfg || !(cfg->state & CFG_LOADED))
        return -1;
    std::lock_guard<PF_CRITSEC> guard(cfg->mutex);
    return cfg_p_next(cfg);
}
