/*
 * Closes history rows still marked as running: it collects their IDs, marks them as failed with an
 * end time and a fixed message, and logs which ones they were. Being open is the only test, so a
 * call during a backup would close that backup's row too.
 */
#include "store/DmBackup.h"

#include "store/ErroBanco.h"
#include "util/ErroLumivo.h"

#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

const QString KMensagem = u"Execução interrompida: o programa foi encerrado antes do fim do backup."_s;

void Preparar(QSqlQuery &AQuery, const QString &ASql)
{
    if (!AQuery.prepare(ASql))
        FalharConsulta(AQuery);
}

void Executar(QSqlQuery &AQuery)
{
    if (!AQuery.exec())
        FalharConsulta(AQuery);
}

} // namespace

int TDmBackup::FecharExecucoesInterrompidas()
{
    QMutexLocker L(&FMutex);
    ContarComando();
    // The IDs are read before the update, because afterwards the status no longer tells these rows
    // from other failures.
    QStringList Ids;
    {
        QSqlQuery Q(Conexao());
        Preparar(Q, u"SELECT ID FROM TB_HISTORICO WHERE STATUS = 'EXECUTANDO' ORDER BY ID"_s);
        Executar(Q);
        while (Q.next())
            Ids << QString::number(Q.value(0).toInt());
    }
    if (Ids.isEmpty())
        return 0;
    {
        QSqlQuery Q(Conexao());
        // Only rows still open: a row closed in between keeps its outcome.
        Preparar(Q, u"UPDATE TB_HISTORICO SET DT_FIM = CURRENT_TIMESTAMP, STATUS = 'FALHA', "
                     "MENSAGEM_ERRO = :MENSAGEM WHERE STATUS = 'EXECUTANDO'"_s);
        Q.bindValue(u":MENSAGEM"_s, TextoArmazenavel(KMensagem));
        Executar(Q);
    }
    GravarLog(u"AVISO"_s, u"BACKUP"_s, KMensagem,
              u"Históricos fechados como FALHA: "_s + Ids.join(u", "_s), 0);
    // Counts the rows the SELECT found, not those the UPDATE changed.
    return static_cast<int>(Ids.size());
}
