#pragma once

#include "engine/destinos/ClienteFtp.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Delivery of a run's files to the server of an FTP/SFTP destination and the
// retention of the program's archives kept there.
class TEntregaFtp
{
public:
    using TLog = std::function<void(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                                    const QString &ADetalhe)>;

    TEntregaFtp(TContaFtp AConta, int ANumero, TLog ALog, const std::atomic<bool> *AInterromper = nullptr);

    // Sends every file of AArquivos (local paths) under its own name; each
    // one is written under a partial name and renamed once its size checks.
    // Logs the start, each file's size and speed, and every failure with the
    // host and the server's reply. True when all arrived.
    bool Entregar(const QStringList &AArquivos);

    // After a verified delivery: deletes the program's own run archives on
    // the server beyond AManter (never AArquivoAtual, never other files) and
    // partial uploads left by earlier runs. Failures are warnings.
    void AplicarRetencao(int AManter, const QString &AArquivoAtual);

    // Time limits (seconds) given to the client; tests shorten them.
    void DefinirLimites(int AConexaoSeg, int ASemDadosSeg);

private:
    TContaFtp FConta;
    int FNumero;
    TLog FLog;
    const std::atomic<bool> *FInterromper;
    int FConexaoSeg = 30;
    int FSemDadosSeg = 60;
};
