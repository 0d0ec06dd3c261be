/*
 * Counts files and bytes per part of an archive and, at the end of a run, stores these figures and
 * judges them against the stored base. Adicionar feeds the counters under FMutex while entries are
 * added. VerificarAnomaliasDaExecucao then fills in the empty parts and the totals, takes a
 * snapshot with Figuras and has it evaluated with the limits from LimitesDaConfiguracao. Entries
 * added after that snapshot are not judged, so it has to follow the last Adicionar.
 */
#include "engine/EtapaAnomalias.h"

#include "store/DmBackup.h"
#include "util/ErroLumivo.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

void TContagemFiguras::Limpar()
{
    std::lock_guard<std::mutex> L(FMutex);
    FFiguras.clear();
}

// Finds the part or appends it. It takes no lock itself: std::mutex is not recursive and the
// callers already hold FMutex. They must finish with the returned reference before unlocking,
// because a later append may move the elements.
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

// The first segment chooses the part: "DOCS_FISCAIS/X/a.xml" counts for fiscal kind X, "BANCO/a"
// for the database under an empty name, "Fotos/a.jpg" for group Fotos. A name without a slash is
// not counted, and "DOCS_FISCAIS/a.xml", having only two segments, counts for a group called
// DOCS_FISCAIS.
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

void TContagemFiguras::Definir(const QString &ATipo, const QString &ANome, int AArquivos, qint64 ABytes)
{
    std::lock_guard<std::mutex> L(FMutex);
    TFiguraExecucao &F = Parte(ATipo, ANome);
    F.Arquivos = AArquivos;
    F.Bytes = ABytes;
}

// A part that already exists keeps its counts, so this may run after the entries were added.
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

TLimitesAnomalia LimitesDaConfiguracao(const TRowSet &AConfig)
{
    TLimitesAnomalia L;
    if (AConfig.IsEmpty())
        return L;
    const QVariant Ativa = AConfig.Valor(u"ANOMALIA_ATIVA"_s);
    // Any value other than exactly N switches the check on.
    if (!Ativa.isNull())
        L.Ativa = Ativa.toString() != u"N"_s;
    const QVariant Grupo = AConfig.Valor(u"ANOMALIA_PCT_GRUPO"_s);
    // Forced into 0 to 100: 150 becomes 100, and text that is no number becomes 0 through toInt.
    if (!Grupo.isNull())
        L.PercentualGrupo = qBound(0, Grupo.toInt(), 100);
    const QVariant Total = AConfig.Valor(u"ANOMALIA_PCT_TOTAL"_s);
    if (!Total.isNull())
        L.PercentualTotal = qBound(0, Total.toInt(), 100);
    return L;
}

QStringList VerificarAnomaliasDaExecucao(int AIdHistorico, TContagemFiguras &AFiguras, const TRowSet &AConfig,
                                         qint64 ATamanhoBytes, int AQtdArquivos, const QString &AArquivoGbak,
                                         const TLogEtapa &ALog)
{
    QStringList Mensagens;
    if (AIdHistorico <= 0)
        return Mensagens;
    try {
        // A part that is switched on and received nothing is listed with
        // zero files: that is what an unmounted share looks like.
        TRowSet Grupos = DmBackup->LerGruposPasta();
        for (Grupos.First(); !Grupos.Eof(); Grupos.Next())
            if (Grupos.AsFlag(u"ATIVO"_s))
                AFiguras.Garantir(TFiguraExecucao::KGrupo, Grupos.AsString(u"NOME"_s));
        TRowSet Docs = DmBackup->LerDocsFiscais();
        for (Docs.First(); !Docs.Eof(); Docs.Next())
            if (Docs.AsFlag(u"ATIVO"_s) && !Docs.AsString(u"CAMINHO"_s).trimmed().isEmpty())
                AFiguras.Garantir(TFiguraExecucao::KFiscal, Docs.AsString(u"TIPO"_s));
        AFiguras.Definir(TFiguraExecucao::KArquivo, QString(), AQtdArquivos, ATamanhoBytes);
        if (!AArquivoGbak.isEmpty() && QFileInfo(AArquivoGbak).isFile())
            AFiguras.Definir(TFiguraExecucao::KDump, QString(), 1, QFileInfo(AArquivoGbak).size());

        const TFigurasExecucao Atual = AFiguras.Figuras(AIdHistorico);
        // Stored before the limits are looked at, so a run with the check switched off still
        // leaves its figures.
        DmBackup->GravarFigurasExecucao(AIdHistorico, Atual.Figuras);
        const TLimitesAnomalia Limites = LimitesDaConfiguracao(AConfig);
        if (!Limites.Ativa)
            return Mensagens;
        const QList<TAnomalia> Achados = TVerificacaoAnomalias::Avaliar(
            Atual, DmBackup->LerBaseAnomalias(AIdHistorico, TLimitesAnomalia::KMaximo), Limites);
        for (const TAnomalia &A : Achados)
            Mensagens << A.Mensagem;
        if (!Mensagens.isEmpty())
            DmBackup->GravarAnomalias(AIdHistorico, Mensagens);
    } catch (const std::exception &E) {
        ALog(u"AVISO"_s, u"BACKUP"_s, u"Verificação de tamanho do backup não concluída: "_s + MensagemDaExcecao(E),
             ClasseDaExcecao(E));
        // Messages already collected are dropped too, for example when GravarAnomalias throws; the
        // caller gets a logged warning instead of an exception.
        return {};
    }
    for (const QString &M : std::as_const(Mensagens))
        ALog(u"AVISO"_s, u"BACKUP"_s, u"Anomalia no backup: "_s + M, QString());
    return Mensagens;
}
