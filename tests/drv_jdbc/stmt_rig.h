/*
 * Rig of the statement and information tests: connections through the
 * backend's own Connect (H2 in memory by default), the fixture class
 * tvxtest.Proxies called through JNI, and the error texts of a handle.
 */
#pragma once

#include "jvm.h"

#include <string>
#include <vector>

#include "dbsv/agentopt.h"
#include "dbsv/dbsv_code.h"

class JdbcConnected : public JdbcEnv {
protected:
    void SetUp() override;
    void TearDown() override;
    /* Connect with the class and URL: the handle, or 0 with a failure. */
    uint32_t connect(const char *dsn, const std::string &url, const char *user = "sa",
                     const char *password = "");
    /* Disconnect, the thread attached again with a frame. */
    int disconnect(uint32_t conn);
    JDBC_CONN *conn_record(uint32_t conn) const;
    JDBC_STMT *stmt_record(uint32_t stmt) const;
    /* A static method of tvxtest.Proxies; the result as text ("" for void). */
    std::string proxies(const char *method, const char *sig, ...);
    /* The first column of the first row the connection's own Java
     * connection reads. */
    std::string first(uint32_t conn, const std::string &sql);
    void run(uint32_t conn, const std::string &sql);
    /* The connection's metadata replaced by the fixture proxy over it. */
    void proxy_metadata(uint32_t conn);

    std::vector<uint32_t> conns_;
};

/* The texts GetErrors hands out for a handle, joined by new lines. */
std::string error_texts(uint32_t handle);
