#include "app/SinaisEncerramento.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int GPar[2] = {-1, -1};

void AoReceberSinal(int)
{
    const char C = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] const ssize_t N = ::write(GPar[0], &C, 1);
}
} // namespace

TSinaisEncerramento::TSinaisEncerramento(QObject *AParent) : QObject(AParent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, GPar) != 0)
        return;
    auto *Notificador = new QSocketNotifier(GPar[1], QSocketNotifier::Read, this);
    connect(Notificador, &QSocketNotifier::activated, this, [this] {
        char Buf[16];
        [[maybe_unused]] const ssize_t N = ::read(GPar[1], Buf, sizeof(Buf));
        emit EncerramentoPedido();
    });
    struct sigaction Acao = {};
    Acao.sa_handler = AoReceberSinal;
    sigemptyset(&Acao.sa_mask);
    Acao.sa_flags = SA_RESTART;
    for (int Sinal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(Sinal, &Acao, nullptr);
}

TSinaisEncerramento::~TSinaisEncerramento()
{
    struct sigaction Acao = {};
    Acao.sa_handler = SIG_DFL;
    for (int Sinal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(Sinal, &Acao, nullptr);
}
