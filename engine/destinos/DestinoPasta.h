#pragma once

#include "engine/destinos/Destino.h"

// A folder destination (on this computer, an external disk, a network share
// or a synchronised cloud folder): the run's archives are copied into the
// row's path under a hidden temporary name and renamed once complete.
class TDestinoPasta : public TDestino
{
public:
    using TDestino::TDestino;

    QString PastaLocal() const override { return Linha().Caminho; }
    QString TextoProgresso() const override;
    TResultadoEntrega Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente) override;
    void Podar(const QString &AArquivoAtual, const TAmbienteEtapa &AAmbiente) override;
    void LimparParciais(const TAmbienteEtapa &AAmbiente) override;
    QList<TArquivoBackup> Listar() const override;

private:
    bool Copiar(const QString &AOrigem, const TAmbienteEtapa &AAmbiente);
};
