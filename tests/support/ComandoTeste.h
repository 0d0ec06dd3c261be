#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Outcome of an outside checker (unzip, 7z, python3, gbak …).
struct TResultado
{
    int Codigo = -1;      // -1: did not end normally within the limit
    QByteArray Saida;     // standard output and error together
};

// Runs an outside program with a UTF-8 locale (archive tools print names
// according to it) and waits up to ten minutes.
TResultado Rodar(const QString &APrograma, const QStringList &AArgs);
