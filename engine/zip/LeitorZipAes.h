#pragma once

#include <QByteArray>
#include <QString>

#include <zip.h>

#include <memory>

// Reads the plain data of one AES-encrypted entry (see ZipAes.h): libzip
// hands over the stored bytes, this class checks the password against the
// entry's check value, decrypts, authenticates and inflates them. libzip's
// own decryption is not used: it expects a CRC in AE-2 entries of 20 bytes
// or more, which AE-2 does not store.
class TLeitorZipAes
{
public:
    // Throws ESenhaArquivo ("Senha incorreta para <arquivo>") when ASenha is
    // not the entry's, EErroArquivo when the entry cannot be opened.
    TLeitorZipAes(zip_t *AZip, zip_uint64_t AIndice, const QByteArray &ASenha, const QString &AArquivoZip);
    ~TLeitorZipAes();
    TLeitorZipAes(const TLeitorZipAes &) = delete;
    TLeitorZipAes &operator=(const TLeitorZipAes &) = delete;

    // Up to ATam bytes of plain data; 0 at the end, once the authentication
    // code matched. Throws EErroArquivo (the reason without the entry's
    // name) when the data is damaged or altered.
    qint64 Ler(char *ADestino, qint64 ATam);

private:
    struct TEstado;
    std::unique_ptr<TEstado> E;
};
