#pragma once

#include "engine/destinos/Destino.h"

#include <atomic>

// A folder destination (on this computer, an external disk, a network share
// or a synchronised cloud folder): the run's archives are copied into the
// row's path under a hidden temporary name and renamed once complete.
class TDestinoPasta : public TDestino
{
public:
    using TDestino::TDestino;
    ~TDestinoPasta() override;

    QString PastaLocal() const override { return Linha().Caminho; }
    QString TextoProgresso() const override;
    TResultadoEntrega Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente) override;
    void Podar(const QString &AArquivoAtual, const TAmbienteEtapa &AAmbiente) override;
    void LimparParciais(const TAmbienteEtapa &AAmbiente) override;
    QList<TArquivoBackup> Listar() const override;
    QStringList Parciais(const TArquivosEntrega &AArquivos) const override;

    // Copies the run's files to their hidden names before the run's
    // archives are judged (on one thread, never beside Entregar): their log
    // entries wait for Entregar, which then only renames the copies that are
    // ready. AInterrompido (the run's stop) or AParar cut it short. Hidden
    // copies Entregar never renamed go with the object.
    void Antecipar(const TArquivosEntrega &AArquivos, const std::atomic<bool> *AInterrompido,
                   const std::atomic<bool> &AParar);

private:
    struct TEntradaLog
    {
        QString Nivel, Categoria, Mensagem, Detalhe;
    };
    enum class TEstadoCopia { Pronta, Falhou, Parada };
    // One file copied ahead: its source, how the copy ended and what it
    // would have logged.
    struct TCopiaPrevia
    {
        QString Origem;
        TEstadoCopia Estado = TEstadoCopia::Falhou;
        QList<TEntradaLog> Log;
    };

    // The files a folder gets from a run, in the order they are copied.
    static QStringList ArquivosDe(const TArquivosEntrega &AArquivos);
    QString NomeFinal(const QString &AOrigem) const;
    QString NomeParcial(const QString &AOrigem) const;
    bool Copiar(const QString &AOrigem, const TAmbienteEtapa &AAmbiente);
    // The copy under the hidden name, complete and checked; failures are
    // logged (false), a stop throws EBackupInterrompido.
    bool CopiarParcial(const QString &AOrigem, const TAmbienteEtapa &AAmbiente, const std::atomic<bool> *AParar);
    // The hidden copy gets its own name.
    bool Nomear(const QString &AOrigem, const TAmbienteEtapa &AAmbiente);
    bool EntregarUm(const QString &AOrigem, const TAmbienteEtapa &AAmbiente);
    void DescartarPrevias();

    QList<TCopiaPrevia> FPrevias;
};
