/*
 * Hands a run's archives, and later the retention count, to one server row. Both methods build
 * their own TEntregaFtp for the call and pass it the address of FInterrompido, not its value, so a
 * stop set during the work can still be seen.
 */
#include "engine/EntregaFtp.h"
#include "engine/SvcBackup.h"

using namespace Qt::StringLiterals;

// The run's side of a server destination: the row's account, the run's log
// and its interruption flag.

bool TSvcBackup::EntregarFtp(const TRowSet &ADestino, int ANumero, const QString &AArquivoZip,
                             const QString &AArquivoBanco)
{
    QStringList Arquivos;
    // An empty path is left out, so the list holds at most two files, the zip first.
    if (!AArquivoZip.isEmpty())
        Arquivos << AArquivoZip;
    if (!AArquivoBanco.isEmpty())
        Arquivos << AArquivoBanco;
    TEntregaFtp Entrega(TContaFtp::DaLinha(ADestino), ANumero,
                        [this](const QString &N, const QString &C, const QString &M, const QString &D) { Log(N, C, M, D); },
                        &FInterrompido);
    const bool Ok = Entrega.Entregar(Arquivos);
    // Checked only after a failed delivery; one that succeeded returns true even if a stop was
    // requested meanwhile.
    if (!Ok)
        VerificarInterrupcao();
    return Ok;
}

void TSvcBackup::AplicarRetencaoFtp(const TRowSet &ADestino, int ANumero, const QString &AArquivoAtual)
{
    const int Manter = FConfig.AsInteger(u"MANTER_BACKUPS_QTD"_s);
    // A count of zero or less switches retention off for the server.
    if (Manter <= 0)
        return;
    TEntregaFtp Entrega(TContaFtp::DaLinha(ADestino), ANumero,
                        [this](const QString &N, const QString &C, const QString &M, const QString &D) { Log(N, C, M, D); },
                        &FInterrompido);
    Entrega.AplicarRetencao(Manter, AArquivoAtual);
}
