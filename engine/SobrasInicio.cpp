#include "engine/SvcBackup.h"

#include "engine/CopiaConsistente.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"

using namespace Qt::StringLiterals;

void TSvcBackup::LimparSobrasAoIniciar()
{
    if (!DmBackup || FStatus.load() == TStatusBackup::sbExecutando)
        return;
    try {
        FConfig = DmBackup->LerConfig();
        {
            std::lock_guard<std::mutex> L(FMutexCampos);
            FPastaTemp.clear();
        }
        const QString Pasta = ObterPastaTemp();
        // The working copy of the ERP's database (hundreds of megabytes)
        // goes now, not at the next run.
        LimparSobras();
        const QString Nbackup = TCopiaConsistente::NbackupAoLadoDe(FConfig.AsString(u"GBAK_PATH"_s).trimmed());
        TCopiaConsistente::LiberarBloqueioAbandonado(
            Pasta, TBancoErp::DaConfiguracao(FConfig), Nbackup,
            [this](const QString &ANivel, const QString &ACategoria, const QString &AMensagem, const QString &ADetalhe) {
                Log(ANivel, ACategoria, AMensagem, ADetalhe);
            });
    } catch (const std::exception &E) {
        Log(u"ERRO"_s, u"BACKUP"_s, u"Não foi possível limpar o que uma execução interrompida deixou: "_s
                                        + MensagemDaExcecao(E));
    }
    std::lock_guard<std::mutex> L(FMutexCampos);
    FPastaTemp.clear();
}
