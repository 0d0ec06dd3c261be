#include "support/ArquivosTeste.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void Escrever(const QString &ACaminho, const QByteArray &AConteudo)
{
    QDir().mkpath(QFileInfo(ACaminho).path());
    QFile F(ACaminho);
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(ACaminho));
    F.write(AConteudo);
}
