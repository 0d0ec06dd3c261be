/*
 * Sets single marks on a history row and reads the figures for the missing-backup alarm. Each
 * method holds the store's lock while it counts its statement and runs one prepared query on the
 * calling thread's connection. The number of updated rows is not checked, so an unknown ID passes
 * silently.
 */
#include "store/DmBackup.h"

#include "store/ErroBanco.h"
#include "util/ErroLumivo.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using namespace Qt::StringLiterals;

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

void TDmBackup::MarcarRestauracaoTestada(int AIdHistorico, const QString &AResultado)
{
    // Checked before the lock and the count, so a bad value throws without reaching the database.
    if (AResultado != u"S"_s && AResultado != u"F"_s && AResultado != u"N"_s)
        throw EErroBanco(u"Resultado de restauração inválido: "_s + AResultado);
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    if (!Q.prepare(u"UPDATE TB_HISTORICO SET RESTAURACAO_TESTADA = :R WHERE ID = :ID"_s))
        FalharConsulta(Q);
    Q.bindValue(u":R"_s, AResultado);
    Q.bindValue(u":ID"_s, AIdHistorico);
    if (!Q.exec())
        FalharConsulta(Q);
}

void TDmBackup::MarcarCriptografado(int AIdHistorico)
{
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    if (!Q.prepare(u"UPDATE TB_HISTORICO SET CRIPTOGRAFADO = 'S' WHERE ID = :ID"_s))
        FalharConsulta(Q);
    Q.bindValue(u":ID"_s, AIdHistorico);
    if (!Q.exec())
        FalharConsulta(Q);
}

TDmBackup::TSituacaoBackups TDmBackup::LerSituacaoBackups()
{
    QMutexLocker L(&FMutex);
    ContarComando();
    TSituacaoBackups S;
    QSqlQuery Q(Conexao());
    // MAX over no matching runs gives NULL, not a missing row, so the settings still arrive and
    // UltimoSucesso stays invalid.
    if (!Q.prepare(u"SELECT C.ALERTA_DIAS_SEM_BACKUP, C.DT_CADASTRO, C.NOME_EMPRESA, "
                    "(SELECT MAX(H.DT_INICIO) FROM TB_HISTORICO H WHERE H.STATUS = 'SUCESSO') "
                    "FROM TB_CONFIG C WHERE C.ID = 1"_s))
        FalharConsulta(Q);
    if (!Q.exec())
        FalharConsulta(Q);
    // Without settings row 1 the defaults remain, and DiasAlerta = 0 means no alarm.
    if (Q.next()) {
        // NULL counts as 3 days, while a stored 0 stays 0 and keeps the alarm off.
        S.DiasAlerta = Q.value(0).isNull() ? 3 : Q.value(0).toInt();
        S.PrimeiraConfiguracao = Q.value(1).toDateTime();
        S.Empresa = Q.value(2).toString();
        S.UltimoSucesso = Q.value(3).toDateTime();
    }
    return S;
}
