/*
 * Short paths go straight to open; for longer ones AbrirPasta walks to the parent folder and Abrir
 * opens the last part relative to that handle. A successful AbrirPasta leaves its handle for the
 * caller to close.
 */
#include "engine/arquivos/CaminhoLongo.h"

#include <QList>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Keeps the errno of the failure across the close of a handle.
void Fechar(int AFd)
{
    const int Erro = errno;
    ::close(AFd);
    errno = Erro;
}

} // namespace

int CaminhoLongo::AbrirPasta(const QByteArray &ACaminho, QByteArray &ANome)
{
    const qsizetype Barra = ACaminho.lastIndexOf('/');
    // For "/a/b" Barra is 2, so the folder is "/a" and the name "b". A trailing slash leaves the
    // name empty.
    ANome = ACaminho.mid(Barra + 1);
    const QByteArray Pasta = Barra < 0 ? QByteArray(".") : Barra == 0 ? QByteArray("/") : ACaminho.left(Barra);
    // PATH_MAX counts the terminating zero, so a path of exactly that many bytes already needs the
    // walk.
    if (Pasta.size() < PATH_MAX)
        return ::open(Pasta.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int Fd = ::open(Pasta.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray &Parte : Pasta.split('/')) {
        if (Fd < 0)
            return -1;
        if (Parte.isEmpty() || Parte == ".")
            continue;
        const int Proximo = ::openat(Fd, Parte.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // The old handle is needed until openat has used it. Fechar keeps the errno of a failed
        // openat for the caller.
        Fechar(Fd);
        Fd = Proximo;
    }
    return Fd;
}

int CaminhoLongo::Abrir(const QByteArray &ACaminho, int AFlags)
{
    if (ACaminho.size() < PATH_MAX)
        return ::open(ACaminho.constData(), AFlags | O_CLOEXEC);
    QByteArray Nome;
    const int Pasta = AbrirPasta(ACaminho, Nome);
    if (Pasta < 0)
        return -1;
    const int Fd = ::openat(Pasta, Nome.isEmpty() ? "." : Nome.constData(), AFlags | O_CLOEXEC);
    Fechar(Pasta);
    return Fd;
}
