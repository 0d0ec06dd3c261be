/*
 * Copies a file block by block through one reused buffer, testing the stop flag before each block,
 * the first included; a failure on either side becomes an EErroArquivo that starts with the path
 * concerned.
 */
#include "engine/CopiaArquivo.h"

#include "util/ErroLumivo.h"

#include <QFile>

using namespace Qt::StringLiterals;

bool TCopiaArquivo::Copiar(const QString &AOrigem, const QString &ADestino, const std::atomic<bool> *AInterromper)
{
    QFile Origem(AOrigem);
    if (!Origem.open(QIODevice::ReadOnly))
        throw EErroArquivo(u"%1: %2"_s.arg(AOrigem, Origem.errorString()));
    QFile Destino(ADestino);
    if (!Destino.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EErroArquivo(u"%1: %2"_s.arg(ADestino, Destino.errorString()));
    QByteArray Buffer(8 * 1024 * 1024, Qt::Uninitialized);
    for (;;) {
        if (AInterromper && AInterromper->load())
            return false;
        const qint64 Lidos = Origem.read(Buffer.data(), Buffer.size());
        if (Lidos < 0)
            throw EErroArquivo(u"%1: %2"_s.arg(AOrigem, Origem.errorString()));
        if (Lidos == 0)
            break;
        if (Destino.write(Buffer.constData(), Lidos) != Lidos)
            throw EErroArquivo(u"%1: %2"_s.arg(ADestino, Destino.errorString()));
    }
    // Closing writes out what QFile may still hold in its own buffer, so an error such as a full
    // disk can appear only now; hence the check after the close.
    Destino.close();
    if (Destino.error() != QFileDevice::NoError)
        throw EErroArquivo(u"%1: %2"_s.arg(ADestino, Destino.errorString()));
    return true;
}
