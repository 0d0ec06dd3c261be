/*
 * Keeps rows in memory to be walked, edited and deleted without touching the database. Each row
 * holds its current values, its original ones and a state, and FExcluidas keeps the originals of
 * deleted rows, so a caller can work out what to write back and then call AceitarAlteracoes to
 * make the present values the new baseline. Changes pass through a buffer: Edit or Append opens
 * it, SetValor fills it, and Post or Cancel closes it.
 */
#include "store/RowSet.h"

#include "util/ErroLumivo.h"

#include <QSqlQuery>
#include <QSqlRecord>

using namespace Qt::StringLiterals;

// The query must already be executed; its remaining rows are consumed. Whatever the set held
// before is dropped, pending changes included.
void TRowSet::CarregarDe(QSqlQuery &AQuery)
{
    Fechar();
    const QSqlRecord Rec = AQuery.record();
    for (int I = 0; I < Rec.count(); ++I) {
        FColunas << Rec.fieldName(I).toUpper();
        // Names are kept in upper case so that lookups ignore case. If a name occurs twice, the
        // lookup finds the last one.
        FIndices.insert(FColunas.last(), I);
    }
    while (AQuery.next()) {
        TLinha L;
        L.Valores.reserve(Rec.count());
        for (int I = 0; I < Rec.count(); ++I) {
            QVariant V = AQuery.value(I);
            // Text blobs come back as UTF-8 bytes.
            if (V.typeId() == QMetaType::QByteArray)
                V = QString::fromUtf8(V.toByteArray());
            L.Valores << V;
        }
        // The copy is taken after the conversion to text, otherwise such a column would differ
        // from its original at once.
        L.Originais = L.Valores;
        FLinhas << L;
    }
    FAberto = true;
    First();
}

// Opens a set with columns but no rows, ready for Append, which refuses a closed set.
void TRowSet::AbrirVazio(const QStringList &AColunas)
{
    Fechar();
    for (const QString &C : AColunas) {
        FColunas << C.toUpper();
        FIndices.insert(FColunas.last(), static_cast<int>(FColunas.size()) - 1);
    }
    FAberto = true;
    First();
}

void TRowSet::Fechar()
{
    FColunas.clear();
    FIndices.clear();
    FLinhas.clear();
    FExcluidas.clear();
    FCursor = -1;
    FBof = true;
    FEofPassou = false;
    FAberto = false;
    FEmEdicao = false;
    FInserindo = false;
}

void TRowSet::First()
{
    FCursor = FLinhas.isEmpty() ? -1 : 0;
    FBof = true;
    FEofPassou = FLinhas.isEmpty();
}

// Posts an open edit first. On the last row the cursor stays and only the end flag is set: with 3
// rows, the third call after First leaves the cursor at 2 and makes Eof true.
void TRowSet::Next()
{
    if (FEmEdicao)
        Post();
    FBof = false;
    if (FCursor + 1 < FLinhas.size())
        ++FCursor;
    else
        FEofPassou = true;
}

void TRowSet::Prior()
{
    if (FEmEdicao)
        Post();
    FEofPassou = FLinhas.isEmpty();
    if (FCursor > 0)
        --FCursor;
    else
        FBof = true;
}

void TRowSet::Last()
{
    FCursor = static_cast<int>(FLinhas.size()) - 1;
    FBof = FLinhas.isEmpty();
    FEofPassou = FLinhas.isEmpty();
}

bool TRowSet::Eof() const
{
    // The flag alone is not enough: Fechar leaves it false, and a closed set must still count as
    // at its end.
    return FEofPassou || FLinhas.isEmpty();
}

void TRowSet::IrPara(int ALinha)
{
    if (ALinha < 0 || ALinha >= FLinhas.size())
        throw EErroLumivo(u"Linha %1 fora do conjunto %2."_s.arg(ALinha).arg(FNome));
    FCursor = ALinha;
    FBof = false;
    FEofPassou = false;
}

bool TRowSet::TemColuna(const QString &AColuna) const
{
    return IndiceColuna(AColuna) >= 0;
}

int TRowSet::IndiceColuna(const QString &AColuna) const
{
    return FIndices.value(AColuna.toUpper(), -1);
}

int TRowSet::IndiceOuErro(const QString &AColuna) const
{
    const int I = IndiceColuna(AColuna);
    if (I < 0)
        throw EErroLumivo(u"Campo '%1' não encontrado em %2."_s.arg(AColuna, FNome));
    return I;
}

// While an edit is open, readers see the buffer and not the stored row. Null means there is no
// current row.
const TRowSet::TLinha *TRowSet::LinhaAtual() const
{
    if (FEmEdicao)
        return &FBuffer;
    if (FCursor < 0 || FCursor >= FLinhas.size())
        return nullptr;
    return &FLinhas[FCursor];
}

// An unknown column throws, while a missing current row just gives an invalid QVariant, which
// EhNulo reports as null.
QVariant TRowSet::Valor(const QString &AColuna) const
{
    const int I = IndiceOuErro(AColuna);
    const TLinha *L = LinhaAtual();
    return L ? L->Valores.value(I) : QVariant();
}

bool TRowSet::EhNulo(const QString &AColuna) const
{
    const QVariant V = Valor(AColuna);
    return !V.isValid() || V.isNull();
}

QString TRowSet::AsString(const QString &AColuna) const
{
    const QVariant V = Valor(AColuna);
    if (!V.isValid() || V.isNull())
        return QString();
    return V.toString();
}

// Null and text that is not a number both give 0; EhNulo tells a null from a real zero.
int TRowSet::AsInteger(const QString &AColuna) const
{
    const QVariant V = Valor(AColuna);
    if (!V.isValid() || V.isNull())
        return 0;
    bool Ok = false;
    const int R = V.toInt(&Ok);
    return Ok ? R : 0;
}

qint64 TRowSet::AsLargeInt(const QString &AColuna) const
{
    const QVariant V = Valor(AColuna);
    if (!V.isValid() || V.isNull())
        return 0;
    bool Ok = false;
    const qint64 R = V.toLongLong(&Ok);
    return Ok ? R : 0;
}

QDateTime TRowSet::AsDateTime(const QString &AColuna) const
{
    const QVariant V = Valor(AColuna);
    if (!V.isValid() || V.isNull())
        return QDateTime();
    if (V.typeId() == QMetaType::QDate)
        return V.toDate().startOfDay();
    return V.toDateTime();
}

void TRowSet::Edit()
{
    if (FEmEdicao)
        return;
    if (FCursor < 0 || FCursor >= FLinhas.size())
        throw EErroLumivo(u"Conjunto %1 vazio: nada a editar."_s.arg(FNome));
    // Works on a copy, so the stored row stays as it was until Post and Cancel only has to reset
    // the flags.
    FBuffer = FLinhas[FCursor];
    FEmEdicao = true;
    FInserindo = false;
}

void TRowSet::Append()
{
    if (!FAberto)
        throw EErroLumivo(u"Conjunto %1 fechado."_s.arg(FNome));
    if (FEmEdicao)
        Post();
    FBuffer = TLinha();
    // One null per column, so that positions in the buffer match FColunas. The row joins FLinhas
    // only in Post.
    for (int I = 0; I < FColunas.size(); ++I) {
        FBuffer.Valores << QVariant();
        FBuffer.Originais << QVariant();
    }
    FBuffer.Estado = TEstadoLinha::Inserida;
    FEmEdicao = true;
    FInserindo = true;
}

void TRowSet::SetValor(const QString &AColuna, const QVariant &AValor)
{
    // The column is looked up before Edit, so a wrong name throws without opening an edit.
    const int I = IndiceOuErro(AColuna);
    if (!FEmEdicao)
        Edit();
    FBuffer.Valores[I] = AValor;
}

void TRowSet::Post()
{
    if (!FEmEdicao)
        return;
    if (FInserindo) {
        FLinhas << FBuffer;
        FCursor = static_cast<int>(FLinhas.size()) - 1;
    } else {
        TLinha &L = FLinhas[FCursor];
        L.Valores = FBuffer.Valores;
        // An inserted row keeps its state however often it is edited, and posting an edit that
        // changed nothing leaves a row unaltered.
        if (L.Estado == TEstadoLinha::Inalterada && L.Valores != L.Originais)
            L.Estado = TEstadoLinha::Alterada;
    }
    FEmEdicao = false;
    FInserindo = false;
    FBof = false;
    FEofPassou = false;
}

void TRowSet::Cancel()
{
    FEmEdicao = false;
    FInserindo = false;
}

void TRowSet::Delete()
{
    // An appended row not yet posted exists only in the buffer, so dropping the buffer is the
    // whole deletion.
    if (FEmEdicao && FInserindo) {
        Cancel();
        return;
    }
    Cancel();
    if (FCursor < 0 || FCursor >= FLinhas.size())
        return;
    // Only rows that were not inserted here are remembered, by their original values, which still
    // hold what was loaded even if the row was edited since.
    if (FLinhas[FCursor].Estado != TEstadoLinha::Inserida)
        FExcluidas << FLinhas[FCursor].Originais;
    FLinhas.removeAt(FCursor);
    // The following row moves into the freed position. Deleting row 2 of rows 0 to 2 moves the
    // cursor to 1, and deleting the only row leaves it at -1.
    if (FCursor >= FLinhas.size())
        FCursor = static_cast<int>(FLinhas.size()) - 1;
    FEofPassou = FLinhas.isEmpty();
}

// Unlike Fechar, it keeps the set open with its columns and records the removed rows as deletions.
void TRowSet::EmptyDataSet()
{
    Cancel();
    for (const TLinha &L : std::as_const(FLinhas))
        if (L.Estado != TEstadoLinha::Inserida)
            FExcluidas << L.Originais;
    FLinhas.clear();
    First();
}

bool TRowSet::TemAlteracoes() const
{
    // An open edit counts as a change even before a value is set.
    if (FEmEdicao || !FExcluidas.isEmpty())
        return true;
    for (const TLinha &L : FLinhas)
        if (L.Estado != TEstadoLinha::Inalterada)
            return true;
    return false;
}

QList<int> TRowSet::LinhasAlteradas() const
{
    QList<int> R;
    for (int I = 0; I < FLinhas.size(); ++I)
        if (FLinhas[I].Estado != TEstadoLinha::Inalterada)
            R << I;
    return R;
}

QStringList TRowSet::ColunasAlteradas(int ALinha) const
{
    QStringList R;
    const TLinha &L = FLinhas.at(ALinha);
    for (int I = 0; I < FColunas.size(); ++I) {
        const QVariant &A = L.Valores.at(I);
        const QVariant &B = L.Originais.at(I);
        // Two nulls are equal whatever their types, and a null differs from an empty text. An
        // inserted row lists all its columns, nulls included.
        const bool Igual = (A.isNull() == B.isNull()) && (A.isNull() || A == B);
        if (!Igual || L.Estado == TEstadoLinha::Inserida)
            R << FColunas.at(I);
    }
    return R;
}

TRowSet::TEstadoLinha TRowSet::EstadoLinha(int ALinha) const
{
    return FLinhas.at(ALinha).Estado;
}

QVariant TRowSet::ValorLinha(int ALinha, const QString &AColuna) const
{
    return FLinhas.at(ALinha).Valores.value(IndiceOuErro(AColuna));
}

// Meant for after the changes are stored: inserted rows become ordinary ones, so deleting one
// later is recorded in FExcluidas.
void TRowSet::AceitarAlteracoes()
{
    for (TLinha &L : FLinhas) {
        L.Originais = L.Valores;
        L.Estado = TEstadoLinha::Inalterada;
    }
    FExcluidas.clear();
}
