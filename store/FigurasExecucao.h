#pragma once

#include <QList>
#include <QString>

using namespace Qt::StringLiterals;

// What one run put into its archive, per part: each folder group, each
// fiscal document kind, the whole archive and the database dump. Written with
// the run's history row and read back as the base of the size check.
struct TFiguraExecucao
{
    // The kinds of part (column TIPO of TB_FIGURAS_EXECUCAO).
    static inline const QString KGrupo = u"GRUPO"_s;
    static inline const QString KFiscal = u"FISCAL"_s;
    static inline const QString KArquivo = u"ZIP"_s;   // the whole archive
    static inline const QString KDump = u"DUMP"_s;     // the gbak file
    static inline const QString KBanco = u"BANCO"_s;   // the copy of the ERP database

    QString Tipo;
    QString Nome;        // group name or fiscal kind; empty for the others
    int Arquivos = 0;
    qint64 Bytes = 0;    // uncompressed
};

// The figures of one run of the history.
struct TFigurasExecucao
{
    int IdHistorico = 0;
    // The user confirmed that this run's change was expected: it starts a
    // new base, older runs no longer count.
    bool Confirmada = false;
    QList<TFiguraExecucao> Figuras;

    const TFiguraExecucao *Achar(const QString &ATipo, const QString &ANome) const
    {
        for (const TFiguraExecucao &F : Figuras)
            if (F.Tipo == ATipo && F.Nome == ANome)
                return &F;
        return nullptr;
    }
};
