#include "engine/CopiaArquivo.h"

#include "util/ErroLumivo.h"

#include <QFile>

bool TCopiaArquivo::Copiar(const QString &AOrigem, const QString &ADestino, const std::atomic<bool> *AInterromper)
{
    QFile Origem(AOrigem);
    if (!Origem.open(QIODevice::ReadOnly))
        throw EErroArquivo(QStringLiteral("%1: %2").arg(AOrigem, Origem.errorString()));
    QFile Destino(ADestino);
    if (!Destino.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EErroArquivo(QStringLiteral("%1: %2").arg(ADestino, Destino.errorString()));
    QByteArray Buffer(8 * 1024 * 1024, Qt::Uninitialized);
    for (;;) {
        if (AInterromper && AInterromper->load())
            return false;
        const qint64 Lidos = Origem.read(Buffer.data(), Buffer.size());
        if (Lidos < 0)
            throw EErroArquivo(QStringLiteral("%1: %2").arg(AOrigem, Origem.errorString()));
        if (Lidos == 0)
            break;
        if (Destino.write(Buffer.constData(), Lidos) != Lidos)
            throw EErroArquivo(QStringLiteral("%1: %2").arg(ADestino, Destino.errorString()));
    }
    Destino.close();
    if (Destino.error() != QFileDevice::NoError)
        throw EErroArquivo(QStringLiteral("%1: %2").arg(ADestino, Destino.errorString()));
    return true;
}
