/*
 * The agent's network settings: the built-in key table with its defaults,
 * the values loaded from the configuration file, and their conversion.
 *
 * Owns the loaded copies in NETCFG_TABLE. net_config_load runs once at
 * start-up, before net_init reads the settings (svc.cpp); the listeners read
 * the buffer sizes when they are made. Nothing here is logged: a missing
 * file simply leaves the defaults.
 */
#include "tvxnet/bsd/svc.h"

#include "util/cfg.h"
#include "util/utalloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

NETCFG_ENTRY NETCFG_TABLE[] = {
    {0x102, "Protocol TCP", "UDPDevice", NETCFG_TEXT, nullptr, nullptr},
    {0x101, "Protocol TCP", "TCPDevice", NETCFG_TEXT, nullptr, nullptr},
    {0x105, "Protocol TCP", "ICMPDevice", NETCFG_TEXT, nullptr, nullptr},
    {0x103, "Protocol TCP", "BrokerPort", NETCFG_NUMBER, "60001", nullptr},
    {0x104, "Protocol TCP", "IPAddress", NETCFG_TEXT, nullptr, nullptr},
    {0x106, "Protocol TCP", "PortLow", NETCFG_NUMBER, "0", nullptr},
    {0x107, "Protocol TCP", "PortHigh", NETCFG_NUMBER, "60000", nullptr},
    {0x108, "Protocol TCP", "Listen", NETCFG_NUMBER, "5000", nullptr},
    {0x202, "Protocol SPX", "IPXDevice", NETCFG_TEXT, nullptr, nullptr},
    {0x201, "Protocol SPX", "SPXDevice", NETCFG_TEXT, nullptr, nullptr},
    {0x203, "Protocol SPX", "IPXAddress", NETCFG_TEXT, "0", nullptr},
    {0x204, "Protocol SPX", "BrokerPort", NETCFG_NUMBER, "60001", nullptr},
    {0x205, "Protocol SPX", "HostFile", NETCFG_TEXT, nullptr, nullptr},
    {0x206, "Protocol SPX", "SAPServiceType", NETCFG_NUMBER, "0x321F", nullptr},
    {0x207, "Protocol SPX", "SAPServiceName", NETCFG_TEXT, nullptr, nullptr},
    {0x208, "Protocol SPX", "SAPBroadcast", NETCFG_YESNO, "Yes", nullptr},
    {0x209, "Protocol SPX", "QuerySAP", NETCFG_YESNO, "Yes", nullptr},
    {0x1001, "Communications", "ReceiveTimeout", NETCFG_TEXT, "120", nullptr},
    {0x1002, "Communications", "RetryTimeout", NETCFG_NUMBER, "5", nullptr},
    {0x1003, "Communications", "BrokerTimeout", NETCFG_NUMBER, "30", nullptr},
    {0x1004, "Communications", "SendSize", NETCFG_NUMBER, "0", nullptr},
    {0x1005, "Communications", "ReceiveSize", NETCFG_NUMBER, "0", nullptr},
    {0x1008, "Communications", "ShowErrors", NETCFG_YESNO, "No", nullptr},
    {0x1009, "Communications", "DataEncryption", NETCFG_YESNO, "No", nullptr},
    /* The record stream's keystream constants; they must match the clients'. */
    {0x100A, "Communications", "ScrambleMultiplier", NETCFG_NUMBER, "1664525", nullptr},
    {0x100B, "Communications", "ScrambleAddend", NETCFG_NUMBER, "1013904223", nullptr},
    {0x100C, "Communications", "ScrambleModulus", NETCFG_NUMBER, "0", nullptr},
    {0x100D, "Communications", "ScrambleKeyMix", NETCFG_NUMBER, "0x5CA3B1E7", nullptr},
    /* The one file the process TLS context may be made from; clients can only
     * name it, never choose another. */
    {0x100E, "Communications", "SSLKeyFile", NETCFG_TEXT, nullptr, nullptr},
    {0x2003, "ODBC", "INIFile", NETCFG_TEXT, "odbc.ini", nullptr},
    {0x2002, "ODBC", "ShowLoadUnload", NETCFG_YESNO, "No", nullptr},
    {0x2001, "ODBC", "DebugFile", NETCFG_TEXT, nullptr, nullptr},
    /* Seconds a driver may take to log in; 0 leaves it to the driver. */
    {0x2004, "ODBC", "LoginTimeout", NETCFG_NUMBER, "30", nullptr},
    {0, nullptr, nullptr, 0, nullptr, nullptr},
};

void net_config_free()
{
    for (NETCFG_ENTRY *e = NETCFG_TABLE; e->id != 0; e++) {
        free(e->value);
        e->value = nullptr;
    }
}

int net_config_load(const char *path)
{
    net_config_free();
    CFG_FILE *cfg = nullptr;
    if (path == nullptr || cfg_open(&cfg, path) != 0)
        return 0;
    for (NETCFG_ENTRY *e = NETCFG_TABLE; e->id != 0; e++) {
        if (cfg_find(cfg, e->section, e->key) == 0 && cfg->cur_value != nullptr)
            e->value = s_strdup(cfg->cur_value);
    }
    cfg_close(cfg);
    return 0;
}

int net_config_get(uint16_t id, void *out, uint32_t out_kind, uint32_t width)
{
    if (out == nullptr)
        return -1;
    const NETCFG_ENTRY *row = nullptr;
    for (const NETCFG_ENTRY *e = NETCFG_TABLE; e->id != 0; e++) {
        if (e->id == id) {
            row = e;
            break;
        }
    }
    const char *value = nullptr;
    uint32_t type = NETCFG_TEXT;
    if (row != nullptr) {
        type = row->type;
        value = row->value != nullptr && row->value[0] != '\0' ? row->value : row->defval;
    }
    char converted[32];
    if (type == NETCFG_NUMBER && value != nullptr && value[0] == '0' &&
        (value[1] == 'x' || value[1] == 'X')) {
        snprintf(converted, sizeof converted, "%lu", strtoul(value + 2, nullptr, 16));
        value = converted;
    } else if (type == NETCFG_YESNO) {
        bool yes = value != nullptr && (value[0] == 'Y' || value[0] == 'y' || value[0] == '1');
        value = yes ? "1" : "0";
    }
    switch (out_kind) {
    case NETCFG_OUT_COPY:
        *static_cast<char **>(out) = value != nullptr ? s_strdup(value) : nullptr;
        return 0;
    case NETCFG_OUT_INTEGER: {
        /* Unsigned reading, so that 32-bit constants up to 4294967295 come
         * through whole; a signed text wraps as a signed conversion would. */
        unsigned long n = strtoul(value != nullptr ? value : "0", nullptr, 10);
        switch (width) {
        case 1:
            *static_cast<uint8_t *>(out) = static_cast<uint8_t>(n);
            return 0;
        case 2:
            *static_cast<uint16_t *>(out) = static_cast<uint16_t>(n);
            return 0;
        case 4:
            *static_cast<uint32_t *>(out) = static_cast<uint32_t>(n);
            return 0;
        default:
            return -1;
        }
    }
    case NETCFG_OUT_BUFFER: {
        if (width == 0)
            return -1;
        char *buf = static_cast<char *>(out);
        const char *text = value != nullptr ? value : "";
        size_t n = strlen(text);
        if (n > width - 1)
            n = width - 1;
        memcpy(buf, text, n);
        buf[n] = '\0';
        return 0;
    }
    default:
        return -1;
    }
}
