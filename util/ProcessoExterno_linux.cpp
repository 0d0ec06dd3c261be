#include "util/ProcessoExterno.h"

#include <QFile>
#include <QProcessEnvironment>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <QStandardPaths>
#include <poll.h>
#include <sys/prctl.h>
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

} // namespace

TResultadoProcesso TProcessoExterno::ExecutarPlataforma(const QString &APrograma, const QStringList &AArgumentos,
                                                        const QStringList &AAmbienteExtra, qint64 ALimiteMs,
                                                        const QString &AArquivoSaida)
{
    TResultadoProcesso R;
    if (APrograma.isEmpty()) {
        R.CodigoErroSistema = ENOENT;
        return R;
    }
    // A bare name is looked up in PATH here: after fork nothing may allocate.
    QString Caminho = APrograma;
    if (!APrograma.contains(QLatin1Char('/'))) {
        Caminho = QStandardPaths::findExecutable(APrograma);
        if (Caminho.isEmpty()) {
            R.CodigoErroSistema = ENOENT;
            return R;
        }
    }

    const QByteArray Programa = QFile::encodeName(Caminho);
    TListaC Argv;
    Argv.Adicionar(QFile::encodeName(APrograma));
    for (const QString &A : AArgumentos)
        Argv.Adicionar(A.toLocal8Bit());
    TListaC Envp = MontarAmbiente(AAmbienteExtra);
    char *const *ArgvC = Argv.Dados();
    char *const *EnvpC = Envp.Dados();

    // Opened here: after fork nothing may allocate.
    int Saida = -1;
    if (!AArquivoSaida.isEmpty()) {
        Saida = ::open(QFile::encodeName(AArquivoSaida).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (Saida < 0) {
            R.CodigoErroSistema = errno;
            return R;
        }
    }
    int Canal[2] = {-1, -1};
    if (::pipe2(Canal, O_CLOEXEC) != 0) {
        R.CodigoErroSistema = errno;
        if (Saida >= 0)
            ::close(Saida);
        return R;
    }
    const pid_t Pai = ::getpid();
    const pid_t Pid = ::fork();
    if (Pid < 0) {
        R.CodigoErroSistema = errno;
        ::close(Canal[0]);
        ::close(Canal[1]);
        if (Saida >= 0)
            ::close(Saida);
        return R;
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
        for (int Fd = 0; Fd <= 2; ++Fd)
            if (Fd != Nulo && ::dup2(Nulo, Fd) < 0)
                Falhar(errno);
        // dup2 leaves the copies open across exec.
        if (Saida >= 0 && (::dup2(Saida, 1) < 0 || ::dup2(Saida, 2) < 0))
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
    if (Saida >= 0)
        ::close(Saida);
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
        return R;
    }
    R.Iniciou = true;
    {
        std::lock_guard<std::mutex> L(GMutexFilhos);
        GFilhos[Pid] = false;
    }

    // A pidfd becomes readable when the child ends (also when InterromperTodos
    // kills it): the wait sleeps in poll with the time left.
    const int PidFd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    using Relogio = std::chrono::steady_clock;
    const auto Prazo = Relogio::now() + std::chrono::milliseconds(ALimiteMs < 0 ? 0 : ALimiteMs);
    for (;;) {
        int Status = 0;
        pid_t W = 0;
        int ErroEspera = 0;
        bool Interrompido = false;
        {
            std::lock_guard<std::mutex> L(GMutexFilhos);
            W = ::waitpid(Pid, &Status, WNOHANG);
            ErroEspera = errno;
            if (W == Pid || (W < 0 && ErroEspera != EINTR)) {
                Interrompido = GFilhos[Pid];
                GFilhos.erase(Pid);
            }
        }
        if (W == Pid) {
            if (PidFd >= 0)
                ::close(PidFd);
            // A child that had already ended on its own keeps its own result.
            R.Interrompido = Interrompido && WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
            R.CodigoSaida = R.Interrompido ? 1 : CodigoDoStatus(Status);
            return R;
        }
        if (W < 0 && ErroEspera != EINTR) {
            if (PidFd >= 0)
                ::close(PidFd);
            // Reaped elsewhere (SIGCHLD ignored): the real code is lost.
            R.Interrompido = Interrompido;
            R.CodigoSaida = Interrompido ? 1 : -1;
            return R;
        }
        const auto Agora = Relogio::now();
        if (ALimiteMs >= 0 && Agora >= Prazo) {
            {
                std::lock_guard<std::mutex> L(GMutexFilhos);
                GFilhos.erase(Pid);
            }
            EncerrarGrupo(Pid);
            if (PidFd >= 0)
                ::close(PidFd);
            R.TempoEsgotado = true;
            R.CodigoSaida = 1;
            return R;
        }
        if (PidFd >= 0) {
            int Espera = -1;
            if (ALimiteMs >= 0) {
                const auto Resta = std::chrono::duration_cast<std::chrono::milliseconds>(Prazo - Agora).count() + 1;
                Espera = static_cast<int>(std::min<long long>(Resta, 24LL * 3600 * 1000));
            }
            pollfd P = {PidFd, POLLIN, 0};
            ::poll(&P, 1, Espera);
        } else {
            // Kernels without pidfd (before 5.3).
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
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
