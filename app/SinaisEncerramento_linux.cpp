#include "app/SinaisEncerramento.h"

#include <QSocketNotifier>
#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
int GDescritor = -1;

sigset_t SinaisDeFim()
{
    sigset_t S;
    sigemptyset(&S);
    sigaddset(&S, SIGTERM);
    sigaddset(&S, SIGINT);
    sigaddset(&S, SIGHUP);
    return S;
}
} // namespace

void TSinaisEncerramento::BloquearCedo()
{
    // Blocked in the main thread before any other thread exists, so every
    // thread inherits the mask: no handler (ours or a library's, such as the
    // database engine's own shutdown on signals) ever runs for these
    // signals. They are read from a descriptor by the event loop instead.
    const sigset_t S = SinaisDeFim();
    pthread_sigmask(SIG_BLOCK, &S, nullptr);
}

TSinaisEncerramento::TSinaisEncerramento(QObject *AParent) : QObject(AParent)
{
    const sigset_t S = SinaisDeFim();
    pthread_sigmask(SIG_BLOCK, &S, nullptr);
    GDescritor = ::signalfd(-1, &S, SFD_CLOEXEC | SFD_NONBLOCK);
    if (GDescritor < 0)
        return;
    auto *Notificador = new QSocketNotifier(GDescritor, QSocketNotifier::Read, this);
    connect(Notificador, &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo Info;
        while (::read(GDescritor, &Info, sizeof(Info)) == static_cast<ssize_t>(sizeof(Info))) {
        }
        emit EncerramentoPedido();
    });
}

TSinaisEncerramento::~TSinaisEncerramento()
{
    if (GDescritor >= 0)
        ::close(GDescritor);
    GDescritor = -1;
}
