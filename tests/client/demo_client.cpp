/*
 * tvx_demo_client: a sample client session against a running agent, for the
 * project's demo. It speaks the protocol through the test client library
 * and prints each step and what the agent answered.
 *
 *   tvx_demo_client PORT DSN [SQL]
 *
 * Exit status 0 when the agent was reached and the session ran to its end,
 * 1 otherwise.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/client.h"

namespace {

tvxc::Client client;

/* Prints the step and the agent's answer, with its error texts. */
bool step(const char *what, uint32_t rc, uint32_t handle)
{
    if (rc == tvxc::CALL_FAILED) {
        printf("%-28s call failed (RPC status %d)\n", what, static_cast<int>(client.last_status()));
        return false;
    }
    printf("%-28s %s\n", what, rc == 0 ? "ok" : ("error " + std::to_string(rc)).c_str());
    if (rc != 0 && handle != 0) {
        tvxc::StrList errors;
        if (client.GetErrors(handle, &errors) == 0)
            for (const auto &text : errors.texts)
                printf("    %s\n", text ? text->c_str() : "");
    }
    return rc == 0;
}

std::string value_text(const tvxc::Column &column, size_t row)
{
    if (column.indicators[row] == 0xFFFF)
        return "NULL";
    return column.values[row];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: tvx_demo_client PORT DSN [SQL]\n");
        return 1;
    }
    tvxc::ClientOptions options;
    options.port = static_cast<uint16_t>(atoi(argv[1]));
    std::string sql = argc > 3 ? argv[3] : "SELECT * FROM sample";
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
    params.dsn = std::string(argv[2]);
    tvxc::ConnectResult connected;
    uint32_t rc = client.Connect(env, &params, &connected);
    if (!step("Connect", rc, 0)) {
        if (connected.message)
            printf("    %s\n", connected.message->c_str());
        client.EnvDone(env);
        return rc == tvxc::CALL_FAILED ? 1 : 0;
    }
    uint32_t conn = connected.connection;

    uint32_t stmt = 0;
    if (step("AllocCursor", client.AllocCursor(conn, &stmt), conn) &&
        step(("Prepare " + sql).c_str(), client.Prepare(stmt, sql), stmt)) {
        std::vector<tvxc::ColDesc> columns;
        if (step("GetColDescs", client.GetColDescs(stmt, &columns), stmt)) {
            for (const auto &c : columns)
                printf("    column %-16s SQL type %d, width %u\n", c.name.c_str(), c.sql_type,
                       c.width);
        }
        if (step("Execute", client.Execute(stmt), stmt)) {
            tvxc::RowSet rows;
            if (step("Fetch", client.Fetch(stmt, 100, &rows), stmt)) {
                for (size_t r = 0; r < rows.rows; ++r) {
                    std::string line = "   ";
                    for (const auto &column : rows.columns)
                        line += " " + value_text(column, r);
                    printf("%s\n", line.c_str());
                }
            }
        }
        step("FreeCursor", client.FreeCursor(stmt), stmt);
    }
    step("Disconnect", client.Disconnect(conn), conn);
    step("EnvDone", client.EnvDone(env), env);
    return 0;
}
