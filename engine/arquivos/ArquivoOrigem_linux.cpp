#include "engine/arquivos/ArquivoOrigem.h"

#include "engine/arquivos/CaminhoLongo.h"
#include "engine/arquivos/NomeBruto.h"
#include "util/ErroLumivo.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct TDescritor
{
    int Fd = -1;
    ~TDescritor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

QFileDevice::Permissions Permissoes(mode_t AModo)
{
    QFileDevice::Permissions P;
    const std::pair<mode_t, QFileDevice::Permission> Mapa[] = {
        {S_IRUSR, QFileDevice::ReadOwner}, {S_IWUSR, QFileDevice::WriteOwner}, {S_IXUSR, QFileDevice::ExeOwner},
        {S_IRGRP, QFileDevice::ReadGroup}, {S_IWGRP, QFileDevice::WriteGroup}, {S_IXGRP, QFileDevice::ExeGroup},
        {S_IROTH, QFileDevice::ReadOther}, {S_IWOTH, QFileDevice::WriteOther}, {S_IXOTH, QFileDevice::ExeOther},
    };
    for (const auto &[Bit, Permissao] : Mapa)
        if (AModo & Bit)
            P |= Permissao;
    return P;
}

} // namespace

std::unique_ptr<QIODevice> TArquivoOrigem::Abrir(const QString &AArquivo, TInfo &AInfo)
{
    const QString Exibir = TNomeBruto::ParaExibir(AArquivo);
    const QByteArray Bytes = TNomeBruto::ParaBytes(AArquivo);
    const auto Recusar = [&](const struct stat &AInfo) {
        if (S_ISDIR(AInfo.st_mode))
            throw EErroArquivo(u"\"%1\" é uma pasta, não um arquivo"_s.arg(Exibir));
        if (!S_ISREG(AInfo.st_mode))
            throw EErroArquivo(u"\"%1\" não é um arquivo comum"_s.arg(Exibir));
    };
    // A FIFO is not even opened: opening it would release a writer waiting
    // at the other end.
    // Paths longer than the system's limit are reached through the handle
    // of their folder.
    struct stat Antes = {};
    {
        QByteArray Nome;
        TDescritor Pasta;
        Pasta.Fd = CaminhoLongo::AbrirPasta(Bytes, Nome);
        if (Pasta.Fd >= 0 && ::fstatat(Pasta.Fd, Nome.constData(), &Antes, 0) == 0)
            Recusar(Antes);
    }
    // Still, the type is judged again on the descriptor, so a file swapped
    // after that check is refused too; O_NONBLOCK keeps such an open from
    // waiting for a writer.
    TDescritor D;
    D.Fd = CaminhoLongo::Abrir(Bytes, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (D.Fd < 0) {
        const int Erro = errno;
        if (Erro == ENOENT)
            throw EErroArquivo(u"Arquivo não encontrado: \"%1\""_s.arg(Exibir));
        throw EErroArquivo(u"Não foi possível abrir o arquivo \"%1\": %2"_s.arg(
            Exibir, QString::fromLocal8Bit(std::strerror(Erro))));
    }
    struct stat Info = {};
    if (::fstat(D.Fd, &Info) != 0)
        throw EErroArquivo(u"Não foi possível ler o arquivo \"%1\": %2"_s.arg(
            Exibir, QString::fromLocal8Bit(std::strerror(errno))));
    Recusar(Info);
    const int Flags = ::fcntl(D.Fd, F_GETFL);
    if (Flags < 0 || ::fcntl(D.Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0)
        throw EErroArquivo(u"Não foi possível ler o arquivo \"%1\": %2"_s.arg(
            Exibir, QString::fromLocal8Bit(std::strerror(errno))));
    AInfo.Tamanho = qint64(Info.st_size);
    AInfo.Modificacao = QDateTime::fromMSecsSinceEpoch(qint64(Info.st_mtim.tv_sec) * 1000 +
                                                       Info.st_mtim.tv_nsec / 1000000);
    AInfo.Permissoes = Permissoes(Info.st_mode);

    auto Arquivo = std::make_unique<QFile>();
    if (!Arquivo->open(D.Fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        throw EErroArquivo(u"Não foi possível abrir o arquivo \"%1\": %2"_s.arg(Exibir, Arquivo->errorString()));
    D.Fd = -1; // the QFile owns it now
    return Arquivo;
}
