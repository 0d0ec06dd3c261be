/*
 * Puts a database copy into Firebird's backup mode by SQL, and takes it out again through
 * TCopiaConsistente::AjustarCopia. In that mode changes go to a delta file, so Congelar checks
 * both the commit and the presence of ACopia + ".delta" before it answers Congelada. With any
 * other state AMotivo says why. AMotivo must be empty on entry, because Congelar reads it as the
 * sign that the earlier steps succeeded.
 */
#include "engine/banco/CopiaCongelada.h"

#include "store/ErroBanco.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

using namespace Qt::StringLiterals;

QString TCopiaCongelada::Delta(const QString &ACopia)
{
    return ACopia + u".delta"_s;
}

TCopiaCongelada::TEstado TCopiaCongelada::Congelar(const QString &ACopia, const TBancoErp &ABanco, QString &AMotivo)
{
    const QString DeltaCopia = Delta(ACopia);
    // A delta left from before would later pass for proof that the mode is on, so nothing is asked
    // of the database while one remains.
    if (QFileInfo::exists(DeltaCopia) && !QFile::remove(DeltaCopia)) {
        AMotivo = u"não foi possível remover %1"_s.arg(DeltaCopia);
        return TEstado::Normal;
    }
    bool Pedida = false;
    bool Congelada = false;
    // Qt keeps connections by name in one registry; the UUID keeps this one apart from any other
    // call's.
    const QString Nome = u"congelar-copia-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(ACopia);
        Db.setUserName(ABanco.Usuario.isEmpty() ? u"SYSDBA"_s : ABanco.Usuario);
        Db.setPassword(ABanco.Senha);
        if (!Db.open()) {
            AMotivo = TextoErroBanco(Db.lastError());
        } else {
            {
                // A delta file named in the database itself (flag 32 of
                // RDB$FILES) would be where the backup mode writes.
                QSqlQuery Q(Db);
                if (!Q.exec(u"SELECT COUNT(*) FROM RDB$FILES WHERE BIN_AND(RDB$FILE_FLAGS, 32) <> 0"_s) || !Q.next())
                    AMotivo = TextoErroBanco(Q.lastError());
                else if (Q.value(0).toInt() != 0)
                    AMotivo = u"o banco define o próprio arquivo de diferenças"_s;
            }
            if (AMotivo.isEmpty()) {
                Db.transaction();
                // Set before the statement runs: from here on a failure no longer proves that the
                // copy is unchanged, and the delta file has to be checked.
                Pedida = true;
                QSqlQuery Q(Db);
                if (Q.exec(u"ALTER DATABASE BEGIN BACKUP"_s) && Db.commit())
                    Congelada = true;
                else
                    AMotivo = TextoErroBanco(Q.lastError().isValid() ? Q.lastError() : Db.lastError());
            }
            Db.close();
        }
    }
    // Db and its queries went out of scope above; Qt requires that before a connection is removed.
    QSqlDatabase::removeDatabase(Nome);
    if (!Pedida)
        return TEstado::Normal;
    // The engine creates the delta when the backup mode begins: it tells
    // whether a failed commit left the mode on. A mode confirmed without the
    // delta where it belongs is not trusted either.
    const bool TemDelta = QFileInfo::exists(DeltaCopia);
    if (Congelada && TemDelta)
        return TEstado::Congelada;
    if (Congelada)
        AMotivo = u"arquivo de diferenças não criado em %1"_s.arg(DeltaCopia);
    // A failed commit with a delta present, or a successful one without it, gives Incerta. A
    // failed commit without a delta gives Normal.
    return TemDelta || Congelada ? TEstado::Incerta : TEstado::Normal;
}

bool TCopiaCongelada::Descongelar(const QString &ANbackup, const QString &ACopia, const TBancoErp &ABanco,
                                  QString &AErro)
{
    const bool Ok = TCopiaConsistente::AjustarCopia(ANbackup, ACopia, ABanco.Ambiente(), AErro);
    // The delta is removed whatever AjustarCopia answered; the return value is that of
    // AjustarCopia alone.
    QFile::remove(Delta(ACopia));
    return Ok;
}
