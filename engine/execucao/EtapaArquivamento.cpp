/*
 * Writes the run's zip: files of the active folder groups, then the fiscal-document folders, then
 * the database copy, which comes last because it may still be in the making. Executar drives the
 * sequence and turns failures into a logged false, while interruptions leave as exceptions. Both
 * folder passes and the copy go through Adicionar, which settles the entry name, chooses between
 * reuse and compression and updates the context's counters. Reuse is prepared before the first
 * entry and ended before the copy. The index gathered meanwhile stays in the context until
 * PublicarIndice is called for an approved archive.
 */
#include "engine/execucao/EtapaArquivamento.h"

#include "engine/arquivos/ListagemArquivos.h"
#include "engine/arquivos/NomeBruto.h"
#include "engine/arquivos/SistemaArquivos.h"
#include "engine/destinos/Destino.h"
#include "engine/execucao/ContextoExecucao.h"
#include "engine/execucao/ProgressoEtapa.h"
#include "engine/reuso/IndiceReuso.h"
#include "engine/reuso/PedacosAnteriores.h"
#include "engine/reuso/ReusoArquivos.h"
#include "engine/zip/CriptografiaBackup.h"
#include "engine/zip/NivelCompressao.h"
#include "engine/zip/ZipWriter.h"
#include "store/DmBackup.h"
#include "util/LumivoUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Entry name under a prefix for a file below a configured folder: the path
// relative to that folder, so files of subfolders keep their place.
QString NomeRelativo(const QString &APasta, const QString &AArquivo)
{
    // With the folder "/dados/erp", the file "/dados/erp/nfe/1.xml" gives "nfe/1.xml".
    QString Rel = QDir(APasta).relativeFilePath(AArquivo);
#ifdef Q_OS_WIN
    // A separator there; elsewhere "\\" is a character of the file's name.
    Rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    // A path leading out of the folder would put ".." into the entry name, so only the bare file
    // name is kept: "../outra/1.xml" becomes "1.xml".
    if (Rel.startsWith(u"../"_s) || Rel.isEmpty())
        Rel = QFileInfo(AArquivo).fileName();
    return Rel;
}

// Deterministic name for an entry whose name is already taken in the archive:
// " (2)", " (3)"… before the extension of the file name.
QString NomeLivre(const QString &ANome, const TNomesUsados &AUsados)
{
    // Without a slash lastIndexOf gives -1, so the folder part is empty and the file part is the
    // whole name.
    const int Barra = static_cast<int>(ANome.lastIndexOf(QLatin1Char('/')));
    const QString Pasta = ANome.left(Barra + 1);
    const QString Arquivo = ANome.mid(Barra + 1);
    // Only a dot after the first character starts an extension. "G/nota.xml" becomes "G/nota
    // (2).xml", while "G/.env", whose dot is at 0, becomes "G/.env (2)".
    const int Ponto = static_cast<int>(Arquivo.lastIndexOf(QLatin1Char('.')));
    const QString Base = Ponto > 0 ? Arquivo.left(Ponto) : Arquivo;
    const QString Ext = Ponto > 0 ? Arquivo.mid(Ponto) : QString();
    // Needs no upper limit: the set of used names is finite, so some number is free. Counting from
    // 2 in order gives the same names whenever the files arrive in the same order.
    for (int N = 2;; ++N) {
        const QString Candidato = u"%1%2 (%3)%4"_s.arg(Pasta, Base).arg(N).arg(Ext);
        if (!AUsados.Contem(Candidato))
            return Candidato;
    }
}

// A file that does not exist counts as 0 bytes instead of failing.
qint64 Tamanho(const QString &ACaminho)
{
    const QFileInfo F(ACaminho);
    return F.exists() ? F.size() : 0;
}

} // namespace

// Only a reference is kept, so the context must outlive the stage.
TEtapaArquivamento::TEtapaArquivamento(TContextoExecucao &AContexto) : C(AContexto) {}

// Defined here and not in the header because destroying the unique_ptr member needs the complete
// TReusoArquivos, which the header only declares.
TEtapaArquivamento::~TEtapaArquivamento() = default;

QString TEtapaArquivamento::TListaGrupo::Nome(qsizetype AIndice) const
{
    // PastaDe runs parallel to Arquivos: the file's position gives the folder row it was found
    // through, and the name is relative to that row.
    return NomeRelativo(Pastas[PastaDe[size_t(AIndice)]], Arquivos.Caminho(AIndice));
}

// Lists each active folder row once per pattern and merges the results into ALista. The first
// listing that has files is moved in whole; any later one is merged file by file against the
// absolute paths already seen. The result tells whether any file was found.
bool TEtapaArquivamento::ListarArquivosGrupo(const TGrupoConfig &AGrupo, TListaGrupo &ALista)
{
    ALista = {};
    // A file matched by two patterns (or reached by two folder rows) is
    // stored once. One listing has no repeats: the set of the files seen is
    // made only when a second listing comes.
    QSet<QString> Vistos;
    bool Varias = false;
    // The absolute path makes the same file match when it is reached through different rows, such
    // as "/erp" with subfolders and "/erp/nfe".
    const auto Chave = [](const QString &AArquivo) { return QFileInfo(AArquivo).absoluteFilePath(); };
    std::vector<TAvisoListagem> Avisados; // one entry per folder left out, whatever the patterns
    for (const TPastaConfig &P : AGrupo.Pastas) {
        if (!P.Ativo)
            continue;
        const QString &Pasta = P.Caminho;
        // A missing folder is only warned about; unlike an unreadable one it does not raise
        // NaoLidos.
        if (Pasta.isEmpty() || !QFileInfo(Pasta).isDir()) {
            C.Log(u"AVISO"_s, u"BACKUP"_s, u"Pasta não encontrada: "_s + Pasta);
            continue;
        }
        // Read as the window reads it; an invalid pattern fails the stage.
        QStringList Padroes = TListagemArquivos::PadroesDoFiltro(P.Filtro);
        // A row without a filter still takes its files, through a single catch-all pattern.
        if (Padroes.isEmpty())
            Padroes << u"*.*"_s;
        for (const QString &Padrao : std::as_const(Padroes)) {
            std::vector<TAvisoListagem> Avisos;
            TListaArquivos Lista;
            TListagemArquivos::Listar(Pasta, Padrao, P.Subpastas, Lista, &Avisos);
            for (const QString &Fora : FExcluidas.Filtrar(Lista))
                C.Log(u"AVISO"_s, u"ZIP"_s, TPastasExcluidas::Mensagem(Fora));
            for (const TAvisoListagem &A : Avisos) {
                // Several patterns walk the same folder and meet the same trouble again. Skipping
                // the repeats keeps both the log and NaoLidos at one per folder.
                if (std::find(Avisados.cbegin(), Avisados.cend(), A) != Avisados.cend())
                    continue;
                Avisados.push_back(A);
                if (A.Tipo == TAvisoListagem::TTipo::PastaIlegivel)
                    ++C.Resultados.NaoLidos;
                C.Log(u"AVISO"_s, u"ZIP"_s, A.Mensagem(), A.Detalhe);
            }
            // The switch to merging happens once, when a listing arrives and files are already
            // held. Their keys must enter the set before the new files are compared, or the
            // repeats of the first listing would pass.
            if (!Varias && !ALista.Arquivos.isEmpty()) {
                Varias = true;
                for (qsizetype I = 0; I < ALista.Arquivos.size(); ++I)
                    Vistos.insert(Chave(ALista.Arquivos.Caminho(I)));
            }
            // Successive patterns of one row share a single entry in Pastas. Comparing with the
            // last one is enough because rows are handled one after another.
            if (ALista.Pastas.isEmpty() || ALista.Pastas.last() != Pasta)
                ALista.Pastas << Pasta;
            const auto IndicePasta = quint32(ALista.Pastas.size() - 1);
            if (!Varias) {
                // The only listing so far: taken whole, not copied.
                ALista.Arquivos = std::move(Lista);
                // Moving the list in skips the loop below, so the folder index is filled here for
                // all its files; both lists must keep the same length.
                ALista.PastaDe.assign(size_t(ALista.Arquivos.size()), IndicePasta);
                continue;
            }
            for (qsizetype I = 0; I < Lista.size(); ++I) {
                const QString K = Chave(Lista.Caminho(I));
                // The first row to reach a file also names it: with "/erp" before "/erp/nfe", the
                // file stays "nfe/1.xml" and is not stored again as "1.xml".
                if (Vistos.contains(K))
                    continue;
                Vistos.insert(K);
                ALista.Arquivos.Adicionar(Lista.Pasta(I), Lista.Nome(I));
                ALista.PastaDe.push_back(IndicePasta);
            }
        }
    }
    return !ALista.Arquivos.isEmpty();
}

bool TEtapaArquivamento::Executar(const std::function<TCopiaParaArquivo()> &ACopiaBanco)
{
    const QString Caminho = JuntarCaminho(C.Diario.Pasta(), C.GerarNomeArquivo(u"LumivoBackup"_s, u".zip"_s));
    C.ArquivoZip = Caminho;
    C.Progresso(u"Iniciando compactação das pastas do ERP..."_s, 30);
    // Both counters start from zero here because the listing and Adicionar only ever increment
    // them.
    C.Resultados.NomesNaoGravados = 0;
    C.Resultados.NaoLidos = 0;
    FNomesUsados.Limpar();
    FExcluidas = TPastasExcluidas::DaConfiguracao(C.Config, C.Diario.Pasta());
    // The bar moves with the files archived, from here up to the milestone of
    // the verification; the steps in between reach only the callback.
    TProgressoEtapa Etapa(30, 70);
    C.ProgressoZip = &Etapa;
    // Etapa is a local of this method, so the context's pointer to it must be cleared on every way
    // out, exceptions included; otherwise it would dangle.
    struct TSoltar
    {
        TProgressoEtapa *&P;
        ~TSoltar() { P = nullptr; }
    } Soltar{C.ProgressoZip};
    int Total = 0;
    try {
        TZipWriter Zip;
        Zip.DefinirSenha(SenhaDosArquivos(C.Config));
        Zip.DefinirInterrupcao(&C.Interrompido());
        // The path is journalled before the file is created, so there is no moment at which a
        // partial archive exists unrecorded.
        C.Diario.Preparar(Caminho);
        Zip.Criar(Caminho);
        if (Zip.Cifrado())
            DmBackup->MarcarCriptografado(C.IdHistorico);
        // This order matters: the index callback must be in place before the first entry is
        // written, and EncerrarReuso must run before the database copy, whose bytes are read out
        // of order.
        PrepararReuso(Zip);
        CompactarGrupos(Zip, Total);
        Total += CompactarDocsFiscais(Zip);
        EncerrarReuso(Zip);
        // The copy is made beside the folders and dumped by gbak, which may
        // still be running while it is read (see TCopiaParaArquivo).
        const TCopiaParaArquivo Copia = ACopiaBanco ? ACopiaBanco() : TCopiaParaArquivo{C.FdbCopia, 0, {}};
        // An empty path means there is no copy to add, and the archive is closed with the folders
        // alone.
        if (!Copia.Caminho.isEmpty()) {
            Etapa.IniciarParte(1);
            const QString Nome = QFileInfo(Copia.Caminho).fileName();
            try {
                C.VerificarInterrupcao();
                // The level changes only now, after the folder files, so it applies to the
                // database entry alone.
                Zip.DefinirNivel(TNivelCompressao::Para(TNivelCompressao::TConteudo::Banco));
                if (Adicionar(Zip, Copia.Caminho, u"BANCO/"_s + Nome, &Copia)) {
                    ++Total;
                    C.Log(u"INFO"_s, u"ZIP"_s, u"Banco incluido no ZIP: "_s + Nome);
                }
            } catch (const EErroArquivo &E) {
                // A copy that cannot be read costs only its own entry, and the archive is still
                // closed. If the writer itself can no longer be used, the error goes on to the
                // outer handler, which fails the stage.
                if (Zip.Inutilizado())
                    throw;
                C.Log(u"AVISO"_s, u"ZIP"_s, u"Erro ao incluir banco no ZIP: "_s + E.Mensagem());
            }
        }
        // Closing comes before the report and before the size is taken below, so both see the
        // finished archive.
        Zip.Fechar();
        RelatarPedacos(Zip);
    } catch (const EBackupInterrompido &) {
        throw;
    } catch (const EZipInterrompido &) {
        // The writer's own interruption becomes the run's, so callers see one kind of stop.
        // Returning false instead would report a stopped run as a failed archive.
        throw EBackupInterrompido();
    } catch (const std::exception &E) {
        C.Log(u"ERRO"_s, u"ZIP"_s, u"Falha ao gerar ZIP: "_s + TNomeBruto::ParaExibir(MensagemDaExcecao(E)));
        return false;
    }

    // Total counts stored entries, not files found: a group whose files were all refused or
    // unreadable adds nothing to it.
    if (Total > 0) {
        C.TamanhoZipBytes = Tamanho(Caminho);
        C.Log(u"INFO"_s, u"ZIP"_s,
              u"ZIP gerado com sucesso. Arquivos: %1 | Original: %2 | Compactado: %3"_s.arg(Total).arg(
                  TLumivoUtil::FormatarBytes(C.TamanhoBytes), TLumivoUtil::FormatarBytes(C.TamanhoZipBytes)));
        return true;
    }
    C.Log(u"AVISO"_s, u"ZIP"_s, u"Nenhum arquivo foi adicionado ao ZIP."_s);
    // The archive was closed above, so no handle of the writer stands in the way of deleting it.
    QFile::remove(Caminho);
    return true;
}

void TEtapaArquivamento::CompactarGrupos(TZipWriter &AZip, int &ATotal)
{
    TProgressoEtapa &Etapa = *C.ProgressoZip;
    const auto Ativo = [](const TGrupoConfig &G) { return G.Ativo; };
    // Counted beforehand so that the bar can be divided: 3 active groups make 4 parts.
    const int GruposAtivos = int(std::count_if(C.Config.Grupos.cbegin(), C.Config.Grupos.cend(), Ativo));
    // One part per group, one for the fiscal folders and the database copy.
    Etapa.DefinirPartesRestantes(GruposAtivos + 1);
    for (const TGrupoConfig &Grupo : std::as_const(C.Config.Grupos)) {
        if (!Grupo.Ativo) {
            if (!Grupo.Pastas.isEmpty())
                C.Log(u"AVISO"_s, u"ZIP"_s, u"Grupo %1 desativado: pasta(s) não incluída(s)."_s.arg(Grupo.Nome));
            continue;
        }
        const QString &Nome = Grupo.Nome;
        C.Progresso(u"Compactando grupo: %1"_s.arg(Nome), Etapa.Percentual());
        TListaGrupo Lista;
        const bool Achou = ListarArquivosGrupo(Grupo, Lista);
        const TListaArquivos &Arquivos = Lista.Arquivos;
        // Started for an empty group too, since its part was already counted in the division.
        Etapa.IniciarParte(int(Arquivos.size()));
        if (!Achou) {
            C.Log(u"AVISO"_s, u"ZIP"_s, u"Nenhum arquivo encontrado no grupo: %1"_s.arg(Nome));
            continue;
        }
        int ContGrupo = 0;
        for (int I = 0; I < Arquivos.size(); ++I) {
            C.VerificarInterrupcao();
            const QString Arquivo = Arquivos.Caminho(I);
            try {
                // The group's name is the top folder in the archive: the file "2024/1.xml" of
                // group "NFE" becomes "NFE/2024/1.xml". A refused name returns false and is not
                // counted.
                if (Adicionar(AZip, Arquivo, Nome + QLatin1Char('/') + Lista.Nome(I))) {
                    ++ContGrupo;
                    ++ATotal;
                }
            } catch (const EErroArquivo &E) {
                // An unreadable file is skipped and the group goes on, but only while the writer
                // can still take entries. Otherwise each remaining file would fail in turn.
                if (AZip.Inutilizado())
                    throw;
                // Still there but unreadable; a file gone since the listing
                // is only told.
                if (QFileInfo::exists(Arquivo))
                    ++C.Resultados.NaoLidos;
                C.Log(u"AVISO"_s, u"ZIP"_s, u"Erro ao adicionar arquivo: %1"_s.arg(TNomeBruto::ParaExibir(Arquivo)),
                      TNomeBruto::ParaExibir(E.Mensagem()));
            }
            // Counted for refused and failed files as well, because the part was sized by the
            // files listed.
            Etapa.ItemConcluido();
            int P = 0;
            // Asked before the choice below because both branches use the percentage it puts in P.
            // When a log entry is due Progresso is called; otherwise a mere advance of the bar
            // goes to Passo.
            const bool Avancou = Etapa.Avancou(P);
            const QString Texto = u"%1: %2 arquivos compactados..."_s.arg(Nome).arg(ContGrupo);
            if (Etapa.RegistroDevido())
                C.Progresso(Texto, P);
            else if (Avancou)
                C.Passo(Texto, P);
        }
        C.Log(u"INFO"_s, u"ZIP"_s, u"Grupo %1: %2 arquivos adicionados."_s.arg(Nome).arg(ContGrupo));
    }
}

bool TEtapaArquivamento::Adicionar(TZipWriter &AZip, const QString &AArquivo, QString ANome,
                                   const TCopiaParaArquivo *ACopia)
{
    const QString Exibir = TNomeBruto::ParaExibir(AArquivo);
    // The name is settled in three steps whose order matters: refuse what cannot be stored,
    // replace backslashes, then look for repeats. Replacing can itself cause a repeat, as when
    // "a\b.txt" becomes "a_b.txt" beside a file of that name.
    if (!TZipWriter::NomeGravavel(ANome)) {
        ++C.Resultados.NomesNaoGravados;
        C.Log(u"AVISO"_s, u"ZIP"_s, u"Nome de arquivo não pode ser gravado no ZIP: %1"_s.arg(Exibir));
        return false;
    }
    if (ANome.contains(QLatin1Char('\\'))) {
        // Archives read "\\" as a folder separator: the name would come back
        // as a folder and a file. It is stored as one file, and said so.
        const QString Novo = QString(ANome).replace(QLatin1Char('\\'), QLatin1Char('_'));
        C.Log(u"AVISO"_s, u"ZIP"_s,
              u"Nome com barra invertida gravado como: %1 (arquivo %2)"_s.arg(TNomeBruto::ParaExibir(Novo), Exibir));
        ANome = Novo;
    }
    if (FNomesUsados.Contem(ANome)) {
        const QString Novo = NomeLivre(ANome, FNomesUsados);
        C.Log(u"AVISO"_s, u"ZIP"_s, u"Nome repetido no ZIP: %1 gravado como %2"_s.arg(Exibir, TNomeBruto::ParaExibir(Novo)));
        ANome = Novo;
    }
    // BytesOriginais is a running total of the archive, so the size of this entry is the
    // difference before and after adding it.
    const qint64 Antes = AZip.BytesOriginais();
    // A copy whose start is delayed bypasses reuse and hands the writer the wait for its first
    // bytes. For other files reuse is tried first, and false from it means the file is compressed
    // here.
    if (ACopia && ACopia->InicioAdiado > 0)
        AZip.AdicionarArquivo(AArquivo, ANome, TZipWriter::TInicioAdiado{ACopia->InicioAdiado, ACopia->AguardarInicio});
    else if (!FReuso || !FReuso->Adicionar(AZip, AArquivo, ANome))
        AZip.AdicionarArquivo(AArquivo, ANome);
    // Reached only when the entry was added: if reading throws, the name stays free and neither
    // the counts nor the figures include the file.
    FNomesUsados.Inserir(ANome);
    ++C.QtdArquivos;
    // What was stored, also when the file changed while it was read.
    C.TamanhoBytes += AZip.BytesOriginais() - Antes;
    C.Figuras.Adicionar(ANome, AZip.BytesOriginais() - Antes);
    if (TNomeBruto::TemBytesBrutos(ANome))
        C.Log(u"AVISO"_s, u"ZIP"_s, u"Nome de arquivo não UTF-8 gravado com os bytes originais: %1"_s.arg(Exibir));
    if (AZip.AlteradaNaLeitura())
        C.Log(u"AVISO"_s, u"ZIP"_s, u"Arquivo alterado durante a leitura: %1"_s.arg(Exibir));
    return true;
}

int TEtapaArquivamento::CompactarDocsFiscais(TZipWriter &AZip)
{
    TProgressoEtapa &Etapa = *C.ProgressoZip;
    int Contagem = 0;
    const QList<TDocFiscalConfig> &Docs = C.Config.DocsFiscais;
    // One part per folder, one for the database copy that follows.
    int Partes = 1;
    // Must select the same rows as the loop below, missing folders included; 2 active kinds with a
    // path make 3 parts.
    for (const TDocFiscalConfig &D : Docs)
        Partes += D.Ativo && !D.Caminho.isEmpty() ? 1 : 0;
    Etapa.DefinirPartesRestantes(Partes);
    for (const TDocFiscalConfig &D : Docs) {
        if (!D.Ativo || D.Caminho.isEmpty())
            continue;
        const QString &Tipo = D.Tipo;
        const QString &Pasta = D.Caminho;
        if (!QFileInfo(Pasta).isDir()) {
            // An empty part is started so that the missing folder still uses up its share of the
            // bar.
            Etapa.IniciarParte(0);
            C.Log(u"AVISO"_s, u"ZIP"_s, u"Pasta docs fiscais "_s + Tipo + u" nao encontrada: "_s + Pasta);
            continue;
        }
        C.Progresso(u"Compactando docs fiscais: "_s + Tipo + u"..."_s, Etapa.Percentual());
        std::vector<TAvisoListagem> Avisos;
        TListaArquivos Arquivos;
        TListagemArquivos::Listar(Pasta, u"*.*"_s, true, Arquivos, &Avisos);
        for (const QString &Fora : FExcluidas.Filtrar(Arquivos))
            C.Log(u"AVISO"_s, u"ZIP"_s, TPastasExcluidas::Mensagem(Fora));
        for (const TAvisoListagem &A : Avisos) {
            if (A.Tipo == TAvisoListagem::TTipo::PastaIlegivel)
                ++C.Resultados.NaoLidos;
            C.Log(u"AVISO"_s, u"ZIP"_s, A.Mensagem(), A.Detalhe);
        }
        Etapa.IniciarParte(int(Arquivos.size()));
        int PorTipo = 0;
        for (qsizetype I = 0; I < Arquivos.size(); ++I) {
            C.VerificarInterrupcao();
            const QString Arquivo = Arquivos.Caminho(I);
            const QString Exibir = TNomeBruto::ParaExibir(Arquivo);
            // The kind separates the folders, so "1.xml" under two kinds gives two different names
            // and no " (2)".
            const QString Nome = u"DOCS_FISCAIS/"_s + Tipo + QLatin1Char('/') + NomeRelativo(Pasta, Arquivo);
            try {
                if (Adicionar(AZip, Arquivo, Nome)) {
                    ++PorTipo;
                    ++Contagem;
                }
            } catch (const EErroArquivo &E) {
                if (AZip.Inutilizado())
                    throw;
                if (QFileInfo::exists(Arquivo))
                    ++C.Resultados.NaoLidos;
                C.Log(u"AVISO"_s, u"ZIP"_s, u"Erro ao adicionar doc fiscal: "_s + Exibir, TNomeBruto::ParaExibir(E.Mensagem()));
            }
            Etapa.ItemConcluido();
            int P = 0;
            // Unlike the groups, the files here report only through Passo; the log gets one line
            // per kind, after its last file.
            if (Etapa.Avancou(P))
                C.Passo(u"Docs fiscais %1: %2 arquivo(s) compactados..."_s.arg(Tipo).arg(PorTipo), P);
        }
        C.Log(u"INFO"_s, u"ZIP"_s, u"Docs fiscais %1: %2 arquivo(s)."_s.arg(Tipo).arg(PorTipo));
    }
    return Contagem;
}

void TEtapaArquivamento::PrepararReuso(TZipWriter &AZip)
{
    // Cleared first so that an early return, as for an encrypted archive, leaves no index for
    // PublicarIndice to find.
    C.IndiceReuso.reset();
    try {
        auto Gravacao = NovoIndice(C, TIndiceReuso::KNomeArquivo, TIndiceReuso::KNomePendente, AZip.Cifrado());
        if (!Gravacao)
            return;
        // The callback holds a bare pointer; the index lives on because the context takes
        // ownership just below. On failure the callback is removed before the index is released.
        AZip.DefinirAoGravar([G = Gravacao.get()](const TZipWriter::TEntradaGravada &E) { G->Registrar(E); });
        AZip.DefinirHashConteudo(true);
        C.IndiceReuso = std::move(Gravacao);
        FReuso = std::make_unique<TReusoArquivos>(C.Diario.Pasta(), PastasLocais(C), AZip.Nivel(), C.Ambiente());
        // Shared separately from FReuso, so the pieces stay on offer when whole-file reuse is
        // inactive and dropped here, and after EncerrarReuso as well.
        FPedacos = FReuso->Pedacos();
        AZip.DefinirPedacos(FPedacos, true);
        if (!FReuso->Ativo())
            FReuso.reset();
    } catch (const EErroArquivo &E) {
        // Without the index this archive is only compressed as always.
        C.Log(u"AVISO"_s, u"ZIP"_s, u"Reaproveitamento do backup anterior desativado nesta execução."_s, E.Mensagem());
        // A failure may come after some of these settings were made, so all are undone and the
        // archive goes on without reuse.
        AZip.DefinirAoGravar({});
        AZip.DefinirHashConteudo(false);
        AZip.DefinirPedacos(nullptr, false);
        C.IndiceReuso.reset();
        FReuso.reset();
        FPedacos.reset();
    }
}

void TEtapaArquivamento::RelatarPedacos(const TZipWriter &AZip)
{
    // The exchange empties the member, so the pieces are reported once and this stage's hold on
    // them ends here.
    if (const std::shared_ptr<TPedacosAnteriores> Pedacos = std::exchange(FPedacos, nullptr))
        Pedacos->Relatar(AZip, C.Ambiente(), u"Blocos sem alteração"_s);
}

std::shared_ptr<TGravacaoIndice> TEtapaArquivamento::NovoIndice(TContextoExecucao &C, const QString &ANome,
                                                               const QString &APendente, bool ACifrado)
{
    // A null result tells both callers, for the folder archive and for the dump, to go without an
    // index and without reuse.
    if (ACifrado) {
        // Encrypted entries are never reused: no index of them is kept.
        TSistemaArquivos::RemoverEntrada(JuntarCaminho(C.Diario.Pasta(), ANome));
        return nullptr;
    }
    const QString Pendente = JuntarCaminho(C.Diario.Pasta(), APendente);
    // Journalled before the index is opened, so a run cut short does not leave the pending file
    // unrecorded.
    C.Diario.Preparar(Pendente);
    return std::make_shared<TGravacaoIndice>(Pendente);
}

QStringList TEtapaArquivamento::PastasLocais(const TContextoExecucao &C)
{
    QStringList Pastas;
    for (const TDestinoConfig &Linha : std::as_const(C.Config.Destinos))
        if (Linha.Ativo)
            Pastas << TDestino::Criar(Linha, C.Config)->PastaLocal();
    return Pastas;
}

void TEtapaArquivamento::EncerrarReuso(TZipWriter &AZip)
{
    // The database copy that follows is read out of order (its first bytes
    // come last): no hash of the whole; its blocks still use and give pieces.
    AZip.DefinirHashConteudo(false);
    // Null when reuse was never prepared or was not active; there is then nothing to report.
    if (!FReuso)
        return;
    if (FReuso->Reaproveitados() > 0)
        C.Log(u"INFO"_s, u"ZIP"_s,
              u"Arquivos sem alteração copiados do backup anterior: %1 (%2)"_s.arg(FReuso->Reaproveitados()).arg(
                  TLumivoUtil::FormatarBytes(FReuso->BytesReaproveitados())));
    FReuso.reset();
}

void TEtapaArquivamento::PublicarIndice(TContextoExecucao &C)
{
    // The exchange takes the index out of the context whatever follows, so a second call publishes
    // nothing.
    const std::shared_ptr<TGravacaoIndice> Gravacao = std::exchange(C.IndiceReuso, nullptr);
    if (Gravacao && !C.ArquivoZip.isEmpty()) {
        // Publishing reports failure as text, not by exception, and the text goes only into a
        // warning: the approved archive stays valid without its index.
        const QString Erro = Gravacao->Publicar(C.ArquivoZip, JuntarCaminho(C.Diario.Pasta(), TIndiceReuso::KNomeArquivo));
        if (!Erro.isEmpty())
            C.Log(u"AVISO"_s, u"ZIP"_s, u"Índice para o reaproveitamento do próximo backup não gravado."_s, Erro);
    }
    // The dump's, for a database archive that was approved as well (one
    // turned down or whose dump did not restore is no longer named).
    const std::shared_ptr<TGravacaoIndice> Dump = std::exchange(C.IndiceReusoDump, nullptr);
    // Three conditions must hold: an index was made, the dump's archive is still named
    // (DescartarDump clears the name) and VerificacaoBanco is set. Otherwise the index is dropped
    // and the previous one is not replaced.
    if (Dump && !C.ArquivoGbakZip.isEmpty() && C.Resultados.VerificacaoBanco) {
        const QString Erro = Dump->Publicar(C.ArquivoGbakZip, JuntarCaminho(C.Diario.Pasta(), TIndiceReuso::KNomeArquivoDump));
        if (!Erro.isEmpty())
            C.Log(u"AVISO"_s, u"ZIP"_s, u"Índice para o reaproveitamento do próximo dump não gravado."_s, Erro);
    }
}
