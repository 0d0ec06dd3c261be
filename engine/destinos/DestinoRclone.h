#pragma once

#include "engine/destinos/Destino.h"

// The cloud through rclone: the run's archive goes to the weekday slot
// "<remote>/<client>/<day>.zip" and the database archive to "<day>_DB.zip".
class TDestinoRclone : public TDestino
{
public:
    using TDestino::TDestino;

    static constexpr int KLimiteRcloneMs = 600000;

    QString TextoProgresso() const override;
    TResultadoEntrega Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente) override;
    bool PodeListar() const override;
    QList<TArquivoBackup> Listar() const override;
    QString Buscar(const TArquivoBackup &AArquivo, const QString &APastaLocal) const override;

    // Weekday slot name for the cloud ("Dom".."Sab").
    static QString NomeDiaSemana(const QDate &ADate);
    // The weekday slots under "<remote>/<client>", listed with rclone
    // lsjson, newest first; throws EErroLumivo with rclone's message.
    static QList<TArquivoBackup> ProcurarNaNuvem(const QString &ARclone, const QString &ARemoto,
                                                 const QString &ACliente);
    // Copies a cloud slot into APasta (rclone copyto); the local path.
    static QString BaixarDaNuvem(const QString &ARclone, const QString &ACaminhoRemoto, const QString &APasta);

private:
    bool Enviar(const QString &AArquivo, const QString &ARemoto, const TAmbienteEtapa &AAmbiente) const;
};
