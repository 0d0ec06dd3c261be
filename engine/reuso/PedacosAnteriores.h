#pragma once

#include "engine/reuso/IndiceReuso.h"
#include "engine/zip/ZipWriter.h"

#include <QFile>
#include <QString>

class TAmbienteEtapa;

#include <memory>
#include <mutex>

// The pieces of the last approved run archive, as its index lists them, read
// from the copy of that archive a folder destination holds (found intact by
// TReusoArquivos). A piece is handed over only when its bytes still have the
// XXH3-64 the index noted when it was written; one that does not (the copy
// was damaged since) or cannot be read is refused, its block compressed as
// usual, and the first such failure is kept to be told once.
class TPedacosAnteriores final : public TZipWriter::IPedacosProntos
{
public:
    TPedacosAnteriores(std::shared_ptr<const TIndiceLido> AIndice, const QString &AArquivo);

    // Whether the archive could be opened and the index lists pieces.
    bool Ativo() const { return FArquivo.isOpen() && FIndice->QtdPedacos() > 0; }
    const QString &Arquivo() const { return FCaminho; }

    qint64 Procurar(const TZipWriter::THashConteudo &AHash, int ANivel) const override;
    bool Ler(const TZipWriter::THashConteudo &AHash, int ANivel, unsigned char *ADestino, qint64 ATam) override;

    // The first piece refused (damaged, unreadable) and how many were;
    // for after the archive was written.
    QString Falha() const;
    int Recusados() const;
    // Logs, once AZip is closed, the pieces it took ("<AQuais> copiados do
    // backup anterior") and, when some were refused, the first reason.
    void Relatar(const TZipWriter &AZip, const TAmbienteEtapa &AAmbiente, const QString &AQuais) const;

private:
    // The piece of AHash at ANivel, if it lies within the archive.
    const TIndiceReuso::TPedaco *Valido(const TZipWriter::THashConteudo &AHash, int ANivel) const;
    void Recusar(const QString &AMotivo);

    std::shared_ptr<const TIndiceLido> FIndice;
    QString FCaminho;
    qint64 FTamanho = 0;
    mutable std::mutex FMutex; // the file's position, FFalha and FRecusados
    QFile FArquivo;
    QString FFalha;
    int FRecusados = 0;
};
