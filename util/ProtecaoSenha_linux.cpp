/*
 * Supplies the secret-protection key from a file, creating it on demand and keeping it in memory.
 * ChaveAtual holds GMutexChave for the whole call: LerChave answers from GCache while stat still
 * shows the same file and reads it again otherwise, and CriarChave runs only when the file is
 * absent and creation was requested. After a creation the file is read back, so the caller gets
 * whichever key was published first. LerChave reports failures as a state, which ChaveAtual turns
 * into exceptions only when creation was requested.
 */
#include "util/ProtecaoSenha.h"

#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Key store of the secret protection: 32 random bytes in a file readable by
// the user only (0600) inside the key folder (0700 when we create it).
// The file is written under a temporary name and published with link(), so
// another thread or process never sees it half written, and when two create
// it at the same time the first one wins and the other reads it.

namespace LumivoProtecao {
bool ChaveAtual(const QString &APasta, bool ACriar, QByteArray &AChave);
} // namespace LumivoProtecao

namespace {
constexpr qsizetype TamChave = 32;

QString NomeArquivoChave()
{
    return u"chave-segredos.bin"_s;
}

// What identifies one version of the key file, to reuse the key kept in memory.
struct TIdentidade
{
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Tam = 0;
    timespec Mod{};
    // Status change time, which also moves on chmod or link. A needless mismatch costs just
    // another read of the file.
    timespec Mud{};

    static TIdentidade De(const struct stat &S)
    {
        return {S.st_dev, S.st_ino, S.st_size, S.st_mtim, S.st_ctim};
    }
    bool operator==(const TIdentidade &O) const
    {
        return Dev == O.Dev && Ino == O.Ino && Tam == O.Tam && Mod.tv_sec == O.Mod.tv_sec
               && Mod.tv_nsec == O.Mod.tv_nsec && Mud.tv_sec == O.Mud.tv_sec && Mud.tv_nsec == O.Mud.tv_nsec;
    }
};

struct TChaveGuardada
{
    TIdentidade Id;
    QByteArray Chave;
};

QMutex GMutexChave;
// Guarded by GMutexChave.
QHash<QString, TChaveGuardada> GCache; // by key file path

// Only Ausente leads to creation. A damaged or unreadable file is not replaced, since a new key
// could not open the values already stored.
enum class EEstado { Ok, Ausente, Invalida, Erro };

QString TextoErrno(int AErro)
{
    return QString::fromLocal8Bit(std::strerror(AErro));
}

// Keeps a key whose file vanished or changed from being served again; does nothing when the path
// has no entry. Caller holds GMutexChave.
void Esquecer(const QString &AArquivo)
{
    auto It = GCache.find(AArquivo);
    if (It != GCache.end()) {
        OPENSSL_cleanse(It->Chave.data(), size_t(It->Chave.size()));
        GCache.erase(It);
    }
}

// Loops because write may accept only part of the data or be interrupted by a signal. On false,
// errno still tells the cause, so the caller must save it before any other call.
bool GravarTudo(int AFd, const unsigned char *ADados, size_t ATam)
{
    while (ATam > 0) {
        const ssize_t N = ::write(AFd, ADados, ATam);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0)
            return false;
        ADados += N;
        ATam -= size_t(N);
    }
    // The bytes must reach the disk before the file is published under its final name.
    return ::fsync(AFd) == 0;
}

// Reads the key file. Caller holds GMutexChave.
EEstado LerChave(const QString &AArquivo, QByteArray &AChave, int &AErro)
{
    const QByteArray Nome = QFile::encodeName(AArquivo);
    struct stat S;
    if (::stat(Nome.constData(), &S) != 0) {
        AErro = errno;
        Esquecer(AArquivo);
        // ENOTDIR means that a part of the path is not a folder; it counts as absent, and
        // CriarChave then reports the folder problem.
        return (AErro == ENOENT || AErro == ENOTDIR) ? EEstado::Ausente : EEstado::Erro;
    }
    const auto It = GCache.constFind(AArquivo);
    if (It != GCache.constEnd() && It->Id == TIdentidade::De(S)) {
        AChave = It->Chave;
        return EEstado::Ok;
    }
    Esquecer(AArquivo);

    const int Fd = ::open(Nome.constData(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
        AErro = errno;
        // The file may have been removed between stat and open.
        return AErro == ENOENT ? EEstado::Ausente : EEstado::Erro;
    }
    struct stat SFd;
    // Checks the descriptor, not the name, so size and identity belong to the file actually read
    // even if the name was switched after stat.
    if (::fstat(Fd, &SFd) != 0 || !S_ISREG(SFd.st_mode) || SFd.st_size != TamChave) {
        ::close(Fd);
        return EEstado::Invalida;
    }
    // One byte more than the key, so a file that grew after fstat is noticed: 33 bytes read differ
    // from 32 and give Invalida, as do 31.
    QByteArray Chave(TamChave + 1, Qt::Uninitialized);
    qsizetype Lidos = 0;
    for (;;) {
        const ssize_t N = ::read(Fd, Chave.data() + Lidos, size_t(Chave.size() - Lidos));
        if (N < 0 && errno == EINTR)
            continue;
        if (N < 0) {
            AErro = errno;
            ::close(Fd);
            OPENSSL_cleanse(Chave.data(), size_t(Chave.size()));
            return EEstado::Erro;
        }
        // Stops at end of file or when the buffer is full; the sum in the condition advances
        // Lidos.
        if (N == 0 || (Lidos += N) == Chave.size())
            break;
    }
    ::close(Fd);
    if (Lidos != TamChave) {
        OPENSSL_cleanse(Chave.data(), size_t(Chave.size()));
        return EEstado::Invalida;
    }
    Chave.truncate(TamChave);
    // Stored with the identity from fstat, which matches the bytes just read.
    GCache.insert(AArquivo, TChaveGuardada{TIdentidade::De(SFd), Chave});
    AChave = Chave;
    return EEstado::Ok;
}

// Creates a new key file unless one appears meanwhile. Caller holds GMutexChave.
void CriarChave(const QString &APasta, const QString &AArquivo)
{
    // A folder that already exists keeps its permissions.
    if (!QFileInfo(APasta).isDir()) {
        if (!QDir().mkpath(APasta))
            throw EErroArquivo(u"Não foi possível criar a pasta da chave de proteção de senhas: %1"_s.arg(APasta));
        ::chmod(QFile::encodeName(APasta).constData(), 0700);
    }

    unsigned char Chave[TamChave];
    if (RAND_bytes(Chave, int(TamChave)) != 1)
        throw EErroLumivo(u"Não foi possível gerar a chave de proteção de senhas (gerador aleatório indisponível)."_s);
    // Wipes the key on the stack on each way out, exceptions included.
    struct TLimpaChave
    {
        unsigned char *P;
        ~TLimpaChave() { OPENSSL_cleanse(P, TamChave); }
    } Limpa{Chave};

    unsigned char Sufixo[8];
    if (RAND_bytes(Sufixo, int(sizeof Sufixo)) != 1)
        throw EErroLumivo(u"Não foi possível gerar a chave de proteção de senhas (gerador aleatório indisponível)."_s);
    const QByteArray Final = QFile::encodeName(AArquivo);
    // Process id and random suffix keep simultaneous creators apart; process 1234 gets a name
    // ending in .tmp-1234- and 16 hexadecimal digits.
    const QByteArray Temp = Final + ".tmp-" + QByteArray::number(::getpid()) + '-'
                            + QByteArray(reinterpret_cast<const char *>(Sufixo), sizeof Sufixo).toHex();

    const auto FalhaCriar = [&](int AErro) {
        return EErroArquivo(u"Não foi possível criar a chave de proteção de senhas em %1: %2"_s
                                .arg(AArquivo, TextoErrno(AErro)));
    };

    // O_EXCL refuses an existing name. The umask can remove bits from the mode given here, so
    // fchmod sets it exactly afterwards.
    int Fd = ::open(Temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0)
        throw FalhaCriar(errno);
    ::fchmod(Fd, 0600);
    if (!GravarTudo(Fd, Chave, TamChave)) {
        // Saved first, because close and unlink may overwrite errno.
        const int E = errno;
        ::close(Fd);
        ::unlink(Temp.constData());
        throw FalhaCriar(E);
    }
    ::close(Fd);

    // Unlike rename, link fails when the final name exists, so a published key is never replaced.
    // Removing the temporary name leaves the file reachable under the final one.
    if (::link(Temp.constData(), Final.constData()) == 0) {
        ::unlink(Temp.constData());
        return;
    }
    const int ErroLink = errno;
    ::unlink(Temp.constData());
    if (ErroLink == EEXIST)
        return; // someone else published a key first: that one is used

    // File systems without hard links: exclusive creation under the final name.
    Fd = ::open(Final.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0) {
        if (errno == EEXIST)
            return;
        throw FalhaCriar(errno);
    }
    ::fchmod(Fd, 0600);
    // A partial file left under the final name would be read as damaged from then on, so it is
    // removed.
    if (!GravarTudo(Fd, Chave, TamChave)) {
        const int E = errno;
        ::close(Fd);
        ::unlink(Final.constData());
        throw FalhaCriar(E);
    }
    ::close(Fd);
}
} // namespace

bool LumivoProtecao::ChaveAtual(const QString &APasta, bool ACriar, QByteArray &AChave)
{
    const QString Arquivo = QDir(APasta).filePath(NomeArquivoChave());
    QMutexLocker L(&GMutexChave);

    int Erro = 0;
    EEstado Estado = LerChave(Arquivo, AChave, Erro);
    if (Estado == EEstado::Ausente && ACriar) {
        CriarChave(APasta, Arquivo);
        Estado = LerChave(Arquivo, AChave, Erro);
    }
    // Without ACriar every failure becomes a plain false.
    if (Estado == EEstado::Ok || !ACriar)
        return Estado == EEstado::Ok;

    if (Estado == EEstado::Invalida)
        throw EErroArquivo(u"A chave de proteção de senhas em %1 está danificada. Apague o arquivo para gerar "
                           u"uma nova; as senhas gravadas precisarão ser informadas novamente."_s.arg(Arquivo));
    throw EErroArquivo(u"Não foi possível ler a chave de proteção de senhas em %1: %2"_s.arg(Arquivo, TextoErrno(Erro)));
}
