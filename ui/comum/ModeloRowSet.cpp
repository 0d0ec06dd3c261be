/*
 * Shows a private copy of a row set as a read-only Qt table. DefinirColunas says what each column
 * displays and Carregar replaces the rows, each within a model reset so that attached views drop
 * their old indexes. Reading a cell first moves the cursor of the copy to that row, so cells,
 * colour functions and Linha all share one cursor.
 */
#include "ui/comum/ModeloRowSet.h"

using namespace Qt::StringLiterals;

TModeloRowSet::TModeloRowSet(QObject *AParent) : QAbstractTableModel(AParent) {}

void TModeloRowSet::DefinirColunas(QList<TColuna> AColunas)
{
    beginResetModel();
    FColunas = std::move(AColunas);
    endResetModel();
}

void TModeloRowSet::Carregar(const TRowSet &ASet)
{
    beginResetModel();
    FSet = ASet;
    endResetModel();
}

void TModeloRowSet::Limpar()
{
    beginResetModel();
    FSet = TRowSet();
    endResetModel();
}

const TRowSet &TModeloRowSet::Linha(int ALinha) const
{
    // Moves the shared cursor. The reference returned is the model's own set, so a later repaint
    // moves it to another row: read the values at once or copy them.
    FSet.IrPara(ALinha);
    return FSet;
}

int TModeloRowSet::rowCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : FSet.RecordCount();
}

int TModeloRowSet::columnCount(const QModelIndex &AParent) const
{
    return AParent.isValid() ? 0 : static_cast<int>(FColunas.size());
}

QVariant TModeloRowSet::data(const QModelIndex &AIndex, int ARole) const
{
    // Past this check the row and column are within the table, which FColunas.at and IrPara rely
    // on.
    if (!checkIndex(AIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TColuna &C = FColunas.at(AIndex.column());
    switch (ARole) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
        FSet.IrPara(AIndex.row());
        // A formatter wins over Campo; without one, an empty or unknown column shows blank text.
        if (C.Formatar)
            return C.Formatar(FSet);
        return C.Campo.isEmpty() || !FSet.TemColuna(C.Campo) ? QString() : FSet.AsString(C.Campo);
    }
    case Qt::BackgroundRole:
        if (FCorFundo) {
            FSet.IrPara(AIndex.row());
            const QColor Cor = FCorFundo(FSet, AIndex.row());
            // An invalid QColor means no opinion: the view keeps its normal colour for the row.
            if (Cor.isValid())
                return Cor;
        }
        return {};
    case Qt::ForegroundRole:
        if (FCorTexto) {
            FSet.IrPara(AIndex.row());
            const QColor Cor = FCorTexto(FSet, AIndex.row());
            if (Cor.isValid())
                return Cor;
        }
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(C.Alinhamento);
    default:
        return {};
    }
}

QVariant TModeloRowSet::headerData(int ASecao, Qt::Orientation AOrientacao, int ARole) const
{
    if (AOrientacao == Qt::Horizontal && ARole == Qt::DisplayRole && ASecao >= 0 && ASecao < FColunas.size())
        return FColunas.at(ASecao).Titulo;
    return QAbstractTableModel::headerData(ASecao, AOrientacao, ARole);
}
