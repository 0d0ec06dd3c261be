/*
 * Carries the reporting of one run: log entries go to the store under the run's history id,
 * progress goes to the caller's function. The environment handed to stages calls back into Log and
 * Progresso of this object, so both routes end in the same place.
 */
#include "engine/execucao/ContextoExecucao.h"

#include "store/DmBackup.h"
#include "util/Relogio.h"

#include <cstdio>

using namespace Qt::StringLiterals;

// The environment's callbacks capture this, so the object must stay at its address. The stop flag
// is only referenced and must outlive the run.
TContextoExecucao::TContextoExecucao(const QString &ADisparadoPor, const std::atomic<bool> &AInterrompido,
                                     TFuncaoProgresso AOnProgresso)
    : DisparadoPor(ADisparadoPor), DtInicio(TRelogio::Agora()), FInterrompido(AInterrompido),
      FOnProgresso(std::move(AOnProgresso)),
      FAmbiente([this](const QString &N, const QString &C, const QString &M, const QString &D) { Log(N, C, M, D); },
                [this](const QString &M, int P) { Progresso(M, P); }, &AInterrompido)
{
}

void TContextoExecucao::Log(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                            const QString &ADetalhe) const
{
    try {
        if (DmBackup)
            DmBackup->GravarLog(ANivel, ACategoria, AMensagem, ADetalhe, IdHistorico);
    } catch (const std::exception &E) {
        // Logging never interrupts a run.
        std::fprintf(stderr, "Backup: entrada do log perdida: %s\n", E.what());
    }
}

void TContextoExecucao::Progresso(const QString &AMensagem, int AProgresso) const
{
    Passo(AMensagem, AProgresso);
    Log(u"INFO"_s, u"BACKUP"_s, AMensagem);
}

void TContextoExecucao::Passo(const QString &AMensagem, int AProgresso) const
{
    if (FOnProgresso)
        FOnProgresso(AMensagem, AProgresso);
}

QString TContextoExecucao::GerarNomeArquivo(const QString &APrefixo, const QString &AExtensao)
{
    // The time uses hyphens because Windows refuses colons in file names. The arguments are filled
    // in one pass, so a "%2" inside the prefix stays as it is.
    return u"%1_%2%3"_s.arg(APrefixo, TRelogio::Agora().toString(u"yyyy-MM-dd_HH-mm-ss"_s), AExtensao);
}
