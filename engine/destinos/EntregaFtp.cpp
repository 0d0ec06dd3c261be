/*
 * Sends a run's files to an FTP or SFTP account and prunes old archives there. Entregar and
 * AplicarRetencao each create their own TClienteFtp from the same account, interrupt flag and time
 * limits, so DefinirLimites has an effect only on calls made after it. Errors from the transfer
 * end in the log: Entregar also returns false, while AplicarRetencao only warns.
 */
#include "engine/destinos/EntregaFtp.h"

#include "engine/destinos/RegraRetencao.h"
#include "util/LumivoUtil.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

// AInterromper is kept as a plain pointer, so the flag must outlive this object. ALog is called
// without a check and must hold a function.
TEntregaFtp::TEntregaFtp(TContaFtp AConta, int ANumero, TLog ALog, const std::atomic<bool> *AInterromper)
    : FConta(std::move(AConta)), FNumero(ANumero), FLog(std::move(ALog)), FInterromper(AInterromper)
{
}

void TEntregaFtp::DefinirLimites(int AConexaoSeg, int ASemDadosSeg)
{
    FConexaoSeg = AConexaoSeg;
    FSemDadosSeg = ASemDadosSeg;
}

bool TEntregaFtp::Entregar(const QStringList &AArquivos)
{
    FLog(u"INFO"_s, u"DESTINO"_s, u"Enviando para FTP %1: %2..."_s.arg(FNumero).arg(FConta.Descricao()),
         FConta.Sftp ? u"SFTP"_s : u"FTP"_s);
    const QString Invalida = FConta.Invalidez();
    if (!Invalida.isEmpty()) {
        FLog(u"ERRO"_s, u"DESTINO"_s, u"Destino %1: %2"_s.arg(FNumero).arg(Invalida), {});
        return false;
    }
    try {
        TClienteFtp Cliente(FConta, FInterromper);
        Cliente.DefinirLimites(FConexaoSeg, FSemDadosSeg);
        // One client serves all files. The first that fails leaves the loop by exception: later
        // files are not tried, and those already sent stay on the server.
        for (const QString &Arquivo : AArquivos) {
            const QString Nome = QFileInfo(Arquivo).fileName();
            Cliente.Enviar(Arquivo, Nome);
            const qint64 Bytes = Cliente.BytesUltimaTransferencia();
            const double Segundos = Cliente.SegundosUltimaTransferencia();
            // 5000000 bytes in 2.5 s give 2000000 per second. When the measured time is 0, the
            // byte count stands in for the rate, which avoids a division by zero.
            const qint64 PorSegundo = Segundos > 0 ? static_cast<qint64>(Bytes / Segundos) : Bytes;
            FLog(u"INFO"_s, u"DESTINO"_s,
                 u"Enviado para FTP %1: %2 (%3 em %4 s, %5/s)"_s.arg(FNumero)
                     .arg(Nome, TLumivoUtil::FormatarBytes(Bytes), QString::number(Segundos, 'f', 1),
                          TLumivoUtil::FormatarBytes(PorSegundo)),
                 FConta.Descricao());
        }
        return true;
    } catch (const EErroFtp &E) {
        FLog(u"ERRO"_s, u"DESTINO"_s, u"Destino %1: %2"_s.arg(FNumero).arg(E.Mensagem()), E.Classe());
    } catch (const std::exception &E) {
        FLog(u"ERRO"_s, u"DESTINO"_s, u"Destino %1: falha no envio para %2: %3"_s.arg(FNumero)
                                          .arg(FConta.Descricao(), MensagemDaExcecao(E)),
             ClasseDaExcecao(E));
    }
    return false;
}

void TEntregaFtp::AplicarRetencao(int AManter, const QString &AArquivoAtual)
{
    try {
        TClienteFtp Cliente(FConta, FInterromper);
        Cliente.DefinirLimites(FConexaoSeg, FSemDadosSeg);
        const QStringList Nomes = Cliente.Listar();
        // Both passes use the one listing and cannot pick the same name, since partial files start
        // with a dot and archives do not. A deletion that throws ends the whole pass.
        for (const QString &Nome : ParciaisAntigos(Nomes, {AArquivoAtual}))
            Cliente.Apagar(Nome);
        for (const QString &Nome : ArquivosExcedentes(Nomes, AManter, AArquivoAtual)) {
            Cliente.Apagar(Nome);
            FLog(u"INFO"_s, u"RETENCAO"_s, u"Backup antigo removido: "_s + Nome, FConta.Descricao());
        }
    } catch (const std::exception &E) {
        FLog(u"AVISO"_s, u"RETENCAO"_s, u"Erro na política de retenção: "_s + MensagemDaExcecao(E),
             FConta.Descricao());
    }
}
