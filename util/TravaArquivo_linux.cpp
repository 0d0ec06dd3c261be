#include "util/TravaArquivo.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace TTravaArquivo {

bool SistemaMantem(const QString &ACaminho)
{
    const int Fd = ::open(QFile::encodeName(ACaminho).constData(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return false;
    const bool Mantido = ::flock(Fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(Fd); // also gives up the lock when it was taken here
    return Mantido;
}

} // namespace TTravaArquivo
