/*
 * Helpers of the clause tests and the differential harness: an analysis
 * that frees itself, the lists of the clause routines as vectors, the
 * marker filled in by the splice, and the ORDER BY positions rewritten to
 * the names of the select items they stand for (as the cursor library does
 * before it adds its key columns).
 */
#pragma once

#include <cstring>
#include <type_traits>
#include <string>
#include <vector>

#include "scrs/sql/scarray.h"
#include "scrs/sql/scrclause.h"
#include "scrs/sql/scrdesc.h"
#include "scrs/sql/scrinfo.h"
#include "scrs/sql/sctpl.h"
#include "scrs/sql/sctree.h"
#include "util/mpl.h"

struct Analysed {
    SCRINFO info;
    int rc;
    explicit Analysed(const std::string &sql, int keep_qualifier = 0, int no_flags = 0)
    {
        SCR_InfoInit(&info);
        rc = SCR_AnalyseSQL(&info, sql.c_str(), no_flags, keep_qualifier);
    }
    ~Analysed() { SCR_InfoFree(&info); }
    Analysed(const Analysed &) = delete;
    Analysed &operator=(const Analysed &) = delete;
    std::string text() const { return info.root != nullptr ? info.root->text : "<no tree>"; }
};

/* A DYNARRAY of records that frees itself (TABLEREFs with their strings). */
template <typename T>
struct Records {
    DYNARRAY *array = ARR_Create(sizeof(T));
    ~Records() { ARR_Free(&array, std::is_same_v<T, TABLEREF> ? SCR_FreeTableRef : nullptr); }
    Records() = default;
    Records(const Records &) = delete;
    Records &operator=(const Records &) = delete;
    uint32_t size() const { return array->count; }
    T &operator[](uint32_t i) const { return *static_cast<T *>(ARR_At(array, i)); }
};

/* The statement with its marker replaced by arg. */
inline std::string splice(const std::string &text, const std::string &arg)
{
    MPL_POOL pool;
    mpl_init(&pool);
    TPL_Splice(&pool, text.c_str(), arg.c_str());
    std::string out(static_cast<const char *>(mpl_finish(&pool)));
    mpl_free(&pool);
    return out;
}

/* The text that names a select item in an ORDER BY clause, or "" when the
 * item cannot be named (a star, an expression cut short). */
inline std::string item_name(const TABCOLDESC &item)
{
    if (item.kind == SCS_ITEM_COLUMN) {
        std::string name;
        for (const char *part : {item.owner, item.table})
            if (part[0] != 0)
                name += std::string(part) + ".";
        return name + item.column;
    }
    if (item.kind == SCS_ITEM_EXPRESSION && !item.cut)
        return item.column;
    return "";
}

/* ORDER BY positions replaced by the names of their select items. */
inline int positions_to_names(SCRINFO *info)
{
    Records<ORDERCOLDESC> cols;
    Records<TABCOLDESC> items;
    int rc = SCR_OrderByCols(info, cols.array);
    if (rc == 0)
        rc = SCR_SelListGet(info, items.array);
    for (uint32_t i = 0; rc == 0 && i < cols.size(); i++) {
        ORDERCOLDESC &col = cols[i];
        if (col.position == 0)
            continue;
        if (col.position > items.size())
            return 15;
        const std::string name = item_name(items[col.position - 1u]);
        if (name.empty() || name.size() >= sizeof col.text)
            return 15;
        memcpy(col.text, name.c_str(), name.size() + 1);
    }
    return rc == 0 ? SCR_OrderByNumsToNames(info, cols.array) : rc;
}
