#include "engine/arquivos/CopiaArquivo.h"

#include "util/ErroLumivo.h"

#include <QFile>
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

struct TDescritor
{
    int Fd = -1;
    ~TDescritor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};

} // namespace

bool TCopiaArquivo::Copiar(const QString &AOrigem, const QString &ADestino, const std::atomic<bool> *AInterromper,
                           TModo AModo, const std::atomic<bool> *AParar, TDisco ADisco)
{
    TDescritor Origem, Destino;
    Origem.Fd = ::open(QFile::encodeName(AOrigem).constData(), O_RDONLY | O_CLOEXEC);
    if (Origem.Fd < 0)
        throw EErroArquivo(u"%1: %2"_s.arg(AOrigem, TextoErro(errno)));
    struct stat Info = {};
    if (::fstat(Origem.Fd, &Info) != 0)
        throw EErroArquivo(u"%1: %2"_s.arg(AOrigem, TextoErro(errno)));
    // The target is opened without truncation: only once it is known not to
    // be the source itself may its content go.
    const int Flags = AModo == TModo::Novo ? (O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC)
                                           : (O_WRONLY | O_CREAT | O_CLOEXEC);
    Destino.Fd = ::open(QFile::encodeName(ADestino).constData(), Flags, AModo == TModo::Novo ? 0600 : 0644);
    if (Destino.Fd < 0)
        throw EErroArquivo(u"%1: %2"_s.arg(ADestino, TextoErro(errno)));
    struct stat InfoDestino = {};
    if (::fstat(Destino.Fd, &InfoDestino) != 0)
        throw EErroArquivo(u"%1: %2"_s.arg(ADestino, TextoErro(errno)));
    if (InfoDestino.st_dev == Info.st_dev && InfoDestino.st_ino == Info.st_ino)
        throw EErroArquivo(u"%1: origem e destino são o mesmo arquivo."_s.arg(ADestino));
    if (::ftruncate(Destino.Fd, 0) != 0)
        throw EErroArquivo(u"%1: %2"_s.arg(ADestino, TextoErro(errno)));

    // The kernel copies without passing the data through this process
    // (and shares extents where the file system can); blocks of 64 MiB keep
    // the interruption check responsive. Each block copied is sent on its
    // way to the disk at once, so that the flush at the end (or a database
    // engine's own flush of the copy) finds little left to write, instead of
    // the whole file at one moment, which stalls every writer of the file
    // system meanwhile.
    constexpr size_t KBloco = 64 * 1024 * 1024;
    bool UsarKernel = true;
    off_t Gravado = 0;
    for (;;) {
        if ((AInterromper && AInterromper->load()) || (AParar && AParar->load()))
            return false;
        ssize_t N = -1;
        if (UsarKernel) {
            N = ::copy_file_range(Origem.Fd, nullptr, Destino.Fd, nullptr, KBloco, 0);
            if (N < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                UsarKernel = false;
                continue;
            }
        } else {
            static thread_local QByteArray Buffer(8 * 1024 * 1024, Qt::Uninitialized);
            N = ::read(Origem.Fd, Buffer.data(), static_cast<size_t>(Buffer.size()));
            if (N > 0) {
                ssize_t Escritos = 0;
                while (Escritos < N) {
                    const ssize_t W = ::write(Destino.Fd, Buffer.constData() + Escritos, static_cast<size_t>(N - Escritos));
                    if (W < 0) {
                        if (errno == EINTR)
                            continue;
                        throw EErroArquivo(u"%1: %2"_s.arg(ADestino, TextoErro(errno)));
                    }
                    Escritos += W;
                }
            }
        }
        if (N < 0) {
            if (errno == EINTR)
                continue;
            throw EErroArquivo(u"%1: %2"_s.arg(ADestino, TextoErro(errno)));
        }
        if (N == 0)
            break;
        // Only a hint: a file system without it is written back as usual.
        ::sync_file_range(Destino.Fd, Gravado, N, SYNC_FILE_RANGE_WRITE);
        Gravado += N;
    }
    // A delivered archive is on the disk when the call returns: it must
    // survive a power cut or a disk pulled out right after the run, and a
    // write error that the system could only report now (a failing disk)
    // fails the copy instead of passing unseen. (A file system that cannot
    // flush at all says so with these codes.)
    if (ADisco == TDisco::Gravado && ::fdatasync(Destino.Fd) != 0 && errno != EINVAL && errno != ENOSYS
        && errno != EOPNOTSUPP)
        throw EErroArquivo(u"%1: %2"_s.arg(ADestino, TextoErro(errno)));
    if (::close(Destino.Fd) != 0) {
        Destino.Fd = -1;
        throw EErroArquivo(u"%1: %2"_s.arg(ADestino, TextoErro(errno)));
    }
    Destino.Fd = -1;
    return true;
}
