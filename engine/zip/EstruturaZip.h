#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

// Our own reading of the ZIP records, for what libzip does not tell: where
// each local header is and what it says. Used by TZipVerificador, and by the
// reuse of the previous archive (where its central directory lies).
namespace EstruturaZip {

// What the central directory says of one entry, in its order.
struct TEntradaCentral
{
    quint64 Offset = 0; // of the local header
    quint16 Metodo = 0;
};

// Reads the records of one archive file with its own handle (one per thread).
class TLeitorCentral
{
public:
    explicit TLeitorCentral(const QString &ACaminho);

    QByteArray LerEm(qint64 APos, qint64 ATam);
    [[noreturn]] void Falhar(const QString &AMotivo) const;

    // Where the central directory is, from the end records.
    struct TPosicaoCentral
    {
        quint64 Inicio = 0;
        quint64 Tamanho = 0;
        quint64 Qtd = 0;
    };
    TPosicaoCentral LocalizarCentral();
    // The end records and every central directory record.
    std::vector<TEntradaCentral> Entradas();

    // The local header of an entry: its signature, the method (the same as
    // in the central directory; for an AES entry, a valid AES field and its
    // real method) and that the reader supports that method. ANome gives
    // the entry's name for the reason, only when a check fails.
    void ConferirLocal(const TEntradaCentral &AEntrada, const std::function<QString()> &ANome);

private:
    QFile FArquivo;
    QString FCaminho;
    qint64 FTamanho = 0;
};

} // namespace EstruturaZip
