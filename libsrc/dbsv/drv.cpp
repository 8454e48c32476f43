/*
 * The engine record, the empty slots and the layering rule of the driver
 * interface.
 *
 * Owns dbengine. A backend's engine initialiser fills its table, lets
 * DRV_FillEmptySlots complete it and points dbengine at it; each layer then
 * installs itself with DRV_InstallLayer. All of this happens on the main
 * thread before any request is served; afterwards the tables are read-only.
 */
#include "dbsv/drv.h"

#include <cstring>

#include "dbsv/backend.h"

DBENGINE dbengine;
AGENT_SHUTDOWN_HOOK agent_shutdown_hook = nullptr;

namespace {

/* The table is 66 pointers in slot order, nothing else; the wire's procedure
 * mapping and the layers rely on the order. */
#define DRV_P_CHECK_OFFSET(n, name) \
    static_assert(offsetof(DRV_TABLE, name) == (n) * sizeof(DRV_GetInfo_fn), #name);
DRV_SLOT_LIST(DRV_P_CHECK_OFFSET)
static_assert(sizeof(DRV_TABLE) == DRV_SLOT_COUNT * sizeof(DRV_GetInfo_fn));

/* One empty function per slot signature: answers and touches nothing. */
template <typename F>
struct drv_p_empty;

template <typename... A>
struct drv_p_empty<int (*)(A...)> {
    template <int Answer>
    static int answer(A...)
    {
        return Answer;
    }
};

constexpr int drv_p_empty_answer(unsigned slot)
{
    return slot >= DRV_SLOT_XA_FIRST && slot <= DRV_SLOT_XA_LAST ? DRV_XA_EMPTY_ANSWER
                                                                   : DRV_ERR_NOT_CAPABLE;
}

#define DRV_P_EMPTY(n, name) \
    (&drv_p_empty<decltype(DRV_TABLE::name)>::template answer<drv_p_empty_answer(n)>)

const char *const drv_p_names[DRV_SLOT_COUNT] = {
#define DRV_P_NAME(n, name) #name,
    DRV_SLOT_LIST(DRV_P_NAME)
#undef DRV_P_NAME
};

}  // namespace

void DRV_FillEmptySlots(DRV_TABLE *table)
{
    if (!table)
        return;
#define DRV_P_FILL(n, name) \
    if (!table->name)       \
        table->name = DRV_P_EMPTY(n, name);
    DRV_SLOT_LIST(DRV_P_FILL)
#undef DRV_P_FILL
}

bool DRV_SlotIsEmpty(const DRV_TABLE *table, unsigned slot)
{
    if (!table)
        return true;
    switch (slot) {
#define DRV_P_IS_EMPTY(n, name) \
    case n:                     \
        return !table->name || table->name == DRV_P_EMPTY(n, name);
        DRV_SLOT_LIST(DRV_P_IS_EMPTY)
#undef DRV_P_IS_EMPTY
    default:
        return true;
    }
}

const char *DRV_SlotName(unsigned slot)
{
    return slot < DRV_SLOT_COUNT ? drv_p_names[slot] : nullptr;
}

int DRV_InstallLayer(DBENGINE *engine, DBENGINE *below, DRV_TABLE *own,
                     const DRV_TABLE *replacements)
{
    if (!engine || !engine->table || !below || !own)
        return DRV_ERR_NOT_CAPABLE;
    /* Installed already: a second copy would put the layer over itself. */
    if (below->table || own == engine->table)
        return DRV_OK;
    *below = *engine;
    memcpy(own, engine->table, sizeof *own);
    if (replacements) {
#define DRV_P_REPLACE(n, name)  \
    if (replacements->name)     \
        own->name = replacements->name;
        DRV_SLOT_LIST(DRV_P_REPLACE)
#undef DRV_P_REPLACE
    }
    DRV_FillEmptySlots(own);
    engine->table = own;
    return DRV_OK;
}
