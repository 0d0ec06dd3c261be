#include "engine/destinos/DestinoPasta.h"

#include "engine/arquivos/CopiaArquivo.h"
#include "engine/arquivos/ListagemArquivos.h"
#include "engine/arquivos/SistemaArquivos.h"
#include "engine/comum/AmbienteEtapa.h"
#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

qint64 Tamanho(const QString &ACaminho)
{
    const QFileInfo F(ACaminho);
    return F.exists() ? F.size() : 0;
}

} // namespace

QString TDestinoPasta::TextoProgresso() const
{
    return u"Copiando para destino %1: %2"_s.arg(Numero()).arg(Linha().Caminho);
}

TResultadoEntrega TDestinoPasta::Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente)
{
    TResultadoEntrega R{true};
    if (AArquivos.TemZip())
        R.Ok = Copiar(AArquivos.Zip, AAmbiente);
    if (AArquivos.TemGbak()) {
        // The dump packed once for every destination; when packing failed,
        // the dump itself.
        const bool Segundo = Copiar(AArquivos.TemZipDoBanco() ? AArquivos.ZipDoBanco : AArquivos.Gbak, AAmbiente);
        R.Ok = R.Ok && Segundo;
    }
    return R;
}

bool TDestinoPasta::Copiar(const QString &AOrigem, const TAmbienteEtapa &AAmbiente)
{
    const QString Destino = JuntarCaminho(Linha().Caminho, QFileInfo(AOrigem).fileName());
    const QString Temporario = JuntarCaminho(QFileInfo(Destino).path(),
                                             QLatin1Char('.') + QFileInfo(Destino).fileName() + u".parcial"_s);
    try {
        if (!QFileInfo(AOrigem).isFile())
            return false;
        const QString Pasta = QFileInfo(Destino).path();
        if (!QFileInfo(Pasta).isDir() && !QDir().mkpath(Pasta))
            throw EErroArquivo(u"Não foi possível criar a pasta %1"_s.arg(Pasta));
        if (TSistemaArquivos::MesmoArquivo(AOrigem, Destino))
            throw EErroArquivo(u"%1: origem e destino são o mesmo arquivo."_s.arg(Destino));
        // Never a partial archive under its final name: the copy goes to a
        // hidden temporary name (created new, owner-only) and is renamed
        // once complete and checked.
        if (!TSistemaArquivos::RemoverEntrada(Temporario))
            throw EErroArquivo(u"Não foi possível substituir %1"_s.arg(Temporario));
        if (!TCopiaArquivo::Copiar(AOrigem, Temporario, AAmbiente.Interrompido(), TCopiaArquivo::TModo::Novo))
            throw EBackupInterrompido();
        const qint64 Esperado = Tamanho(AOrigem);
        if (Tamanho(Temporario) != Esperado)
            throw EErroArquivo(u"Tamanho da cópia (%1) difere do original (%2)."_s.arg(Tamanho(Temporario)).arg(Esperado));
        TSistemaArquivos::Renomear(Temporario, Destino);
        FEntregues << Destino;
        return QFileInfo(Destino).isFile();
    } catch (const EBackupInterrompido &) {
        TSistemaArquivos::RemoverEntrada(Temporario);
        throw;
    } catch (const std::exception &E) {
        TSistemaArquivos::RemoverEntrada(Temporario);
        AAmbiente.Log(u"ERRO"_s, u"DESTINO"_s, u"Falha ao copiar %1 para %2"_s.arg(AOrigem, Destino),
                      MensagemDaExcecao(E));
        return false;
    }
}

void TDestinoPasta::Podar(const QString &AArquivoAtual, const TAmbienteEtapa &AAmbiente)
{
    const int Manter = Config().ManterBackupsQtd;
    if (Manter <= 0)
        return;
    // Only the program's own run archives, recognised by their whole name
    // and a real time stamp, are counted and pruned, oldest time stamp
    // first; this run's archive always stays and counts as one kept.
    static const QRegularExpression KNome(u"^LumivoBackup_(\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2})\\.zip$"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    try {
        const QStringList Arquivos = TListagemArquivos::Listar(Linha().Caminho, u"LumivoBackup*.zip"_s, false);
        QList<std::pair<QString, QString>> Antigos;   // time stamp, path
        bool AtualPresente = false;
        for (const QString &Arquivo : Arquivos) {
            const QString Nome = QFileInfo(Arquivo).fileName();
            const QRegularExpressionMatch M = KNome.match(Nome);
            if (!M.hasMatch())
                continue;
            // A real date and time of day; the fixed-width stamp sorts as text.
            const QString Momento = M.captured(1);
            if (!QDate::fromString(Momento.left(10), u"yyyy-MM-dd"_s).isValid()
                || !QTime::fromString(Momento.mid(11), u"HH-mm-ss"_s).isValid())
                continue;
            if (Nome.compare(AArquivoAtual, Qt::CaseInsensitive) == 0) {
                AtualPresente = true;
                continue;
            }
            Antigos.append({Momento, Arquivo});
        }
        const int ManterAntigos = AtualPresente ? Manter - 1 : Manter;
        if (Antigos.size() <= ManterAntigos)
            return;
        std::sort(Antigos.begin(), Antigos.end(), [](const auto &A, const auto &B) {
            if (A.first != B.first)
                return A.first < B.first;
            return A.second.compare(B.second, Qt::CaseInsensitive) < 0;
        });
        const qsizetype Apagar = Antigos.size() - ManterAntigos;
        for (qsizetype I = 0; I < Apagar; ++I) {
            const QString &Arquivo = Antigos[I].second;
            QFile F(Arquivo);
            if (!F.remove())
                throw EErroArquivo(u"%1: %2"_s.arg(Arquivo, F.errorString()));
            AAmbiente.Log(u"INFO"_s, u"RETENCAO"_s, u"Backup antigo removido: "_s + QFileInfo(Arquivo).fileName());
        }
    } catch (const std::exception &E) {
        AAmbiente.Log(u"AVISO"_s, u"RETENCAO"_s, u"Erro na política de retenção: "_s + MensagemDaExcecao(E));
    }
}

void TDestinoPasta::LimparParciais(const TAmbienteEtapa &AAmbiente)
{
    static const QRegularExpression KParcial(
        u"^\\.(LumivoBackup|LumivoGBak)_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}\\.(zip|fbk)\\.parcial$"_s);
    const QString Caminho = Linha().Caminho;
    if (Caminho.isEmpty() || !QFileInfo(Caminho).isDir())
        return;
    const QStringList Nomes = QDir(Caminho).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &Nome : Nomes) {
        if (!KParcial.match(Nome).hasMatch())
            continue;
        const QString Arquivo = JuntarCaminho(Caminho, Nome);
        if (TSistemaArquivos::RemoverEntrada(Arquivo))
            AAmbiente.Log(u"INFO"_s, u"DESTINO"_s, u"Cópia parcial antiga removida: "_s + Arquivo);
    }
}

QList<TArquivoBackup> TDestinoPasta::Listar() const
{
    QList<TArquivoBackup> Lista;
    const QFileInfoList Arquivos =
        QDir(Linha().Caminho).entryInfoList({u"Lumivo*.zip"_s}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &F : Arquivos) {
        bool Banco = false;
        const QDateTime Data = DataDoNomeBackup(F.fileName(), &Banco);
        if (!Data.isValid())
            continue;
        Lista.append({F.absoluteFilePath(), u"Destino %1"_s.arg(Numero()), Data, F.size(), Banco, false, Numero()});
    }
    return Lista;
}
