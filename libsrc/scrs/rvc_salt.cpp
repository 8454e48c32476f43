/*
 * The salt of the row-version connection texts.
 *
 * The process's salt of the row-version connection texts. It stands alone
 * so that a program can be linked with a salt of its own in its place (the
 * tests' agent that shows what two agents without one would do).
 */
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "scrs/rvc.h"

uint32_t RVC_Salt()
{
    static uint32_t salt;
    static std::once_flag drawn;
    std::call_once(drawn, [] {
        if (getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) {
            /* Without the kernel's pool the address space layout and the
             * process id still differ between agents. */
            salt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&salt) >> 4) ^
                   static_cast<uint32_t>(getpid()) * 2654435761u;
        }
    });
    return salt;
}
