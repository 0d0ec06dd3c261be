/*
 * Starts and stops the Python scripts that act as test servers. Iniciar blocks until the script
 * announces its port on standard output, and Parar ends it through its standard input. The caller
 * owns the QProcess and must keep it alive between the two calls.
 */
#include "support/ServidorPython.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

quint16 TServidorPython::Iniciar(QProcess &AProcesso, const QStringList &AArgumentos, QProcessEnvironment AAmbiente,
                                 const QString &ANome, QString &AErro)
{
    AAmbiente.insert(u"PYTHONDONTWRITEBYTECODE"_s, u"1"_s);
    AAmbiente.insert(u"PYTHONWARNINGS"_s, u"ignore"_s);
    AProcesso.setProcessEnvironment(AAmbiente);
    AProcesso.start(u"/usr/bin/python3"_s, AArgumentos);
    if (!AProcesso.waitForStarted(10000)) {
        AErro = u"python3: "_s + AProcesso.errorString();
        return 0;
    }
    QElapsedTimer Relogio;
    Relogio.start();
    QByteArray Saida;
    while (Relogio.elapsed() < 20000) {
        // Lines already buffered are taken first, because waitForReadyRead waits for new data
        // only.
        if (AProcesso.canReadLine() || AProcesso.waitForReadyRead(200)) {
            while (AProcesso.canReadLine()) {
                const QByteArray Linha = AProcesso.readLine().trimmed();
                // "PRONTO 8080" returns 8080. Other lines are kept for the error text.
                if (Linha.startsWith("PRONTO "))
                    return static_cast<quint16>(Linha.mid(7).toUInt());
                Saida += Linha + '\n';
            }
        }
        // A script that has exited will print nothing more, so the full 20 seconds are not spent.
        if (AProcesso.state() == QProcess::NotRunning)
            break;
    }
    AErro = u"servidor %1 não ficou pronto: "_s.arg(ANome) + QString::fromUtf8(Saida) +
            QString::fromUtf8(AProcesso.readAllStandardError());
    return 0;
}

void TServidorPython::Parar(QProcess &AProcesso)
{
    if (AProcesso.state() == QProcess::NotRunning)
        return;
    // Closing its input makes the server stop by itself, hung answers included.
    AProcesso.closeWriteChannel();
    // The kill is for a script that does not react within five seconds.
    if (!AProcesso.waitForFinished(5000)) {
        AProcesso.kill();
        AProcesso.waitForFinished(5000);
    }
}
