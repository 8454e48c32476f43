/*
 * The analyser input: the text of the statement under analysis, which the
 * SQL scanner reads through SCR_ReadInput and nothing else. The analysis
 * points it at its copy of the statement before each parse. Process-wide,
 * used only under the analyser mutex.
 */
#include <cstring>

#include "scrs/sql/scsql.h"

namespace {

const char *scr_input_start = nullptr;
const char *scr_input_pos = nullptr;
const char *scr_input_end = nullptr;

}  // namespace

void SCR_InputSet(const char *start, const char *end)
{
    scr_input_start = start;
    scr_input_pos = start;
    scr_input_end = start != nullptr ? end : nullptr;
}

int SCR_ReadInput(char *buffer, int max)
{
    if (scr_input_pos == nullptr || max <= 0 || scr_input_pos >= scr_input_end)
        return 0;
    size_t left = static_cast<size_t>(scr_input_end - scr_input_pos);
    size_t n = left < static_cast<size_t>(max) ? left : static_cast<size_t>(max);
    memcpy(buffer, scr_input_pos, n);
    scr_input_pos += n;
    return static_cast<int>(n);
}
