/*
 * The logger's lines seen by a test. A process that has never opened a sink
 * logs to standard error, and one whose sinks were all closed logs nowhere,
 * so a test that expects a line opens a sink of its own instead of reading
 * standard error.
 */
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>

#include "util/log.h"

/* Every log line written while the object lives (all levels). */
class LOG_CAPTURE {
public:
    LOG_CAPTURE()
    {
        {
            std::lock_guard<std::mutex> guard(state().mutex);
            state().lines.clear();
        }
        sink_ = log_open_sink(write, nullptr, LOG_LEVEL_DEBUG, 0xFFFFFFFFu, 0);
    }
    ~LOG_CAPTURE()
    {
        log_close(sink_);
        free(sink_);
    }
    LOG_CAPTURE(const LOG_CAPTURE &) = delete;
    LOG_CAPTURE &operator=(const LOG_CAPTURE &) = delete;

    std::string text() const
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        return state().lines;
    }
    bool contains(const std::string &part) const { return text().find(part) != std::string::npos; }

private:
    struct STATE {
        std::mutex mutex;
        std::string lines;
    };
    static STATE &state()
    {
        static STATE s;
        return s;
    }
    static void write(LOG_SINK *, int, const char *text)
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        state().lines += text;
        state().lines += '\n';
    }

    LOG_SINK *sink_;
};
