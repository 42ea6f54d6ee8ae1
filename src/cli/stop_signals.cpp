#include "cli/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/atomic_file.h"

namespace kolva::cli {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// A program started from here gets the signals as usual.
void unblockInChild() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void handleStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_atfork(nullptr, nullptr, unblockInChild);
    // No signal handler runs: the signals wait, blocked, for this thread, which may therefore
    // take locks and remove files while the other threads go on.
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        host::removeTemporariesForExit();
        const char* name = sigabbrev_np(signal);
        std::fprintf(stderr, "\nkolva: stopped by SIG%s; temporary files removed\n",
                     name ? name : "?");
        std::fflush(stderr);
        std::_Exit(128 + signal);
    }).detach();
}

}  // namespace kolva::cli
