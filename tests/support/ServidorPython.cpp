#include "support/ServidorPython.h"

#include <QElapsedTimer>

quint16 TServidorPython::Iniciar(QProcess &AProcesso, const QStringList &AArgumentos, QProcessEnvironment AAmbiente,
                                 const QString &ANome, QString &AErro)
{
    AAmbiente.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    AAmbiente.insert(QStringLiteral("PYTHONWARNINGS"), QStringLiteral("ignore"));
    AProcesso.setProcessEnvironment(AAmbiente);
    AProcesso.start(QStringLiteral("/usr/bin/python3"), AArgumentos);
    if (!AProcesso.waitForStarted(10000)) {
        AErro = QStringLiteral("python3: ") + AProcesso.errorString();
        return 0;
    }
    QElapsedTimer Relogio;
    Relogio.start();
    QByteArray Saida;
    while (Relogio.elapsed() < 20000) {
        if (AProcesso.canReadLine() || AProcesso.waitForReadyRead(200)) {
            while (AProcesso.canReadLine()) {
                const QByteArray Linha = AProcesso.readLine().trimmed();
                if (Linha.startsWith("PRONTO "))
                    return static_cast<quint16>(Linha.mid(7).toUInt());
                Saida += Linha + '\n';
            }
        }
        if (AProcesso.state() == QProcess::NotRunning)
            break;
    }
    AErro = QStringLiteral("servidor %1 não ficou pronto: ").arg(ANome) + QString::fromUtf8(Saida) +
            QString::fromUtf8(AProcesso.readAllStandardError());
    return 0;
}

void TServidorPython::Parar(QProcess &AProcesso)
{
    if (AProcesso.state() == QProcess::NotRunning)
        return;
    // Closing its input makes the server stop by itself, hung answers included.
    AProcesso.closeWriteChannel();
    if (!AProcesso.waitForFinished(5000)) {
        AProcesso.kill();
        AProcesso.waitForFinished(5000);
    }
}
