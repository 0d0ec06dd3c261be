#pragma once

#include "store/RowSet.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <functional>

// One table model for the lists of every window (dashboard, history, logs):
// a read-only view over a copy of a store row set, with one column map per
// window. Cells show the column's text, or what the column's formatter makes
// of the row; colours and alignment come from per-window functions.
class TModeloRowSet : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Formatters and colour functions see the set positioned on the row.
    using TFormatador = std::function<QString(const TRowSet &ASet)>;
    using TCorLinha = std::function<QColor(const TRowSet &ASet, int ALinha)>;

    struct TColuna {
        QString Campo;                     // column of the row set (may be empty with a formatter)
        QString Titulo;                    // header caption
        TFormatador Formatar;              // optional
        Qt::Alignment Alinhamento = Qt::AlignLeft | Qt::AlignVCenter;
    };

    explicit TModeloRowSet(QObject *AParent = nullptr);

    void DefinirColunas(QList<TColuna> AColunas);
    void DefinirCorFundo(TCorLinha ACor) { FCorFundo = std::move(ACor); }
    void DefinirCorTexto(TCorLinha ACor) { FCorTexto = std::move(ACor); }

    // Replaces the rows with a copy of the set (the model resets).
    void Carregar(const TRowSet &ASet);
    void Limpar();

    // The copy, positioned on ALinha (for details of the selected row).
    const TRowSet &Linha(int ALinha) const;
    const TRowSet &RowSet() const { return FSet; }

    int rowCount(const QModelIndex &AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex &AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex &AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASecao, Qt::Orientation AOrientacao, int ARole = Qt::DisplayRole) const override;

private:
    QList<TColuna> FColunas;
    mutable TRowSet FSet;
    TCorLinha FCorFundo;
    TCorLinha FCorTexto;
};
