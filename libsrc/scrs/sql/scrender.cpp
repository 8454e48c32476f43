/*
 * The renderer: a pre-order walk that pushes every node on the node stack
 * and every inner node on the parent stack; when a parent's last child is
 * done, its children's texts are popped, its template is expanded with them
 * and the parent's text replaced. Both stacks grow as needed, so a deep tree
 * renders or fails as a whole, never with an entry lost.
 *
 * The render state is process-wide and used only under scs_render_lock.
 */
#include "scrs/sql/scrender.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "scrs/sql/scslock.h"
#include "scrs/sql/scstack.h"
#include "scrs/sql/sctpl.h"
#include "scrs/sql/sctree.h"
#include "util/mpl.h"

namespace {

constexpr uint32_t RENDER_STACK_ENTRIES = 20000;

enum RenderState { RENDER_GOING, RENDER_FAILED, RENDER_OVER_BUDGET };

struct RENDER {
    PTRSTACK *nodes;
    PTRSTACK *parents;
    MPL_POOL pool;
    uint64_t built;   /* bytes of text made so far */
    RenderState state;
};

RENDER render;

/* The parent's text from its template and the texts of its children, which
 * stand on the node stack above it. */
void render_p_Parent(PARSENODE *parent)
{
    const uint32_t n = parent->nchildren;
    char *args[TREE_MAX_CHILDREN];
    if (n > TREE_MAX_CHILDREN || render.nodes->top < static_cast<int32_t>(n)) {
        render.state = RENDER_FAILED;
        return;
    }
    uint64_t need = parent->tpl != nullptr ? strlen(parent->tpl) + 1 : 1;
    for (uint32_t i = n; i-- > 0;) {
        auto *child = static_cast<PARSENODE *>(STK_Pop(render.nodes));
        args[i] = child->text;
        need += child->text != nullptr ? strlen(child->text) : 0;
    }
    if (STK_Pop(render.nodes) != parent) {
        render.state = RENDER_FAILED;
        return;
    }
    /* Each child's text is used once by the templates of the grammar, so
     * need bounds the expansion before any memory is spent on it. */
    if (render.built + need > TREE_RENDER_BUDGET) {
        render.state = RENDER_OVER_BUDGET;
        return;
    }
    TPL_Expand(&render.pool, parent->tpl, args, n);
    size_t length = 0;
    char *expanded = static_cast<char *>(mpl_finish_len(&render.pool, &length));
    render.built += length;
    if (render.built > TREE_RENDER_BUDGET) {
        mpl_release(&render.pool, expanded);
        render.state = RENDER_OVER_BUDGET;
        return;
    }
    char *text = static_cast<char *>(malloc(length));
    if (text != nullptr)
        memcpy(text, expanded, length);
    mpl_release(&render.pool, expanded);
    if (text == nullptr || !STK_Push(render.nodes, parent)) {
        free(text);
        render.state = RENDER_FAILED;
        return;
    }
    free(parent->text);
    parent->text = text;
}

}  // namespace

int TREE_RenderNode(PARSENODE *node, uint32_t, void *)
{
    if (render.state != RENDER_GOING)
        return 0;  /* ends the walk quickly; the rendering has failed */
    auto *parent = static_cast<PARSENODE *>(STK_Top(render.parents));
    if (!STK_Push(render.nodes, node)) {
        render.state = RENDER_FAILED;
        return 0;
    }
    if (node->nchildren > 0) {
        if (!STK_Push(render.parents, node)) {
            render.state = RENDER_FAILED;
            return 0;
        }
        node->done = 0;
    } else if (parent != nullptr) {
        parent->done++;
    }
    while ((parent = static_cast<PARSENODE *>(STK_Top(render.parents))) != nullptr &&
           parent->done == parent->nchildren) {
        render_p_Parent(parent);
        if (render.state != RENDER_GOING)
            return 0;
        STK_Pop(render.parents);
        if (auto *up = static_cast<PARSENODE *>(STK_Top(render.parents)))
            up->done++;
    }
    return 1;
}

int TREE_RenderCode(PARSENODE *root)
{
    if (root == nullptr)
        return 16;
    std::lock_guard<PF_CRITSEC> guard(scs_render_lock);
    render.nodes = STK_Create(RENDER_STACK_ENTRIES);
    render.parents = STK_Create(RENDER_STACK_ENTRIES);
    mpl_init(&render.pool);
    render.built = 0;
    render.state = render.nodes != nullptr && render.parents != nullptr ? RENDER_GOING
                                                                         : RENDER_FAILED;
    if (render.state == RENDER_GOING) {
        TREE_Visit(root, TREE_RenderNode, 0, nullptr);
        /* A parent left waiting had fewer children than it counted. */
        if (render.state == RENDER_GOING && !STK_IsEmpty(render.parents))
            render.state = RENDER_FAILED;
    }
    const RenderState state = render.state;
    STK_Free(render.nodes);
    STK_Free(render.parents);
    render.nodes = render.parents = nullptr;
    mpl_free(&render.pool);
    switch (state) {
    case RENDER_GOING:
        return 0;
    case RENDER_OVER_BUDGET:
        return 68;
    default:
        return 16;
    }
}

int TREE_Render(PARSENODE *root)
{
    return TREE_RenderCode(root) == 0 ? 1 : 0;
}
