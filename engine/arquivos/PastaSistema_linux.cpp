/*
 * Reads a folder through file descriptors: CaminhoLongo::Abrir resolves the path once, and Ler
 * then examines the entries relative to the open folder. An entry is looked at first as itself
 * and, when it is a link, again through the link, so Link describes the entry while Tipo and Id
 * describe what it leads to. A failure on the folder throws; a failure on one entry only leaves it
 * listed as Inacessivel.
 */
#include "engine/arquivos/PastaSistema.h"

#include "engine/arquivos/CaminhoLongo.h"
#include "engine/arquivos/NomeBruto.h"
#include "util/ErroLumivo.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString TextoErro(int AErrno)
{
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

[[noreturn]] void Falhar(const QString &APasta, int AErrno)
{
    throw EErroArquivo(u"Não foi possível ler a pasta \"%1\": %2"_s.arg(TNomeBruto::ParaExibir(APasta),
                                                                         TextoErro(AErrno)));
}

TPastaSistema::TIdentidade IdDe(const struct stat &AInfo)
{
    return {quint64(AInfo.st_dev), quint64(AInfo.st_ino)};
}

// Closes the stream on each way out of Ler, a throw from inside the read loop included. closedir
// also closes the descriptor that fdopendir took over.
struct TDir
{
    DIR *D = nullptr;
    ~TDir()
    {
        if (D)
            ::closedir(D);
    }
};

} // namespace

std::vector<TPastaSistema::TItem> TPastaSistema::Ler(const QString &APasta)
{
    // Opened through a handle, so that a folder deeper than the system's
    // path limit is read all the same.
    TDir Dir;
    const int FdPasta = CaminhoLongo::Abrir(TNomeBruto::ParaBytes(APasta), O_RDONLY | O_DIRECTORY);
    if (FdPasta < 0)
        Falhar(APasta, errno);
    Dir.D = ::fdopendir(FdPasta);
    if (!Dir.D) {
        // The descriptor is still ours when fdopendir fails. The error is copied first because
        // close may overwrite errno.
        const int Erro = errno;
        ::close(FdPasta);
        Falhar(APasta, Erro);
    }
    const int Fd = ::dirfd(Dir.D);
    std::vector<TItem> Itens;
    for (;;) {
        // readdir returns null both at the end and on an error, and only an error sets errno; a
        // value left by an earlier fstatat would look like a failed read.
        errno = 0;
        const dirent *E = ::readdir(Dir.D);
        if (!E) {
            if (errno != 0)
                Falhar(APasta, errno);
            break;
        }
        if (std::strcmp(E->d_name, ".") == 0 || std::strcmp(E->d_name, "..") == 0)
            continue;
        TItem Item;
        Item.Nome = TNomeBruto::DeBytes(QByteArray(E->d_name));
        struct stat Info = {};
        if (::fstatat(Fd, E->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
            Itens.push_back(std::move(Item)); // vanished or not allowed
            continue;
        }
        if (S_ISLNK(Info.st_mode)) {
            Item.Link = true;
            if (::fstatat(Fd, E->d_name, &Info, 0) != 0) {
                Itens.push_back(std::move(Item)); // broken link
                continue;
            }
        }
        if (S_ISREG(Info.st_mode))
            Item.Tipo = TTipo::Arquivo;
        else if (S_ISDIR(Info.st_mode))
            Item.Tipo = TTipo::Pasta;
        else
            Item.Tipo = TTipo::Outro;
        Item.Id = IdDe(Info);
        Itens.push_back(std::move(Item));
    }
    return Itens;
}

TPastaSistema::TIdentidade TPastaSistema::Identidade(const QString &APasta)
{
    struct stat Info = {};
    // O_PATH is enough for fstat and needs no read permission on the folder itself.
    const int Fd = CaminhoLongo::Abrir(TNomeBruto::ParaBytes(APasta), O_PATH);
    if (Fd < 0)
        Falhar(APasta, errno);
    const int Rc = ::fstat(Fd, &Info);
    const int Erro = errno;
    ::close(Fd);
    if (Rc != 0)
        Falhar(APasta, Erro);
    return IdDe(Info);
}
