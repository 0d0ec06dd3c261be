#pragma once

#include <QByteArray>
#include <QString>

// Writes a file of the fixture, creating its folders; a file the test cannot
// write ends the test program (nothing after it would mean anything).
void Escrever(const QString &ACaminho, const QByteArray &AConteudo);

// Text like a fiscal document's (words and numbers, compressible), the same
// for the same seed.
QByteArray TextoDeNotas(qint64 ATamanho, quint32 ASemente);
// Bytes that do not compress, the same for the same seed.
QByteArray BytesAleatorios(qint64 ATamanho, quint32 ASemente);
