/*
 * Copies a run's archives into a folder in two steps, a checked copy under a hidden name and then
 * a rename. Entregar does both steps for each file, unless Antecipar ran before it and left
 * finished copies in FPrevias; those only need the rename. FPrevias has no lock, so the two must
 * not overlap. Whatever is still waiting there after a delivery, or when the object dies, is
 * deleted. Pruning, cleaning and listing work on the same folder and pick files by name.
 */
#include "engine/destinos/DestinoPasta.h"

#include "engine/arquivos/CopiaArquivo.h"
#include "engine/arquivos/ListagemArquivos.h"
#include "engine/arquivos/SistemaArquivos.h"
#include "engine/comum/AmbienteEtapa.h"
#include "engine/destinos/RegraRetencao.h"
#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// A missing file counts as 0 bytes, the same as an empty one, so Nomear also asks isFile.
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

// Covers a run that ends without Entregar. The base part with the row still exists here, and
// NomeParcial needs its path.
TDestinoPasta::~TDestinoPasta()
{
    DescartarPrevias();
}

QStringList TDestinoPasta::ArquivosDe(const TArquivosEntrega &AArquivos)
{
    QStringList Arquivos;
    if (AArquivos.TemZip())
        Arquivos << AArquivos.Zip;
    // The dump packed once for every destination; when packing failed, the
    // dump itself.
    if (AArquivos.TemGbak())
        Arquivos << (AArquivos.TemZipDoBanco() ? AArquivos.ZipDoBanco : AArquivos.Gbak);
    return Arquivos;
}

QString TDestinoPasta::NomeFinal(const QString &AOrigem) const
{
    return JuntarCaminho(Linha().Caminho, QFileInfo(AOrigem).fileName());
}

// For the folder /mnt/b and the source /tmp/a.zip this gives /mnt/b/.a.zip.parcial. It sits in the
// same folder as the final name, so the later rename does not have to move data to another disk.
QString TDestinoPasta::NomeParcial(const QString &AOrigem) const
{
    const QString Destino = NomeFinal(AOrigem);
    return JuntarCaminho(QFileInfo(Destino).path(), QLatin1Char('.') + QFileInfo(Destino).fileName() + u".parcial"_s);
}

QStringList TDestinoPasta::Parciais(const TArquivosEntrega &AArquivos) const
{
    QStringList Nomes;
    for (const QString &Origem : ArquivosDe(AArquivos))
        Nomes << NomeParcial(Origem);
    return Nomes;
}

TResultadoEntrega TDestinoPasta::Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente)
{
    TResultadoEntrega R{true};
    for (const QString &Origem : ArquivosDe(AArquivos)) {
        // Called before the results are combined, so a failure of the first file does not keep the
        // second from being copied.
        const bool Entregue = EntregarUm(Origem, AAmbiente);
        R.Ok = R.Ok && Entregue;
    }
    // A copy made ahead for a file this delivery no longer has (a database
    // archive the verification rejected) never gets its name.
    DescartarPrevias();
    return R;
}

bool TDestinoPasta::EntregarUm(const QString &AOrigem, const TAmbienteEtapa &AAmbiente)
{
    for (qsizetype I = 0; I < FPrevias.size(); ++I) {
        // A copy that was stopped left neither a file nor log entries, so it is passed over and
        // the file is copied afresh below.
        if (FPrevias.at(I).Origem != AOrigem || FPrevias.at(I).Estado == TEstadoCopia::Parada)
            continue;
        // Taking the entry out of the list keeps DescartarPrevias from deleting its hidden file
        // later. The loop returns right after, so the shifted indexes do no harm.
        const TCopiaPrevia Previa = FPrevias.takeAt(I);
        for (const TEntradaLog &L : Previa.Log)
            AAmbiente.Log(L.Nivel, L.Categoria, L.Mensagem, L.Detalhe);
        // A copy that failed ahead of time is not tried again: its saved log has just been written
        // and the file counts as not delivered.
        return Previa.Estado == TEstadoCopia::Pronta && Nomear(AOrigem, AAmbiente);
    }
    return Copiar(AOrigem, AAmbiente);
}

void TDestinoPasta::Antecipar(const TArquivosEntrega &AArquivos, const std::atomic<bool> *AInterrompido,
                              const std::atomic<bool> &AParar)
{
    for (const QString &Origem : ArquivosDe(AArquivos)) {
        TCopiaPrevia Previa{Origem, TEstadoCopia::Falhou, {}};
        // Stands in for the run's environment and collects log entries in Previa. It refers to
        // that local variable, so Previa may be moved into the list only after the copy has ended.
        const TAmbienteEtapa Adiado(
            [&Previa](const QString &N, const QString &C, const QString &M, const QString &D) {
                Previa.Log.append({N, C, M, D});
            },
            nullptr, AInterrompido);
        try {
            Previa.Estado = CopiarParcial(Origem, Adiado, &AParar) ? TEstadoCopia::Pronta : TEstadoCopia::Falhou;
        } catch (const EBackupInterrompido &) {
            // Stopped: nothing of it is kept, nor said.
            Previa.Estado = TEstadoCopia::Parada;
            Previa.Log.clear();
        }
        const bool Parou = Previa.Estado == TEstadoCopia::Parada;
        // Appended even when stopped; EntregarUm ignores such an entry. Files after the stop get
        // no entry at all and are copied in the normal way.
        FPrevias.append(std::move(Previa));
        if (Parou)
            break;
    }
}

void TDestinoPasta::DescartarPrevias()
{
    // Only finished copies still have a hidden file, because CopiarParcial removes its own on
    // failure or stop.
    for (const TCopiaPrevia &Previa : std::as_const(FPrevias))
        if (Previa.Estado == TEstadoCopia::Pronta)
            TSistemaArquivos::RemoverEntrada(NomeParcial(Previa.Origem));
    FPrevias.clear();
}

bool TDestinoPasta::Copiar(const QString &AOrigem, const TAmbienteEtapa &AAmbiente)
{
    // Without a second stop flag, only the run's own stop can cut this copy short.
    return CopiarParcial(AOrigem, AAmbiente, nullptr) && Nomear(AOrigem, AAmbiente);
}

bool TDestinoPasta::CopiarParcial(const QString &AOrigem, const TAmbienteEtapa &AAmbiente,
                                  const std::atomic<bool> *AParar)
{
    const QString Destino = NomeFinal(AOrigem);
    const QString Temporario = NomeParcial(AOrigem);
    try {
        // A source that has vanished gives false with no log entry, before the folder is created
        // or a file touched.
        if (!QFileInfo(AOrigem).isFile())
            return false;
        const QString Pasta = QFileInfo(Destino).path();
        if (!QFileInfo(Pasta).isDir() && !QDir().mkpath(Pasta))
            throw EErroArquivo(u"Não foi possível criar a pasta %1"_s.arg(Pasta));
        // Without this test, renaming the finished copy over Destino would replace the source
        // itself.
        if (TSistemaArquivos::MesmoArquivo(AOrigem, Destino))
            throw EErroArquivo(u"%1: origem e destino são o mesmo arquivo."_s.arg(Destino));
        // Never a partial archive under its final name: the copy goes to a
        // hidden temporary name (created new, owner-only) and is renamed
        // once complete and checked.
        if (!TSistemaArquivos::RemoverEntrada(Temporario))
            throw EErroArquivo(u"Não foi possível substituir %1"_s.arg(Temporario));
        // A false result is taken as a stop, by the run's flag or by AParar; it becomes an
        // exception so that callers can tell it from a failed copy.
        if (!TCopiaArquivo::Copiar(AOrigem, Temporario, AAmbiente.Interrompido(), TCopiaArquivo::TModo::Novo, AParar))
            throw EBackupInterrompido();
        const qint64 Esperado = Tamanho(AOrigem);
        // With a source of 5000 bytes and a copy of 4096 this throws, and the handler below
        // removes the short copy and logs both sizes.
        if (Tamanho(Temporario) != Esperado)
            throw EErroArquivo(u"Tamanho da cópia (%1) difere do original (%2)."_s.arg(Tamanho(Temporario)).arg(Esperado));
        return true;
    } catch (const EBackupInterrompido &) {
        // Handled ahead of the general case, so a stop cleans up and travels on instead of being
        // logged as an error.
        TSistemaArquivos::RemoverEntrada(Temporario);
        throw;
    } catch (const std::exception &E) {
        TSistemaArquivos::RemoverEntrada(Temporario);
        AAmbiente.Log(u"ERRO"_s, u"DESTINO"_s, u"Falha ao copiar %1 para %2"_s.arg(AOrigem, Destino),
                      MensagemDaExcecao(E));
        return false;
    }
}

bool TDestinoPasta::Nomear(const QString &AOrigem, const TAmbienteEtapa &AAmbiente)
{
    const QString Destino = NomeFinal(AOrigem);
    const QString Temporario = NomeParcial(AOrigem);
    try {
        // A copy made ahead waited in the folder: it is still the file this
        // run wrote, whole, before it gets its name.
        const QFileInfo Copia(Temporario);
        // isFile and size follow links, so a link to another file of equal size would pass without
        // the isSymLink test.
        if (Copia.isSymLink() || !Copia.isFile() || Copia.size() != Tamanho(AOrigem))
            throw EErroArquivo(u"Tamanho da cópia (%1) difere do original (%2)."_s.arg(Tamanho(Temporario))
                                   .arg(Tamanho(AOrigem)));
        TSistemaArquivos::Renomear(Temporario, Destino);
        // Recorded only after the rename went through, so the list never holds a hidden name.
        FEntregues << Destino;
        return QFileInfo(Destino).isFile();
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
    // Zero or a negative number turns pruning off and keeps every archive.
    if (Manter <= 0)
        return;
    try {
        QStringList Nomes;
        // The mask leaves out the LumivoGBak archives, so they are neither counted nor removed
        // here. Paths are cut down to names because AArquivoAtual is a name too.
        for (const QString &Arquivo : TListagemArquivos::Listar(Linha().Caminho, u"LumivoBackup*.zip"_s, false))
            Nomes << QFileInfo(Arquivo).fileName();
        for (const QString &Nome : ArquivosExcedentes(Nomes, Manter, AArquivoAtual)) {
            const QString Arquivo = JuntarCaminho(Linha().Caminho, Nome);
            QFile F(Arquivo);
            // The first file that cannot be removed ends the loop. The rest stay for a later
            // pruning, and the error becomes a warning that leaves the delivery's result alone.
            if (!F.remove())
                throw EErroArquivo(u"%1: %2"_s.arg(Arquivo, F.errorString()));
            AAmbiente.Log(u"INFO"_s, u"RETENCAO"_s, u"Backup antigo removido: "_s + Nome);
        }
    } catch (const std::exception &E) {
        AAmbiente.Log(u"AVISO"_s, u"RETENCAO"_s, u"Erro na política de retenção: "_s + MensagemDaExcecao(E));
    }
}

void TDestinoPasta::LimparParciais(const TAmbienteEtapa &AAmbiente)
{
    const QString Caminho = Linha().Caminho;
    // QDir takes an empty path as the working directory, and files would then be deleted there.
    if (Caminho.isEmpty() || !QFileInfo(Caminho).isDir())
        return;
    // Partial names start with a dot, which makes them hidden on Unix, so entryList would omit
    // them without QDir::Hidden.
    const QStringList Nomes = QDir(Caminho).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &Nome : ParciaisAntigos(Nomes, {})) {
        const QString Arquivo = JuntarCaminho(Caminho, Nome);
        if (TSistemaArquivos::RemoverEntrada(Arquivo))
            AAmbiente.Log(u"INFO"_s, u"DESTINO"_s, u"Cópia parcial antiga removida: "_s + Arquivo);
    }
}

QList<TArquivoBackup> TDestinoPasta::Listar() const
{
    QList<TArquivoBackup> Lista;
    // The mask is wide enough for both archive kinds; the date in the name then decides, so
    // Lumivo_notas.zip is skipped.
    const QFileInfoList Arquivos =
        QDir(Linha().Caminho).entryInfoList({u"Lumivo*.zip"_s}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &F : Arquivos) {
        bool Banco = false;
        const QDateTime Data = DataDoNomeBackup(F.fileName(), &Banco);
        if (!Data.isValid())
            continue;
        // The absolute path lets the inherited Buscar hand it back without copying.
        Lista.append({F.absoluteFilePath(), u"Destino %1"_s.arg(Numero()), Data, F.size(), Banco, false, Numero()});
    }
    return Lista;
}
