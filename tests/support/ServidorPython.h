#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Local test servers are Python scripts run by the system interpreter (the
// one that has aiosmtpd). Each prints "PRONTO <port>" once it listens and
// stops by itself when its standard input closes.
class TServidorPython
{
public:
    // Starts the script; returns the port, or 0 with AErro filled.
    static quint16 Iniciar(QProcess &AProcesso, const QStringList &AArgumentos, QProcessEnvironment AAmbiente,
                           const QString &ANome, QString &AErro);
    static void Parar(QProcess &AProcesso);
};
