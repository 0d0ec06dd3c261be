/*
 * Judges how much a run holds against the medians of earlier runs. Avaliar lets Base choose the
 * runs to compare with, collects from them the values stored under the same type and name as each
 * current figure, and turns a large enough drop into a finding with its text. No state is kept
 * between calls. An empty result can mean that nothing shrank, that the check is off or that there
 * were too few runs to judge.
 */
#include "engine/anomalias/VerificacaoAnomalias.h"

#include "util/LumivoUtil.h"

#include <QLocale>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString Numero(qint64 AValor)
{
    // The locale is fixed so the texts do not follow the system's settings: 12345 is written
    // 12.345.
    static const QLocale KBrasil(QLocale::Portuguese, QLocale::Brazil);
    return KBrasil.toString(AValor);
}

} // namespace

qint64 TVerificacaoAnomalias::Mediana(QList<qint64> AValores)
{
    if (AValores.isEmpty())
        return 0;
    // The list is received by value, so sorting it leaves the caller's order alone.
    std::sort(AValores.begin(), AValores.end());
    const qsizetype N = AValores.size();
    if (N % 2 == 1)
        return AValores[N / 2];
    // Integer division drops the half: 10, 20, 31, 40 gives (20 + 31) / 2 = 25.
    return (AValores[N / 2 - 1] + AValores[N / 2]) / 2;
}

QString TVerificacaoAnomalias::Rotulo(const QString &ATipo, const QString &ANome)
{
    if (ATipo == TFiguraExecucao::KGrupo)
        return u"Grupo "_s + ANome;
    if (ATipo == TFiguraExecucao::KFiscal)
        return u"Docs fiscais "_s + ANome;
    if (ATipo == TFiguraExecucao::KArquivo)
        return u"Arquivo completo"_s;
    if (ATipo == TFiguraExecucao::KDump)
        return u"Cópia do banco (GBak)"_s;
    return ANome.isEmpty() ? ATipo : ANome;
}

QList<TFigurasExecucao> TVerificacaoAnomalias::Base(const QList<TFigurasExecucao> &AAnteriores)
{
    QList<TFigurasExecucao> Base;
    bool Confirmada = false;
    // Relies on the newest-first order. Two unconfirmed runs are cleared below as too few, while a
    // single confirmed one is a sufficient base.
    for (const TFigurasExecucao &E : AAnteriores) {
        if (Base.size() >= TLimitesAnomalia::KMaximo)
            break;
        Base << E;
        if (E.Confirmada) {
            Confirmada = true;
            break;
        }
    }
    if (!Confirmada && Base.size() < TLimitesAnomalia::KMinimo)
        Base.clear();
    return Base;
}

QList<TAnomalia> TVerificacaoAnomalias::Avaliar(const TFigurasExecucao &AAtual,
                                                const QList<TFigurasExecucao> &AAnteriores,
                                                const TLimitesAnomalia &ALimites)
{
    QList<TAnomalia> Achados;
    if (!ALimites.Ativa)
        return Achados;
    const QList<TFigurasExecucao> Base = TVerificacaoAnomalias::Base(AAnteriores);
    if (Base.isEmpty())
        return Achados;

    for (const TFiguraExecucao &F : AAtual.Figuras) {
        const bool Parte = F.Tipo == TFiguraExecucao::KGrupo || F.Tipo == TFiguraExecucao::KFiscal;
        const bool Total = F.Tipo == TFiguraExecucao::KArquivo || F.Tipo == TFiguraExecucao::KDump;
        if (!Parte && !Total)
            continue;
        QList<qint64> Arquivos, Bytes;
        for (const TFigurasExecucao &E : Base) {
            // A run without this part is skipped, not counted as zero, so it does not pull the
            // median down.
            if (const TFiguraExecucao *Anterior = E.Achar(F.Tipo, F.Nome)) {
                Arquivos << Anterior->Arquivos;
                Bytes << Anterior->Bytes;
            }
        }
        if (Bytes.isEmpty())
            continue;   // a part the base never had
        TAnomalia A;
        A.Tipo = F.Tipo;
        A.Nome = F.Nome;
        A.Arquivos = F.Arquivos;
        A.Bytes = F.Bytes;
        A.MedianaArquivos = Mediana(Arquivos);
        A.MedianaBytes = Mediana(Bytes);
        const QString Rotulo = TVerificacaoAnomalias::Rotulo(F.Tipo, F.Nome);
        // With a limit of 70 and a median of 1000 bytes, 699 is a finding (69900 < 70000) and 700
        // is not. A limit of 0 turns off the shrink test, but not the one for parts left with no
        // files.
        const int Percentual = Parte ? ALimites.PercentualGrupo : ALimites.PercentualTotal;
        // 64-bit products: archives of many gigabytes times 100.
        const bool Encolheu = Percentual > 0 && A.MedianaBytes > 0 && F.Bytes * 100 < A.MedianaBytes * Percentual;
        // Tested before the shrink cases, since an emptied part usually meets both and this text
        // points to the likelier cause.
        if (Parte && F.Arquivos == 0 && A.MedianaArquivos > 0) {
            A.Mensagem = u"%1: 0 arquivo(s), mediana %2 — pasta vazia ou inacessível?"_s.arg(
                Rotulo, Numero(A.MedianaArquivos));
        } else if (Encolheu && F.Tipo == TFiguraExecucao::KDump) {
            A.Mensagem = u"%1: %2; mediana %3 — abaixo de %4% da mediana."_s.arg(
                Rotulo, TLumivoUtil::FormatarBytes(F.Bytes), TLumivoUtil::FormatarBytes(A.MedianaBytes),
                QString::number(Percentual));
        } else if (Encolheu) {
            A.Mensagem = u"%1: %2 arquivo(s), %3; mediana %4 arquivo(s), %5 — abaixo de %6% da mediana."_s.arg(
                Rotulo, Numero(F.Arquivos), TLumivoUtil::FormatarBytes(F.Bytes), Numero(A.MedianaArquivos),
                TLumivoUtil::FormatarBytes(A.MedianaBytes), QString::number(Percentual));
        } else {
            continue;
        }
        Achados << A;
    }
    return Achados;
}
