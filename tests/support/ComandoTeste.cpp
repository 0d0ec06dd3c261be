#include "support/ComandoTeste.h"

#include <QProcess>

TResultado Rodar(const QString &APrograma, const QStringList &AArgs)
{
    QProcess P;
    QProcessEnvironment Ambiente = QProcessEnvironment::systemEnvironment();
    Ambiente.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    P.setProcessEnvironment(Ambiente);
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(APrograma, AArgs);
    TResultado R;
    if (!P.waitForFinished(600000))
        return R;
    R.Saida = P.readAll();
    R.Codigo = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    return R;
}
