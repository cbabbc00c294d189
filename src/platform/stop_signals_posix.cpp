/*
 * Turns SIGINT, SIGTERM, SIGHUP and SIGABRT into bytes on a self-pipe. The handler writes 'H' for
 * SIGHUP and 'S' otherwise, and Interrupt writes 'I'. Wait polls the read end and maps one byte
 * per call to a Received value. The pipe is made once, by whichever of Install, Wait or Interrupt
 * comes first, and it is kept when Restore puts the default handlers back.
 */
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};
constexpr char kSignalByte = 'S';
constexpr char kHangUpByte = 'H';
constexpr char kInterruptByte = 'I';

int g_pipe[2] = {-1, -1};
std::once_flag g_pipeOnce;

void SetDefaults() {
    for (int number : kStopSignals) signal(number, SIG_DFL);
}

// Async-signal-safe: write() only; errno is kept.
void OnStopSignal(int number) {
    // errno is saved because write may change it under the code the signal interrupted.
    const int saved = errno;
    if (g_pipe[1] >= 0) {
        char byte = number == SIGHUP ? kHangUpByte : kSignalByte;
        [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}

bool EnsurePipe() {
    std::call_once(g_pipeOnce, [] {
        // The pipe is non-blocking so the handler's write never blocks inside a signal, and
        // close-on-exec so child processes do not inherit it.
        if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
    });
    return g_pipe[0] >= 0;
}

}  // namespace

namespace StopSignals {

bool Install() {
    if (!EnsurePipe()) return false;
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets most system calls interrupted elsewhere continue rather than fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : kStopSignals) {
        if (sigaction(number, &action, nullptr) != 0) return false;
    }
    return true;
}

void Restore() {
    SetDefaults();
}

Received Wait(int timeoutMs) {
    if (!EnsurePipe()) return Received::Error;
    pollfd entry{g_pipe[0], POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return Received::Error;
    if (ready == 0) return Received::Nothing;
    char byte = 0;
    ssize_t n = read(g_pipe[0], &byte, 1);
    // Because the pipe is non-blocking, a read finds nothing when another waiter took the byte
    // first, and the call then reports Nothing.
    if (n != 1) return Received::Nothing;
    if (byte == kSignalByte) return Received::Stop;
    // 'I' from Interrupt, like any other byte, gives Nothing.
    return byte == kHangUpByte ? Received::HangUp : Received::Nothing;
}

void Interrupt() {
    if (!EnsurePipe()) return;
    char byte = kInterruptByte;
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
}

}  // namespace StopSignals
