/*
 * The agents' main program: start-up, the broker link, console events and
 * the two ways the process ends.
 *
 * Both agents are this program linked with their backend; they differ only
 * in the engine initialiser called in step 10 and in their banner (chosen at
 * compile time by TVX_AGENT_JAVA). Start-up runs on the main thread, which
 * then serves requests in svc_run until the process ends. Every end after
 * the log is open goes through AGENT_Exit, which the utilities also call on
 * exhausted memory.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ntagent.h"
#include "dbsv/agentopt.h"
#include "dbsv/backend.h"
#include "dbsv/dispatch.h"
#include "platform/brokerpipe.h"
#include "platform/console.h"
#include "platform/inherit.h"
#include "platform/tempdir.h"
#include "platform/thread.h"
#include "rpc/svcrt.h"
#include "rpc/svctcp.h"
#include "tvxnet/bsd/svc.h"
#include "util/log.h"
#include "util/options.h"
#include "util/strutil.h"
#include "util/utalloc.h"
#include "util/utthread.h"

#ifndef TVX_AGENT_VERSION
#define TVX_AGENT_VERSION "1.0.0"
#endif

#if defined(TVX_AGENT_JAVA)
#define AGENT_ENGINE_INIT JDBC_EngineInit
#define AGENT_PRODUCT "TVX JDBC Agent for Java 17, multi threaded"
#else
#define AGENT_ENGINE_INIT ODBC_EngineInit
#define AGENT_PRODUCT "TVX ODBC Agent, multi threaded"
#endif

#if defined(__x86_64__)
#define AGENT_MACHINE "x86_64"
#elif defined(__aarch64__)
#define AGENT_MACHINE "aarch64"
#else
#define AGENT_MACHINE "unknown machine"
#endif

PROGRAM_DEF program_def = {
    nullptr,
    AGENT_PRODUCT "\n"
                  "Version " TVX_AGENT_VERSION " (built " __DATE__ ")\n"
                  "Compiled for Linux (" AGENT_MACHINE ")\n",
    "",
    PGM_RESPONSE_FILE,
    agent_options,
};

namespace {

constexpr uint32_t AGENT_PROGRAM = 300272;
constexpr uint32_t AGENT_VERSION = 2;
constexpr int AGENT_LINK_WAIT_MS = 10000;
constexpr size_t AGENT_REQUEST_MAX = 60;

int agent_link_inherited = 0;
volatile int agent_system_shutdown = 0;
LOG_SINK *agent_log_file_sink = nullptr;
LOG_SINK *agent_log_console_sink = nullptr;

void agent_OpenLog()
{
    if (opt_loglevel >= 0) {
        std::string path;
        if (opt_logfile != nullptr) {
            path = opt_logfile;
        } else {
            char name[PF_TEMP_DIR_MAX + 256];
            snprintf(name, sizeof name, "%s%s.%u.log", pf_temp_dir(), program_def.name,
                     pf_process_id());
            path = name;
        }
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        FILE *file = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (file == nullptr && fd >= 0)
            close(fd);
        if (file != nullptr) {
            setvbuf(file, nullptr, _IONBF, 0);
            agent_log_file_sink = log_open_stream(file, opt_loglevel, 0xFFFFFFFFu,
                                                  LOG_STYLE_DATE | LOG_STYLE_TIME);
        }
    }
    if (opt_debug)
        agent_log_console_sink = log_open_stream(stderr, 7, 0xFFFFFFFFu, LOG_STYLE_PROGRAM);
}

uint32_t agent_BrokerWatchThread(void *handle)
{
    int pidfd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    if (pf_process_wait(pidfd) == 0)
        AGENT_Shutdown(15);
    return 0;
}

/* The link error of every failure of the pipe or the handles. */
int agent_p_link_failed()
{
    log_message(LOG_LEVEL_ERROR, LOG_AT, "Broker communication failed (%d)", errno);
    return 0;
}

/* The "Protocol TCP" key IPAddress. */
constexpr uint16_t AGENT_CFG_IP_ADDRESS = 0x104;

/* The listeners' address: any, unless the configuration names one (tests
 * keep their agents on the loopback address this way). */
uint32_t agent_p_listen_address()
{
    char text[64] = {};
    if (net_config_get(AGENT_CFG_IP_ADDRESS, text, NETCFG_OUT_BUFFER, sizeof text) != 0 ||
        text[0] == '\0')
        return htonl(INADDR_ANY);
    struct in_addr addr;
    if (inet_pton(AF_INET, text, &addr) != 1)
        return htonl(INADDR_ANY);
    return addr.s_addr;
}

/* One protocol of the request: its listener, its port appended to reply. */
int agent_p_install(const char *word, std::string *reply)
{
    uint32_t kind = 0;
    if (strcmp(word, "udp") == 0)
        kind = NETADDR_UDP;
    else if (strcmp(word, "tcp") == 0)
        kind = NETADDR_TCP;
    else if (strcmp(word, "spx") == 0)
        kind = NETADDR_SPX;
    if (kind == 0) {
        errno = EPROTONOSUPPORT;
        log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to install %s protocol (%d)", word, errno);
        return 0;
    }
    NETADDR addr;
    net_addr_clear(&addr, kind);
    if (kind != NETADDR_SPX)
        addr.u.ip.addr = agent_p_listen_address();
    int sock = -1;
    tvxrpc::SVCXPRT *xprt =
        svc_create_listener(&addr, &sock, AGENT_PROGRAM, AGENT_VERSION, dbsv_prog_2);
    NETADDR bound;
    if (xprt == nullptr || net_sock_address(&bound, xprt) != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to install %s protocol (%d)", word, errno);
        return 0;
    }
    if (kind != NETADDR_UDP && (dbengine.flags & DBENGINE_THREADED))
        xprt->xp_ops->xp_control(xprt, tvxrpc::XPRT_CTL_THREADED, nullptr);
    if (!tvxrpc::svc_register(xprt, AGENT_PROGRAM, AGENT_VERSION, dbsv_prog_2, 0)) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to install %s protocol (%d)", word, errno);
        return 0;
    }
    char port[16];
    snprintf(port, sizeof port, ",%u", static_cast<unsigned>(ntohs(bound.u.ip.port)));
    *reply += port;
    return 1;
}

int agent_BrokerConnect()
{
    char request[AGENT_REQUEST_MAX + 1] = {};
    long got = -1;
    PF_PIPE pipe;
    int handles[3] = {-1, -1, -1};

    agent_link_inherited = pf_inherit_parse(opt_internal, handles) == 0;
    if (!agent_link_inherited) {
        if (pf_pipe_create(&pipe, pf_process_id()) != 0) {
            log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to create a named pipe");
            return 0;
        }
        if (pf_pipe_accept(&pipe, AGENT_LINK_WAIT_MS) != 0 ||
            (got = pf_pipe_read(&pipe, request, AGENT_REQUEST_MAX, AGENT_LINK_WAIT_MS)) < 0) {
            pf_pipe_close(&pipe);
            return agent_p_link_failed();
        }
    } else if ((got = pf_inherit_read(handles[0], request, AGENT_REQUEST_MAX)) < 0) {
        return agent_p_link_failed();
    }
    request[got] = '\0'; /* the request ends at its first NUL or its last byte */

    char token[32];
    snprintf(token, sizeof token, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(&AGENT_Shutdown));
    std::string reply = token;
    for (uint32_t n = 1;; ++n) {
        char *word = list_item(request, n);
        if (word == nullptr)
            break;
        int ok = agent_p_install(word, &reply);
        free(word);
        if (!ok) {
            if (!agent_link_inherited)
                pf_pipe_close(&pipe);
            return 0;
        }
    }

    long sent = agent_link_inherited
                    ? pf_inherit_write(handles[1], reply.c_str(), reply.size() + 1)
                    : pf_pipe_write(&pipe, reply.c_str(), reply.size() + 1, AGENT_LINK_WAIT_MS);
    int saved = errno;
    if (agent_link_inherited) {
        pf_inherit_close(handles[0]);
        pf_inherit_close(handles[1]);
    } else {
        pf_pipe_close(&pipe);
    }
    errno = saved;
    if (sent < 0)
        return agent_p_link_failed();

    if (agent_link_inherited &&
        thread_start(agent_BrokerWatchThread, 8192,
                     reinterpret_cast<void *>(static_cast<intptr_t>(handles[2]))) == 0)
        log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to watch the broker process (%m)");
    return 1;
}

/* There is no console window on Linux to give the program's icon. */
void agent_SetConsoleIcon(const char *)
{
}

}  // namespace

int agent_ConsoleCtrlHandler(uint32_t event)
{
    switch (event) {
    case PF_CTRL_C_EVENT:
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "<ctrl-C>");
        AGENT_Shutdown(2);
        break;
    case PF_CTRL_BREAK_EVENT:
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "<ctrl-Break>");
        AGENT_Shutdown(2);
        break;
    case PF_CTRL_CLOSE_EVENT:
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "foreground window closed");
        AGENT_Shutdown(2);
        break;
    case PF_CTRL_LOGOFF_EVENT:
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "user logging off");
        return 1;
    case PF_CTRL_SHUTDOWN_EVENT:
        log_message(LOG_LEVEL_DEBUG, LOG_AT, "received system shutdown request");
        agent_system_shutdown = 1;
        AGENT_Shutdown(15);
        break;
    default:
        log_message(LOG_LEVEL_INFO, LOG_AT, "got signal %d", static_cast<int>(event));
        AGENT_Shutdown(2);
        break;
    }
    return 0; /* the hook refused: the system's own handling follows */
}

void AGENT_Shutdown(int signal)
{
    /* A backend's Connect sets the hook on a connection thread. */
    AGENT_SHUTDOWN_HOOK hook = __atomic_load_n(&agent_shutdown_hook, __ATOMIC_ACQUIRE);
    if (hook != nullptr && hook(signal) == 1)
        return;
    AGENT_Exit(agent_system_shutdown ? 999 : 0);
}

[[noreturn]] void AGENT_Exit(int status)
{
    log_message(LOG_LEVEL_INFO, LOG_AT, "server shutting down");
    /* Threads that log from now on wait in the logger until the process is
     * gone; nothing else is torn down. */
    log_freeze();
    if (agent_log_file_sink != nullptr)
        log_close(agent_log_file_sink);
    if (agent_log_console_sink != nullptr)
        log_close(agent_log_console_sink);
    _exit(status);
}

int agent_main(int argc, char **argv)
{
    struct utsname system;
    if (uname(&system) != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "this version of windows is not supported");
        exit(1);
    }
    pf_console_prepare();
    pf_console_set_handler(agent_ConsoleCtrlHandler);
    opt_parse(&argc, &argv);
    if (opt_internal == nullptr)
        opt_usage_exit();
    if (const char *config = getenv("TVXCONFIG"))
        net_config_load(config);
    if (net_init() == -1)
        exit(1);
    agent_OpenLog();
    log_message(LOG_LEVEL_INFO, LOG_AT, "server starting");
    if (AGENT_ENGINE_INIT(&dbengine) != 0) {
        log_message(LOG_LEVEL_ERROR, LOG_AT, "unable to initialize database engine");
        AGENT_Exit(2);
    }
    if (!agent_BrokerConnect())
        AGENT_Exit(1);
    agent_SetConsoleIcon(argv[0]);
    tvxrpc::svc_run();
    log_message(LOG_LEVEL_ERROR, LOG_AT, "svc_run() returned");
    AGENT_Exit(1);
}
