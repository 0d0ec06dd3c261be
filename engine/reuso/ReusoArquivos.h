#pragma once

#include "engine/reuso/IndiceReuso.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct XXH3_state_s;
class QIODevice;
class TConferenciaInflate;

class TAmbienteEtapa;
class TPedacosAnteriores;
class TZipWriter;

// Within one run: the files of the folders that did not change since the
// last approved archive get that archive's compressed data, copied from its
// copy at the first folder destination that holds it intact (size and
// central directory as the index says); every other file is compressed as
// usual. A file is taken only when path, size and modification time match
// the index and its content, read once now, has the same XXH3-128 and
// CRC-32; the copied data are inflated as they are copied and must give the
// same CRC-32 and size. When they do not (a damaged previous archive), that
// file is compressed afresh, one warning is logged and the previous archive
// is left alone for the rest of the run.
class TReusoArquivos
{
public:
    // APastaTrabalho holds the index; APastasDestino are the local folders
    // of the active destinations, in their order; ANivel the level files are
    // compressed with now (data made at another level are not taken).
    TReusoArquivos(const QString &APastaTrabalho, const QStringList &APastasDestino, int ANivel,
                   const TAmbienteEtapa &AAmbiente);
    ~TReusoArquivos();
    TReusoArquivos(const TReusoArquivos &) = delete;
    TReusoArquivos &operator=(const TReusoArquivos &) = delete;

    // Whether a previous archive is there to take data from.
    bool Ativo() const { return FAnterior.isOpen(); }
    const QString &Anterior() const { return FCaminhoAnterior; }
    // The pieces of that archive's larger files, for the blocks of the files
    // that changed and of the database copy (TZipWriter::DefinirPedacos);
    // null when there are none. They outlive this object as needed.
    std::shared_ptr<TPedacosAnteriores> Pedacos() const;
    // Adds AArquivo as ANome with the previous archive's data; false when it
    // must be compressed as usual (nothing was added). Throws only what the
    // archive itself throws (a failure of the new archive, an interruption).
    bool Adicionar(TZipWriter &AZip, const QString &AArquivo, const QString &ANome);

    int Reaproveitados() const { return FQtd; }
    qint64 BytesReaproveitados() const { return FBytes; }

private:
    bool Resumir(QIODevice &AOrigem, qint64 ATamanho, TIndiceReuso::THash &AHash, quint32 &ACrc);
    void Desistir(const QString &AMotivo);
    struct TLiberarHash
    {
        void operator()(XXH3_state_s *AEstado) const;
    };

    const TAmbienteEtapa &FAmbiente;
    int FNivel;
    std::shared_ptr<TIndiceLido> FIndice = std::make_shared<TIndiceLido>();
    QFile FAnterior;
    QString FCaminhoAnterior;
    int FQtd = 0;
    qint64 FBytes = 0;
    // Kept for the whole run: the read buffer, the hash state and the inflater.
    std::vector<unsigned char> FBuffer;
    std::unique_ptr<XXH3_state_s, TLiberarHash> FEstadoHash;
    std::unique_ptr<TConferenciaInflate> FConferencia;
};
