/*
 * The statement analysis as Prepare and Execute call it, in the form it
 * takes until the cursor-kind decision is built.
 *
 * A forward-only statement is left as the backend prepared it. A scrollable
 * one gets its auxiliary statements, a copy of its text and an analysis
 * record; the analysis itself is behind scs_p_AnalyseInto, which answers
 * SCS_NOT_ANALYSED for now, so that scrollable requests are served exactly
 * as the backend serves them: an analysed query would already change some
 * answers (the row count of a scrollable query is the library's once it is
 * analysed) before the library can build keysets and static sets. Once an
 * analysis succeeds, the statement's features are taken from it; a failed
 * one falls back, for a SELECT the backend can describe, to the backend's
 * own result.
 */
#include <cstdlib>
#include <cstring>

#include "dbsv/drv.h"
#include "scrs/scarray.h"
#include "scrs/ks.h"
#include "scrs/scs.h"
#include "scrs/rvc.h"
#include "scrs/scsint.h"
#include "util/log.h"
#include "util/strutil.h"

namespace {

constexpr uint32_t SCS_OPT_CURSOR_TYPE = 0x32030006;
constexpr uint32_t SCS_OPT_CONCURRENCY = 0x32030007;

/* Whether the text opens with the word SELECT. */
bool scs_p_IsSelect(const char *sql)
{
    const char *p = sql ? str_skip_space(sql) : nullptr;
    if (!p || strncasecmp(p, "SELECT", 6) != 0)
        return false;
    return p[6] == 0 || p[6] == ' ' || p[6] == '\t' || p[6] == '\r' || p[6] == '\n';
}

/*
 * Analyses the text into the statement's analysis record. Not run yet (see
 * the head of this file): the answer is SCS_NOT_ANALYSED and the record
 * stays empty. The cursor-kind decision puts SCR_AnalyseSQL here.
 */
int scs_p_AnalyseInto(SCS_CURSOR *, SCRINFO *, const char *)
{
    return SCS_NOT_ANALYSED;
}

int scs_p_AllocAuxStatements(SCS_CURSOR *c)
{
    DRV_TABLE *below = scs_p_Below(c);
    for (uint32_t *aux : {&c->aux1, &c->aux2}) {
        if (*aux)
            continue;
        uint32_t handle = 0;
        if (below->DRV_AllocCursor(c->conn_handle, &handle) != 0 || !handle)
            return 15;
        *aux = handle;
        if (aux == &c->aux2)
            SCS_RvcAttach(c);
    }
    return 0;
}

}  // namespace

void scs_p_ScrInit(SCRINFO *info)
{
    if (info)
        *info = SCRINFO{};
#if __has_include("scrs/scrinfo.h")
    SCR_InfoInit(info);
#endif
}

void scs_p_ScrFree(SCRINFO *info)
{
#if __has_include("scrs/scrinfo.h")
    SCR_InfoFree(info);
#else
    if (info)
        *info = SCRINFO{};
#endif
}

uint32_t scs_p_ScrKind(const SCRINFO *info)
{
#if __has_include("scrs/scrinfo.h")
    return info ? info->kind : SCS_KIND_NONE;
#else
    (void)info;
    return SCS_KIND_NONE;
#endif
}

void scs_p_ResetAnalysis(SCS_CURSOR *c)
{
    free(c->sql);
    c->sql = nullptr;
    scs_p_ScrFree(&c->scr);
    scs_p_ScrFree(&c->scr_aux1);
    scs_p_ScrFree(&c->scr_aux2);
    c->flags = 0;
    c->aux2_prepared = 0;
    RS_FreeColDescs(c->result_cols, c->result_count);
    c->result_cols = nullptr;
    c->result_count = 0;
    free(c->aux_params);
    c->aux_params = nullptr;
    c->aux_param_count = 0;
    free(c->user_params);
    c->user_params = nullptr;
    c->user_param_count = 0;
    ARR_Free(&c->tables, SCR_FreeTableRef);
    ARR_Free(&c->table_cols, nullptr);
    ARR_Free(&c->order_cols, nullptr);
    ARR_Free(&c->select_cols, nullptr);
}

int scs_p_AnalyseStmt(SCS_CURSOR *c, const char *sql)
{
    if (!c || !c->engine)
        return 15;
    DRV_TABLE *below = scs_p_Below(c);
    /* A cursor the client turned dynamic keeps its row versions from now. */
    if (c->aux2 && c->cursor_type == 2 && (c->flags & SCS_CURSOR_TYPE_CHANGED)) {
        SCS_RvcAttach(c);
        c->flags &= static_cast<uint16_t>(~SCS_CURSOR_TYPE_CHANGED);
    }
    if (c->flags & SCS_ANALYSED)
        scs_p_ResetAnalysis(c);
    if (c->flags & SCS_DOWNGRADED) {
        if (below->DRV_SetOption(c->stmt_handle, SCS_OPT_CURSOR_TYPE, &c->saved_type) == 0)
            c->cursor_type = c->saved_type;
        if (below->DRV_SetOption(c->stmt_handle, SCS_OPT_CONCURRENCY, &c->saved_concurrency) ==
            0)
            c->concurrency = c->saved_concurrency;
        c->flags &= static_cast<uint16_t>(~SCS_DOWNGRADED);
    }
    /* A forward-only statement stays the backend's. Rewriting the select
     * list of a forward-only SELECT needs the analysis, which is not there. */
    if (c->cursor_type == 0)
        return 0;
    c->flags |= SCS_ANALYSED;
    int rc = scs_p_AllocAuxStatements(c);
    if (rc)
        return rc;
    /* Versions recorded for the previous statement mean nothing now. */
    SCS_RvcDeleteRows(c);
    free(c->sql);
    c->sql = scs_p_strdup(sql ? sql : "");
    if (!c->sql)
        return 16;
    rc = scs_p_AnalyseInto(c, &c->scr, c->sql);
    if (rc == SCS_NOT_ANALYSED)
        return 0;
    if (rc) {
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "SCR_AnalyseSQL failed: %s", c->sql);
        if (!scs_p_IsSelect(c->sql))
            return rc;
        uint16_t count = 0;
        COLDESC *descs = nullptr;
        int described = below->DRV_GetColDescs(c->stmt_handle, &count, &descs);
        RS_FreeColDescs(descs, count);
        return described == 0 && count > 0 ? 0 : rc;
    }
    const uint32_t kind = scs_p_ScrKind(&c->scr);
    c->features = SCS_FEATURES_NOT_QUERY;
#if __has_include("scrs/scrinfo.h")
    if (kind == SCS_KIND_QUERY)
        c->features = static_cast<uint16_t>(c->scr.flags & 0x1FF);
#else
    (void)kind;
#endif
    return 0;
}
