/*
 * tvx_demo_client: a command-line client session against a running agent,
 * for the project's demo and for trying an agent by hand. It speaks the
 * protocol through the test client library, prints each step with what the
 * agent answered, and prints each result as a table under its column names.
 *
 *   tvx_demo_client PORT TARGET [STATEMENT [--row VALUES]...]... [--scroll SQL COLUMN VALUE]
 *   tvx_demo_client PORT --jdbc CLASS URL [STATEMENT [--row VALUES]...]...
 *
 * TARGET is a data source name, or a connect string when it holds '='
 * (tvx_sql_agent). For tvx_java_agent, --jdbc names the JDBC driver or
 * data source class and the URL (or attribute list) it opens.
 * Each STATEMENT is prepared and executed; the --row arguments after it are
 * its parameter rows, sent together, the values separated by '|' (\N for
 * NULL) and sent as texts that the driver converts. A statement with a
 * result has every row fetched and printed. With --scroll, a keyset cursor
 * with values concurrency and a rowset of 2 rows is opened over SQL; it
 * scrolls LAST, PRIOR and ABSOLUTE 2, printing each rowset, sets the
 * 1-based result COLUMN of the current row to VALUE through SetPos, and
 * reads the SQL again on a plain cursor. The session ends with Commit.
 *
 * Exit status 0 when the agent was reached and every step succeeded, 1
 * otherwise.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"

namespace {

tvxc::Client client;

/* Prints the step and the agent's answer, with its error texts. */
bool step(const std::string &what, uint32_t rc, uint32_t handle)
{
    if (rc == tvxc::CALL_FAILED) {
        printf("%-28s call failed (RPC status %d)\n", what.c_str(),
               static_cast<int>(client.last_status()));
        return false;
    }
    printf("%-28s %s\n", what.c_str(), rc == 0 ? "ok" : ("error " + std::to_string(rc)).c_str());
    if (rc != 0 && handle != 0) {
        tvxc::StrList errors;
        if (client.GetErrors(handle, &errors) == 0)
            for (const auto &text : errors.texts)
                printf("    %s\n", text ? text->c_str() : "");
    }
    return rc == 0;
}

template <typename T>
T load(const std::string &bytes)
{
    T value{};
    memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
    return value;
}

/* A fetched value as text, by the value type it travelled in. */
std::string value_text(const tvxc::Column &column, size_t row)
{
    if (column.indicators[row] == 0xFFFF)
        return "NULL";
    if (column.indicators[row] != 0)
        return "(indicator " + std::to_string(column.indicators[row]) + ")";
    const std::string &v = column.values[row];
    char buf[64];
    switch (column.type) {
    case 2: case 6: return std::to_string(load<uint8_t>(v));
    case 3: return std::to_string(load<int8_t>(v));
    case 4: return std::to_string(load<int16_t>(v));
    case 5: return std::to_string(load<int32_t>(v));
    case 7: return std::to_string(load<uint16_t>(v));
    case 8: return std::to_string(load<uint32_t>(v));
    case 9: snprintf(buf, sizeof buf, "%g", load<float>(v)); return buf;
    case 10: snprintf(buf, sizeof buf, "%g", load<double>(v)); return buf;
    case 11: {
        auto d = load<std::array<uint16_t, 3>>(v);
        snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int16_t>(d[0]), d[1], d[2]);
        return buf;
    }
    case 12: {
        auto t = load<std::array<uint16_t, 3>>(v);
        snprintf(buf, sizeof buf, "%02u:%02u:%02u", t[0], t[1], t[2]);
        return buf;
    }
    case 13: {
        auto t = load<std::array<uint16_t, 6>>(v);
        snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", static_cast<int16_t>(t[0]),
                 t[1], t[2], t[3], t[4], t[5]);
        return buf;
    }
    case 14: case 16: case 21: case 22: case 23: {
        std::string hex = "0x";
        for (unsigned char ch : v) {
            snprintf(buf, sizeof buf, "%02x", ch);
            hex += buf;
        }
        return hex;
    }
    case 24: case 25: case 26: case 27: {
        std::string out;
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            uint16_t unit = load<uint16_t>(v.substr(i, 2));
            out += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        return out;
    }
    default: {
        size_t n = strnlen(v.data(), v.size());
        return v.substr(0, n);
    }
    }
}

/* UTF-8 characters of a text, for lining up the table. */
size_t display_width(const std::string &text)
{
    size_t n = 0;
    for (unsigned char ch : text)
        n += (ch & 0xC0) != 0x80;
    return n;
}

void print_table(const std::vector<std::string> &names,
                 const std::vector<std::vector<std::string>> &rows)
{
    std::vector<size_t> widths;
    for (const auto &name : names)
        widths.push_back(display_width(name));
    for (const auto &row : rows)
        for (size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], display_width(row[c]));
    auto line = [&](const std::vector<std::string> &cells) {
        std::string out = "   ";
        for (size_t c = 0; c < widths.size(); ++c) {
            const std::string &cell = c < cells.size() ? cells[c] : "";
            out += " " + cell + std::string(widths[c] - display_width(cell), ' ') + " |";
        }
        while (!out.empty() && (out.back() == '|' || out.back() == ' '))
            out.pop_back();
        printf("%s\n", out.c_str());
    };
    line(names);
    std::string rule = "   ";
    for (size_t w : widths)
        rule += std::string(w + 2, '-') + "+";
    rule.pop_back();
    printf("%s\n", rule.c_str());
    for (const auto &row : rows)
        line(row);
    printf("    (%zu row%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
}

/* Parameter rows as texts: one column per value of the first row. */
tvxc::RowSet parameter_rows(const std::vector<std::string> &rows)
{
    tvxc::RowSet set;
    std::vector<std::vector<std::string>> values;
    for (const auto &row : rows) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t bar = row.find('|', start);
            fields.push_back(row.substr(start, bar - start));
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        values.push_back(fields);
    }
    const size_t ncols = values.empty() ? 0 : values[0].size();
    set.rows = static_cast<uint32_t>(values.size());
    set.columns.resize(ncols);
    for (auto &column : set.columns) {
        column.type = 15;  /* long text: the driver converts it to the column's type */
        column.width = 16;
    }
    for (const auto &fields : values)
        for (size_t c = 0; c < ncols; ++c) {
            if (c >= fields.size() || fields[c] == "\\N")
                set.columns[c].push_null();
            else
                set.columns[c].push(fields[c]);
        }
    return set;
}

/* Prepares, binds and executes one statement and prints its result. */
bool run_statement(uint32_t stmt, const std::string &sql, const std::vector<std::string> &rows)
{
    if (!step("Prepare " + sql, client.Prepare(stmt, sql), stmt))
        return false;
    if (!rows.empty()) {
        tvxc::RowSet set = parameter_rows(rows);
        if (!step("SetParamData (" + std::to_string(set.rows) + " rows)",
                  client.SetParamData(stmt, &set), stmt))
            return false;
    }
    if (!step("Execute", client.Execute(stmt), stmt))
        return false;
    std::vector<tvxc::ColDesc> columns;
    if (!step("GetColDescs", client.GetColDescs(stmt, &columns), stmt))
        return false;
    bool ok = true;
    if (!columns.empty()) {
        std::vector<std::string> names;
        for (const auto &c : columns)
            names.push_back(c.name);
        std::vector<std::vector<std::string>> table;
        unsigned fetches = 0;
        for (;;) {
            tvxc::RowSet fetched;
            uint32_t rc = client.Fetch(stmt, 100, &fetched);
            ++fetches;
            if (rc != 0) {
                ok = step("Fetch", rc, stmt);
                break;
            }
            if (fetched.rows == 0)
                break;
            for (size_t r = 0; r < fetched.rows; ++r) {
                std::vector<std::string> line;
                for (const auto &column : fetched.columns)
                    line.push_back(value_text(column, r));
                table.push_back(line);
            }
        }
        printf("%-28s ok (%u calls)\n", "Fetch", fetches);
        print_table(names, table);
    }
    return step("CloseCursor", client.CloseCursor(stmt), stmt) && ok;
}

/* Prints one rowset of a scrollable fetch with its row statuses. */
void print_rowset(const std::vector<std::string> &names, const tvxc::FetchBlockResult &got)
{
    std::vector<std::string> heads{"status"};
    heads.insert(heads.end(), names.begin(), names.end());
    std::vector<std::vector<std::string>> table;
    for (uint32_t r = 0; got.block && r < got.nrows; ++r) {
        const uint16_t status = r < got.block->statuses.size() ? got.block->statuses[r] : 0;
        std::vector<std::string> line{std::to_string(status)};
        for (const auto &column : got.block->rows.columns)
            line.push_back(r < column.values.size() ? value_text(column, r) : "");
        table.push_back(line);
    }
    print_table(heads, table);
}

/* The keyset session of --scroll. */
bool run_scroll(uint32_t conn, const std::string &sql, uint16_t column, const std::string &value)
{
    constexpr int32_t rowset = 2;
    uint32_t cursor = 0;
    if (!step("AllocCursor", client.AllocCursor(conn, &cursor), conn))
        return false;
    const struct {
        const char *what;
        uint32_t option;
        int32_t value;
    } options[] = {{"SetOption cursor type keyset", 0x32030006, 1},
                   {"SetOption concurrency values", 0x32030007, 4},
                   {"SetOption rowset size 2", 0x32030009, rowset}};
    bool ok = true;
    for (const auto &o : options) {
        tvxc::InfoVal v;
        v.kind = 2;
        v.number = o.value;
        ok = ok && step(o.what, client.SetOption(cursor, o.option, v), cursor);
    }
    ok = ok && step("Prepare " + sql, client.Prepare(cursor, sql), cursor) &&
         step("Execute", client.Execute(cursor), cursor);
    std::vector<tvxc::ColDesc> columns;
    ok = ok && step("GetColDescs", client.GetColDescs(cursor, &columns), cursor);
    std::vector<std::string> names;
    for (const auto &c : columns)
        names.push_back(c.name);
    /* A keyset cursor is scrolled by absolute rows: the client works them
     * out from the rowset it stands on (a negative row counts from the end). */
    int32_t start = 0;
    const struct {
        const char *what;
        int32_t row;
    } moves[] = {{"LAST", -rowset}, {"PRIOR", 0}, {"ABSOLUTE 2", 2}};
    for (const auto &m : moves) {
        if (!ok)
            break;
        int32_t row = m.row;
        if (strcmp(m.what, "PRIOR") == 0)
            row = std::max(1, start - rowset);
        tvxc::FetchBlockResult got;
        ok = step(std::string("ScrollFetch ") + m.what + " (row " + std::to_string(row) + ")",
                  client.ExtendedFetch(cursor, row, &got), cursor);
        if (!ok)
            break;
        start = row > 0 ? row : std::max(1, got.total_rows + row + 1);
        printf("    rows %d to %d of %d\n", start, start + static_cast<int32_t>(got.nrows) - 1,
               got.total_rows);
        print_rowset(names, got);
    }
    if (ok) {
        tvxc::RowSet data;
        data.rows = 1;
        data.columns.resize(1);
        data.columns[0].type = 17;
        data.columns[0].width = static_cast<uint32_t>(value.size() + 1);
        data.columns[0].push(value);
        std::vector<uint16_t> statuses;
        const std::string name = column >= 1 && column <= names.size() ? names[column - 1] : "?";
        ok = step("SetPos update row 1: " + name + " = '" + value + "'",
                  client.SetPos(cursor, 1, 2, 0, &data, {column}, &statuses), cursor);
        std::string text;
        for (uint16_t st : statuses)
            text += (text.empty() ? "" : " ") + std::to_string(st);
        printf("    row statuses: %s\n", text.c_str());
    }
    ok = step("FreeCursor", client.FreeCursor(cursor), cursor) && ok;
    if (!ok)
        return false;
    uint32_t fresh = 0;
    if (!step("AllocCursor", client.AllocCursor(conn, &fresh), conn))
        return false;
    printf("== the table read afresh\n");
    ok = run_statement(fresh, sql, {});
    return step("FreeCursor", client.FreeCursor(fresh), fresh) && ok;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: tvx_demo_client PORT {TARGET | --jdbc CLASS URL} "
                        "[STATEMENT [--row VALUES]...]...\n");
        return 1;
    }
    tvxc::ClientOptions options;
    options.port = static_cast<uint16_t>(atoi(argv[1]));
    const bool jdbc = strcmp(argv[2], "--jdbc") == 0;
    if (jdbc && argc < 5) {
        fprintf(stderr, "tvx_demo_client: --jdbc needs a class and a URL\n");
        return 1;
    }
    const std::string target = argv[2];
    const int first_statement = jdbc ? 5 : 3;
    struct STATEMENT {
        std::string sql;
        std::vector<std::string> rows;
    };
    std::vector<STATEMENT> statements;
    std::string scroll_sql, scroll_value;
    uint16_t scroll_column = 0;
    for (int i = first_statement; i < argc; ++i) {
        if (strcmp(argv[i], "--row") == 0 && i + 1 < argc && !statements.empty()) {
            statements.back().rows.push_back(argv[++i]);
        } else if (strcmp(argv[i], "--scroll") == 0 && i + 3 < argc) {
            scroll_sql = argv[i + 1];
            scroll_column = static_cast<uint16_t>(atoi(argv[i + 2]));
            scroll_value = argv[i + 3];
            i += 3;
        } else {
            statements.push_back({argv[i], {}});
        }
    }
    if (statements.empty())
        statements.push_back({"SELECT * FROM sample", {}});
    if (client.Open(options) != 0) {
        printf("cannot reach the agent on port %s\n", argv[1]);
        return 1;
    }

    uint32_t env = 0;
    if (!step("EnvInit", client.EnvInit(&env), 0))
        return 1;
    tvxc::InfoVal backend;
    if (step("GetInfo agent attribute", client.GetInfo(env, 0x11010000, &backend), env))
        printf("    backend: %s\n", backend.text.value_or("(none)").c_str());

    tvxc::ConnParams params;
    if (jdbc) {
        params.dsn = std::string(argv[3]);
        params.connect_string = std::string(argv[4]);
    } else if (target.find('=') != std::string::npos)
        params.connect_string = target;
    else
        params.dsn = target;
    tvxc::ConnectResult connected;
    uint32_t rc = client.Connect(env, &params, &connected);
    if (!step("Connect", rc, 0)) {
        if (connected.message)
            printf("    %s\n", connected.message->c_str());
        client.EnvDone(env);
        return 1;
    }
    uint32_t conn = connected.connection;

    bool ok = true;
    uint32_t stmt = 0;
    if (step("AllocCursor", client.AllocCursor(conn, &stmt), conn)) {
        for (const auto &s : statements)
            ok = run_statement(stmt, s.sql, s.rows) && ok;
        ok = step("FreeCursor", client.FreeCursor(stmt), stmt) && ok;
    } else {
        ok = false;
    }
    if (!scroll_sql.empty()) {
        printf("== a keyset cursor with values concurrency\n");
        ok = run_scroll(conn, scroll_sql, scroll_column, scroll_value) && ok;
    }
    ok = step("Commit", client.Commit(conn), conn) && ok;
    ok = step("Disconnect", client.Disconnect(conn), conn) && ok;
    ok = step("EnvDone", client.EnvDone(env), env) && ok;
    return ok ? 0 : 1;
}
