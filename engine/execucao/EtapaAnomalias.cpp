/*
 * Counts the files and bytes each part of the backup received and compares them with earlier runs.
 * While the archive is written, entries are added to a mutex-guarded list of figures; Executar
 * then completes the list, stores it under the run's history id and has it evaluated against the
 * stored base. Findings become warnings in the log and in the run's results, and an error in the
 * check is logged without stopping the run.
 */
#include "engine/execucao/EtapaAnomalias.h"

#include "engine/execucao/ContextoExecucao.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

void TContagemFiguras::Limpar()
{
    std::lock_guard<std::mutex> L(FMutex);
    FFiguras.clear();
}

// Finds the figure of this type and name, or appends one with zero counts. It takes no lock
// itself: the caller must hold FMutex, and use the reference before releasing it, as a later
// append may move the items.
TFiguraExecucao &TContagemFiguras::Parte(const QString &ATipo, const QString &ANome)
{
    for (TFiguraExecucao &F : FFiguras)
        if (F.Tipo == ATipo && F.Nome == ANome)
            return F;
    TFiguraExecucao F;
    F.Tipo = ATipo;
    F.Nome = ANome;
    FFiguras << F;
    return FFiguras.last();
}

// The entry's path decides the part. "DOCS_FISCAIS/NFE/a.xml" counts for the fiscal part NFE,
// "BANCO/x.fdb" for the database with an empty name, and "Fotos/a.jpg" for the group Fotos.
// "DOCS_FISCAIS/a.xml" has just two pieces and counts as a group, while a name without a slash is
// not counted here.
void TContagemFiguras::Adicionar(const QString &ANomeEntrada, qint64 ABytes)
{
    const QStringList Partes = ANomeEntrada.split(QLatin1Char('/'));
    if (Partes.size() < 2)
        return;
    QString Tipo = TFiguraExecucao::KGrupo, Nome = Partes[0];
    if (Partes[0] == u"DOCS_FISCAIS"_s && Partes.size() >= 3) {
        Tipo = TFiguraExecucao::KFiscal;
        Nome = Partes[1];
    } else if (Partes[0] == u"BANCO"_s) {
        Tipo = TFiguraExecucao::KBanco;
        Nome.clear();
    }
    std::lock_guard<std::mutex> L(FMutex);
    TFiguraExecucao &F = Parte(Tipo, Nome);
    ++F.Arquivos;
    F.Bytes += ABytes;
}

// Replaces the counts instead of adding to them, so setting a total twice does not double it.
void TContagemFiguras::Definir(const QString &ATipo, const QString &ANome, int AArquivos, qint64 ABytes)
{
    std::lock_guard<std::mutex> L(FMutex);
    TFiguraExecucao &F = Parte(ATipo, ANome);
    F.Arquivos = AArquivos;
    F.Bytes = ABytes;
}

// Leaves a part that already has counts as it is.
void TContagemFiguras::Garantir(const QString &ATipo, const QString &ANome)
{
    std::lock_guard<std::mutex> L(FMutex);
    Parte(ATipo, ANome);
}

TFigurasExecucao TContagemFiguras::Figuras(int AIdHistorico) const
{
    std::lock_guard<std::mutex> L(FMutex);
    TFigurasExecucao R;
    R.IdHistorico = AIdHistorico;
    R.Figuras = FFiguras;
    return R;
}

TLimitesAnomalia LimitesDaConfiguracao(const TConfiguracao &AConfig)
{
    TLimitesAnomalia L;
    L.Ativa = AConfig.AnomaliaAtiva;
    L.PercentualGrupo = AConfig.AnomaliaPctGrupo;
    L.PercentualTotal = AConfig.AnomaliaPctTotal;
    return L;
}

namespace TEtapaAnomalias {

void Executar(TContextoExecucao &C)
{
    // Without a history row there is nothing to attach the figures to, and without the archive on
    // disk they would describe a backup that is not there.
    if (C.IdHistorico <= 0 || C.ArquivoZip.isEmpty() || !QFileInfo(C.ArquivoZip).isFile())
        return;
    TContagemFiguras &Figuras = C.Figuras;
    QStringList Mensagens;
    try {
        // A part that is switched on and received nothing is listed with
        // zero files: that is what an unmounted share looks like.
        for (const TGrupoConfig &G : std::as_const(C.Config.Grupos))
            if (G.Ativo)
                Figuras.Garantir(TFiguraExecucao::KGrupo, G.Nome);
        for (const TDocFiscalConfig &D : std::as_const(C.Config.DocsFiscais))
            if (D.Ativo && !D.Caminho.isEmpty())
                Figuras.Garantir(TFiguraExecucao::KFiscal, D.Tipo);
        Figuras.Definir(TFiguraExecucao::KArquivo, QString(), C.QtdArquivos, C.TamanhoBytes);
        if (!C.ArquivoGbak.isEmpty() && C.TamanhoDump > 0)
            Figuras.Definir(TFiguraExecucao::KDump, QString(), 1, C.TamanhoDump);

        const TFigurasExecucao Atual = Figuras.Figuras(C.IdHistorico);
        // Stored before the switch is tested, so figures are recorded even while the check is
        // turned off.
        DmBackup->GravarFigurasExecucao(C.IdHistorico, Atual.Figuras);
        const TLimitesAnomalia Limites = LimitesDaConfiguracao(C.Config);
        if (!Limites.Ativa)
            return;
        const QList<TAnomalia> Achados = TVerificacaoAnomalias::Avaliar(
            Atual, DmBackup->LerBaseAnomalias(C.IdHistorico, TLimitesAnomalia::KMaximo), Limites);
        for (const TAnomalia &A : Achados)
            Mensagens << A.Mensagem;
        if (!Mensagens.isEmpty())
            DmBackup->GravarAnomalias(C.IdHistorico, Mensagens);
    } catch (const std::exception &E) {
        // Leaving here keeps the findings out of the results, even those already evaluated when
        // storing them failed.
        C.Log(u"AVISO"_s, u"BACKUP"_s, u"Verificação de tamanho do backup não concluída: "_s + MensagemDaExcecao(E),
              ClasseDaExcecao(E));
        return;
    }
    for (const QString &M : std::as_const(Mensagens))
        C.Log(u"AVISO"_s, u"BACKUP"_s, u"Anomalia no backup: "_s + M, QString());
    C.Resultados.Anomalias = Mensagens;
}

} // namespace TEtapaAnomalias
