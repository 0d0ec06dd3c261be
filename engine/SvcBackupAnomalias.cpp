/*
 * Compares the run's figures with those of earlier runs once its archive exists, and turns a run's
 * closing summary into the single line handed to FPings. Both methods copy the fields guarded by
 * FMutexCampos under a short lock and then work on the copies.
 */
#include "engine/SvcBackup.h"

#include "util/LumivoUtil.h"
#include "util/Relogio.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

QStringList TSvcBackup::VerificarAnomalias()
{
    QString Zip, Gbak;
    qint64 Bytes = 0;
    {
        // The lock ends with the copies, so it is not held while the disk is read or Log is called
        // back.
        std::lock_guard<std::mutex> L(FMutexCampos);
        Zip = FArquivoZipFinal;
        Gbak = FArquivoGbak;
        Bytes = FTamanhoBytes;
    }
    if (Zip.isEmpty() || !QFileInfo(Zip).isFile())
        return {};
    return VerificarAnomaliasDaExecucao(
        FIdHistorico.load(), FFiguras, FConfig, Bytes, FQtdArquivos.load(), Gbak,
        [this](const QString &ANivel, const QString &ACategoria, const QString &AMensagem, const QString &ADetalhe) {
            Log(ANivel, ACategoria, AMensagem, ADetalhe);
        });
}

void TSvcBackup::AvisarMonitoramento(const TResumoExecucao &AResumo)
{
    QDateTime Inicio;
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        Inicio = FDtInicio;
    }
    // An invalid start counts as 0 seconds; the division drops the fraction, so 1999 ms gives 1.
    const qint64 Segundos = Inicio.isValid() ? Inicio.msecsTo(TRelogio::Agora()) / 1000 : 0;
    QString Resumo = u"%1 | %2 arquivo(s) | %3 | %4"_s.arg(AResumo.Status)
                         .arg(AResumo.QtdArquivos)
                         .arg(TLumivoUtil::FormatarBytes(AResumo.TamanhoZipBytes),
                              TLumivoUtil::FormatarSegundos(static_cast<qint32>(Segundos)));
    if (!AResumo.MensagemErro.isEmpty())
        Resumo += u" | "_s + AResumo.MensagemErro;
    // An error message can span several lines; CR and LF each become a space, so a CRLF leaves
    // two.
    Resumo.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    FPings.Fim(AResumo.Status, Resumo);
}
