#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

using namespace Qt::StringLiterals;

class QSqlQuery;

// Disconnected in-memory copy of a query result. Columns are read by name;
// a null reads as the empty text, 0 or the zero (invalid) date-time. Rows can
// be walked, edited, appended and deleted; the set tracks which rows and
// columns changed since it was loaded, so a save can write back only those.
class TRowSet
{
public:
    enum class TEstadoLinha { Inalterada, Alterada, Inserida };

    TRowSet() = default;
    explicit TRowSet(const QString &ANome) : FNome(ANome) {}

    const QString &Nome() const { return FNome; }

    // Replaces the content with every row of an executed query (forward only).
    void CarregarDe(QSqlQuery &AQuery);
    // Opens an empty set with the given columns.
    void AbrirVazio(const QStringList &AColunas);
    void Fechar();
    bool Ativo() const { return FAberto; }

    // Navigation
    int RecordCount() const { return static_cast<int>(FLinhas.size()); }
    bool IsEmpty() const { return FLinhas.isEmpty(); }
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const;
    bool Bof() const { return FBof; }
    int RecNo() const { return FCursor; }   // 0-based; -1 when empty
    void IrPara(int ALinha);

    // Reading the current row
    const QStringList &Colunas() const { return FColunas; }
    bool TemColuna(const QString &AColuna) const;
    QVariant Valor(const QString &AColuna) const;
    bool EhNulo(const QString &AColuna) const;
    QString AsString(const QString &AColuna) const;
    int AsInteger(const QString &AColuna) const;
    qint64 AsLargeInt(const QString &AColuna) const;
    QDateTime AsDateTime(const QString &AColuna) const;
    bool AsFlag(const QString &AColuna) const { return AsString(AColuna) == u"S"_s; }

    // Editing
    void Edit();
    void Append();
    void SetValor(const QString &AColuna, const QVariant &AValor);
    void Post();
    void Cancel();
    void Delete();
    void EmptyDataSet();
    bool EmEdicao() const { return FEmEdicao; }

    // Change tracking
    bool TemAlteracoes() const;
    QList<int> LinhasAlteradas() const;                 // rows changed or inserted
    QStringList ColunasAlteradas(int ALinha) const;      // changed columns of that row
    TEstadoLinha EstadoLinha(int ALinha) const;
    QVariant ValorLinha(int ALinha, const QString &AColuna) const;
    const QList<QVariantList> &LinhasExcluidas() const { return FExcluidas; }
    void AceitarAlteracoes();                            // clears the change log

private:
    struct TLinha {
        QVariantList Valores;
        QVariantList Originais;
        TEstadoLinha Estado = TEstadoLinha::Inalterada;
    };

    int IndiceColuna(const QString &AColuna) const;
    int IndiceOuErro(const QString &AColuna) const;
    const TLinha *LinhaAtual() const;

    QString FNome;
    QStringList FColunas;
    QHash<QString, int> FIndices;
    QList<TLinha> FLinhas;
    QList<QVariantList> FExcluidas;
    int FCursor = -1;
    bool FBof = true;
    bool FEofPassou = false;
    bool FAberto = false;
    bool FEmEdicao = false;
    bool FInserindo = false;
    TLinha FBuffer;
};
