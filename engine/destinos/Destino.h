#pragma once

#include "engine/destinos/ArquivoBackup.h"
#include "engine/destinos/TipoDestino.h"
#include "store/Configuracao.h"

#include <QList>
#include <QString>
#include <memory>

class TAmbienteEtapa;

// The files of a run that go to every destination.
struct TArquivosEntrega
{
    QString Zip;          // the run's archive (empty when none was produced)
    QString Gbak;         // the dump (empty when none)
    QString ZipDoBanco;   // the dump packed once for every destination (empty when packing failed)

    bool TemZip() const;
    bool TemGbak() const;
    bool TemZipDoBanco() const;
};

// What a destination did with a run's files.
struct TResultadoEntrega
{
    bool Ok = false;
};

// One configured destination, delivered to in the way its kind names. A
// destination gets its row and the settings it needs from TConfiguracao; the
// run hands it the files and its log, progress and stop flag.
class TDestino
{
public:
    TDestino(const TDestinoConfig &ALinha, const TConfiguracao &AConfig);
    virtual ~TDestino();
    TDestino(const TDestino &) = delete;
    TDestino &operator=(const TDestino &) = delete;

    // The class for the row's kind (unknown codes: the first kind's way).
    static std::unique_ptr<TDestino> Criar(const TDestinoConfig &ALinha, const TConfiguracao &AConfig);

    const TDestinoConfig &Linha() const { return FLinha; }
    const TLinhaTipoDestino &Tipo() const { return TTiposDestino::DoCodigo(FLinha.Tipo); }
    int Numero() const { return FLinha.Numero; }

    // The local folder the destination writes into; empty for one that is
    // reached by a program or over the network.
    virtual QString PastaLocal() const { return QString(); }
    // Whether its archives can be listed with the settings as they are.
    virtual bool PodeListar() const { return true; }
    // Whether the row's path must be filled for a delivery.
    virtual bool UsaCaminho() const { return Tipo().TemCaminho; }
    // The progress text of its delivery.
    virtual QString TextoProgresso() const = 0;

    // Delivers the run's files; throws EBackupInterrompido when stopped.
    virtual TResultadoEntrega Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente) = 0;
    // Retention after a good delivery: keeps the configured number of the
    // program's own archives, never AArquivoAtual (this run's archive name).
    virtual void Podar(const QString &AArquivoAtual, const TAmbienteEtapa &AAmbiente);
    // Before a run: removes the program's own partial copies a run cut short
    // left behind.
    virtual void LimparParciais(const TAmbienteEtapa &AAmbiente);
    // The hidden names in local folders that a delivery of AArquivos writes
    // before renaming (none for the kinds that are not local folders).
    virtual QStringList Parciais(const TArquivosEntrega &) const { return {}; }
    // The program's archives there, newest first (throws EErroLumivo when
    // they cannot be listed); Buscar brings one to a local path (the path
    // itself when it already is local).
    virtual QList<TArquivoBackup> Listar() const = 0;
    virtual QString Buscar(const TArquivoBackup &AArquivo, const QString &APastaLocal) const;
    // Files this destination received in this run (delivered, never working files).
    const QStringList &Entregues() const { return FEntregues; }

protected:
    const TConfiguracao &Config() const { return FConfig; }
    QStringList FEntregues;

private:
    TDestinoConfig FLinha;
    TConfiguracao FConfig;
};
