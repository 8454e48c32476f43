/*
 * Release of the descriptor records (scrdesc.h).
 */
#include "scrs/sql/scrdesc.h"

#include <cstdlib>
#include <initializer_list>

// Frees the record's strings but not the record; nulled pointers make a repeated call free nothing
// twice.
void SCR_FreeTableRef(void *element)
{
    auto *ref = static_cast<TABLEREF *>(element);
    if (!ref)
        return;
    for (char **field : {&ref->qualifier, &ref->owner, &ref->table, &ref->alias}) {
        free(*field);
        *field = nullptr;
    }
}
