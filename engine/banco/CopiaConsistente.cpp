#include "engine/banco/CopiaConsistente.h"

#include "engine/arquivos/CopiaArquivo.h"
#include "store/Configuracao.h"
#include "util/ErroLumivo.h"
#include "util/ProcessoExterno.h"
#include "util/TravaArquivo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

using namespace Qt::StringLiterals;

QString TBancoErp::Endereco() const
{
    if (Host.trimmed().isEmpty())
        return Banco;
    return u"%1/%2:%3"_s.arg(Host.trimmed()).arg(Porta).arg(Banco);
}

TBancoErp TBancoErp::DaConfiguracao(const TConfiguracao &AConfig)
{
    TBancoErp B;
    B.Banco = AConfig.GbakBancoPath.trimmed();
    B.Host = AConfig.GbakHost.trimmed();
    B.Porta = AConfig.GbakPorta > 0 ? AConfig.GbakPorta : 3050;
    B.Usuario = AConfig.GbakUsuario.trimmed();
    B.Senha = AConfig.GbakSenha.trimmed();
    return B;
}

QStringList TBancoErp::Ambiente() const
{
    return {u"ISC_USER="_s + Usuario, u"ISC_PASSWORD="_s + Senha};
}

namespace {

std::filesystem::path CaminhoFs(const QString &ACaminho)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(ACaminho.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(ACaminho).toStdString());
#endif
}

// True when ADestino names the database file itself (the same file through
// another path, a link or a different spelling).
bool MesmoArquivo(const QString &ABanco, const QString &ADestino)
{
    std::error_code Erro;
    if (std::filesystem::exists(CaminhoFs(ADestino), Erro))
        return std::filesystem::equivalent(CaminhoFs(ABanco), CaminhoFs(ADestino), Erro);
    const QFileInfo Destino(ADestino);
    const QString Pasta = QFileInfo(Destino.absolutePath()).canonicalFilePath();
    const QString Banco = QFileInfo(ABanco).canonicalFilePath();
    return !Pasta.isEmpty() && QDir(Pasta).filePath(Destino.fileName()) == Banco;
}

QString TextoResultado(const TResultadoProcesso &R)
{
    if (!R.Iniciou)
        return u"não foi possível iniciar o programa (código %1)"_s.arg(R.CodigoErroSistema);
    if (R.Interrompido)
        return u"interrompido"_s;
    if (R.TempoEsgotado)
        return u"tempo esgotado"_s;
    return u"código de saída %1"_s.arg(R.CodigoSaida);
}

bool Concluiu(const TResultadoProcesso &R)
{
    return R.Iniciou && !R.TempoEsgotado && !R.Interrompido && R.CodigoSaida == 0;
}

TResultadoProcesso Nbackup(const QString &APrograma, const QString &AOpcao, const QString &AAlvo,
                           const QStringList &AAmbiente)
{
    return TProcessoExterno::Executar(APrograma, {AOpcao, AAlvo}, AAmbiente, TCopiaConsistente::KLimiteNbackupMs);
}

// Copies the file; the target is removed when the copy did not end.
// Returns false when interrupted; throws on an error.
bool CopiarArquivo(const QString &AOrigem, const QString &ADestino, const std::atomic<bool> *AInterromper)
{
    bool Completo = false;
    try {
        // A new file only (owner-only, never through a link someone planted).
        // The working copy is not flushed here: under the backup lock that
        // would hold the live database's lock until ~1 GB reached the disk.
        QFile::remove(ADestino);
        Completo = TCopiaArquivo::Copiar(AOrigem, ADestino, AInterromper, TCopiaArquivo::TModo::Novo, nullptr,
                                         TCopiaArquivo::TDisco::Cache);
    } catch (...) {
        QFile::remove(ADestino);
        throw;
    }
    if (!Completo)
        QFile::remove(ADestino);
    return Completo;
}

TResultadoCopiaBanco CopiaSimples(const TBancoErp &ABanco, const QString &ADestino,
                                  const std::atomic<bool> *AInterromper, const TRegistroLog &ALog,
                                  const QString &AMotivo)
{
    TResultadoCopiaBanco Res;
    ALog(u"AVISO"_s, u"BACKUP"_s, QString::fromUtf8(TCopiaConsistente::KMsgSemBloqueio), AMotivo);
    try {
        Res.Copiado = CopiarArquivo(ABanco.Banco, ADestino, AInterromper);
        Res.Interrompido = !Res.Copiado;
        if (Res.Interrompido)
            Res.Erro = u"Cópia do banco interrompida."_s;
    } catch (const std::exception &E) {
        Res.Erro = MensagemDaExcecao(E);
    }
    return Res;
}

// The journal of our lock: the database's address, one item a line. It
// holds no password; whoever releases the lock brings the credentials.
bool GravarDiario(const QString &APasta, const TBancoErp &ABanco)
{
    QFile F(TCopiaConsistente::DiarioBloqueio(APasta));
    if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray Linhas = (ABanco.Banco + u'\n' + ABanco.Host.trimmed() + u'\n' + QString::number(ABanco.Porta)
                               + u'\n').toUtf8();
    return F.write(Linhas) == Linhas.size() && F.flush();
}

bool LerDiario(const QString &APasta, TBancoErp &ABanco)
{
    QFile F(TCopiaConsistente::DiarioBloqueio(APasta));
    if (!F.open(QIODevice::ReadOnly))
        return false;
    const QStringList Linhas = QString::fromUtf8(F.read(64 * 1024)).split(u'\n');
    if (Linhas.size() < 3 || Linhas.at(0).isEmpty())
        return false;
    ABanco.Banco = Linhas.at(0);
    ABanco.Host = Linhas.at(1);
    bool Ok = false;
    const int Porta = Linhas.at(2).toInt(&Ok);
    ABanco.Porta = Ok && Porta > 0 ? Porta : 3050;
    return true;
}

// Sleeps up to AMs, in short slices so that an interruption is seen soon.
// The database sends nothing when another process ends its backup mode, so
// its state is read again at growing intervals.
bool Pausar(int AMs, const std::atomic<bool> *AInterromper)
{
    const QDeadlineTimer Fim(AMs);
    while (!Fim.hasExpired()) {
        if (AInterromper && AInterromper->load())
            return false;
        const qint64 Resta = Fim.remainingTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<qint64>(Resta, 1, 100)));
    }
    return !(AInterromper && AInterromper->load());
}

} // namespace

bool TCopiaConsistente::AjustarCopia(const QString &ANbackup, const QString &ACopia, const QStringList &AAmbiente,
                                     QString &AErro, bool *AInterrompido)
{
    const TResultadoProcesso Ajuste = Nbackup(ANbackup, u"-F"_s, ACopia, AAmbiente);
    if (Concluiu(Ajuste))
        return true;
    if (AInterrompido)
        *AInterrompido = Ajuste.Interrompido;
    AErro = u"Não foi possível preparar a cópia do banco (nbackup -F): "_s + TextoResultado(Ajuste);
    return false;
}

QString TCopiaConsistente::NbackupAoLadoDe(const QString &AGbak)
{
    if (AGbak.trimmed().isEmpty())
        return QString();
    const QFileInfo Gbak(AGbak.trimmed());
    const bool Exe = Gbak.fileName().endsWith(u".exe"_s, Qt::CaseInsensitive);
    return QDir(Gbak.path()).filePath(Exe ? u"nbackup.exe"_s : u"nbackup"_s);
}

TResultadoCopiaBanco TCopiaConsistente::Copiar(const TBancoErp &ABanco, const QString &ANbackup,
                                               const QString &ADestino, const std::atomic<bool> *AInterromper,
                                               const TRegistroLog &ALog)
{
    TResultadoCopiaBanco Res;
    if (!QFileInfo(ABanco.Banco).isFile()) {
        Res.Erro = u"Banco nao encontrado para copia: "_s + ABanco.Banco;
        return Res;
    }
    // The lock and above all the fix-up write to the file they are given:
    // pointed at the database itself they would damage it.
    if (MesmoArquivo(ABanco.Banco, ADestino)) {
        Res.MesmoArquivo = true;
        Res.Erro = u"a pasta temporária é a pasta do próprio banco."_s;
        return Res;
    }

    if (ABanco.Usuario.trimmed().isEmpty())
        return CopiaSimples(ABanco, ADestino, AInterromper, ALog, u"Usuário do banco não configurado."_s);
    const bool TemCaminho = ANbackup.contains(QLatin1Char('/')) || ANbackup.contains(QLatin1Char('\\'));
    if (ANbackup.trimmed().isEmpty() || (TemCaminho && !QFileInfo(ANbackup).isFile()))
        return CopiaSimples(ABanco, ADestino, AInterromper, ALog, u"nbackup não encontrado: "_s + ANbackup);

    const QStringList Ambiente = ABanco.Ambiente();
    const QString Pasta = QFileInfo(ADestino).absolutePath();
    // No lock is taken for a copy that has nowhere to go.
    if (!QFileInfo(Pasta).isDir()) {
        Res.Erro = u"A pasta da cópia do banco não existe: %1"_s.arg(Pasta);
        return Res;
    }
    // A lock of ours left by a process that was killed holding it goes first.
    LiberarBloqueioAbandonado(Pasta, ABanco, ANbackup, ALog);

    // The lock is journalled before it is asked for; the journal's guard
    // dies with this process, which tells a later run that it was left.
    QLockFile Trava(TravaDiarioBloqueio(Pasta));
    Trava.setStaleLockTime(0);
    const QDeadlineTimer Limite(std::max(0, ABanco.EsperaOutroBloqueioMs));
    int Intervalo = 250;
    bool AvisouEspera = false;
    TResultadoProcesso Bloqueio;
    for (;;) {
        // Backup mode held by someone else: its file is stalled and only
        // that process may end it, so it is waited for.
        const int Estado = EstadoBackup(ABanco);
        bool Livre = Estado <= 0;
        const bool Travado = Livre && TTravaArquivo::Tomar(Trava, 0);
        if (Livre && !Travado && Trava.error() != QLockFile::LockFailedError) {
            Res.Erro = u"Não foi possível registrar o bloqueio do banco em %1."_s.arg(TravaDiarioBloqueio(Pasta));
            ALog(u"ERRO"_s, u"BACKUP"_s, Res.Erro, QString());
            return Res;
        }
        if (Travado) {
            if (!GravarDiario(Pasta, ABanco)) {
                Trava.unlock();
                Res.Erro = u"Não foi possível registrar o bloqueio do banco em %1."_s.arg(DiarioBloqueio(Pasta));
                ALog(u"ERRO"_s, u"BACKUP"_s, Res.Erro, QString());
                return Res;
            }
            Bloqueio = Nbackup(ANbackup, u"-L"_s, ABanco.Endereco(), Ambiente);
            if (Concluiu(Bloqueio))
                break;
            // A lock call cut short may have taken the lock before it ended.
            bool Liberado = true;
            if (Bloqueio.Iniciou && (Bloqueio.Interrompido || Bloqueio.TempoEsgotado))
                Liberado = Concluiu(Nbackup(ANbackup, u"-N"_s, ABanco.Endereco(), Ambiente));
            if (Liberado)
                QFile::remove(DiarioBloqueio(Pasta));
            Trava.unlock();
            if (Bloqueio.Interrompido) {
                Res.Interrompido = true;
                Res.Erro = u"Cópia do banco interrompida."_s;
                return Res;
            }
            // Another process took the lock between the reading and ours.
            Livre = EstadoBackup(ABanco) <= 0;
            if (Livre)
                return CopiaSimples(ABanco, ADestino, AInterromper, ALog,
                                    u"nbackup -L falhou: "_s + TextoResultado(Bloqueio));
        }
        // Also waited for: the journal's guard held by another run of ours
        // in this working folder (another installation sharing it).
        if (Limite.hasExpired()) {
            Res.OutroProcesso = true;
            Res.Erro = QString::fromUtf8(KMsgOutroProcesso) + u'.';
            ALog(u"ERRO"_s, u"BACKUP"_s, Res.Erro, ABanco.Banco);
            return Res;
        }
        if (!AvisouEspera) {
            AvisouEspera = true;
            ALog(u"AVISO"_s, u"BACKUP"_s, QString::fromUtf8(KMsgAguardando), ABanco.Banco);
        }
        if (!Pausar(int(std::min<qint64>(Intervalo, std::max<qint64>(1, Limite.remainingTime()))), AInterromper)) {
            Res.Interrompido = true;
            Res.Erro = u"Cópia do banco interrompida."_s;
            return Res;
        }
        Intervalo = std::min(Intervalo * 2, 4000);
    }
    ALog(u"INFO"_s, u"BACKUP"_s, QString::fromUtf8(KMsgBloqueado), QString());

    QString ErroCopia;
    bool Completo = false;
    try {
        Completo = CopiarArquivo(ABanco.Banco, ADestino, AInterromper);
    } catch (const std::exception &E) {
        ErroCopia = MensagemDaExcecao(E);
    } catch (...) {
        ErroCopia = u"erro desconhecido na cópia do banco"_s;
    }

    // Backup mode is ended whatever happened to the copy: left on, the
    // database would keep writing into a delta file that never ends.
    TResultadoProcesso Liberacao = Nbackup(ANbackup, u"-N"_s, ABanco.Endereco(), Ambiente);
    // A shutdown that ends every running program may have caught the
    // release itself: a call started afterwards is not affected, so it is
    // asked once more.
    if (Liberacao.Interrompido)
        Liberacao = Nbackup(ANbackup, u"-N"_s, ABanco.Endereco(), Ambiente);
    if (Concluiu(Liberacao)) {
        // Released: the journal goes; kept otherwise, so that the next run
        // or start-up releases what this one could not.
        QFile::remove(DiarioBloqueio(Pasta));
        ALog(u"INFO"_s, u"BACKUP"_s, QString::fromUtf8(KMsgLiberado), QString());
    } else {
        Res.Liberado = false;
        ALog(u"ERRO"_s, u"BACKUP"_s,
             u"Não foi possível liberar o banco do modo de backup (nbackup -N)."_s, TextoResultado(Liberacao));
    }

    if (!ErroCopia.isEmpty()) {
        Res.Erro = ErroCopia;
        return Res;
    }
    if (!Completo) {
        Res.Interrompido = true;
        Res.Erro = u"Cópia do banco interrompida."_s;
        return Res;
    }

    // The copy still carries the backup-mode mark; the fix-up clears it so
    // that the copy opens as a normal database.
    if (!AjustarCopia(ANbackup, ADestino, Ambiente, Res.Erro, &Res.Interrompido)) {
        QFile::remove(ADestino);
        return Res;
    }
    Res.Copiado = true;
    Res.Bloqueado = true;
    return Res;
}

QString TCopiaConsistente::DiarioBloqueio(const QString &APasta)
{
    return QDir(APasta).filePath(u".LumivoBackup-bloqueio.lst"_s);
}

QString TCopiaConsistente::TravaDiarioBloqueio(const QString &APasta)
{
    return QDir(APasta).filePath(u".LumivoBackup-bloqueio.trava"_s);
}

int TCopiaConsistente::EstadoBackup(const TBancoErp &ABanco, QString *AErro)
{
    int Estado = -1;
    const QString Nome = u"estado-backup-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(ABanco.Banco);
        if (!ABanco.Host.trimmed().isEmpty()) {
            Db.setHostName(ABanco.Host.trimmed());
            Db.setPort(ABanco.Porta);
        }
        Db.setUserName(ABanco.Usuario);
        Db.setPassword(ABanco.Senha);
        if (Db.open()) {
            {
                QSqlQuery Q(Db);
                if (Q.exec(u"SELECT MON$BACKUP_STATE FROM MON$DATABASE"_s) && Q.next())
                    Estado = Q.value(0).toInt();
                else if (AErro)
                    *AErro = Q.lastError().text();
            }
            Db.close();
        } else if (AErro) {
            *AErro = Db.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(Nome);
    return Estado;
}

void TCopiaConsistente::LiberarBloqueioAbandonado(const QString &APasta, const TBancoErp &ABanco,
                                                  const QString &ANbackup, const TRegistroLog &ALog)
{
    if (!QFileInfo::exists(DiarioBloqueio(APasta)))
        return;
    QLockFile Trava(TravaDiarioBloqueio(APasta));
    Trava.setStaleLockTime(0);
    // Held: the process that took the lock is still running it.
    if (!TTravaArquivo::Tomar(Trava, 0))
        return;
    TBancoErp Banco = ABanco;
    if (!LerDiario(APasta, Banco)) {
        QFile::remove(DiarioBloqueio(APasta));
        return;
    }
    QString Erro;
    const int Estado = EstadoBackup(Banco, &Erro);
    if (Estado == 0) {
        // The lock was released before the process ended (or by hand).
        QFile::remove(DiarioBloqueio(APasta));
        return;
    }
    if (Estado < 0 || ANbackup.trimmed().isEmpty()) {
        // Kept for a later try: the database could not be reached now.
        ALog(u"AVISO"_s, u"BACKUP"_s,
             u"Não foi possível verificar o modo de backup do banco deixado por uma execução interrompida: "_s
                 + Banco.Banco,
             Estado < 0 ? Erro : u"nbackup não configurado."_s);
        return;
    }
    const TResultadoProcesso R = Nbackup(ANbackup, u"-N"_s, Banco.Endereco(), Banco.Ambiente());
    if (Concluiu(R)) {
        QFile::remove(DiarioBloqueio(APasta));
        ALog(u"AVISO"_s, u"BACKUP"_s, QString::fromUtf8(KMsgAbandonadoLiberado) + Banco.Banco, QString());
    } else {
        ALog(u"ERRO"_s, u"BACKUP"_s,
             u"Não foi possível liberar o banco do modo de backup (nbackup -N): "_s + Banco.Banco,
             TextoResultado(R));
    }
}
