#include "engine/banco/CopiaConsistente.h"

#include "engine/arquivos/CopiaArquivo.h"
#include "util/ErroLumivo.h"
#include "util/ProcessoExterno.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

QString TBancoErp::Endereco() const
{
    if (Host.trimmed().isEmpty())
        return Banco;
    return u"%1/%2:%3"_s.arg(Host.trimmed()).arg(Porta).arg(Banco);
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
        QFile::remove(ADestino);
        Completo = TCopiaArquivo::Copiar(AOrigem, ADestino, AInterromper, TCopiaArquivo::TModo::Novo);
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

} // namespace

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
    const TResultadoProcesso Bloqueio = Nbackup(ANbackup, u"-L"_s, ABanco.Endereco(), Ambiente);
    if (!Concluiu(Bloqueio)) {
        // A lock call cut short may have taken the lock before it ended.
        if (Bloqueio.Iniciou && (Bloqueio.Interrompido || Bloqueio.TempoEsgotado))
            Nbackup(ANbackup, u"-N"_s, ABanco.Endereco(), Ambiente);
        if (Bloqueio.Interrompido) {
            Res.Interrompido = true;
            Res.Erro = u"Cópia do banco interrompida."_s;
            return Res;
        }
        return CopiaSimples(ABanco, ADestino, AInterromper, ALog,
                            u"nbackup -L falhou: "_s + TextoResultado(Bloqueio));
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
    const TResultadoProcesso Ajuste = Nbackup(ANbackup, u"-F"_s, ADestino, Ambiente);
    if (!Concluiu(Ajuste)) {
        QFile::remove(ADestino);
        Res.Interrompido = Ajuste.Interrompido;
        Res.Erro = u"Não foi possível preparar a cópia do banco (nbackup -F): "_s + TextoResultado(Ajuste);
        return Res;
    }
    Res.Copiado = true;
    Res.Bloqueado = true;
    return Res;
}
