#include "store/DmBackup.h"

#include "util/ErroLumivo.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void FalharConsulta(const QSqlQuery &AQuery)
{
    const QSqlError E = AQuery.lastError();
    const QString Banco = E.databaseText().trimmed();
    throw EErroBanco(Banco.isEmpty() ? E.text().trimmed() : Banco);
}

} // namespace

void TDmBackup::MarcarEmailEnviado(int AIdHistorico)
{
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    if (!Q.prepare(u"UPDATE TB_HISTORICO SET EMAIL_ENVIADO = 'S' WHERE ID = :ID"_s))
        FalharConsulta(Q);
    Q.bindValue(u":ID"_s, AIdHistorico);
    if (!Q.exec())
        FalharConsulta(Q);
}
