#pragma once

#include "store/FigurasExecucao.h"

#include <QList>
#include <QString>

// Thresholds of the size check (settings of the general page).
struct TLimitesAnomalia
{
    bool Ativa = true;
    // A group or fiscal kind whose bytes fell below this share of the median.
    int PercentualGrupo = 50;
    // The whole archive or the dump below this share of the median.
    int PercentualTotal = 70;
    // Runs of the base: at most KMaximo, at least KMinimo to judge (fewer
    // are enough when the base starts at a run the user confirmed).
    static constexpr int KMinimo = 3;
    static constexpr int KMaximo = 10;
};

// One finding: the part, what this run held and the base's medians.
struct TAnomalia
{
    QString Tipo;
    QString Nome;
    int Arquivos = 0;
    qint64 Bytes = 0;
    qint64 MedianaArquivos = 0;
    qint64 MedianaBytes = 0;
    QString Mensagem;   // the text of the log entry, the e-mail and the history
};

// The size check, a pure function of the figures: the current run against
// the previous good runs (newest first: runs that ended "SUCESSO" and runs
// whose change the user confirmed). The base is made of up to KMaximo of
// them and stops at the newest confirmed run (included). Without a
// confirmed run, fewer than KMinimo runs give no judgement.
//
// Findings: a group or fiscal kind that held files (median above zero) and
// now holds none; one whose bytes fell below PercentualGrupo % of the
// median; the whole archive or the dump below PercentualTotal % of the
// median. A part that no run of the base had is new and not judged.
class TVerificacaoAnomalias
{
public:
    static QList<TAnomalia> Avaliar(const TFigurasExecucao &AAtual, const QList<TFigurasExecucao> &AAnteriores,
                                    const TLimitesAnomalia &ALimites);
    // The runs of AAnteriores that form the base (see above); empty when
    // there are too few to judge.
    static QList<TFigurasExecucao> Base(const QList<TFigurasExecucao> &AAnteriores);
    // Median of the values (mean of the two middle ones for an even count).
    static qint64 Mediana(QList<qint64> AValores);
    // How a part is named in the texts: "Grupo Sistema", "Docs fiscais NFE",
    // "Arquivo completo", "Cópia do banco (GBak)".
    static QString Rotulo(const QString &ATipo, const QString &ANome);
};
