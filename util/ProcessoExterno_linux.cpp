#include "util/ProcessoExterno.h"

#include <QFile>
#include <QProcessEnvironment>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Linux: posix_spawn straight from the calling thread (QProcess would need an
// event loop and thread affinity). The child runs in a process group of its
// own, so a time-out can end it together with anything it started, has its
// standard handles on /dev/null, a clean signal mask and default signal
// dispositions, and inherits no other descriptor. glibc reports a failed exec
// (missing program, no permission) as posix_spawn's return value.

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
                                                        const QStringList &AAmbienteExtra, qint64 ALimiteMs)
{
    TResultadoProcesso R;
    if (APrograma.isEmpty()) {
        R.CodigoErroSistema = ENOENT;
        return R;
    }

    const QByteArray Programa = QFile::encodeName(APrograma);
    TListaC Argv;
    Argv.Adicionar(Programa);
    for (const QString &A : AArgumentos)
        Argv.Adicionar(A.toLocal8Bit());
    TListaC Envp = MontarAmbiente(AAmbienteExtra);

    posix_spawn_file_actions_t Acoes;
    posix_spawnattr_t Atributos;
    int Erro = posix_spawn_file_actions_init(&Acoes);
    if (Erro != 0) {
        R.CodigoErroSistema = Erro;
        return R;
    }
    Erro = posix_spawnattr_init(&Atributos);
    if (Erro != 0) {
        posix_spawn_file_actions_destroy(&Acoes);
        R.CodigoErroSistema = Erro;
        return R;
    }

    static const char Nulo[] = "/dev/null";
    if (Erro == 0)
        Erro = posix_spawn_file_actions_addopen(&Acoes, STDIN_FILENO, Nulo, O_RDONLY, 0);
    if (Erro == 0)
        Erro = posix_spawn_file_actions_addopen(&Acoes, STDOUT_FILENO, Nulo, O_WRONLY, 0);
    if (Erro == 0)
        Erro = posix_spawn_file_actions_adddup2(&Acoes, STDOUT_FILENO, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors opened elsewhere without close-on-exec must not leak into the child.
    if (Erro == 0)
        Erro = posix_spawn_file_actions_addclosefrom_np(&Acoes, STDERR_FILENO + 1);
#endif

    sigset_t Mascara;
    sigemptyset(&Mascara);
    sigset_t Padrao;
    sigfillset(&Padrao);
    sigdelset(&Padrao, SIGKILL);
    sigdelset(&Padrao, SIGSTOP);
    if (Erro == 0)
        Erro = posix_spawnattr_setflags(&Atributos, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK
                                                        | POSIX_SPAWN_SETSIGDEF);
    if (Erro == 0)
        Erro = posix_spawnattr_setpgroup(&Atributos, 0);
    if (Erro == 0)
        Erro = posix_spawnattr_setsigmask(&Atributos, &Mascara);
    if (Erro == 0)
        Erro = posix_spawnattr_setsigdefault(&Atributos, &Padrao);

    pid_t Pid = -1;
    if (Erro == 0) {
        if (Programa.contains('/'))
            Erro = posix_spawn(&Pid, Programa.constData(), &Acoes, &Atributos, Argv.Dados(), Envp.Dados());
        else
            Erro = posix_spawnp(&Pid, Programa.constData(), &Acoes, &Atributos, Argv.Dados(), Envp.Dados());
    }
    posix_spawnattr_destroy(&Atributos);
    posix_spawn_file_actions_destroy(&Acoes);

    if (Erro != 0) {
        R.CodigoErroSistema = Erro;
        return R;
    }
    R.Iniciou = true;
    {
        std::lock_guard<std::mutex> L(GMutexFilhos);
        GFilhos[Pid] = false;
    }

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
            // A child that had already ended on its own keeps its own result.
            R.Interrompido = Interrompido && WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL;
            R.CodigoSaida = R.Interrompido ? 1 : CodigoDoStatus(Status);
            return R;
        }
        if (W < 0 && ErroEspera != EINTR) {
            // Reaped elsewhere (SIGCHLD ignored): the real code is lost.
            R.Interrompido = Interrompido;
            R.CodigoSaida = Interrompido ? 1 : -1;
            return R;
        }
        if (ALimiteMs >= 0 && Relogio::now() >= Prazo) {
            {
                std::lock_guard<std::mutex> L(GMutexFilhos);
                GFilhos.erase(Pid);
            }
            EncerrarGrupo(Pid);
            R.TempoEsgotado = true;
            R.CodigoSaida = 1;
            return R;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
