#pragma once

#include "engine/destinos/Destino.h"

// A server reached over FTP (explicit TLS, or plain with the user's consent)
// or SFTP: the row's FTP account. The run's archives go to the remote
// folder under a partial name and are renamed once their size checks.
class TDestinoFtp : public TDestino
{
public:
    using TDestino::TDestino;

    bool UsaCaminho() const override { return false; }
    bool PodeListar() const override;
    QString TextoProgresso() const override;
    TResultadoEntrega Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente) override;
    // Also removes partial uploads that earlier runs left on the server: the
    // connection is open anyway, while a run's start should not wait for a
    // server that may be slow to answer.
    void Podar(const QString &AArquivoAtual, const TAmbienteEtapa &AAmbiente) override;
    QList<TArquivoBackup> Listar() const override;
    QString Buscar(const TArquivoBackup &AArquivo, const QString &APastaLocal) const override;
};
