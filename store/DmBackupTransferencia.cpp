// Settings as plain tables: read for the export, replaced in one transaction
// by the import.
#include "store/DmBackup.h"

#include "util/ErroLumivo.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

using namespace Qt::StringLiterals;

namespace {

// Prefers the database's own message and falls back on the full error text when that is blank.
QString TextoErroTransferencia(const QSqlError &AErro)
{
    QString T = AErro.databaseText().trimmed();
    if (T.isEmpty())
        T = AErro.text().trimmed();
    return T;
}

void ExecutarOuFalhar(QSqlQuery &AQuery)
{
    if (!AQuery.exec())
        throw EErroBanco(TextoErroTransferencia(AQuery.lastError()));
}

void PrepararOuFalhar(QSqlQuery &AQuery, const QString &ASql)
{
    if (!AQuery.prepare(ASql))
        throw EErroBanco(TextoErroTransferencia(AQuery.lastError()));
}

} // namespace

// The order matters to SubstituirConfiguracao, which inserts in it: groups stand before folders
// because a folder's ID_GRUPO can be translated only once its group has a new ID. The list is also
// what EstruturaTabela checks a name against.
QStringList TDmBackup::TabelasConfiguracao()
{
    return {u"TB_CONFIG"_s,       u"TB_DESTINOS"_s, u"TB_AGENDAMENTOS"_s,
            u"TB_GRUPOS_PASTA"_s, u"TB_PASTAS"_s,   u"TB_PASTAS_DOCS"_s};
}

TDmBackup::TTabelaConfig TDmBackup::EstruturaTabela(const QString &ATabela)
{
    // The name becomes part of the SQL text, where it cannot be bound as a parameter, so a name
    // outside the fixed list is refused first.
    if (!TabelasConfiguracao().contains(ATabela))
        throw EErroBanco(u"Tabela desconhecida: %1"_s.arg(ATabela));
    // LerTabelasConfiguracao and SubstituirConfiguracao call this method with FMutex already held
    // by the same thread, so the mutex has to be a recursive one.
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    Q.setForwardOnly(true);
    // The condition is never true: the query brings the column names and types without a single
    // row.
    PrepararOuFalhar(Q, u"SELECT * FROM %1 WHERE 1 = 0"_s.arg(ATabela));
    ExecutarOuFalhar(Q);
    TTabelaConfig T;
    T.Tabela = ATabela;
    const QSqlRecord R = Q.record();
    for (int I = 0; I < R.count(); ++I) {
        // Upper case and no padding, since SubstituirConfiguracao compares these names exactly.
        T.Colunas << R.fieldName(I).trimmed().toUpper();
        T.Tipos << R.field(I).metaType();
    }
    return T;
}

QList<TDmBackup::TTabelaConfig> TDmBackup::LerTabelasConfiguracao()
{
    QMutexLocker L(&FMutex);
    QList<TTabelaConfig> R;
    for (const QString &Tabela : TabelasConfiguracao()) {
        TTabelaConfig T = EstruturaTabela(Tabela);
        ContarComando();
        QSqlQuery Q(Conexao());
        Q.setForwardOnly(true);
        PrepararOuFalhar(Q, u"SELECT * FROM %1 ORDER BY ID"_s.arg(Tabela));
        ExecutarOuFalhar(Q);
        while (Q.next()) {
            QVariantList Linha;
            for (int I = 0; I < T.Colunas.size(); ++I)
                Linha << Q.value(I);
            T.Linhas << Linha;
        }
        R << T;
    }
    return R;
}

// Replaces the whole configuration: a table absent from ATabelas is emptied too and stays empty.
// Names are checked before the transaction starts, so an unknown one throws with nothing touched;
// a later failure rolls back the deletions, the insertions and the log entry.
void TDmBackup::SubstituirConfiguracao(const QList<TTabelaConfig> &ATabelas, const QString &AMensagemLog)
{
    QMutexLocker L(&FMutex);
    // Table and column names go into the statements: only those the
    // database itself reports are accepted, never a name from the document.
    QHash<QString, TTabelaConfig> Estruturas;
    for (const QString &Tabela : TabelasConfiguracao())
        Estruturas.insert(Tabela, EstruturaTabela(Tabela));
    // Holds pointers into ATabelas, which outlives them here. If a table comes twice, the last one
    // counts.
    QHash<QString, const TTabelaConfig *> Dados;
    for (const TTabelaConfig &T : ATabelas) {
        const auto E = Estruturas.constFind(T.Tabela);
        if (E == Estruturas.cend())
            throw EErroBanco(u"Tabela desconhecida: %1"_s.arg(T.Tabela));
        for (const QString &C : T.Colunas) {
            if (!E->Colunas.contains(C))
                throw EErroBanco(u"Coluna desconhecida: %1.%2"_s.arg(T.Tabela, C));
        }
        Dados.insert(T.Tabela, &T);
    }

    QSqlDatabase Db = Conexao();
    if (!Db.transaction())
        throw EErroBanco(TextoErroTransferencia(Db.lastError()));
    try {
        // Folders first: they belong to their groups.
        for (const QString &Tabela : {u"TB_PASTAS"_s, u"TB_GRUPOS_PASTA"_s, u"TB_DESTINOS"_s, u"TB_AGENDAMENTOS"_s,
                                      u"TB_PASTAS_DOCS"_s, u"TB_CONFIG"_s}) {
            ContarComando();
            QSqlQuery Q(Db);
            PrepararOuFalhar(Q, u"DELETE FROM %1"_s.arg(Tabela));
            ExecutarOuFalhar(Q);
        }
        QHash<qint64, int> NovosGrupos;   // ID in the document -> ID given now
        for (const QString &Tabela : TabelasConfiguracao()) {
            const TTabelaConfig *T = Dados.value(Tabela);
            if (!T)
                continue;
            const bool Config = Tabela == u"TB_CONFIG"_s;
            const bool Grupos = Tabela == u"TB_GRUPOS_PASTA"_s;
            const bool Pastas = Tabela == u"TB_PASTAS"_s;
            // Stays -1 when the document has no ID column, and the loop below then skips nothing.
            const int IdxId = T->Colunas.indexOf(u"ID"_s);
            const int IdxGrupo = T->Colunas.indexOf(u"ID_GRUPO"_s);
            QStringList Colunas;
            QList<int> Indices;
            for (int I = 0; I < T->Colunas.size(); ++I) {
                if (I == IdxId)
                    continue;
                Colunas << T->Colunas[I];
                Indices << I;
            }
            // The document's ID is dropped everywhere, but TB_CONFIG gets a fixed 1 in front. With
            // columns ID, A, B there, Colunas is ID, A, B and Indices is 1, 2: :P0 takes the 1,
            // :P1 the value at 1 and :P2 the value at 2.
            if (Config)
                Colunas.prepend(u"ID"_s);
            QStringList Marcas;
            for (int I = 0; I < Colunas.size(); ++I)
                Marcas << u":P%1"_s.arg(I);
            const QString Sql = u"INSERT INTO %1 (%2) VALUES (%3)%4"_s.arg(
                Tabela, Colunas.join(u", "_s), Marcas.join(u", "_s), Grupos ? u" RETURNING ID"_s : QString());
            for (const QVariantList &Linha : T->Linhas) {
                ContarComando();
                QSqlQuery Q(Db);
                PrepararOuFalhar(Q, Sql);
                int P = 0;
                if (Config)
                    Q.bindValue(u":P%1"_s.arg(P++), 1);
                for (const int I : Indices) {
                    // A row shorter than the column list gives an invalid QVariant here, which is
                    // bound as NULL, instead of an access out of range.
                    QVariant V = Linha.value(I);
                    if (Pastas && I == IdxGrupo) {
                        // If group 7 of the document was inserted as 12, its folders are stored
                        // with ID_GRUPO 12. A group that is not in the map stops the import.
                        const auto G = NovosGrupos.constFind(V.toLongLong());
                        if (G == NovosGrupos.cend())
                            throw EErroBanco(u"Pasta de um grupo que não existe (ID_GRUPO %1)."_s.arg(V.toLongLong()));
                        V = *G;
                    }
                    Q.bindValue(u":P%1"_s.arg(P++), V);
                }
                ExecutarOuFalhar(Q);
                if (Grupos) {
                    const int Novo = Q.next() ? Q.value(0).toInt() : 0;
                    if (IdxId >= 0)
                        NovosGrupos.insert(Linha.value(IdxId).toLongLong(), Novo);
                }
                // A RETURNING statement is committed only when released.
                Q.clear();
            }
        }
        ContarComando();
        // Written through the same connection before the commit, so the entry stays only if the
        // new settings do.
        QSqlQuery Log(Db);
        PrepararOuFalhar(Log, u"INSERT INTO TB_LOGS (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM, DETALHE, ID_HISTORICO) "
                              "VALUES (CURRENT_TIMESTAMP, 'INFO', 'SISTEMA', :MENSAGEM, NULL, NULL)"_s);
        Log.bindValue(u":MENSAGEM"_s, TextoArmazenavel(AMensagemLog));
        ExecutarOuFalhar(Log);
        if (!Db.commit())
            throw EErroBanco(TextoErroTransferencia(Db.lastError()));
    } catch (...) {
        Db.rollback();
        throw;
    }
    // Called after the commit, so the mirror is not told of an import that was rolled back.
    if (FEspelhoLog)
        FEspelhoLog(u"INFO"_s, u"SISTEMA"_s, AMensagemLog, QString(), 0);
}
