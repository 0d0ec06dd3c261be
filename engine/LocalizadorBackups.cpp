/*
 * Finds backup archives in local folders, on a cloud remote through rclone and on FTP servers, and
 * downloads the remote ones. Folder and server searches rely on DataDoNome to filter the names and
 * supply the dates; the cloud search accepts weekday slots and uses rclone's modification time. An
 * FTP hit carries its row's position in DestinoFtp, and BaixarDoFtp counts rows again to find the
 * server, so it needs the same set in the same order.
 */
#include "engine/LocalizadorBackups.h"

#include "engine/ClienteFtp.h"

#include "store/RowSet.h"
#include "util/ErroLumivo.h"
#include "util/ProcessoExterno.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int KLimiteListagemMs = 120000;

// The stable sort keeps archives with equal dates in the order in which they were found.
void OrdenarRecentesPrimeiro(QList<TArquivoBackup> &ALista)
{
    std::stable_sort(ALista.begin(), ALista.end(),
                     [](const TArquivoBackup &A, const TArquivoBackup &B) { return A.Data > B.Data; });
}
} // namespace

QDateTime TLocalizadorBackups::DataDoNome(const QString &ANome, bool *ABanco)
{
    static const QRegularExpression Padrao(
        u"^(LumivoBackup|LumivoGBak)_(\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)\\.zip$"_s);
    const QRegularExpressionMatch M = Padrao.match(ANome);
    if (!M.hasMatch())
        return QDateTime();
    // Written only when the name fits the pattern, so the searches set their variable to false
    // first.
    if (ABanco)
        *ABanco = M.captured(1) == u"LumivoGBak"_s;
    // The pattern checks digits, not the calendar: a name with month 13 passes it and comes back
    // from here as an invalid date, which the callers test.
    return QDateTime::fromString(M.captured(2), u"yyyy-MM-dd_HH-mm-ss"_s);
}

QList<TArquivoBackup> TLocalizadorBackups::ProcurarEmDestinos(const TRowSet &ADestinos)
{
    // ADestinos is const and the walk has to move through the rows, so it runs on a copy.
    TRowSet Destinos = ADestinos;
    QList<TArquivoBackup> Lista;
    QStringList Vistas;
    int Numero = 0;
    for (Destinos.First(); !Destinos.Eof(); Destinos.Next()) {
        // Counted before any row is skipped, so the number is the row's position: with row 1
        // inactive, archives of row 2 still say "Destino 2".
        ++Numero;
        const QString Tipo = Destinos.AsString(u"TIPO"_s);
        if (!Destinos.AsFlag(u"ATIVO"_s) || Tipo == u"RCLONE"_s || Tipo == u"FTP"_s)
            continue;
        const QString Pasta = Destinos.AsString(u"CAMINHO"_s).trimmed();
        // The canonical path is empty for a folder that does not exist and the same for two
        // spellings of one folder, so missing folders drop out and no folder is listed twice.
        const QString Canonica = QFileInfo(Pasta).canonicalFilePath();
        if (Pasta.isEmpty() || Canonica.isEmpty() || Vistas.contains(Canonica))
            continue;
        Vistas << Canonica;
        // The wildcard only narrows the listing; DataDoNome makes the final choice.
        const QFileInfoList Arquivos = QDir(Pasta).entryInfoList({u"Lumivo*.zip"_s}, QDir::Files | QDir::Hidden);
        for (const QFileInfo &F : Arquivos) {
            bool Banco = false;
            const QDateTime Data = DataDoNome(F.fileName(), &Banco);
            if (!Data.isValid())
                continue;
            Lista.append({F.absoluteFilePath(), u"Destino %1"_s.arg(Numero), Data, F.size(), Banco, false});
        }
    }
    OrdenarRecentesPrimeiro(Lista);
    return Lista;
}

QList<TArquivoBackup> TLocalizadorBackups::ProcurarNaNuvem(const QString &ARclone, const QString &ARemoto,
                                                           const QString &ACliente)
{
    QString Base = ARemoto.trimmed();
    // Avoids doubled slashes: "r:backup//" with client "Loja" gives "r:backup/Loja".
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
        // Gives the killed process up to five seconds to end before the exception destroys P.
        P.waitForFinished(5000);
        throw EErroLumivo(u"O rclone não respondeu ao listar %1."_s.arg(Pasta));
    }
    if (P.exitStatus() != QProcess::NormalExit || P.exitCode() != 0)
        throw EErroLumivo(u"O rclone não conseguiu listar %1: %2"_s.arg(
            Pasta, QString::fromLocal8Bit(P.readAllStandardError()).trimmed()));
    const QJsonArray Itens = QJsonDocument::fromJson(P.readAllStandardOutput()).array();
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
        // ModTime is ISO text that may carry another offset; local time is also what DataDoNome
        // yields.
        A.Data = QDateTime::fromString(O.value(u"ModTime"_s).toString(), Qt::ISODateWithMs).toLocalTime();
        // JSON numbers are read as doubles, exact for whole sizes up to 2^53 bytes.
        A.Tamanho = static_cast<qint64>(O.value(u"Size"_s).toDouble());
        // The optional group has length 3 in "Seg_DB.zip" and 0 in "Seg.zip".
        A.Banco = M.capturedLength(2) > 0;
        A.Nuvem = true;
        Lista << A;
    }
    OrdenarRecentesPrimeiro(Lista);
    return Lista;
}

QString TLocalizadorBackups::BaixarDaNuvem(const QString &ARclone, const QString &ACaminhoRemoto, const QString &APasta)
{
    if (!QDir().mkpath(APasta))
        throw EErroLumivo(u"Não foi possível criar a pasta %1."_s.arg(APasta));
    const QString Nome = ACaminhoRemoto.mid(ACaminhoRemoto.lastIndexOf(u'/') + 1);
    const QString Local = QDir(APasta).filePath(Nome);
    // The copy may take five times the listing limit, 600000 ms or ten minutes.
    const TResultadoProcesso R = TProcessoExterno::Executar(
        ARclone, {u"copyto"_s, ACaminhoRemoto, Local, u"--quiet"_s}, {}, KLimiteListagemMs * 5);
    // Exit code 0 is not enough, the file must also be there; otherwise what was copied is
    // removed, so no partial archive stays behind under a valid name.
    if (!R.Iniciou || R.TempoEsgotado || R.Interrompido || R.CodigoSaida != 0 || !QFileInfo(Local).isFile()) {
        QFile::remove(Local);
        throw EErroLumivo(u"Não foi possível copiar %1 da nuvem (código %2)."_s.arg(ACaminhoRemoto).arg(R.CodigoSaida));
    }
    return Local;
}

QList<TArquivoBackup> TLocalizadorBackups::ProcurarNoFtp(const TRowSet &ADestinos, QStringList &AErros)
{
    TRowSet Destinos = ADestinos;
    QList<TArquivoBackup> Lista;
    int Numero = 0;
    for (Destinos.First(); !Destinos.Eof(); Destinos.Next()) {
        ++Numero;
        const TContaFtp Conta = TContaFtp::DaLinha(Destinos);
        if (!Destinos.AsFlag(u"ATIVO"_s) || Destinos.AsString(u"TIPO"_s) != u"FTP"_s || Conta.Host.isEmpty())
            continue;
        try {
            const QString Invalida = Conta.Invalidez();
            // Thrown into the catch below, so an invalid account is reported in AErros like a
            // failed listing and the next row is still tried.
            if (!Invalida.isEmpty())
                throw EErroLumivo(Invalida);
            TClienteFtp Cliente(Conta);
            const QStringList Nomes = Cliente.Listar();
            for (const QString &Nome : Nomes) {
                bool Banco = false;
                const QDateTime Data = DataDoNome(Nome, &Banco);
                if (!Data.isValid())
                    continue;
                TArquivoBackup A;
                A.Caminho = Nome;
                A.Origem = u"Destino %1 (FTP)"_s.arg(Numero);
                A.Data = Data;
                A.Tamanho = Cliente.Tamanho(Nome);
                A.Banco = Banco;
                A.Nuvem = true;
                A.DestinoFtp = Numero;
                Lista << A;
            }
        } catch (const std::exception &E) {
            // Archives appended before the failure stay in Lista, so one server can give both
            // results and an error.
            AErros << u"Destino %1: %2"_s.arg(Numero).arg(MensagemDaExcecao(E));
        }
    }
    OrdenarRecentesPrimeiro(Lista);
    return Lista;
}

QString TLocalizadorBackups::BaixarDoFtp(const TRowSet &ADestinos, const TArquivoBackup &AArquivo, const QString &APasta)
{
    TRowSet Destinos = ADestinos;
    int Numero = 0;
    for (Destinos.First(); !Destinos.Eof(); Destinos.Next()) {
        // Counts each row, as ProcurarNoFtp does: DestinoFtp 3 means the third row of the set, not
        // the third server.
        if (++Numero != AArquivo.DestinoFtp)
            continue;
        // Only a plain name of the listing: nothing may climb out of APasta.
        const QString Nome = QFileInfo(AArquivo.Caminho).fileName();
        // fileName drops the folder part, so "../x.zip" becomes "x.zip", differs from Caminho and
        // is refused; a bare "x.zip" fails the date test.
        if (Nome != AArquivo.Caminho || !DataDoNome(Nome).isValid())
            throw EErroLumivo(u"Nome de arquivo inválido: %1"_s.arg(AArquivo.Caminho));
        if (!QDir().mkpath(APasta))
            throw EErroLumivo(u"Não foi possível criar a pasta %1."_s.arg(APasta));
        const QString Local = QDir(APasta).filePath(Nome);
        TClienteFtp Cliente(TContaFtp::DaLinha(Destinos));
        Cliente.Baixar(Nome, Local);
        return Local;
    }
    // Reached when the set now has fewer rows than the number, or when DestinoFtp is 0, since
    // counting starts at 1.
    throw EErroLumivo(u"Destino %1 não existe mais."_s.arg(AArquivo.DestinoFtp));
}
