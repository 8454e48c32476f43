/*
 * The statement analysis: scan, parse and render one client statement into
 * its SCRINFO.
 *
 * The scanner and parser keep global state, so the parse runs under
 * scs_parse_mutex; the nodes it makes go on a per-parse list, and a parse
 * that fails frees them all (no half-built tree is ever kept). Rendering
 * follows after the mutex is released; then the flag steps of a query, in
 * the module of the clause routines (scrclause).
 */
#include "scrs/sql/scrinfo.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "scrs/sql/scparse.h"
#include "scrs/sql/scrclause.h"
#include "scrs/sql/scrender.h"
#include "scrs/sql/scslock.h"
#include "scrs/sql/scsql.h"
#include "scrs/sql/sctree.h"

namespace {

char *scr_p_Copy(const char *text, size_t n)
{
    auto *copy = static_cast<char *>(malloc(n + 1));
    if (copy != nullptr) {
        memcpy(copy, text, n);
        copy[n] = 0;
    }
    return copy;
}

bool scr_p_IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* The caret text of a statement refused after its parse: its end, as much
 * as the scanner's consumed text holds, followed by "^". */
char *scr_p_Caret(const char *text)
{
    size_t n = strlen(text);
    const size_t keep = SCSQL_TEXT_MAX - 1;
    if (n > keep) {
        text += n - keep;
        n = keep;
    }
    char *caret = static_cast<char *>(malloc(n + 2));
    if (caret != nullptr) {
        memcpy(caret, text, n);
        caret[n] = '^';
        caret[n + 1] = 0;
    }
    return caret;
}

}  // namespace

void SCR_InfoInit(SCRINFO *info)
{
    info->text = nullptr;
    info->text2 = nullptr;
    info->message = nullptr;
    info->root = nullptr;
    info->kind = SCR_KIND_NONE;
    info->flags = 0;
    info->lossy = 0;
}

void SCR_InfoFree(SCRINFO *info)
{
    free(info->text);
    free(info->text2);
    free(info->message);
    TREE_Free(&info->root, TREE_FreeNodeText);
    SCR_InfoInit(info);
}

int SCR_AnalyseSQL(SCRINFO *info, const char *sql, int no_flags, int keep_qualifier)
{
    if (sql == nullptr)
        sql = "";
    while (scr_p_IsSpace(*sql))
        sql++;
    SCR_InfoFree(info);
    info->text = scr_p_Copy(sql, strlen(sql));
    if (info->text == nullptr)
        return 16;
    info->kind = 0;

    int parsed;
    PARSENODE *root = nullptr;
    {
        std::lock_guard<PF_CRITSEC> guard(scs_parse_mutex);
        if (!scsql_SymTabCreate())
            return 16;
        SCR_InputSet(info->text, info->text + strlen(info->text));
        scsql_root = nullptr;
        scsql_grammar_lossy = 0;
        scsql_StartAnalysis();
        TREE_PARSELIST made;
        TREE_ParseListBegin(&made);
        parsed = scsql_parse();
        TREE_ParseListEnd(&made, parsed != 0);
        scsql_restart(nullptr);
        if (parsed == 0)
            root = scsql_root;
        scsql_root = nullptr;
        scsql_TakeError(&info->text2, &info->message);
        info->lossy = scsql_Lossy() || scsql_grammar_lossy;
        scsql_SymTabFree();
    }
    if (parsed == 2 && info->message == nullptr) {
        /* Out of memory for the nodes, the error report could not be made
         * either; with the parse's nodes freed the message fits. */
        info->message = scr_p_Copy("memory exhausted", strlen("memory exhausted"));
    }
    if (parsed != 0)
        return 68;

    info->root = root;
    const int rendered = TREE_RenderCode(root);
    if (rendered != 0) {
        /* The inner texts are partly stale: the tree goes with them. */
        TREE_Free(&info->root, TREE_FreeNodeText);
        if (rendered == 68) {
            free(info->text2);
            free(info->message);
            info->text2 = scr_p_Caret(info->text);
            info->message = scr_p_Copy("memory exhausted", strlen("memory exhausted"));
        }
        return rendered;
    }
    info->kind = root->kind;
    if (no_flags || info->kind != NK_QUERY)
        return 0;
    return scr_FlagSteps(info, keep_qualifier);
}
