#include "store/DmBackup.h"

#include "util/ErroLumivo.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtDebug>

using namespace Qt::StringLiterals;

// Databases made before the store spoke UTF8 end to end have WIN1252 (or
// NONE) as their default character set and in every text column: a name
// with a character outside that set (Ñandú ☃ 日本) could not be stored. At
// start-up the default becomes UTF8 and each such column is redefined as
// UTF8 of the same length. Firebird converts the stored rows as they are
// read, so a column is redefined only after every one of its values was read
// back as UTF8 once; a column that fails that check keeps its set (and its
// data). Running it again finds nothing to do.

namespace {

[[noreturn]] void FalharUtf8(const QSqlQuery &AQuery)
{
    const QSqlError E = AQuery.lastError();
    const QString Banco = E.databaseText().trimmed();
    throw EErroBanco(Banco.isEmpty() ? E.text().trimmed() : Banco);
}

void RodarUtf8(QSqlQuery &AQuery, const QString &ASql)
{
    AQuery.setForwardOnly(true);
    if (!AQuery.prepare(ASql) || !AQuery.exec())
        FalharUtf8(AQuery);
}

struct TColunaTexto
{
    QString Tabela;
    QString Coluna;
    QString Tipo;   // "VARCHAR(500)", "CHAR(1)"
};

QList<TColunaTexto> ColunasForaDoUtf8(QSqlDatabase &ADb)
{
    QList<TColunaTexto> R;
    QSqlQuery Q(ADb);
    RodarUtf8(Q, u"SELECT TRIM(RF.RDB$RELATION_NAME), TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, "
                 "F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF "
                 "JOIN RDB$RELATIONS T ON T.RDB$RELATION_NAME = RF.RDB$RELATION_NAME "
                 "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                 "JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID "
                 "WHERE COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0 AND T.RDB$VIEW_BLR IS NULL "
                 "AND F.RDB$COMPUTED_BLR IS NULL AND F.RDB$FIELD_TYPE IN (14, 37) "
                 "AND TRIM(CS.RDB$CHARACTER_SET_NAME) NOT IN ('UTF8', 'OCTETS') "
                 "ORDER BY 1, 2"_s);
    while (Q.next()) {
        const QString Base = Q.value(2).toInt() == 14 ? u"CHAR"_s : u"VARCHAR"_s;
        R.append({Q.value(0).toString(), Q.value(1).toString(),
                  u"%1(%2)"_s.arg(Base).arg(qMax(1, Q.value(3).toInt()))});
    }
    return R;
}

// Primary keys and unique constraints over text columns: Firebird does not
// change the type of a column a constraint's index holds, so they are taken
// down and put back around the conversion.
struct TRestricao
{
    QString Tabela;
    QString Nome;
    QString Tipo;   // "PRIMARY KEY" or "UNIQUE"
    QStringList Colunas;
};

QList<TRestricao> RestricoesSobre(QSqlDatabase &ADb, const QList<TColunaTexto> &AColunas)
{
    QList<TRestricao> R;
    QSqlQuery Q(ADb);
    RodarUtf8(Q, u"SELECT TRIM(RC.RDB$RELATION_NAME), TRIM(RC.RDB$CONSTRAINT_NAME), TRIM(RC.RDB$CONSTRAINT_TYPE), "
                 "TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS RC "
                 "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
                 "WHERE RC.RDB$CONSTRAINT_TYPE IN ('PRIMARY KEY', 'UNIQUE') "
                 "ORDER BY RC.RDB$CONSTRAINT_NAME, S.RDB$FIELD_POSITION"_s);
    while (Q.next()) {
        const QString Nome = Q.value(1).toString();
        if (R.isEmpty() || R.last().Nome != Nome)
            R.append({Q.value(0).toString(), Nome, Q.value(2).toString(), {}});
        R.last().Colunas << Q.value(3).toString();
    }
    const auto Afetada = [&](const TRestricao &AR) {
        for (const TColunaTexto &C : AColunas)
            if (C.Tabela == AR.Tabela && AR.Colunas.contains(C.Coluna))
                return true;
        return false;
    };
    QList<TRestricao> Afetadas;
    for (const TRestricao &X : R)
        if (Afetada(X))
            Afetadas << X;
    return Afetadas;
}

void Rodar(QSqlDatabase &ADb, const QString &ASql)
{
    QSqlQuery Q(ADb);
    RodarUtf8(Q, ASql);
}

} // namespace

// Firebird 3 keeps a column's character set when only its type is altered
// ("TYPE VARCHAR(n) CHARACTER SET UTF8" is accepted and changes nothing);
// moving the column onto a UTF8 domain of the same type does change it, and
// the engine transliterates the stored rows as it reads them.
void TDmBackup::MigrarParaUtf8(QSqlDatabase &ADb)
{
    QString Padrao;
    {
        QSqlQuery Q(ADb);
        RodarUtf8(Q, u"SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE"_s);
        if (Q.next())
            Padrao = Q.value(0).toString();
    }
    if (Padrao != u"UTF8"_s)
        Rodar(ADb, u"ALTER DATABASE SET DEFAULT CHARACTER SET UTF8"_s);
    // An index over (group, 500-character path) is past Firebird's key limit
    // in UTF8; the foreign key's own index serves the group's few folders.
    {
        QSqlQuery Q(ADb);
        RodarUtf8(Q, u"SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'IX_PASTAS_GRUPO'"_s);
        if (Q.next() && Q.value(0).toInt() > 0)
            Rodar(ADb, u"DROP INDEX IX_PASTAS_GRUPO"_s);
    }

    // Table, column and constraint names come from the catalogue, never from outside.
    const QList<TColunaTexto> Colunas = ColunasForaDoUtf8(ADb);
    if (Colunas.isEmpty())
        return;
    const QList<TRestricao> Restricoes = RestricoesSobre(ADb, Colunas);
    for (const TRestricao &X : Restricoes)
        Rodar(ADb, u"ALTER TABLE %1 DROP CONSTRAINT %2"_s.arg(X.Tabela, X.Nome));
    QStringList Dominios;
    {
        QSqlQuery Q(ADb);
        RodarUtf8(Q, u"SELECT TRIM(RDB$FIELD_NAME) FROM RDB$FIELDS WHERE RDB$FIELD_NAME STARTING WITH 'D_UTF8_'"_s);
        while (Q.next())
            Dominios << Q.value(0).toString();
    }
    for (const TColunaTexto &C : Colunas) {
        const QString Dominio = u"D_UTF8_"_s + QString(C.Tipo).replace(u'(', u'_').remove(u')');
        try {
            // Every stored value must read as UTF8 before the column moves.
            {
                QSqlQuery Q(ADb);
                RodarUtf8(Q, u"SELECT COUNT(*) FROM %1 WHERE CAST(%2 AS %3 CHARACTER SET UTF8) IS NOT NULL"_s.arg(
                                 C.Tabela, C.Coluna, C.Tipo));
            }
            if (!Dominios.contains(Dominio)) {
                Rodar(ADb, u"CREATE DOMAIN %1 AS %2 CHARACTER SET UTF8"_s.arg(Dominio, C.Tipo));
                Dominios << Dominio;
            }
            Rodar(ADb, u"ALTER TABLE %1 ALTER %2 TYPE %3"_s.arg(C.Tabela, C.Coluna, Dominio));
        } catch (const EErroBanco &E) {
            // Nothing was changed: the column keeps its set and its rows.
            qWarning().noquote() << u"Coluna %1.%2 mantida no conjunto de caracteres atual: %3"_s.arg(
                C.Tabela, C.Coluna, E.Mensagem());
        }
    }
    for (const TRestricao &X : Restricoes)
        Rodar(ADb, u"ALTER TABLE %1 ADD CONSTRAINT %2 %3 (%4)"_s.arg(X.Tabela, X.Nome, X.Tipo,
                                                                   X.Colunas.join(u", "_s)));
}
