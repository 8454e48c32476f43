/*
 * A protocol client of the agents for tests: program 300272 version 2 over
 * TCP or UDP through the RPC library's client side, with AUTH_NONE or
 * AUTH_SYS, optionally from a chosen local address (to be seen as another
 * client host).
 *
 * One method per procedure. Each answers the reply's result code and fills
 * its result records, which start reset; when the call itself fails (no
 * connection, the reply not accepted, an argument record that cannot be
 * encoded, a reply that does not decode) it answers CALL_FAILED and
 * last_status() tells why. RawCall sends arbitrary argument bytes, for
 * hostile-input tests. A Client is not shared between threads.
 */
#pragma once

#include <netinet/in.h>
#include <rpc/rpc.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "client/records.h"

namespace tvxc {

constexpr uint32_t AGENT_PROGRAM = 300272;
constexpr uint32_t AGENT_VERSION = 2;

/* Answered by a method whose call did not complete; see last_status(). */
constexpr uint32_t CALL_FAILED = 0xFFFFFFFFu;
/* The same for the XA methods, which answer X/Open codes. */
constexpr int32_t XA_CALL_FAILED = INT32_MIN;

enum class Transport { tcp, udp };
inline void PrintTo(Transport t, std::ostream *os) { *os << (t == Transport::tcp ? "tcp" : "udp"); }

struct ClientOptions {
    Transport transport = Transport::tcp;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool auth_sys = false;
    std::string bind_address;   /* local IPv4 address to call from; empty: any */
    int timeout_seconds = 60;   /* per call; UDP calls are never retransmitted */
};

class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    /* 0, or an errno value (EINVAL for an unusable address or option). */
    int Open(const ClientOptions &options);
    void Close();
    bool is_open() const { return clnt_ != nullptr; }
    clnt_stat last_status() const { return status_; }

    /* Information, options and errors */
    uint32_t GetInfo(uint32_t handle, uint32_t info_id, InfoVal *value);
    uint32_t SetOption(uint32_t handle, uint32_t option, const InfoVal &value);
    uint32_t GetErrors(uint32_t handle, StrList *errors);
    /* The texts of GetErrors joined by newlines, for failure messages and
     * searches; "(GetErrors failed)" when the call does not answer 0. */
    std::string ErrorTexts(uint32_t handle);

    /* Environment and connections */
    uint32_t EnvInit(uint32_t *env, const CString &reserved1 = {}, const CString &reserved2 = {});
    uint32_t EnvDone(uint32_t env);
    uint32_t Connect(uint32_t env, const ConnParams *params, ConnectResult *result);
    uint32_t Disconnect(uint32_t conn);
    uint32_t Commit(uint32_t conn);
    uint32_t Rollback(uint32_t conn);

    /* Statements */
    uint32_t AllocCursor(uint32_t conn, uint32_t *stmt);
    uint32_t FreeCursor(uint32_t stmt);
    uint32_t GetCursorName(uint32_t stmt, std::string *name);
    uint32_t SetCursorName(uint32_t stmt, const std::string &name);
    uint32_t Prepare(uint32_t stmt, const std::string &sql);
    uint32_t NativeSql(uint32_t handle, const std::string &sql, std::string *native);
    uint32_t SetParamData(uint32_t stmt, const RowSet *data);
    uint32_t Execute(uint32_t stmt);
    uint32_t GetColDescs(uint32_t stmt, std::vector<ColDesc> *descs);
    uint32_t GetParamDescs(uint32_t stmt, std::vector<ColDesc> *descs);
    uint32_t CloseCursor(uint32_t stmt);
    uint32_t MoreResults(uint32_t stmt);

    /* Fetching and positioned operations. Fetch decodes into the room
     * *result already holds, so that one row set reused block after block
     * costs no allocation per value; a failed call leaves it empty. */
    uint32_t Fetch(uint32_t stmt, uint16_t rows, RowSet *result);
    uint32_t ExtendedFetch(uint32_t stmt, int32_t row, FetchBlockResult *result);
    uint32_t ScrollFetch(uint32_t stmt, int32_t row, int32_t fetch_type,
                         FetchBlockResult *result);
    uint32_t SetPos(uint32_t stmt, int32_t row, uint16_t op, uint16_t lock, const RowSet *data,
                    const std::vector<uint16_t> &columns, std::vector<uint16_t> *row_status);

    /* Long values and data at execution */
    uint32_t GetData(uint32_t stmt, int32_t column, int32_t row, uint32_t max_length,
                     DataChunk *chunk);
    uint32_t GetLongData(uint32_t stmt, int32_t column, int32_t row, uint32_t max_length,
                         DataChunk *chunk);
    uint32_t ParamData(uint32_t stmt, ParamDataResult *result);
    uint32_t PutData(uint32_t stmt, uint32_t value_type, int16_t indicator,
                     const std::string &data);

    /* Catalog (args may be nullptr: sent absent) */
    uint32_t DDColumnPrivileges(uint32_t stmt, const CatalogArgs *args) { return Catalog(30, stmt, args); }
    uint32_t DDColumns(uint32_t stmt, const CatalogArgs *args) { return Catalog(31, stmt, args); }
    uint32_t DDForeignKeys(uint32_t stmt, const CatalogArgs *args) { return Catalog(32, stmt, args); }
    uint32_t DDPrimaryKeys(uint32_t stmt, const CatalogArgs *args) { return Catalog(33, stmt, args); }
    uint32_t DDProcedureColumns(uint32_t stmt, const CatalogArgs *args) { return Catalog(34, stmt, args); }
    uint32_t DDProcedures(uint32_t stmt, const CatalogArgs *args) { return Catalog(35, stmt, args); }
    uint32_t DDSpecialColumns(uint32_t stmt, const CatalogArgs *args) { return Catalog(36, stmt, args); }
    uint32_t DDStatistics(uint32_t stmt, const CatalogArgs *args) { return Catalog(37, stmt, args); }
    uint32_t DDTablePrivileges(uint32_t stmt, const CatalogArgs *args) { return Catalog(38, stmt, args); }
    uint32_t DDTables(uint32_t stmt, const CatalogArgs *args) { return Catalog(39, stmt, args); }
    /* Any of the catalog procedures 30 to 39 by number. */
    uint32_t Catalog(uint32_t proc, uint32_t stmt, const CatalogArgs *args);
    uint32_t DDTypeInfo(uint32_t stmt, int16_t sql_type);

    /* Composite statement calls */
    uint32_t Unsupported(uint32_t stmt, uint16_t value1, uint16_t value2, uint16_t *value);
    uint32_t SetParamInfo(uint32_t stmt, const std::vector<ParamDesc> &descs);
    uint32_t GetTypeList(uint32_t conn, uint16_t version, std::optional<TypeList> *list);
    uint32_t BulkOperations(uint32_t stmt, uint16_t op, const std::vector<uint32_t> &bookmarks,
                            uint16_t count, const RowSet *data,
                            const std::vector<uint16_t> &columns, uint16_t reserved,
                            BulkResult *result);
    uint32_t PrepBindExec(uint32_t stmt, const CString &sql, const RowSet *data,
                          const std::vector<ParamDesc> &descs);
    uint32_t ExecDescribe(uint32_t stmt, const CString &sql, const RowSet *data,
                          const std::vector<ParamDesc> &descs, int32_t rowset_size,
                          ExecDescribeResult *result);
    uint32_t ExecDescribeExtra(uint32_t stmt, const CString &sql, const RowSet *data,
                               const std::vector<ParamDesc> &descs, int32_t rowset_size,
                               ExecDescribeResult *result);
    uint32_t AllocPrepare(uint32_t conn, const CString &sql, int32_t concurrency,
                          int32_t cursor_type, uint32_t *stmt);
    uint32_t DescribeCols(uint32_t stmt, DescribeColsResult *result);
    uint32_t FetchSplitLong(uint32_t stmt, int32_t row, int32_t fetch_type,
                            FetchBlockResult *result);
    uint32_t ExecBatch(uint32_t stmt, const std::vector<BatchStmt> &stmts,
                       std::vector<int32_t> *counts);
    uint32_t Reserved50(uint32_t handle, uint32_t code, const CString &text);
    uint32_t ColAttributes(uint32_t stmt, ColAttributesResult *result);
    uint32_t ExecParamDescs(uint32_t stmt, const CString &sql, const RowSet *data,
                            const std::vector<NParamDesc> &descs);
    uint32_t SetParamDescs(uint32_t stmt, const std::vector<NParamDesc> &descs);

    /* Distributed transactions; xid and xa_handle may be nullptr (sent absent) */
    int32_t XaClose(uint32_t conn, const CString &xa_info, int32_t rmid, int32_t flags);
    int32_t XaOpen(uint32_t conn, bool worker_thread, const CString &xa_info, int32_t rmid,
                   int32_t flags);
    /* XaCommit 57, XaEnd 59, XaForget 60, XaPrepare 62, XaRollback 64, XaStart 65 */
    int32_t XaXid(uint32_t proc, uint32_t conn, const Xid *xid, int32_t rmid, int32_t flags);
    int32_t XaComplete(uint32_t conn, const int32_t *xa_handle, int32_t rmid, int32_t flags,
                       int32_t *retval);
    int32_t XaRecover(uint32_t conn, int32_t count, int32_t rmid, int32_t flags,
                      std::vector<Xid> *xids);

    /*
     * Sends args as the call's argument bytes, unchanged, to any procedure
     * number. Answers the RPC status (RPC_PROCUNAVAIL, RPC_CANTDECODEARGS,
     * ...); on RPC_SUCCESS, reply gets the result bytes (whole 4-byte words).
     */
    clnt_stat RawCall(uint32_t proc, const std::vector<uint8_t> &args, std::vector<uint8_t> *reply);

    /*
     * Sends a call without waiting for its reply (RPC_TIMEDOUT once sent),
     * for tests of a client that goes away before the agent answers. Over
     * TCP a later call skips the stale reply; over UDP the call leaves from a
     * throwaway socket on the client's local address, so the reply is lost.
     */
    clnt_stat SendOnly(uint32_t proc, const std::vector<uint8_t> &args);

    using Coder = std::function<bool(XDR *)>;
    /* One call with the given argument and result coding; the RPC status. */
    clnt_stat Call(uint32_t proc, const Coder &encode, const Coder &decode);

private:
    uint32_t CallRc(uint32_t proc, const Coder &encode, const std::function<bool(XDR *, uint32_t &)> &decode);
    uint32_t CallHandle(uint32_t proc, uint32_t handle);
    int32_t CallXa(uint32_t proc, const Coder &encode,
                   const std::function<bool(XDR *, int32_t &)> &decode);

    CLIENT *clnt_ = nullptr;
    bool udp_ = false;
    sockaddr_in remote_{};
    uint32_t oneway_xid_ = 0x7e570000;
    timeval timeout_{60, 0};
    clnt_stat status_ = RPC_SUCCESS;
};

} // namespace tvxc
