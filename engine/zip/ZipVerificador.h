#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <vector>

// Checks a ZIP archive with an independent reader (libzip).
//
// Encrypted entries (AES, see ZipAes.h) need the password: ASenha. With the
// wrong one, or none where the full verification needs one, the call throws
// ESenhaArquivo ("Senha incorreta para <arquivo>").
class TZipVerificador
{
public:
    // Structure only: the end records, the central directory, that every
    // entry's data can be opened, and that every local header is where the
    // central directory says, with its signature and a compression method the
    // reader supports (the same as in the central directory). The entries are
    // not decompressed and no CRC is compared.
    // Encrypted entries are opened with ASenha, which checks it against
    // each entry's check value; without a password they are not opened.
    // Throws EErroArquivo with the reason when the archive fails a check.
    static void Verificar(const QString &AArquivoZip, const QString &ASenha = {});

    // The structure checks above, then every entry is decompressed and its
    // CRC-32 and size are compared with the central directory (an encrypted
    // entry is decrypted first and its authentication code checked; AE-2
    // stores no CRC). The entries
    // are spread over the cores (one reader per thread, the largest entries
    // first). A damaged entry fails with its name in the reason. When
    // AParar turns true the reading stops and the call throws EErroArquivo
    // ("interrompida"): an archive that was not read is never passed.
    static void VerificarCompleto(const QString &AArquivoZip, const std::atomic<bool> *AParar = nullptr,
                                  const QString &ASenha = {});

    // The full verification of several archives at once: their entries
    // share the threads, so one archive's big entry is read beside the
    // other's. One result per archive, in the order given: empty when it
    // passed, else the reason (a failed archive does not stop the others).
    static std::vector<QString> VerificarCompletoVarios(const QStringList &AArquivos,
                                                        const std::atomic<bool> *AParar = nullptr,
                                                        const QString &ASenha = {});

    // Whether any entry of the archive is encrypted. Throws EErroArquivo when
    // the archive cannot be read.
    static bool Cifrado(const QString &AArquivoZip);
    // Whether ASenha opens every encrypted entry (checks only the check
    // values: fast, and a wrong password is told apart from damage).
    static bool SenhaConfere(const QString &AArquivoZip, const QString &ASenha);
};
