/*
 * Carries a signal from its handler, where Qt calls are not allowed, into the event loop. onSignal
 * writes the number as one byte into a socket pair; the notifier reads it, emits arrived and
 * quits. The pair and g_received are globals because a handler is given no object.
 */
#include "app/quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_received = 0;

void onSignal(int sig) {
    // Only async-signal-safe calls here.
    g_received = sig;
    const char byte = static_cast<char>(sig);
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        int last = 0;
        // Empties the pair, so SIGINT (2) then SIGTERM (15) waiting together give one arrived(15);
        // the non-blocking read ends the loop.
        while (::read(g_pipe[0], &byte, 1) == 1)
            last = static_cast<unsigned char>(byte);
        if (last == 0)
            return;
        emit arrived(last);
        QCoreApplication::quit();
    });

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

// Puts the default action back, so a later signal ends the process without the orderly quit.
QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

int QuitSignals::received() {
    return g_received;
}
