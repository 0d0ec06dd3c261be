#pragma once

#include <QByteArray>
#include <QString>

// Writes a file of the fixture, creating its folders; a file the test cannot
// write ends the test program (nothing after it would mean anything).
void Escrever(const QString &ACaminho, const QByteArray &AConteudo);
