/*
 * Puts a run's archives into weekday slots on an rclone remote, lists those slots and brings one
 * back. Entregar builds the slot names and gives each file to Enviar, which checks the local
 * conditions and leaves upload, comparison and move to TEnvioRclone. Listar and Buscar take their
 * values from the configuration and call the static ProcurarNaNuvem and BaixarDaNuvem, which
 * depend on their arguments alone. Delivery reports through its returned flag, while listing and
 * download throw EErroLumivo.
 */
#include "engine/destinos/DestinoRclone.h"

#include "engine/comum/AmbienteEtapa.h"
#include "engine/destinos/EnvioRclone.h"
#include "util/ErroLumivo.h"
#include "util/ProcessoExterno.h"
#include "util/Relogio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// Two minutes in milliseconds, applied separately to the start and to the end of a listing;
// BaixarDaNuvem allows five times as much, 600000 ms.
constexpr int KLimiteListagemMs = 120000;
} // namespace

QString TDestinoRclone::NomeDiaSemana(const QDate &AData)
{
    static const char *const KNomes[] = {"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sab"};
    // Qt numbers the days from Monday = 1 to Sunday = 7, so the remainder moves Sunday to index 0:
    // Wednesday stays 3 and gives "Qua". An invalid date has day 0 and gives "Dom" too.
    // ProcurarNaNuvem matches these same names, so both lists must change together.
    return QString::fromLatin1(KNomes[AData.dayOfWeek() % 7]);
}

QString TDestinoRclone::TextoProgresso() const
{
    return u"Enviando para nuvem (destino %1)..."_s.arg(Numero());
}

TResultadoEntrega TDestinoRclone::Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente)
{
    const QString Cliente = Config().RcloneNomeCliente.trimmed();
    const QString Remoto = Config().RcloneRemote.trimmed();
    if (Cliente.isEmpty() || Remoto.isEmpty()) {
        AAmbiente.Log(u"AVISO"_s, u"NUVEM"_s, u"Nome do cliente ou Remote base nao configurados. Pulando RCLONE."_s);
        return {false};
    }
    const QString Dia = NomeDiaSemana(TRelogio::Agora().date());
    // With the remote "nuvem:bk" and the client "Acme", a Monday gives "nuvem:bk/Acme/Seg", to
    // which ".zip" or "_DB.zip" is added. The name carries no date, so next Monday's run replaces
    // this one.
    const QString Base = Remoto + QLatin1Char('/') + Cliente + QLatin1Char('/') + Dia;
    TResultadoEntrega R{true};
    if (AArquivos.TemZip())
        R.Ok = Enviar(AArquivos.Zip, Base + u".zip"_s, AAmbiente);
    if (AArquivos.TemGbak() && AArquivos.TemZipDoBanco()) {
        // Stored in its own variable before the &&, so the database archive is sent even when the
        // first upload failed.
        const bool Envio = Enviar(AArquivos.ZipDoBanco, Base + u"_DB.zip"_s, AAmbiente);
        R.Ok = R.Ok && Envio;
    }
    return R;
}

bool TDestinoRclone::Enviar(const QString &AArquivo, const QString &ARemoto, const TAmbienteEtapa &AAmbiente) const
{
    const QString Rclone = Config().RclonePath.trimmed();
    if (!QFileInfo(AArquivo).isFile())
        return false;
    if (Rclone.isEmpty()) {
        // An empty path means that the cloud copy is not in use, and skipping it counts as
        // success; a path that is filled in but names no file is an error.
        AAmbiente.Log(u"AVISO"_s, u"NUVEM"_s, u"rclone.exe não configurado - pulando envio para nuvem."_s);
        return true;
    }
    if (!QFileInfo(Rclone).isFile()) {
        AAmbiente.Log(u"ERRO"_s, u"NUVEM"_s, u"rclone.exe não encontrado: "_s + Rclone);
        return false;
    }
    if (ARemoto.isEmpty()) {
        AAmbiente.Log(u"ERRO"_s, u"NUVEM"_s, u"Caminho remoto rclone não configurado."_s);
        return false;
    }
    AAmbiente.Log(u"INFO"_s, u"NUVEM"_s, u"Enviando para nuvem: "_s + ARemoto, QFileInfo(AArquivo).fileName());
    AAmbiente.VerificarInterrupcao();
    // Uploaded under a temporary name and moved over the slot once checked:
    // the slot never holds half an archive.
    const TResultadoProcesso R = TEnvioRclone::Enviar(Rclone, AArquivo, ARemoto, KLimiteRcloneMs,
                                                      [&AAmbiente](const QString &N, const QString &C, const QString &M,
                                                                   const QString &D) { AAmbiente.Log(N, C, M, D); });
    // KLimiteRcloneMs is the ten minutes named in the timeout text, so the two must change
    // together. TEnvioRclone gives that limit to each rclone call in turn (clean-up, upload,
    // check, move), so the whole delivery may last longer.
    if (!AAmbiente.ProcessoConcluido(R, u"NUVEM"_s, u"Falha ao iniciar rclone.exe"_s,
                                     u"Timeout: rclone demorou mais de 10 minutos."_s,
                                     u"rclone encerrou com erro: %1"_s))
        return false;
    AAmbiente.Log(u"INFO"_s, u"NUVEM"_s, u"Envio para nuvem concluído: "_s + QFileInfo(AArquivo).fileName());
    return true;
}

bool TDestinoRclone::PodeListar() const
{
    // Looks only for non-empty settings; a wrong rclone path shows up later, as the exception
    // ProcurarNaNuvem throws when the process does not start.
    return !Config().RclonePath.trimmed().isEmpty() && !Config().RcloneRemote.trimmed().isEmpty();
}

QList<TArquivoBackup> TDestinoRclone::Listar() const
{
    QList<TArquivoBackup> Lista = ProcurarNaNuvem(Config().RclonePath.trimmed(), Config().RcloneRemote.trimmed(),
                                                  Config().RcloneNomeCliente.trimmed());
    // The static search knows no destination number, so it is filled in here.
    for (TArquivoBackup &A : Lista)
        A.Destino = Numero();
    return Lista;
}

QString TDestinoRclone::Buscar(const TArquivoBackup &AArquivo, const QString &APastaLocal) const
{
    // Caminho already holds the full remote path, as ProcurarNaNuvem built it, so nothing is put
    // in front of it.
    return BaixarDaNuvem(Config().RclonePath.trimmed(), AArquivo.Caminho, APastaLocal);
}

QList<TArquivoBackup> TDestinoRclone::ProcurarNaNuvem(const QString &ARclone, const QString &ARemoto,
                                                      const QString &ACliente)
{
    QString Base = ARemoto.trimmed();
    // Drops every trailing slash so that the join below adds exactly one: "nuvem:bk//" becomes
    // "nuvem:bk".
    while (Base.endsWith(u'/'))
        Base.chop(1);
    const QString Pasta = Base + u'/' + ACliente.trimmed();
    QProcess P;
    P.setProgram(ARclone);
    P.setArguments({u"lsjson"_s, u"--files-only"_s, Pasta});
    P.start();
    if (!P.waitForStarted(KLimiteListagemMs))
        throw EErroLumivo(u"Não foi possível iniciar o rclone: %1"_s.arg(P.errorString()));
    if (!P.waitForFinished(KLimiteListagemMs)) {
        P.kill();
        // Gives the killed process up to five seconds to end before P is destroyed.
        P.waitForFinished(5000);
        throw EErroLumivo(u"O rclone não respondeu ao listar %1."_s.arg(Pasta));
    }
    // A failed listing is thrown and not returned as an empty list, which would look like a cloud
    // without backups.
    if (P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0)
        throw EErroLumivo(u"O rclone não conseguiu listar %1: %2"_s.arg(
            Pasta, QString::fromLocal8Bit(P.readAllStandardError()).trimmed()));
    // Output that is not a JSON array ends up as an empty array, and so as an empty list.
    const QJsonArray Itens = QJsonDocument::fromJson(P.readAllStandardOutput()).array();
    // Accepts "Seg.zip" and "Seg_DB.zip" but not "seg.zip" or "Seg.zip.bak", so other files in the
    // client's folder are left out.
    static const QRegularExpression Slot(u"^(Dom|Seg|Ter|Qua|Qui|Sex|Sab)(_DB)?\\.zip$"_s);
    QList<TArquivoBackup> Lista;
    for (const QJsonValue &V : Itens) {
        const QJsonObject O = V.toObject();
        const QString Nome = O.value(u"Name"_s).toString();
        const QRegularExpressionMatch M = Slot.match(Nome);
        if (!M.hasMatch())
            continue;
        TArquivoBackup A;
        A.Caminho = Pasta + u'/' + Nome;
        A.Origem = u"Nuvem"_s;
        A.Data = QDateTime::fromString(O.value(u"ModTime"_s).toString(), Qt::ISODateWithMs).toLocalTime();
        A.Tamanho = static_cast<qint64>(O.value(u"Size"_s).toDouble());
        // Group 2 is "_DB" for a database archive and has length 0 when that optional part is
        // absent.
        A.Banco = M.capturedLength(2) > 0;
        A.Nuvem = true;
        Lista << A;
    }
    std::stable_sort(Lista.begin(), Lista.end(),
                     [](const TArquivoBackup &A, const TArquivoBackup &B) { return A.Data > B.Data; });
    return Lista;
}

QString TDestinoRclone::BaixarDaNuvem(const QString &ARclone, const QString &ACaminhoRemoto, const QString &APasta)
{
    if (!QDir().mkpath(APasta))
        throw EErroLumivo(u"Não foi possível criar a pasta %1."_s.arg(APasta));
    // Takes what follows the last slash, "Seg.zip" from "nuvem:bk/Acme/Seg.zip"; without a slash
    // lastIndexOf gives -1 and the whole text is kept.
    const QString Nome = ACaminhoRemoto.mid(ACaminhoRemoto.lastIndexOf(u'/') + 1);
    const QString Local = QDir(APasta).filePath(Nome);
    const TResultadoProcesso R = TProcessoExterno::Executar(
        ARclone, {u"copyto"_s, ACaminhoRemoto, Local, u"--quiet"_s}, {}, KLimiteListagemMs * 5);
    if (!R.Iniciou || R.TempoEsgotado || R.Interrompido || R.CodigoSaida != 0 || !QFileInfo(Local).isFile()) {
        // Clears the local name before throwing, so that a partial download cannot be taken for a
        // backup.
        QFile::remove(Local);
        throw EErroLumivo(u"Não foi possível copiar %1 da nuvem (código %2)."_s.arg(ACaminhoRemoto).arg(R.CodigoSaida));
    }
    return Local;
}
