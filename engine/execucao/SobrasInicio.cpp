#include "engine/banco/CopiaConsistente.h"
#include "engine/execucao/ContextoExecucao.h"
#include "engine/execucao/EtapaPreparacao.h"
#include "engine/execucao/SvcBackup.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"

using namespace Qt::StringLiterals;

void TSvcBackup::LimparSobrasAoIniciar()
{
    if (!DmBackup || FStatus.load() == TStatusBackup::sbExecutando)
        return;
    // A context of its own: nothing of it outlives the clean-up.
    TContextoExecucao C(QString(), FInterrompido, {});
    try {
        C.Config = DmBackup->LerConfiguracaoGeral();
        // The working copy of the ERP's database (hundreds of megabytes)
        // goes now, not at the next run.
        TEtapaPreparacao::LimparSobras(C);
        const QString Nbackup = TCopiaConsistente::NbackupAoLadoDe(C.Config.GbakPath.trimmed());
        TCopiaConsistente::LiberarBloqueioAbandonado(
            C.Diario.Pasta(), TBancoErp::DaConfiguracao(C.Config), Nbackup,
            [&C](const QString &ANivel, const QString &ACategoria, const QString &AMensagem, const QString &ADetalhe) {
                C.Log(ANivel, ACategoria, AMensagem, ADetalhe);
            });
    } catch (const std::exception &E) {
        C.Log(u"ERRO"_s, u"BACKUP"_s,
              u"Não foi possível limpar o que uma execução interrompida deixou: "_s + MensagemDaExcecao(E));
    }
}
