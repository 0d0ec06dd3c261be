/*
 * Runs an outside program to its end and hands back its exit code and merged output.
 */
#include "support/ComandoTeste.h"

#include <QProcess>

using namespace Qt::StringLiterals;

TResultado Rodar(const QString &APrograma, const QStringList &AArgs)
{
    QProcess P;
    QProcessEnvironment Ambiente = QProcessEnvironment::systemEnvironment();
    Ambiente.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    P.setProcessEnvironment(Ambiente);
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(APrograma, AArgs);
    TResultado R;
    // On a time-out or failed start, R keeps Codigo -1 and an empty Saida.
    if (!P.waitForFinished(600000))
        return R;
    R.Saida = P.readAll();
    R.Codigo = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    return R;
}
