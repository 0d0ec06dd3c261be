#pragma once

#include "engine/zip/ZipWriter.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

// The index of the last approved run archive: for every file of the run's
// folders, where its compressed data lie in that archive and what they stand
// for (path, size, modification time, XXH3-128 and CRC-32 of the content,
// method and level); for every file of more than one block (the database
// copy among them), the pieces of its stream that decode on their own
// (TZipWriter::TPedacoGravado). The next run finds that archive at a folder
// destination and copies the data of the files that did not change, and the
// pieces of the blocks that did not change, instead of compressing them
// again.
//
// It lives in the working folder under one fixed name: the same folder every
// run, private to the user by default, on this computer, and one index only
// (each approved archive replaces it). Runs whose archive is encrypted keep
// none.
class TIndiceReuso
{
public:
    using THash = TZipWriter::THashConteudo;

    static const QString KNomeArquivo;  // the index itself
    static const QString KNomePendente; // the entries of the archive being written
    // The same for the database archive (the dump's pieces).
    static const QString KNomeArquivoDump;
    static const QString KNomePendenteDump;

    struct TCabecalho
    {
        QString Arquivo;     // the archive's file name
        qint64 Tamanho = 0;  // its size
        THash HashCentral{}; // XXH3-128 of its central directory
        quint64 Qtd = 0;
    };
    struct TEntrada
    {
        QByteArray Nome;
        QString Origem;
        qint64 Tamanho = 0;
        qint64 ModificacaoMs = 0;
        THash Hash{};
        quint32 Crc = 0;
        quint16 Metodo = 8;
        quint8 Nivel = 0;
        qint64 InicioDados = 0;
        qint64 Comprimido = 0;
    };
    // Where a piece lies in that archive and how to know it intact.
    struct TPedaco
    {
        qint64 Inicio = 0;
        qint64 Comprimido = 0;
        quint64 Conferencia = 0; // XXH3-64 of its bytes
        quint8 Nivel = 0;
    };

    // XXH3-128 of the central directory of AZip (throws EErroArquivo when it
    // cannot be read or found).
    static THash HashCentral(const QString &AZip);
    // The key of a source path in the index read back.
    static quint64 ChaveOrigem(const QString &AOrigem);
};

// The entries of the run archive being written, kept in the pending file (a
// working file of the run) as they are written; Publicar turns them into the
// index once the archive was approved.
class TGravacaoIndice
{
public:
    // APendente must exist, new and empty (TDiarioTrabalho::Preparar).
    explicit TGravacaoIndice(const QString &APendente);
    TGravacaoIndice(const TGravacaoIndice &) = delete;
    TGravacaoIndice &operator=(const TGravacaoIndice &) = delete;

    // For TZipWriter::DefinirAoGravar: an entry not encrypted, with a content
    // hash or pieces, is kept; the others are not reusable. Never throws: a
    // failure only leaves the run without index.
    void Registrar(const TZipWriter::TEntradaGravada &AEntrada) noexcept;
    // The index of AZip (the approved archive) replaces AIndice as a whole:
    // written to a temporary file and renamed. Returns the reason when it
    // could not be written (the previous index is left as it was).
    QString Publicar(const QString &AZip, const QString &AIndice);

private:
    QFile FArquivo;
    QDataStream FFluxo;
    quint64 FQtd = 0;
    QString FFalha;
};

// An index read back, the entries by source path.
class TIndiceLido
{
public:
    // False when AIndice is missing, damaged or of another version.
    bool Ler(const QString &AIndice);
    const TIndiceReuso::TCabecalho &Cabecalho() const { return FCabecalho; }
    // The copy of the indexed archive in the first of APastas that holds it
    // intact (same size, same hash of the central directory); empty when
    // none. Only a plain name starting with APrefixo and ending in ".zip" is
    // looked for: the index never sends a read elsewhere. AIlegiveis gets
    // each copy that could not be read, with the reason.
    QString CopiaIntacta(const QStringList &APastas, const QString &APrefixo,
                         std::vector<std::pair<QString, QString>> &AIlegiveis) const;
    // What the index says of a file (names left out: 200,000 files should
    // not keep a second list of paths in memory).
    struct TRegistro
    {
        qint64 Tamanho = 0;
        qint64 ModificacaoMs = 0;
        qint64 InicioDados = 0;
        qint64 Comprimido = 0;
        TIndiceReuso::THash Hash{};
        quint32 Crc = 0;
        quint16 Metodo = 8;
        quint8 Nivel = 0;
    };
    // The entry of AOrigem; null when none.
    const TRegistro *Procurar(const QString &AOrigem) const;
    qsizetype Qtd() const { return qsizetype(FPorOrigem.size()); }
    // The piece of the bytes with hash AHash; null when none. Safe from
    // several threads once read.
    const TIndiceReuso::TPedaco *ProcurarPedaco(const TIndiceReuso::THash &AHash) const;
    qsizetype QtdPedacos() const { return qsizetype(FPedacos.size()); }

private:
    struct TEspalhar
    {
        size_t operator()(const TIndiceReuso::THash &AHash) const noexcept
        {
            size_t V = 0;
            std::memcpy(&V, AHash.data(), sizeof V); // already a hash
            return V;
        }
    };
    TIndiceReuso::TCabecalho FCabecalho;
    // Keyed by a 64-bit hash of the path. Two paths sharing a key (never
    // seen in practice) would only offer the wrong candidate, which the
    // content hash then turns down: the data are never taken on the key's word.
    std::unordered_map<quint64, TRegistro> FPorOrigem;
    // The same bytes in two places (two copies of a file) keep the first.
    std::unordered_map<TIndiceReuso::THash, TIndiceReuso::TPedaco, TEspalhar> FPedacos;
};
