/*
 * Deletes log rows older than a number of days and writes one entry telling how many went, both in
 * a single transaction. A failed prepare, execution or commit throws, and the rollback then undoes
 * the deletion together with its record. The count returned is taken from the deletion, so the new
 * entry is not part of it.
 */
#include "store/DmBackup.h"

#include "store/ErroBanco.h"
#include "util/ErroLumivo.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace {

void PrepararEExecutar(QSqlQuery &AQuery, const QString &ASql, const QList<QPair<QString, QVariant>> &AParams)
{
    if (!AQuery.prepare(ASql))
        throw EErroBanco(TextoErroBanco(AQuery.lastError()));
    for (const auto &P : AParams)
        AQuery.bindValue(P.first, P.second);
    if (!AQuery.exec())
        throw EErroBanco(TextoErroBanco(AQuery.lastError()));
}

} // namespace

int TDmBackup::LimparLogs(int ADias)
{
    QMutexLocker L(&FMutex);
    // A negative count is taken as 0, which removes the entries dated before the moment the
    // statement runs.
    const int Dias = ADias < 0 ? 0 : ADias;
    QSqlDatabase Db = Conexao();
    if (!Db.transaction())
        throw EErroBanco(TextoErroBanco(Db.lastError()));
    int Removidos = 0;
    try {
        {
            ContarComando();
            QSqlQuery Del(Db);
            // The days are bound negated so that DATEADD goes back in time: 30 is sent as -30, and
            // rows from before this same hour 30 days ago are removed.
            PrepararEExecutar(Del, u"DELETE FROM TB_LOGS WHERE DT_EVENTO < DATEADD(DAY, :DIAS, CURRENT_TIMESTAMP)"_s,
                              {{u":DIAS"_s, -Dias}});
            Removidos = Del.numRowsAffected();
        }
        {
            // Written after the deletion, inside the same transaction: the
            // record of the clean-up is never one of the entries it removed,
            // and there is no clean-up without its record.
            ContarComando();
            QSqlQuery Ins(Db);
            PrepararEExecutar(Ins,
                              u"INSERT INTO TB_LOGS (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM, DETALHE, ID_HISTORICO) "
                              "VALUES (CURRENT_TIMESTAMP, 'INFO', 'SISTEMA', :MENSAGEM, :DETALHE, NULL)"_s,
                              {{u":MENSAGEM"_s, u"Limpeza de logs: %1 registro(s) apagado(s)."_s.arg(Removidos)},
                               {u":DETALHE"_s, u"Registros anteriores aos últimos %1 dia(s)."_s.arg(Dias)}});
        }
        if (!Db.commit())
            throw EErroBanco(TextoErroBanco(Db.lastError()));
    } catch (...) {
        Db.rollback();
        throw;
    }
    return Removidos;
}
