#pragma once

#include <QString>

// Checks a ZIP archive with an independent reader (libzip): the end records,
// the central directory, that every entry's data can be opened, and that
// every local header is where the central directory says, with its signature
// and a compression method the reader supports (the same as in the central
// directory). The entries are not decompressed and no CRC is compared.
class TZipVerificador
{
public:
    // Throws EErroArquivo with the reason when the archive fails a check.
    static void Verificar(const QString &AArquivoZip);
};
