/*
 * Claims a database through two files beside it: the lock file decides who holds it, the owner
 * file only supplies wording for refusals. Reservar takes the lock first and then writes mode, PID
 * and user; a refused process reads those lines back through DescricaoDono. The claim lasts until
 * the object is destroyed, so the owner must keep it alive while it uses the database.
 */
#include "util/UsoBanco.h"

#include "util/TravaArquivo.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QLockFile>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

QString ArquivoTrava(const QString &ABanco)
{
    return ABanco + u".em-uso"_s;
}

QString ArquivoDono(const QString &ABanco)
{
    return ABanco + u".dono"_s;
}

QString UsuarioAtual()
{
#ifdef Q_OS_UNIX
    // Takes the effective user, and falls through to the environment when the account has no
    // passwd entry.
    if (const passwd *P = getpwuid(geteuid()))
        return QString::fromLocal8Bit(P->pw_name);
#endif
    QString U = qEnvironmentVariable("USERNAME");
    return U.isEmpty() ? qEnvironmentVariable("USER") : U;
}

} // namespace

TUsoBanco::TUsoBanco(const QString &ACaminhoBanco) : FBanco(ACaminhoBanco) {}

TUsoBanco::~TUsoBanco()
{
    // The owner file goes while the lock is still held; after unlocking, the removal could delete
    // the file of the next holder.
    if (FTrava && FTrava->isLocked()) {
        QFile::remove(ArquivoDono(FBanco));
        FTrava->unlock();
    }
}

bool TUsoBanco::Reservar(TModo AModo)
{
    FErro.clear();
    FTrava = std::make_unique<QLockFile>(ArquivoTrava(FBanco));
    // A lock whose process is gone is taken over at once.
    FTrava->setStaleLockTime(0);
    if (!TTravaArquivo::Tomar(*FTrava, 0)) {
        if (FTrava->error() == QLockFile::LockFailedError) {
            // The holder writes its owner file only after locking, so the text can still be
            // missing; the PID in the lock file then serves instead.
            QString Dono = DescricaoDono(FBanco);
            if (Dono.isEmpty()) {
                qint64 Pid = 0;
                QString Host, App;
                FTrava->getLockInfo(&Pid, &Host, &App);
                Dono = u"por outro processo do Lumivo Backup (PID %1)"_s.arg(Pid);
            }
            FErro = u"O banco de dados %1 já está em uso %2.\r\nO programa na área de trabalho e o serviço não "
                    u"podem usar o mesmo banco ao mesmo tempo."_s.arg(QDir::toNativeSeparators(FBanco), Dono);
        } else {
            FErro = u"Não foi possível reservar o banco de dados %1 (sem permissão de escrita na pasta)."_s.arg(FBanco);
        }
        // Without a lock object the destructor leaves the real holder's owner file alone.
        FTrava.reset();
        return false;
    }
    // QSaveFile replaces the file on commit, so a reader never sees half-written lines.
    QSaveFile F(ArquivoDono(FBanco));
    if (F.open(QIODevice::WriteOnly)) {
        const QString Modo = AModo == TModo::Servico  ? u"servico"_s
                             : AModo == TModo::Comando ? u"comando"_s
                                                       : u"janela"_s;
        const QString Texto = u"%1\n%2\n%3\n"_s.arg(Modo)
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(UsuarioAtual());
        F.write(Texto.toUtf8());
        F.commit();
    }
    return true;
}

QString TUsoBanco::DescricaoDono(const QString &ACaminhoBanco)
{
    QFile F(ArquivoDono(ACaminhoBanco));
    if (!F.open(QIODevice::ReadOnly))
        return QString();
    const QStringList Linhas = QString::fromUtf8(F.read(4096)).split(QLatin1Char('\n'));
    // A complete "janela\n42\nana\n" splits into four parts, the last one empty.
    if (Linhas.size() < 3)
        return QString();
    const QString Quem = Linhas[0] == u"servico"_s   ? u"pelo serviço do Lumivo Backup"_s
                         : Linhas[0] == u"comando"_s ? u"por um comando do Lumivo Backup (configuração)"_s
                                                     : u"pelo Lumivo Backup aberto na área de trabalho"_s;
    return u"%1 (PID %2, usuário %3)"_s.arg(Quem, Linhas[1], Linhas[2]);
}
