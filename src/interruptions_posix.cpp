/*
 * Blocks four signals through the signal mask.
 */
#include "interruptions.hpp"

#include <csignal>
#include <initializer_list>

void hold_off_interruptions()
{
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&held, s);
    // SIG_BLOCK adds these to signals already blocked, releasing none.
    sigprocmask(SIG_BLOCK, &held, nullptr);
}
