#include "util/ProcessoExterno.h"

#include <QFile>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <QStandardPaths>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Linux: fork and exec straight from the calling thread (QProcess would need
// an event loop and thread affinity). Between fork and exec the child makes
// only async-signal-safe calls: it asks for SIGKILL when the thread that
// started it dies (so a gbak or rclone never outlives the program, even after
// a kill -9), runs in a process group of its own (a time-out ends it together
// with anything it started), has its standard handles on /dev/null, a clean
// signal mask and default signal dispositions, and inherits no other
// descriptor. A failed exec is reported back through a close-on-exec pipe.
// The wait sleeps on a pidfd (no polling) where the kernel offers one.

namespace {

// NULL-terminated array of C strings that owns its storage.
class TListaC
{
public:
    void Adicionar(QByteArray ATexto) { FTextos.push_back(std::move(ATexto)); }
    char *const *Dados()
    {
        FPonteiros.clear();
        for (QByteArray &T : FTextos)
            FPonteiros.push_back(T.data());
        FPonteiros.push_back(nullptr);
        return FPonteiros.data();
    }

private:
    std::vector<QByteArray> FTextos;
    std::vector<char *> FPonteiros;
};

TListaC MontarAmbiente(const QStringList &AAmbienteExtra)
{
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    for (const QString &Par : AAmbienteExtra) {
        const qsizetype Igual = Par.indexOf(QLatin1Char('='));
        if (Igual <= 0)
            continue;
        Amb.insert(Par.left(Igual), Par.mid(Igual + 1));
    }
    TListaC R;
    const QStringList Lista = Amb.toStringList();
    for (const QString &Item : Lista)
        R.Adicionar(Item.toLocal8Bit());
    return R;
}

// Status of waitpid as an exit code: the program's own code, or 128+signal.
int CodigoDoStatus(int AStatus)
{
    if (WIFEXITED(AStatus))
        return WEXITSTATUS(AStatus);
    if (WIFSIGNALED(AStatus))
        return 128 + WTERMSIG(AStatus);
    return -1;
}

// Children being waited for, and whether InterromperTodos ended them. A pid
// leaves the list under the same lock that reaps it, so a pid reused by the
// system is never signalled.
std::mutex GMutexFilhos;
std::map<pid_t, bool> GFilhos;

void EncerrarGrupo(pid_t APid)
{
    ::kill(-APid, SIGKILL);
    ::kill(APid, SIGKILL);
    int Status = 0;
    while (::waitpid(APid, &Status, 0) < 0 && errno == EINTR) {
    }
}

// What a child needs, prepared before fork: after fork nothing may allocate.
struct TPreparo
{
    QByteArray Programa;
    TListaC Argv;
    TListaC Envp;
};

// Resolves the program (a bare name in PATH) and builds argv and envp; false
// with R.CodigoErroSistema set when there is no such program.
bool Preparar(const QString &APrograma, const QStringList &AArgumentos, const QStringList &AAmbienteExtra,
              TPreparo &AP, TResultadoProcesso &R)
{
    if (APrograma.isEmpty()) {
        R.CodigoErroSistema = ENOENT;
        return false;
    }
    QString Caminho = APrograma;
    if (!APrograma.contains(QLatin1Char('/'))) {
        Caminho = QStandardPaths::findExecutable(APrograma);
        if (Caminho.isEmpty()) {
            R.CodigoErroSistema = ENOENT;
            return false;
        }
    }
    AP.Programa = QFile::encodeName(Caminho);
    AP.Argv.Adicionar(QFile::encodeName(APrograma));
    for (const QString &A : AArgumentos)
        AP.Argv.Adicionar(A.toLocal8Bit());
    AP.Envp = MontarAmbiente(AAmbienteExtra);
    return true;
}

// Starts the child with AFds[0..2] as its standard handles (-1: the null
// device) and registers it among the children being waited for. The
// descriptors stay open here. -1 when it did not start (R tells why).
pid_t Lancar(TPreparo &AP, const int (&AFds)[3], TResultadoProcesso &R)
{
    char *const *ArgvC = AP.Argv.Dados();
    char *const *EnvpC = AP.Envp.Dados();
    const QByteArray &Programa = AP.Programa;
    int Canal[2] = {-1, -1};
    if (::pipe2(Canal, O_CLOEXEC) != 0) {
        R.CodigoErroSistema = errno;
        return -1;
    }
    const pid_t Pai = ::getpid();
    const pid_t Pid = ::fork();
    if (Pid < 0) {
        R.CodigoErroSistema = errno;
        ::close(Canal[0]);
        ::close(Canal[1]);
        return -1;
    }
    if (Pid == 0) {
        // Child: async-signal-safe calls only.
        auto Falhar = [&](int AErro) {
            while (::write(Canal[1], &AErro, sizeof AErro) < 0 && errno == EINTR) {
            }
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            Falhar(errno);
        if (::getppid() != Pai)   // the program already ended
            ::_exit(127);
        ::setpgid(0, 0);
        struct sigaction Padrao = {};
        Padrao.sa_handler = SIG_DFL;
        for (int Sinal = 1; Sinal < NSIG; ++Sinal)
            if (Sinal != SIGKILL && Sinal != SIGSTOP)
                ::sigaction(Sinal, &Padrao, nullptr);
        sigset_t Vazio;
        sigemptyset(&Vazio);
        ::sigprocmask(SIG_SETMASK, &Vazio, nullptr);
        const int Nulo = ::open("/dev/null", O_RDWR);
        if (Nulo < 0)
            Falhar(errno);
        // The given handles first (they may sit on 0..2 themselves), then the
        // null device where none was given. dup2 leaves the copies open
        // across exec.
        int Alto[3] = {-1, -1, -1};
        for (int I = 0; I < 3; ++I)
            if (AFds[I] >= 0 && (Alto[I] = ::fcntl(AFds[I], F_DUPFD, 10)) < 0)
                Falhar(errno);
        for (int Fd = 0; Fd <= 2; ++Fd)
            if (::dup2(Alto[Fd] >= 0 ? Alto[Fd] : Nulo, Fd) < 0)
                Falhar(errno);
        // Every other descriptor closes on exec (the pipe already does).
        if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
            const long Max = ::sysconf(_SC_OPEN_MAX);
            for (int Fd = 3; Fd < (Max > 0 ? Max : 1024); ++Fd)
                if (Fd != Canal[1])
                    ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
        }
        ::execve(Programa.constData(), ArgvC, EnvpC);
        Falhar(errno);
    }

    ::setpgid(Pid, Pid);   // also from here: no window where a kill of the group misses it
    ::close(Canal[1]);
    int ErroFilho = 0;
    ssize_t Lidos = 0;
    do {
        Lidos = ::read(Canal[0], &ErroFilho, sizeof ErroFilho);
    } while (Lidos < 0 && errno == EINTR);
    ::close(Canal[0]);
    if (Lidos == static_cast<ssize_t>(sizeof ErroFilho)) {
        int Status = 0;
        while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
        }
        R.CodigoErroSistema = ErroFilho;
        return -1;
    }
    R.Iniciou = true;
    {
        std::lock_guard<std::mutex> L(GMutexFilhos);
        GFilhos[Pid] = false;
    }
    return Pid;
}

using TRelogioProcesso = std::chrono::steady_clock;

// Milliseconds left until APrazo for poll (-1: no limit).
int Resta(bool ASemLimite, TRelogioProcesso::time_point APrazo)
{
    if (ASemLimite)
        return -1;
    const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(APrazo - TRelogioProcesso::now()).count();
    return static_cast<int>(std::clamp<long long>(Ms + 1, 0, 24LL * 3600 * 1000));
}

// The limit passed: the child and its group are ended and reaped.
void EncerrarPorTempo(pid_t APid, TResultadoProcesso &R)
{
    {
        std::lock_guard<std::mutex> L(GMutexFilhos);
        GFilhos.erase(APid);
    }
    EncerrarGrupo(APid);
    R.TempoEsgotado = true;
    R.CodigoSaida = 1;
}

// Waits for the registered child APid until APrazo and fills R's end.
void Aguardar(pid_t APid, bool ASemLimite, TRelogioProcesso::time_point APrazo, TResultadoProcesso &R)
{
    // A pidfd becomes readable when the child ends (also when InterromperTodos
    // kills it): the wait sleeps in poll with the time left.
    const int PidFd = static_cast<int>(::syscall(SYS_pidfd_open, APid, 0));
    for (;;) {
        int Status = 0;
        pid_t W = 0;
        int ErroEspera = 0;
        bool Interrompido = false;
        {
            std::lock_guard<std::mutex> L(GMutexFilhos);
            W = ::waitpid(APid, &Status, WNOHANG);
            ErroEspera = errno;
            if (W == APid || (W < 0 && ErroEspera != EINTR)) {
                Interrompido = GFilhos[APid];
                GFilhos.erase(APid);
            }
        }
        if (W == APid) {
            if (PidFd >= 0)
                ::close(PidFd);
            // A child that had already ended on its own keeps its own result.
            R.Interrompido = Interrompido && WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
            R.CodigoSaida = R.Interrompido ? 1 : CodigoDoStatus(Status);
            return;
        }
        if (W < 0 && ErroEspera != EINTR) {
            if (PidFd >= 0)
                ::close(PidFd);
            // Reaped elsewhere (SIGCHLD ignored): the real code is lost.
            R.Interrompido = Interrompido;
            R.CodigoSaida = Interrompido ? 1 : -1;
            return;
        }
        if (!ASemLimite && TRelogioProcesso::now() >= APrazo) {
            EncerrarPorTempo(APid, R);
            if (PidFd >= 0)
                ::close(PidFd);
            return;
        }
        if (PidFd >= 0) {
            pollfd P = {PidFd, POLLIN, 0};
            ::poll(&P, 1, Resta(ASemLimite, APrazo));
        } else {
            // Kernels without pidfd (before 5.3).
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

} // namespace

TResultadoProcesso TProcessoExterno::ExecutarPlataforma(const QString &APrograma, const QStringList &AArgumentos,
                                                        const QStringList &AAmbienteExtra, qint64 ALimiteMs,
                                                        const QString &AArquivoSaida)
{
    TResultadoProcesso R;
    TPreparo P;
    if (!Preparar(APrograma, AArgumentos, AAmbienteExtra, P, R))
        return R;
    // Opened here: after fork nothing may allocate.
    int Saida = -1;
    if (!AArquivoSaida.isEmpty()) {
        Saida = ::open(QFile::encodeName(AArquivoSaida).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (Saida < 0) {
            R.CodigoErroSistema = errno;
            return R;
        }
    }
    const auto Prazo = TRelogioProcesso::now() + std::chrono::milliseconds(ALimiteMs < 0 ? 0 : ALimiteMs);
    const pid_t Pid = Lancar(P, {-1, Saida, Saida}, R);
    if (Saida >= 0)
        ::close(Saida);
    if (Pid > 0)
        Aguardar(Pid, ALimiteMs < 0, Prazo, R);
    return R;
}

// The channel -----------------------------------------------------------------

struct TProcessoCanal::TDados
{
    QString Programa;
    QStringList Argumentos;
    QStringList Ambiente;
    qint64 LimiteMs = -1;
    TSentido Sentido = TSentido::Leitura;
    qint64 MaxErros = 0;

    pid_t Pid = -1;       // running and registered, not yet reaped
    int Canal = -1;       // this side of the joined handle
    int FdErros = -1;     // read side of the child's standard error
    TRelogioProcesso::time_point Prazo;
    QByteArray Erros;
    TResultadoProcesso R;
    bool Concluido = false;

    bool SemLimite() const { return LimiteMs < 0; }

    void Fechar(int &AFd)
    {
        if (AFd >= 0)
            ::close(AFd);
        AFd = -1;
    }

    // Keeps the tail of the standard error; false at its end.
    bool LerErros()
    {
        char Buf[4096];
        const ssize_t N = ::read(FdErros, Buf, sizeof Buf);
        if (N < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (N <= 0) {
            Fechar(FdErros);
            return false;
        }
        Erros.append(Buf, N);
        if (Erros.size() > MaxErros)
            Erros.remove(0, Erros.size() - MaxErros);
        return true;
    }

    void Expirou()
    {
        if (Pid > 0)
            EncerrarPorTempo(Pid, R);
        Pid = -1;
        Fechar(Canal);
    }

    // Waits until the channel is ready for AEvento (the standard error is
    // read meanwhile); false when the limit passed (the child is ended).
    bool Esperar(short AEvento)
    {
        for (;;) {
            pollfd P[2] = {{Canal, AEvento, 0}, {FdErros, POLLIN, 0}};
            const int N = ::poll(P, FdErros >= 0 ? 2 : 1, Resta(SemLimite(), Prazo));
            if (N < 0 && errno == EINTR)
                continue;
            if (N == 0) {
                Expirou();
                return false;
            }
            if (FdErros >= 0 && (P[1].revents & (POLLIN | POLLHUP | POLLERR)))
                LerErros();
            if (P[0].revents)
                return true;
        }
    }
};

TProcessoCanal::TProcessoCanal(const QString &APrograma, const QStringList &AArgumentos,
                               const QStringList &AAmbienteExtra, int ALimiteMs, TSentido ASentido, qint64 AMaxErros)
    : D(std::make_unique<TDados>())
{
    D->Programa = APrograma;
    D->Argumentos = AArgumentos;
    D->Ambiente = AAmbienteExtra;
    D->LimiteMs = TProcessoExterno::LimiteEfetivoMs(ALimiteMs);
    D->Sentido = ASentido;
    D->MaxErros = std::max<qint64>(AMaxErros, 0);
}

TProcessoCanal::~TProcessoCanal()
{
    D->Fechar(D->Canal);
    D->Fechar(D->FdErros);
    if (D->Pid > 0) {
        {
            std::lock_guard<std::mutex> L(GMutexFilhos);
            GFilhos.erase(D->Pid);
        }
        EncerrarGrupo(D->Pid);
    }
}

bool TProcessoCanal::Iniciar()
{
    TResultadoProcesso &R = D->R;
    TPreparo P;
    if (!Preparar(D->Programa, D->Argumentos, D->Ambiente, P, R))
        return false;
    // The joined handle: a pipe the child writes into, or a socket it reads
    // from (a write to it never raises SIGPIPE here, see writeData).
    int Par[2] = {-1, -1};
    const bool Leitura = D->Sentido == TSentido::Leitura;
    const int Ok = Leitura ? ::pipe2(Par, O_CLOEXEC) : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Par);
    int Erros[2] = {-1, -1};
    if (Ok != 0 || ::pipe2(Erros, O_CLOEXEC) != 0) {
        R.CodigoErroSistema = errno;
        for (int Fd : {Par[0], Par[1]})
            if (Fd >= 0)
                ::close(Fd);
        return false;
    }
    // Larger pipe: fewer wake-ups for a program that writes hundreds of
    // megabytes (best effort).
    if (Leitura)
        ::fcntl(Par[1], F_SETPIPE_SZ, 1 << 20);
    const int Nosso = Leitura ? Par[0] : Par[1];
    const int Dele = Leitura ? Par[1] : Par[0];
    D->Prazo = TRelogioProcesso::now() + std::chrono::milliseconds(D->SemLimite() ? 0 : D->LimiteMs);
    const pid_t Pid = Lancar(P, {Leitura ? -1 : Dele, Leitura ? Dele : -1, Erros[1]}, R);
    ::close(Dele);
    ::close(Erros[1]);
    if (Pid <= 0) {
        ::close(Nosso);
        ::close(Erros[0]);
        return false;
    }
    D->Pid = Pid;
    D->Canal = Nosso;
    D->FdErros = Erros[0];
    open((Leitura ? QIODevice::ReadOnly : QIODevice::WriteOnly) | QIODevice::Unbuffered);
    return true;
}

qint64 TProcessoCanal::readData(char *AData, qint64 AMax)
{
    if (D->Canal < 0 || D->Sentido != TSentido::Leitura)
        return 0;
    for (;;) {
        if (!D->Esperar(POLLIN))
            return 0;
        const ssize_t N = ::read(D->Canal, AData, size_t(AMax));
        if (N >= 0)
            return N;
        if (errno != EINTR && errno != EAGAIN) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
    }
}

qint64 TProcessoCanal::writeData(const char *AData, qint64 ATam)
{
    if (D->Canal < 0 || D->Sentido != TSentido::Escrita)
        return -1;
    qint64 Escritos = 0;
    while (Escritos < ATam) {
        if (!D->Esperar(POLLOUT)) {
            setErrorString(QStringLiteral("Tempo esgotado"));
            return -1;
        }
        const ssize_t N = ::send(D->Canal, AData + Escritos, size_t(ATam - Escritos), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (N > 0) {
            Escritos += N;
        } else if (N < 0 && errno != EINTR && errno != EAGAIN) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
    }
    return Escritos;
}

TResultadoProcesso TProcessoCanal::Concluir()
{
    if (D->Concluido)
        return D->R;
    D->Concluido = true;
    D->Fechar(D->Canal);
    if (isOpen())
        close();
    // Its standard error up to its end, then its exit.
    while (D->Pid > 0 && D->FdErros >= 0) {
        pollfd P = {D->FdErros, POLLIN, 0};
        const int N = ::poll(&P, 1, Resta(D->SemLimite(), D->Prazo));
        if (N < 0 && errno == EINTR)
            continue;
        if (N == 0) {
            D->Expirou();
            break;
        }
        D->LerErros();
    }
    D->Fechar(D->FdErros);
    if (D->Pid > 0) {
        Aguardar(D->Pid, D->SemLimite(), D->Prazo, D->R);
        D->Pid = -1;
    }
    return D->R;
}

QByteArray TProcessoCanal::Erros() const
{
    return D->Erros;
}

void TProcessoExterno::InterromperTodos()
{
    std::lock_guard<std::mutex> L(GMutexFilhos);
    for (auto &[Pid, Interrompido] : GFilhos) {
        Interrompido = true;
        ::kill(-Pid, SIGKILL);
        ::kill(Pid, SIGKILL);
    }
}
