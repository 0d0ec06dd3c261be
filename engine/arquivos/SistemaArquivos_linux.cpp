/*
 * Carries out the file operations with POSIX calls. Creation and appending open with O_NOFOLLOW
 * and mode 0600, so a link standing at the final name makes the open fail. Identidade builds
 * "device:inode", which MesmoArquivo trusts before it falls back to comparing names. Operations
 * that change something throw on failure, except RemoverEntrada, which answers false; the queries
 * answer with an empty string or false.
 */
#include "engine/arquivos/SistemaArquivos.h"

#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString TextoErro(int AErrno)
{
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

[[noreturn]] void Falhar(const QString &ACaminho, int AErrno)
{
    throw EErroArquivo(u"%1: %2"_s.arg(ACaminho, TextoErro(AErrno)));
}

QByteArray Nome(const QString &ACaminho)
{
    return QFile::encodeName(ACaminho);
}

} // namespace

QString TSistemaArquivos::PastaTrabalhoPadrao()
{
    // $XDG_CACHE_HOME, or ~/.cache when it is not set.
    QString Cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (Cache.isEmpty())
        Cache = QDir::homePath() + u"/.cache"_s;
    return Cache + u"/LumivoBackup/trabalho"_s;
}

void TSistemaArquivos::PrepararPastaPrivada(const QString &APasta)
{
    const QString Pai = QFileInfo(APasta).path();
    if (!QFileInfo(Pai).isDir() && !QDir().mkpath(Pai))
        throw EErroArquivo(u"Não foi possível criar a pasta temporária: %1"_s.arg(APasta));
    // The mode is given at creation, so the folder is at no moment open to others. EEXIST is let
    // through because the checks below also decide about an existing folder.
    if (::mkdir(Nome(APasta).constData(), 0700) != 0 && errno != EEXIST)
        throw EErroArquivo(u"Não foi possível criar a pasta temporária: %1 (%2)"_s.arg(APasta, TextoErro(errno)));
    // O_NOFOLLOW refuses a link as the last component and O_DIRECTORY anything but a folder. The
    // owner check and fchmod then act on this descriptor, so both concern the same folder even if
    // the name is changed meanwhile.
    const int Fd = ::open(Nome(APasta).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Fd < 0)
        throw EErroArquivo(u"Pasta temporária inválida: %1 (%2)"_s.arg(APasta, TextoErro(errno)));
    struct stat Info = {};
    const bool Lida = ::fstat(Fd, &Info) == 0;
    const int ErroStat = errno;
    if (!Lida) {
        ::close(Fd);
        Falhar(APasta, ErroStat);
    }
    if (Info.st_uid != ::geteuid()) {
        ::close(Fd);
        throw EErroArquivo(u"A pasta temporária pertence a outro usuário: %1"_s.arg(APasta));
    }
    // The mask 07777 includes the setuid, setgid and sticky bits: 0750 and 02700 are both set to
    // 0700, while an exact 0700 is left alone.
    if ((Info.st_mode & 07777) != 0700 && ::fchmod(Fd, 0700) != 0) {
        const int E = errno;
        ::close(Fd);
        Falhar(APasta, E);
    }
    ::close(Fd);
}

bool TSistemaArquivos::AbertaParaOutros(const QString &APasta)
{
    struct stat Info = {};
    if (::stat(Nome(APasta).constData(), &Info) != 0)
        return false;
    // Mode 0775 gives true; 01777 gives false, because the sticky bit keeps users from removing
    // each other's entries; 0755 gives false.
    return (Info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (Info.st_mode & S_ISVTX) == 0;
}

QString TSistemaArquivos::Identidade(const QString &ACaminho)
{
    struct stat Info = {};
    if (ACaminho.isEmpty() || ::stat(Nome(ACaminho).constData(), &Info) != 0)
        return QString();
    return u"%1:%2"_s.arg(static_cast<qulonglong>(Info.st_dev)).arg(static_cast<qulonglong>(Info.st_ino));
}

QString TSistemaArquivos::Dispositivo(const QString &ACaminho)
{
    if (ACaminho.isEmpty())
        return QString();
    QString Caminho = QDir::cleanPath(QFileInfo(ACaminho).absoluteFilePath());
    // Climbs until stat succeeds: for "/a/b/c" with only "/a" present, the device of "/a" is
    // returned. The root is its own parent, which ends the loop.
    for (;;) {
        struct stat Info = {};
        if (::stat(Nome(Caminho).constData(), &Info) == 0)
            return QString::number(static_cast<qulonglong>(Info.st_dev));
        const QString Pai = QFileInfo(Caminho).path();
        if (Pai == Caminho)
            return QString();
        Caminho = Pai;
    }
}

bool TSistemaArquivos::MesmoArquivo(const QString &A, const QString &B)
{
    if (A.isEmpty() || B.isEmpty())
        return false;
    const QString IdA = Identidade(A), IdB = Identidade(B);
    if (!IdA.isEmpty() && !IdB.isEmpty())
        return IdA == IdB;
    // Only one path has an identity, so they are taken as different without comparing names.
    if (!IdA.isEmpty() || !IdB.isEmpty())
        return false;
    // Neither exists: the same name in the same real folder.
    const QFileInfo FA(A), FB(B);
    // Resolving the folders makes "/l/x" equal "/d/x" when "/l" links to "/d". If either folder
    // cannot be resolved, the cleaned absolute paths are compared instead.
    const QString PastaA = QFileInfo(FA.path()).canonicalFilePath();
    const QString PastaB = QFileInfo(FB.path()).canonicalFilePath();
    if (PastaA.isEmpty() || PastaB.isEmpty())
        return QDir::cleanPath(FA.absoluteFilePath()) == QDir::cleanPath(FB.absoluteFilePath());
    return PastaA == PastaB && FA.fileName() == FB.fileName();
}

void TSistemaArquivos::CriarArquivoNovo(const QString &ACaminho)
{
    const int Fd = ::open(Nome(ACaminho).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        Falhar(ACaminho, errno);
    ::close(Fd);
}

bool TSistemaArquivos::RemoverEntrada(const QString &ACaminho)
{
    struct stat Info = {};
    // lstat describes the link itself, so a link to a folder passes the folder test and is
    // unlinked, its target untouched. ENOENT counts as success here and after unlink, since the
    // entry is gone either way.
    if (::lstat(Nome(ACaminho).constData(), &Info) != 0)
        return errno == ENOENT;
    if (S_ISDIR(Info.st_mode))
        return false;
    return ::unlink(Nome(ACaminho).constData()) == 0 || errno == ENOENT;
}

void TSistemaArquivos::Renomear(const QString &AOrigem, const QString &ADestino)
{
    // rename replaces the target in one step but works only within one file system; across two it
    // fails and throws.
    if (::rename(Nome(AOrigem).constData(), Nome(ADestino).constData()) != 0)
        throw EErroArquivo(u"%1 -> %2: %3"_s.arg(AOrigem, ADestino, TextoErro(errno)));
}

void TSistemaArquivos::AnexarLinha(const QString &ACaminho, const QByteArray &ALinha)
{
    const int Fd = ::open(Nome(ACaminho).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0)
        Falhar(ACaminho, errno);
    const QByteArray Dados = ALinha + '\n';
    qsizetype Escritos = 0;
    // write may take only part of the data: if 4 of 10 bytes go out, the next turn starts at byte
    // 4. EINTR means nothing was written, so the same part is tried again.
    while (Escritos < Dados.size()) {
        const ssize_t W = ::write(Fd, Dados.constData() + Escritos, static_cast<size_t>(Dados.size() - Escritos));
        if (W < 0) {
            if (errno == EINTR)
                continue;
            const int E = errno;
            ::close(Fd);
            Falhar(ACaminho, E);
        }
        Escritos += W;
    }
    // The line counts as stored only after fdatasync succeeds; errno is kept across close for the
    // message.
    const bool Sincronizado = ::fdatasync(Fd) == 0;
    const int E = errno;
    ::close(Fd);
    if (!Sincronizado)
        Falhar(ACaminho, E);
}
