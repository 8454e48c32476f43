/*
 * Configuration files: INI-style texts of [sections], key = value lines,
 * comments after ';' and value-only continuation lines.
 *
 * A handle holds the whole file text, cut in place into entries that point
 * into it, and reloads it when the file changes (size, modification time to
 * the nanosecond, then MD5 of the content). The agent's network settings
 * open the file that TVXCONFIG names, look each key up with cfg_find and
 * close it again. Every public operation but open and close runs under the
 * handle's own lock; strings handed out stay valid until the next reload.
 */
#pragma once

#include <cstdint>

#include "platform/lock.h"

/* Ownership bits of an entry: set = a heap copy the entry frees. */
constexpr uint16_t CFG_OWN_SECTION = 0x8000;
constexpr uint16_t CFG_OWN_KEY = 0x4000;
constexpr uint16_t CFG_OWN_VALUE = 0x2000;
constexpr uint16_t CFG_OWN_COMMENT = 0x1000;

/* Handle state: flags, and the kind of the current item in the low 4 bits. */
constexpr uint16_t CFG_LOADED = 0x8000;
constexpr uint16_t CFG_AT_END = 0x4000;
constexpr uint16_t CFG_ITEM_MASK = 0x000F;
constexpr uint16_t CFG_ITEM_SECTION = 1;
constexpr uint16_t CFG_ITEM_KEY = 2;
constexpr uint16_t CFG_ITEM_VALUE = 3;

/*
 * One meaningful line: a section (section set), a key (key and value; its
 * section is the nearest section entry before it), a value-only line (value,
 * key NULL) or a comment only. Any of them may carry a comment.
 */
struct CFG_ENTRY {
    char *section;
    char *key;
    char *value;
    char *comment;
    uint16_t owned; /* CFG_OWN_* */
};

struct CFG_FILE {
    char *path;
    uint32_t dirty;     /* entries no longer match the file */
    char *text;         /* the file as read, NUL added, cut into strings */
    int32_t size;       /* file size when read */
    int64_t mtime;      /* modification time when read, ns since the epoch */
    uint8_t digest[16]; /* MD5 of the text read */
    uint32_t entry_count;
    uint32_t entry_capacity;
    CFG_ENTRY *entries; /* in file order */
    uint32_t index;     /* next entry iteration visits */
    const char *cur_section;
    const char *cur_key;
    const char *cur_value;
    uint16_t state;     /* CFG_LOADED, CFG_AT_END, CFG_ITEM_* */
    PF_CRITSEC mutex;
};

/* Opens and parses path: 0 and *out = the handle, or -1 and *out = NULL.
 * With create set, a missing file is made empty first. */
int cfg_open(CFG_FILE **out, const char *path);
int cfg_open_ex(CFG_FILE **out, const char *path, int create);
/* Frees the handle and everything it holds; NULL is accepted. Answers 0. */
int cfg_close(CFG_FILE *cfg);
/*
 * 0 when found. With a key, cur_value (and cur_key) point at the value in the
 * handle's text: copy it before the next reload. With key NULL the section
 * itself is looked for. Names compare without regard to case; a key is
 * looked for only in the first section of the name.
 */
int cfg_find(CFG_FILE *cfg, const char *section, const char *key);
/* Reloads when the file changed: 1 rebuilt, 0 unchanged, -1 failure. */
int cfg_refresh(CFG_FILE *cfg);
/* Iteration from the first entry: each cfg_next puts the next section, key
 * or value-only item into the current fields; -1 past the last one. */
int cfg_rewind(CFG_FILE *cfg);
int cfg_next(CFG_FILE *cfg);

/* The unlocked steps, for this module and its tests. */
int cfg_p_load(CFG_FILE *cfg);
int cfg_p_parse(CFG_FILE *cfg);
void cfg_p_clear(CFG_FILE *cfg);
void cfg_p_free_entry(CFG_ENTRY *entry);
int cfg_p_add_entry(CFG_FILE *cfg, char *section, char *key, char *value, char *comment,
                    int copy);
CFG_ENTRY *cfg_p_grow(CFG_FILE *cfg, uint32_t n);
int cfg_p_next(CFG_FILE *cfg);
int cfg_p_find(CFG_FILE *cfg, const char *section, const char *key);
int cfg_p_next_line(char **cursor, char **line);
char *cfg_p_skip_space(char *s);
