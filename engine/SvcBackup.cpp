#include "engine/SvcBackup.h"

#include "engine/CopiaArquivo.h"
#include "engine/CopiaConsistente.h"
#include "engine/EnvioRclone.h"
#include "engine/ListagemArquivos.h"
#include "engine/NomeBruto.h"
#include "engine/ProgressoEtapa.h"
#include "engine/SistemaArquivos.h"
#include "engine/TesteRestauracao.h"
#include "engine/ZipVerificador.h"
#include "engine/ZipWriter.h"
#include "engine/CriptografiaBackup.h"
#include "notify/SvcCrm.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/ProcessoExterno.h"
#include "util/Relogio.h"
#include "util/Trabalhadores.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

TSvcBackup *SvcBackup = nullptr;

namespace {

// Raised at the engine's checkpoints once the program asked the run to stop.
class EBackupInterrompido : public EErroLumivo
{
public:
    EBackupInterrompido()
        : EErroLumivo(u"Backup interrompido: o programa foi encerrado durante a execução."_s,
                      u"EBackupInterrompido"_s) {}
};

// Journal of the working files a run creates (names only, one a line).
const QString KDiario = u".LumivoBackup-trabalho.lst"_s;

QString NomeDoArquivo(const QString &ACaminho)
{
    return ACaminho.isEmpty() ? QString() : QFileInfo(ACaminho).fileName();
}

QString Juntar(const QString &APasta, const QString &ANome)
{
    if (APasta.endsWith(QLatin1Char('/')) || APasta.endsWith(QLatin1Char('\\')))
        return APasta + ANome;
    return APasta + QLatin1Char('/') + ANome;
}

void AnexarNumero(QString &ALista, int ANumero)
{
    if (!ALista.isEmpty())
        ALista += QLatin1Char(',');
    ALista += QString::number(ANumero);
}

// Copies AOrigem to ADestino, replacing ADestino. Throws with the system's
// error text, or EBackupInterrompido when the program is ending.
void CopiarConteudo(const QString &AOrigem, const QString &ADestino, const std::atomic<bool> *AInterromper)
{
    if (!TCopiaArquivo::Copiar(AOrigem, ADestino, AInterromper, TCopiaArquivo::TModo::Novo))
        throw EBackupInterrompido();
}

// Entry name under a prefix for a file below a configured folder: the path
// relative to that folder, so files of subfolders keep their place.
QString NomeRelativo(const QString &APasta, const QString &AArquivo)
{
    QString Rel = QDir(APasta).relativeFilePath(AArquivo);
#ifdef Q_OS_WIN
    // A separator there; elsewhere "\\" is a character of the file's name.
    Rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    if (Rel.startsWith(u"../"_s) || Rel.isEmpty())
        Rel = QFileInfo(AArquivo).fileName();
    return Rel;
}

// Deterministic name for an entry whose name is already taken in the archive:
// " (2)", " (3)"… before the extension of the file name.
QString NomeLivre(const QString &ANome, const QSet<QString> &AUsados)
{
    const int Barra = static_cast<int>(ANome.lastIndexOf(QLatin1Char('/')));
    const QString Pasta = ANome.left(Barra + 1);
    const QString Arquivo = ANome.mid(Barra + 1);
    const int Ponto = static_cast<int>(Arquivo.lastIndexOf(QLatin1Char('.')));
    const QString Base = Ponto > 0 ? Arquivo.left(Ponto) : Arquivo;
    const QString Ext = Ponto > 0 ? Arquivo.mid(Ponto) : QString();
    for (int N = 2;; ++N) {
        const QString Candidato = u"%1%2 (%3)%4"_s.arg(Pasta, Base).arg(N).arg(Ext);
        if (!AUsados.contains(Candidato.toLower()))
            return Candidato;
    }
}

// The dump on a worker thread beside the folder archive. Whoever leaves the
// run, normally or by an exception, waits for it first: the dump file and the
// database copy are deleted only after gbak let go of them (an interruption
// has already ended gbak).
class TDumpAoLado
{
public:
    explicit TDumpAoLado(std::function<bool()> ADump)
    {
        auto Ok = FOk;
        FGrupo.Iniciar([Ok, ADump = std::move(ADump)] { Ok->store(ADump()); });
    }
    ~TDumpAoLado() { Aguardar(); }
    TDumpAoLado(const TDumpAoLado &) = delete;
    TDumpAoLado &operator=(const TDumpAoLado &) = delete;

    // Waits for gbak's end; whether the dump was made.
    bool Aguardar()
    {
        FGrupo.Aguardar(-1);
        return FOk->load();
    }

private:
    std::shared_ptr<std::atomic<bool>> FOk = std::make_shared<std::atomic<bool>>(false);
    TTrabalhadores FGrupo{u"GBak"_s};
};

} // namespace

TSvcBackup::TSvcBackup() = default;

TSvcBackup::~TSvcBackup() = default;

QString TSvcBackup::ArquivoZipFinal() const
{
    std::lock_guard<std::mutex> L(FMutexCampos);
    return FArquivoZipFinal;
}

QString TSvcBackup::NomeDiaSemana(const QDate &AData)
{
    static const char *const KNomes[] = {"Dom", "Seg", "Ter", "Qua", "Qui", "Sex", "Sab"};
    return QString::fromLatin1(KNomes[AData.dayOfWeek() % 7]);
}

// Helpers --------------------------------------------------------------------

void TSvcBackup::Log(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                     const QString &ADetalhe)
{
    // Logging never interrupts a run; an entry the store refused is still
    // told on the standard error.
    try {
        if (DmBackup)
            DmBackup->GravarLog(ANivel, ACategoria, AMensagem, ADetalhe, FIdHistorico.load());
    } catch (const std::exception &E) {
        std::fprintf(stderr, "%s: %s (%s)\n", qPrintable(ANivel), AMensagem.toUtf8().constData(), E.what());
    }
}

void TSvcBackup::Progresso(const QString &AMensagem, int AProgresso)
{
    if (FOnProgresso)
        FOnProgresso(AMensagem, AProgresso);
    Log(u"INFO"_s, u"BACKUP"_s, AMensagem);
}

QString TSvcBackup::GerarNomeArquivo(const QString &APrefixo, const QString &AExtensao) const
{
    return u"%1_%2%3"_s.arg(APrefixo, TRelogio::Agora().toString(u"yyyy-MM-dd_HH-mm-ss"_s),
                                         AExtensao);
}

QString TSvcBackup::ObterPastaTemp()
{
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        if (!FPastaTemp.isEmpty())
            return FPastaTemp;
    }
    QString Pasta = FConfig.AsString(u"PASTA_TEMP"_s).trimmed();
    if (Pasta.isEmpty()) {
        // The default belongs to the user alone: the database copy and the
        // archives are readable by nobody else, and nobody else can plant
        // a link there.
        Pasta = TSistemaArquivos::PastaTrabalhoPadrao();
        TSistemaArquivos::PrepararPastaPrivada(Pasta);
    } else {
        if (!QFileInfo(Pasta).isDir() && !QDir().mkpath(Pasta))
            throw EErroArquivo(u"Não foi possível criar a pasta temporária: %1"_s.arg(Pasta));
        if (TSistemaArquivos::AbertaParaOutros(Pasta))
            Log(u"AVISO"_s, u"BACKUP"_s,
                u"A pasta temporária pode ser alterada por outros usuários (sem proteção): "_s + Pasta);
    }
    std::lock_guard<std::mutex> L(FMutexCampos);
    FPastaTemp = Pasta;
    return Pasta;
}

qint64 TSvcBackup::TamanhoArquivo(const QString &ACaminho)
{
    const QFileInfo F(ACaminho);
    return F.exists() ? F.size() : 0;
}

// The run --------------------------------------------------------------------

bool TSvcBackup::ExecutarBackup(const QString &ADisparadoPor)
{
    // Test and change of the status are one atomic step: two callers at the
    // same moment cannot both start a run.
    TStatusBackup Atual = FStatus.load();
    do {
        if (Atual == TStatusBackup::sbExecutando) {
            Log(u"AVISO"_s, u"BACKUP"_s, u"Backup já está em execução."_s);
            return false;
        }
    } while (!FStatus.compare_exchange_weak(Atual, TStatusBackup::sbExecutando));

    {
        // Once the program is ending no run starts; the check and the reset
        // of the interruption flags are one step against Interromper and
        // CancelarBackup.
        std::lock_guard<std::mutex> L(FMutexInterrupcao);
        if (FEncerrando.load()) {
            FStatus = Atual;
            return false;
        }
        FInterrompido = false;
        FCancelado = false;
        FCancelavel = true;
        FAtivo = true;
    }

    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FDisparadoPor = ADisparadoPor;
        FDtInicio = TRelogio::Agora();
        FArquivoZipFinal.clear();
        FArquivoGbak.clear();
        FArquivoGbakZip.clear();
        FFdbCopia.clear();
        FDestinosOk.clear();
        FDestinosFalha.clear();
        FTamanhoBytes = 0;
        FTamanhoZipBytes = 0;
        FPastaTemp.clear();
        FArquivosCriados.clear();
        FEntregues.clear();
    }
    FIdHistorico = 0;
    FQtdArquivos = 0;
    FConfig = TRowSet();

    QString Erro;
    bool Dump = true, Arquivo = true, Verificacao = true, VerificacaoBanco = true, Entrega = true;
    bool Resultado = false;
    TStatusBackup Final = TStatusBackup::sbFalha;
    std::exception_ptr ErroDoFechamento;

    try {
        try {
            FConfig = DmBackup->LerConfig();
            FIdHistorico = DmBackup->IniciarBackup(u"COMPLETO"_s, ADisparadoPor);
            Progresso(u"Backup iniciado."_s, 5);
            Log(u"INFO"_s, u"BACKUP"_s, u"Backup iniciado por: %1"_s.arg(ADisparadoPor));
            const QString PastaTemp = ObterPastaTemp();
            LimparSobras();
            LimparParciaisDosDestinos();
            VerificarInterrupcao();

            Progresso(u"Etapa 1/4 - Copiando banco + GBak Firebird..."_s, 10);
            const bool CopiaBanco = CopiarBancoParaTemp();
            if (!CopiaBanco)
                Erro += QString::fromUtf8(TCopiaConsistente::KMsgOutroProcesso) + u". "_s;
            TChamadaGbak Chamada;
            Dump = PrepararGBak(Chamada);
            VerificarInterrupcao();

            // gbak runs beside the folder archive, each on its core; the two
            // stages' log entries may interleave. The database copy goes into
            // the archive (last entry) only once gbak is done with it.
            std::optional<TDumpAoLado> DumpAoLado;
            bool DumpAguardado = true;
            if (Dump && !Chamada.Programa.isEmpty()) {
                DumpAoLado.emplace([this, Chamada] { return ExecutarGBak(Chamada); });
                DumpAguardado = false;
            }
            auto AguardarDump = [&] {
                if (!DumpAguardado) {
                    Dump = DumpAoLado->Aguardar();
                    DumpAguardado = true;
                }
            };

            Progresso(u"Etapa 2/4 - Compactando pastas do ERP..."_s, 25);
            Arquivo = CompactarPastas(PastaTemp, AguardarDump);
            AguardarDump();
            if (!Dump)
                Erro += u"GBak falhou. "_s;
            if (!Arquivo)
                Erro += u"ZIP das pastas falhou. "_s;
            else if (FNomesNaoGravados > 0)
                Erro += u"%1 arquivo(s) com nome que não pode ser gravado no ZIP. "_s.arg(FNomesNaoGravados.load());
            if (Arquivo && FNaoLidos > 0)
                Erro += u"%1 arquivo(s) ou pasta(s) que não puderam ser lidos. "_s.arg(FNaoLidos.load());
            VerificarInterrupcao();

            // A dump is trusted only once it was restored, when asked for.
            if (Dump && FConfig.AsFlag(u"TESTAR_RESTAURACAO"_s) && !ArquivoGbakAtual().isEmpty()) {
                Dump = TestarRestauracaoDump();
                if (!Dump)
                    Erro += QString::fromUtf8(TTesteRestauracao::KMsgFalhou) + u' ';
                VerificarInterrupcao();
            }

            // One database archive for every destination, before any is served.
            QString ZipDoBanco;
            if (Dump && Arquivo) {
                QString Gbak;
                {
                    std::lock_guard<std::mutex> L(FMutexCampos);
                    Gbak = FArquivoGbak;
                }
                if (!Gbak.isEmpty() && QFileInfo(Gbak).isFile() && CompactarBanco(Gbak)) {
                    std::lock_guard<std::mutex> L(FMutexCampos);
                    ZipDoBanco = FArquivoGbakZip;
                }
            }
            VerificarInterrupcao();

            if (Arquivo && !ArquivoZipFinal().isEmpty()) {
                Progresso(u"Etapa 3/4 - Verificando integridade do arquivo..."_s, 70);
                Verificacao = VerificarZip(ArquivoZipFinal(), ZipDoBanco, VerificacaoBanco);
                if (!ZipDoBanco.isEmpty() && !VerificacaoBanco) {
                    // A bad database archive is never delivered: the
                    // destinations get the dump itself, as when packing fails,
                    // and the run cannot end "SUCESSO".
                    VerificacaoBanco = false;
                    TSistemaArquivos::RemoverEntrada(ZipDoBanco);
                    std::lock_guard<std::mutex> L(FMutexCampos);
                    FArquivoGbakZip.clear();
                }
                if (!Verificacao || !VerificacaoBanco)
                    Erro += u"ZIP inválido após verificação. "_s;
            }
            VerificarInterrupcao();

            if (Arquivo && Verificacao) {
                Progresso(u"Etapa 4/4 - Copiando para destinos..."_s, 78);
                QString Gbak;
                {
                    std::lock_guard<std::mutex> L(FMutexCampos);
                    Gbak = FArquivoGbak;
                }
                Entrega = CopiarParaDestinos(ArquivoZipFinal(), Gbak);
                if (!Entrega)
                    Erro += u"Todos os destinos falharam. "_s;
            }
            EncerrarEtapas();

            QString StatusFinal, Zip, Gbak, DestOk;
            QDateTime Inicio;
            {
                std::lock_guard<std::mutex> L(FMutexCampos);
                DestOk = FDestinosOk;
                Zip = FArquivoZipFinal;
                Gbak = FArquivoGbak;
                Inicio = FDtInicio;
            }
            if (CopiaBanco && Dump && Arquivo && Verificacao && VerificacaoBanco && Entrega && FNomesNaoGravados == 0
                && FNaoLidos == 0)
                StatusFinal = u"SUCESSO"_s;
            else if (!DestOk.isEmpty())
                StatusFinal = u"PARCIAL"_s;
            else
                StatusFinal = u"FALHA"_s;

            // The row names only files that were really produced.
            const QString NomeZip = Arquivo && QFileInfo(Zip).isFile() ? NomeDoArquivo(Zip) : QString();
            const QString NomeGbak = Dump && !Gbak.isEmpty() && QFileInfo(Gbak).isFile() ? NomeDoArquivo(Gbak) : QString();
            const TResumoExecucao R = Resumo(StatusFinal, Erro.trimmed(), NomeZip, NomeGbak);
            FecharHistorico(R);

            TRegistroCrm Registro;
            Registro.IdHist = FIdHistorico;
            Registro.StFinal = R.Status;
            Registro.MsgErro = R.MensagemErro;
            Registro.TamZip = R.TamanhoZipBytes;
            Registro.QtdArq = R.QtdArquivos;
            Registro.DestOkStr = R.DestinosOk;
            Registro.DestFalStr = R.DestinosFalha;
            Registro.DuracaoSeg = Inicio.isValid() ? Inicio.msecsTo(TRelogio::Agora()) / 1000 : 0;
            TSvcCrm::IniciarRegistroAsync(Registro);

            if (StatusFinal == u"SUCESSO"_s) {
                Final = TStatusBackup::sbSucesso;
                Progresso(u"Backup concluído com sucesso!"_s, 100);
                Resultado = true;
            } else {
                Progresso(u"Backup concluído com erros: "_s + Erro, 100);
            }
        } catch (const std::exception &E) {
            Final = TStatusBackup::sbFalha;
            Resultado = false;
            const bool Interrupcao = dynamic_cast<const EBackupInterrompido *>(&E) != nullptr;
            const bool Cancelado = Interrupcao && FCancelado.load();
            const QString Mensagem = Cancelado ? u"Cancelado pelo usuário."_s : MensagemDaExcecao(E);
            if (Interrupcao) {
                // A cancellation was already logged when it was asked for.
                if (!Cancelado)
                    Log(u"ERRO"_s, u"BACKUP"_s, Mensagem);
            } else {
                Log(u"ERRO"_s, u"BACKUP"_s, u"Exceção não tratada: "_s + Mensagem, ClasseDaExcecao(E));
            }
            if (FIdHistorico > 0) {
                try {
                    FecharHistorico(Resumo(u"FALHA"_s, Mensagem, QString(), QString()));
                } catch (...) {
                    // Reported to the caller after the working files are gone.
                    ErroDoFechamento = std::current_exception();
                }
            }
        }
    } catch (...) {
        Final = TStatusBackup::sbFalha;
        Resultado = false;
        ErroDoFechamento = std::current_exception();
    }

    // The working files go on every path: a copy of the company's database
    // must never stay behind in a temporary folder. Only then is the end
    // published, so no new run can start inside this one's cleanup.
    ApagarArquivosDeTrabalho();
    {
        std::lock_guard<std::mutex> L(FMutexInterrupcao);
        FCancelavel = false;
        FAtivo = false;
        FStatus = Final;
    }
    FFimCv.notify_all();
    if (FOnFim) {
        try {
            FOnFim(FIdHistorico.load(), Resultado);
        } catch (const std::exception &E) {
            Log(u"ERRO"_s, u"BACKUP"_s, u"Falha ao avisar o fim do backup: "_s + MensagemDaExcecao(E));
        }
    }
    if (ErroDoFechamento)
        std::rethrow_exception(ErroDoFechamento);
    return Resultado;
}

TSvcBackup::TResumoExecucao TSvcBackup::Resumo(const QString &AStatus, const QString &AMensagemErro,
                                               const QString &AArquivoBackup, const QString &AArquivoGbak) const
{
    TResumoExecucao R;
    R.Status = AStatus;
    R.MensagemErro = AMensagemErro;
    R.ArquivoBackup = AArquivoBackup;
    R.ArquivoGbak = AArquivoGbak;
    R.QtdArquivos = FQtdArquivos.load();
    std::lock_guard<std::mutex> L(FMutexCampos);
    R.TamanhoBytes = FTamanhoBytes;
    R.TamanhoZipBytes = FTamanhoZipBytes;
    R.DestinosOk = FDestinosOk;
    R.DestinosFalha = FDestinosFalha;
    return R;
}

void TSvcBackup::FecharHistorico(const TResumoExecucao &AResumo)
{
    DmBackup->FinalizarBackup(FIdHistorico, AResumo.Status, AResumo.MensagemErro, AResumo.ArquivoBackup,
                              AResumo.ArquivoGbak, AResumo.TamanhoBytes, AResumo.TamanhoZipBytes,
                              AResumo.QtdArquivos, AResumo.DestinosOk, AResumo.DestinosFalha);
}

void TSvcBackup::VerificarInterrupcao() const
{
    if (FInterrompido.load())
        throw EBackupInterrompido();
}

void TSvcBackup::EncerrarEtapas()
{
    {
        std::lock_guard<std::mutex> L(FMutexInterrupcao);
        FCancelavel = false;
    }
    VerificarInterrupcao();
}

bool TSvcBackup::EhBancoDoErp(const QString &ACaminho) const
{
    const QString Banco = FConfig.AsString(u"GBAK_BANCO_PATH"_s).trimmed();
    return !Banco.isEmpty() && TSistemaArquivos::MesmoArquivo(ACaminho, Banco);
}

void TSvcBackup::RegistrarArquivoDeTrabalho(const QString &ACaminho)
{
    TSistemaArquivos::AnexarLinha(Juntar(ObterPastaTemp(), KDiario), QFileInfo(ACaminho).fileName().toUtf8());
    std::lock_guard<std::mutex> L(FMutexCampos);
    if (!FArquivosCriados.contains(ACaminho))
        FArquivosCriados << ACaminho;
}

void TSvcBackup::PrepararArquivoDeTrabalho(const QString &ACaminho)
{
    RegistrarArquivoDeTrabalho(ACaminho);
    if (EhBancoDoErp(ACaminho))
        throw EErroArquivo(u"%1: o arquivo é o próprio banco do ERP."_s.arg(ACaminho));
    if (!TSistemaArquivos::RemoverEntrada(ACaminho))
        throw EErroArquivo(u"Não foi possível substituir %1"_s.arg(ACaminho));
    TSistemaArquivos::CriarArquivoNovo(ACaminho);
}

void TSvcBackup::LimparSobras()
{
    const QString Pasta = ObterPastaTemp();
    const QString Diario = Juntar(Pasta, KDiario);
    const QFileInfo InfoDiario(Diario);
    if (!InfoDiario.exists() && !InfoDiario.isSymLink())
        return;
    QStringList Nomes;
    {
        QFile F(Diario);
        if (InfoDiario.isFile() && !InfoDiario.isSymLink() && F.open(QIODevice::ReadOnly))
            Nomes = QString::fromUtf8(F.readAll()).split(QLatin1Char('\n'));
    }
    QSet<QString> Vistos;
    for (QString Nome : std::as_const(Nomes)) {
        Nome = Nome.trimmed();
        // Only plain names of this folder: the journal never sends a
        // deletion anywhere else.
        if (Nome.isEmpty() || Nome == u"."_s || Nome == u".."_s || Nome == KDiario || Nome.contains(QLatin1Char('/'))
            || Nome.contains(QLatin1Char('\\')) || Vistos.contains(Nome))
            continue;
        Vistos.insert(Nome);
        const QString Caminho = Juntar(Pasta, Nome);
        const QFileInfo Info(Caminho);
        if (!Info.exists() && !Info.isSymLink())
            continue;
        if (EhBancoDoErp(Caminho))
            continue;
        if (TSistemaArquivos::RemoverEntrada(Caminho))
            Log(u"INFO"_s, u"BACKUP"_s, u"Arquivo de uma execução interrompida removido: "_s + Nome);
        else
            Log(u"AVISO"_s, u"BACKUP"_s, u"Não foi possível remover o arquivo de uma execução interrompida: "_s + Caminho);
    }
    TSistemaArquivos::RemoverEntrada(Diario);
}

void TSvcBackup::LimparParciaisDosDestinos()
{
    static const QRegularExpression KParcial(
        u"^\\.(LumivoBackup|LumivoGBak)_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}\\.(zip|fbk)\\.parcial$"_s);
    TRowSet Destinos = DmBackup->LerDestinos();
    for (Destinos.First(); !Destinos.Eof(); Destinos.Next()) {
        if (!Destinos.AsFlag(u"ATIVO"_s) || Destinos.AsString(u"TIPO"_s) == u"RCLONE"_s)
            continue;
        const QString Caminho = Destinos.AsString(u"CAMINHO"_s).trimmed();
        if (Caminho.isEmpty() || !QFileInfo(Caminho).isDir())
            continue;
        const QStringList Nomes = QDir(Caminho).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &Nome : Nomes) {
            if (!KParcial.match(Nome).hasMatch())
                continue;
            const QString Arquivo = Juntar(Caminho, Nome);
            if (TSistemaArquivos::RemoverEntrada(Arquivo))
                Log(u"INFO"_s, u"DESTINO"_s, u"Cópia parcial antiga removida: "_s + Arquivo);
        }
    }
}

void TSvcBackup::ApagarArquivosDeTrabalho()
{
    QStringList Arquivos, Entregues;
    QString Pasta;
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        Arquivos = FArquivosCriados;
        Entregues = FEntregues;
        Pasta = FPastaTemp;
    }
    // Each one on its own: a failed deletion does not keep the others. Only
    // what this run created, never the ERP's database, never a delivered file.
    bool Tudo = true;
    for (const QString &A : std::as_const(Arquivos)) {
        const QFileInfo Info(A);
        if (!Info.exists() && !Info.isSymLink())
            continue;
        if (EhBancoDoErp(A))
            continue;
        bool Entregue = false;
        for (const QString &E : std::as_const(Entregues))
            Entregue = Entregue || TSistemaArquivos::MesmoArquivo(A, E);
        if (Entregue)
            continue;
        if (!TSistemaArquivos::RemoverEntrada(A))
            Tudo = false;
    }
    if (Tudo && !Pasta.isEmpty())
        TSistemaArquivos::RemoverEntrada(Juntar(Pasta, KDiario));
}

void TSvcBackup::CancelarBackup()
{
    {
        std::lock_guard<std::mutex> L(FMutexInterrupcao);
        if (!FAtivo.load() || !FCancelavel || FCancelado.load())
            return;
        FCancelado = true;
        FInterrompido = true;
    }
    Log(u"AVISO"_s, u"BACKUP"_s, u"Backup cancelado pelo usuário."_s);
    TProcessoExterno::InterromperTodos();
}

void TSvcBackup::Interromper()
{
    {
        std::lock_guard<std::mutex> L(FMutexInterrupcao);
        FEncerrando = true;
        FInterrompido = true;
    }
    TProcessoExterno::InterromperTodos();
}

bool TSvcBackup::AguardarFim(int AMaxMs)
{
    std::unique_lock<std::mutex> L(FMutexInterrupcao);
    return FFimCv.wait_for(L, std::chrono::milliseconds(AMaxMs), [this] { return !FAtivo.load(); });
}

bool TSvcBackup::ProcessoConcluido(const TResultadoProcesso &AResultado, const QString &ACategoria,
                                   const QString &AFalhaInicio, const QString &ATempoEsgotado,
                                   const QString &AFormatoCodigo)
{
    if (!AResultado.Iniciou) {
        Log(u"ERRO"_s, ACategoria, AFalhaInicio, u"Código: "_s + QString::number(AResultado.CodigoErroSistema));
        return false;
    }
    VerificarInterrupcao();
    if (AResultado.TempoEsgotado) {
        Log(u"ERRO"_s, ACategoria, ATempoEsgotado);
        return false;
    }
    if (AResultado.CodigoSaida != 0) {
        Log(u"ERRO"_s, ACategoria, AFormatoCodigo.arg(AResultado.CodigoSaida));
        return false;
    }
    return true;
}

// Stage 1: database copy and dump -------------------------------------------

bool TSvcBackup::CopiarBancoParaTemp()
{
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FFdbCopia.clear();
    }
    const QString Origem = FConfig.AsString(u"GBAK_BANCO_PATH"_s).trimmed();
    if (Origem.isEmpty())
        return true;
    if (!QFileInfo(Origem).isFile()) {
        Log(u"AVISO"_s, u"BACKUP"_s, u"Banco nao encontrado para copia: "_s + Origem);
        return true;
    }
    const QString Alvo = Juntar(ObterPastaTemp(), QFileInfo(Origem).fileName());
    // The working folder may be the database's own folder: the "copy" would
    // then be the live database itself.
    if (TSistemaArquivos::MesmoArquivo(Origem, Alvo)) {
        Log(u"ERRO"_s, u"BACKUP"_s,
            u"Nao foi possivel copiar o banco: a pasta temporária é a pasta do próprio banco."_s);
        return true;
    }
    Progresso(u"Copiando arquivo do banco para pasta temp..."_s, 12);
    bool Criando = false;
    try {
        // Registered before copying so that a copy cut short is deleted too.
        RegistrarArquivoDeTrabalho(Alvo);
        {
            std::lock_guard<std::mutex> L(FMutexCampos);
            FFdbCopia = Alvo;
        }
        if (!TSistemaArquivos::RemoverEntrada(Alvo))
            throw EErroArquivo(u"Não foi possível substituir %1"_s.arg(Alvo));
        Criando = true;
        // Taken under the database's backup lock when it can be, so that the
        // copy is consistent although the ERP may be writing; otherwise a
        // plain copy, reported as such.
        const TBancoErp Erp = TBancoErp::DaConfiguracao(FConfig);
        // Switched off in the settings: no lock is asked for (a plain copy,
        // with the same notice).
        const QString Nbackup = FConfig.AsFlag(u"COPIA_CONSISTENTE"_s)
                                    ? TCopiaConsistente::NbackupAoLadoDe(FConfig.AsString(u"GBAK_PATH"_s).trimmed())
                                    : QString();
        const TResultadoCopiaBanco R = TCopiaConsistente::Copiar(
            Erp, Nbackup, Alvo, &FInterrompido,
            [this](const QString &ANivel, const QString &ACategoria, const QString &AMensagem, const QString &ADetalhe) {
                Log(ANivel, ACategoria, AMensagem, ADetalhe);
            });
        if (R.Interrompido)
            throw EBackupInterrompido();
        if (R.OutroProcesso)
            return false;
        if (!R.Copiado)
            throw EErroArquivo(R.Erro);
        Log(u"INFO"_s, u"BACKUP"_s, u"Banco copiado para temp: "_s + QFileInfo(Origem).fileName());
    } catch (const EBackupInterrompido &) {
        throw;
    } catch (const std::exception &E) {
        if (Criando && !TSistemaArquivos::MesmoArquivo(Origem, Alvo))
            TSistemaArquivos::RemoverEntrada(Alvo);
        {
            std::lock_guard<std::mutex> L(FMutexCampos);
            FFdbCopia.clear();
        }
        Log(u"AVISO"_s, u"BACKUP"_s, u"Nao foi possivel copiar o banco: "_s + MensagemDaExcecao(E));
    }
    return true;
}

bool TSvcBackup::PrepararGBak(TChamadaGbak &AChamada)
{
    AChamada = TChamadaGbak();
    const QString Gbak = FConfig.AsString(u"GBAK_PATH"_s).trimmed();
    const QString Banco = FConfig.AsString(u"GBAK_BANCO_PATH"_s).trimmed();
    const QString Host = FConfig.AsString(u"GBAK_HOST"_s).trimmed();
    const QString Usuario = FConfig.AsString(u"GBAK_USUARIO"_s).trimmed();
    const QString Senha = FConfig.AsString(u"GBAK_SENHA"_s).trimmed();
    const int Porta = FConfig.AsInteger(u"GBAK_PORTA"_s);

    if (Gbak.isEmpty()) {
        Log(u"AVISO"_s, u"GBAK"_s, u"GBak não configurado - pulando backup do banco."_s);
        return true;
    }
    if (!QFileInfo(Gbak).isFile()) {
        Log(u"ERRO"_s, u"GBAK"_s, u"gbak.exe não encontrado: "_s + Gbak);
        return false;
    }
    if (Banco.isEmpty() || !QFileInfo(Banco).isFile()) {
        Log(u"ERRO"_s, u"GBAK"_s, u"Banco de dados não encontrado: "_s + Banco);
        return false;
    }
    const QString Saida = Juntar(ObterPastaTemp(), GerarNomeArquivo(u"LumivoGBak"_s, u".fbk"_s));
    // gbak creates the dump itself: journal it first and clear the name of
    // anything left or planted there.
    RegistrarArquivoDeTrabalho(Saida);
    if (!TSistemaArquivos::RemoverEntrada(Saida)) {
        Log(u"ERRO"_s, u"GBAK"_s, u"Não foi possível preparar o arquivo do GBak: "_s + Saida);
        return false;
    }
    QString Copia;
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FArquivoGbak = Saida;
        Copia = FFdbCopia;
    }
    Progresso(u"Iniciando GBak - backup do banco Firebird..."_s, 20);

    QString Base;
    if (!Host.isEmpty())
        Base = u"%1/%2:%3"_s.arg(Host).arg(Porta).arg(Banco);
    else
        Base = !Copia.isEmpty() && QFileInfo::exists(Copia) ? Copia : Banco;
    // The working copy is thrown away after the run: gbak's garbage
    // collection would only write hundreds of megabytes into it (-g).
    // The live database, local or on a server, keeps gbak's default.
    const bool DaCopia = Host.isEmpty() && !Copia.isEmpty() && Base == Copia;

    // The password travels in gbak's own environment, not on its command
    // line, where every user of the machine could read it.
    AChamada.Argumentos = QStringList{u"-b"_s, u"-v"_s, u"-t"_s};
    if (DaCopia)
        AChamada.Argumentos << u"-g"_s;
    AChamada.Argumentos << u"-user"_s << Usuario << Base << Saida;
    const QString Parametros = u"-b -v -t%1 -user %2 -password %3 \"%4\" \"%5\""_s
                                   .arg(DaCopia ? u" -g"_s : QString(), Usuario,
                                        Senha.isEmpty() ? QString() : u"****"_s, Base, Saida);
    Log(u"INFO"_s, u"GBAK"_s, u"Executando: "_s + Gbak,
        u"Parâmetros: "_s + Parametros);
    AChamada.Programa = Gbak;
    AChamada.Ambiente = {u"ISC_USER="_s + Usuario, u"ISC_PASSWORD="_s + Senha};
    AChamada.Saida = Saida;
    return true;
}

QString TSvcBackup::ArquivoGbakAtual() const
{
    std::lock_guard<std::mutex> L(FMutexCampos);
    return FArquivoGbak;
}

bool TSvcBackup::TestarRestauracaoDump()
{
    const QString Fbk = ArquivoGbakAtual();
    Progresso(u"Testando restauração do dump (gbak -c)..."_s, 70);
    const TResultadoTesteRestauracao T = TTesteRestauracao::Testar(
        FConfig.AsString(u"GBAK_PATH"_s).trimmed(), Fbk, ObterPastaTemp(), FConfig.AsString(u"GBAK_USUARIO"_s).trimmed(),
        FConfig.AsString(u"GBAK_SENHA"_s).trimmed(), KLimiteGbakMs);
    if (T.Interrompido)
        throw EBackupInterrompido();
    try {
        DmBackup->MarcarRestauracaoTestada(FIdHistorico, T.Ok ? u"S"_s : u"F"_s);
    } catch (const std::exception &E) {
        Log(u"AVISO"_s, u"BACKUP"_s, u"Não foi possível registrar o teste de restauração: "_s + MensagemDaExcecao(E));
    }
    if (T.Ok) {
        qint64 Linhas = 0;
        for (const auto &Tabela : T.Linhas)
            Linhas += Tabela.second;
        Log(u"INFO"_s, u"GBAK"_s,
            u"Teste de restauração do dump OK: %1 tabelas, %2 registros."_s.arg(T.Linhas.size()).arg(Linhas));
        return true;
    }
    Log(u"ERRO"_s, u"GBAK"_s, QString::fromUtf8(TTesteRestauracao::KMsgFalhou),
        (T.Erro + u"\r\n"_s + T.Detalhe).trimmed());
    // A dump that does not restore is no dump: never delivered, never named.
    TSistemaArquivos::RemoverEntrada(Fbk);
    std::lock_guard<std::mutex> L(FMutexCampos);
    FArquivoGbak.clear();
    return false;
}

bool TSvcBackup::ExecutarGBak(const TChamadaGbak &AChamada)
{
    if (AChamada.Programa.isEmpty())
        return true;
    const QString &Saida = AChamada.Saida;
    bool Ok = false;
    try {
        VerificarInterrupcao();
        const TResultadoProcesso R =
            TProcessoExterno::Executar(AChamada.Programa, AChamada.Argumentos, AChamada.Ambiente, KLimiteGbakMs);
        Ok = ProcessoConcluido(R, u"GBAK"_s, u"Falha ao iniciar gbak.exe"_s,
                               u"Timeout: GBak demorou mais de 30 minutos."_s,
                               u"GBak encerrou com código de erro: %1"_s);
        if (Ok && !QFileInfo(Saida).isFile()) {
            Log(u"ERRO"_s, u"GBAK"_s, u"Arquivo .fbk não foi gerado pelo GBak."_s);
            Ok = false;
        }
    } catch (const EBackupInterrompido &) {
        // The run stops at its own next check.
        Ok = false;
    }
    if (!Ok) {
        // What a failed gbak left is no dump: it is never delivered (it would
        // replace the last good one) and the run names no dump file.
        TSistemaArquivos::RemoverEntrada(Saida);
        std::lock_guard<std::mutex> L(FMutexCampos);
        FArquivoGbak.clear();
        return false;
    }
    QFile::setPermissions(Saida, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    Log(u"INFO"_s, u"GBAK"_s,
        u"GBak concluído. Arquivo: %1 (%2)"_s.arg(QFileInfo(Saida).fileName(),
                                                  TLumivoUtil::FormatarBytes(TamanhoArquivo(Saida))));
    return true;
}

// Stage 2 and 3: archive and verification -----------------------------------

bool TSvcBackup::ListarArquivosGrupo(int AIdGrupo, QStringList &AArquivos, QStringList &ANomes)
{
    AArquivos.clear();
    ANomes.clear();
    QSet<QString> Vistos;
    std::vector<TAvisoListagem> Avisados; // one entry per folder left out, whatever the patterns
    TRowSet Pastas = DmBackup->LerPastasPorGrupo(AIdGrupo);
    for (Pastas.First(); !Pastas.Eof(); Pastas.Next()) {
        if (!Pastas.AsFlag(u"ATIVO"_s))
            continue;
        const QString Pasta = Pastas.AsString(u"CAMINHO"_s);
        const QString Filtro = Pastas.AsString(u"FILTRO_EXTENSAO"_s).trimmed();
        const bool Subpastas = Pastas.AsFlag(u"INCLUIR_SUBPASTAS"_s);
        if (Pasta.isEmpty() || !QFileInfo(Pasta).isDir()) {
            Log(u"AVISO"_s, u"BACKUP"_s, u"Pasta não encontrada: "_s + Pasta);
            continue;
        }
        QStringList Padroes;
        if (Filtro.isEmpty()) {
            Padroes << u"*.*"_s;
        } else {
            // An empty piece (a trailing ";" or ";;") selects nothing and is
            // skipped; a really invalid pattern still fails the stage.
            const QStringList Pedacos = Filtro.split(QLatin1Char(';'));
            for (const QString &P : Pedacos)
                if (!P.trimmed().isEmpty())
                    Padroes << P.trimmed();
        }
        for (const QString &Padrao : std::as_const(Padroes)) {
            std::vector<TAvisoListagem> Avisos;
            const QStringList Lista = TListagemArquivos::Listar(Pasta, Padrao, Subpastas, &Avisos);
            for (const TAvisoListagem &A : Avisos) {
                if (std::find(Avisados.cbegin(), Avisados.cend(), A) != Avisados.cend())
                    continue;
                Avisados.push_back(A);
                if (A.Tipo == TAvisoListagem::TTipo::PastaIlegivel)
                    ++FNaoLidos;
                Log(u"AVISO"_s, u"ZIP"_s, A.Mensagem(), A.Detalhe);
            }
            for (const QString &Arquivo : Lista) {
                // A file matched by two patterns (or reached by two folder
                // rows) is stored once.
                const QString Chave = QFileInfo(Arquivo).absoluteFilePath();
                if (Vistos.contains(Chave))
                    continue;
                Vistos.insert(Chave);
                AArquivos << Arquivo;
                ANomes << NomeRelativo(Pasta, Arquivo);
            }
        }
    }
    return !AArquivos.isEmpty();
}

bool TSvcBackup::CompactarPastas(const QString &APastaTemp, const std::function<void()> &AAntesDoBanco)
{
    const QString Caminho = Juntar(APastaTemp, GerarNomeArquivo(u"LumivoBackup"_s, u".zip"_s));
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FArquivoZipFinal = Caminho;
    }
    Progresso(u"Iniciando compactação das pastas do ERP..."_s, 30);
    FNomesNaoGravados = 0;
    FNaoLidos = 0;
    // The bar moves with the files archived, from here up to the milestone of
    // the verification; the steps in between reach only the callback.
    TProgressoEtapa Etapa(30, 70);
    FProgressoZip = &Etapa;
    struct TSoltar
    {
        TProgressoEtapa *&P;
        ~TSoltar() { P = nullptr; }
    } Soltar{FProgressoZip};
    int Total = 0;
    QSet<QString> NomesUsados; // lower-case: no two entries may differ only by case
    try {
        TZipWriter Zip;
        Zip.DefinirSenha(SenhaDosArquivos(FConfig));
        Zip.DefinirInterrupcao(&FInterrompido);
        PrepararArquivoDeTrabalho(Caminho);
        Zip.Criar(Caminho);
        if (Zip.Cifrado())
            DmBackup->MarcarCriptografado(FIdHistorico);
        // Adds one file; false when its name cannot be stored (logged and
        // counted, the run cannot end "SUCESSO"). Throws when it cannot be read.
        auto Adicionar = [&](const QString &AArquivo, const QString &ANome) {
            if (!AdicionarAoZip(Zip, AArquivo, ANome, NomesUsados))
                return false;
            ++Total;
            return true;
        };

        TRowSet Grupos = DmBackup->LerGruposPasta();
        int GruposAtivos = 0;
        for (Grupos.First(); !Grupos.Eof(); Grupos.Next())
            GruposAtivos += Grupos.AsFlag(u"ATIVO"_s) ? 1 : 0;
        // One part per group, one for the fiscal folders and the database copy.
        Etapa.DefinirPartesRestantes(GruposAtivos + 1);
        for (Grupos.First(); !Grupos.Eof(); Grupos.Next()) {
            if (!Grupos.AsFlag(u"ATIVO"_s))
                continue;
            const int Id = Grupos.AsInteger(u"ID"_s);
            const QString Nome = Grupos.AsString(u"NOME"_s);
            Progresso(u"Compactando grupo: %1"_s.arg(Nome), Etapa.Percentual());
            QStringList Arquivos, Nomes;
            const bool Achou = ListarArquivosGrupo(Id, Arquivos, Nomes);
            Etapa.IniciarParte(int(Arquivos.size()));
            if (!Achou) {
                Log(u"AVISO"_s, u"ZIP"_s, u"Nenhum arquivo encontrado no grupo: %1"_s.arg(Nome));
                continue;
            }
            int ContGrupo = 0;
            int Informado = 0; // group count of the last logged progress
            for (int I = 0; I < Arquivos.size(); ++I) {
                VerificarInterrupcao();
                try {
                    if (Adicionar(Arquivos[I], Nome + QLatin1Char('/') + Nomes[I]))
                        ++ContGrupo;
                } catch (const EErroArquivo &E) {
                    if (Zip.Inutilizado())
                        throw;
                    // Still there but unreadable; a file gone since the
                    // listing is only told.
                    if (QFileInfo::exists(Arquivos[I]))
                        ++FNaoLidos;
                    Log(u"AVISO"_s, u"ZIP"_s,
                        u"Erro ao adicionar arquivo: %1"_s.arg(TNomeBruto::ParaExibir(Arquivos[I])),
                        TNomeBruto::ParaExibir(E.Mensagem()));
                }
                Etapa.ItemConcluido();
                int P = 0;
                const bool Avancou = Etapa.Avancou(P);
                const QString Texto = u"%1: %2 arquivos compactados..."_s.arg(Nome).arg(ContGrupo);
                if (ContGrupo % 50 == 0 && ContGrupo > Informado) {
                    Informado = ContGrupo;
                    Progresso(Texto, P);
                } else if (Avancou && FOnProgresso) {
                    FOnProgresso(Texto, P);
                }
            }
            Log(u"INFO"_s, u"ZIP"_s, u"Grupo %1: %2 arquivos adicionados."_s.arg(Nome).arg(ContGrupo));
        }

        Total += CompactarDocsFiscais(Zip, NomesUsados);

        QString Copia;
        {
            std::lock_guard<std::mutex> L(FMutexCampos);
            Copia = FFdbCopia;
        }
        if (!Copia.isEmpty()) {
            // gbak attaches to the copy and writes its header pages: the entry
            // is read only after gbak has finished with it.
            if (AAntesDoBanco)
                AAntesDoBanco();
            Etapa.IniciarParte(1);
            try {
                VerificarInterrupcao();
                if (Adicionar(Copia, u"BANCO/"_s + QFileInfo(Copia).fileName()))
                    Log(u"INFO"_s, u"ZIP"_s, u"Banco incluido no ZIP: "_s + QFileInfo(Copia).fileName());
            } catch (const EErroArquivo &E) {
                if (Zip.Inutilizado())
                    throw;
                Log(u"AVISO"_s, u"ZIP"_s, u"Erro ao incluir banco no ZIP: "_s + E.Mensagem());
            }
        }
        Zip.Fechar();
    } catch (const EBackupInterrompido &) {
        throw;
    } catch (const EZipInterrompido &) {
        throw EBackupInterrompido();
    } catch (const std::exception &E) {
        Log(u"ERRO"_s, u"ZIP"_s, u"Falha ao gerar ZIP: "_s + TNomeBruto::ParaExibir(MensagemDaExcecao(E)));
        return false;
    }

    if (Total > 0) {
        qint64 Tam = 0, TamZip = 0;
        {
            std::lock_guard<std::mutex> L(FMutexCampos);
            FTamanhoZipBytes = TamanhoArquivo(Caminho);
            Tam = FTamanhoBytes;
            TamZip = FTamanhoZipBytes;
        }
        Log(u"INFO"_s, u"ZIP"_s,
            u"ZIP gerado com sucesso. Arquivos: %1 | Original: %2 | Compactado: %3"_s
                .arg(Total)
                .arg(TLumivoUtil::FormatarBytes(Tam), TLumivoUtil::FormatarBytes(TamZip)));
        return true;
    }
    Log(u"AVISO"_s, u"ZIP"_s, u"Nenhum arquivo foi adicionado ao ZIP."_s);
    QFile::remove(Caminho);
    return true;
}

// Adds one file under ANome (another free name when a case-insensitive
// twin is already in the archive); false when the name cannot be stored
// (logged and counted, the run cannot end "SUCESSO"). Throws when the file
// cannot be read.
bool TSvcBackup::AdicionarAoZip(TZipWriter &AZip, const QString &AArquivo, QString ANome, QSet<QString> &ANomesUsados)
{
    const QString Exibir = TNomeBruto::ParaExibir(AArquivo);
    if (!TZipWriter::NomeGravavel(ANome)) {
        ++FNomesNaoGravados;
        Log(u"AVISO"_s, u"ZIP"_s, u"Nome de arquivo não pode ser gravado no ZIP: %1"_s.arg(Exibir));
        return false;
    }
    if (ANome.contains(QLatin1Char('\\'))) {
        // Archives read "\\" as a folder separator: the name would come back
        // as a folder and a file. It is stored as one file, and said so.
        const QString Novo = QString(ANome).replace(QLatin1Char('\\'), QLatin1Char('_'));
        Log(u"AVISO"_s, u"ZIP"_s,
            u"Nome com barra invertida gravado como: %1 (arquivo %2)"_s.arg(TNomeBruto::ParaExibir(Novo), Exibir));
        ANome = Novo;
    }
    if (ANomesUsados.contains(ANome.toLower())) {
        const QString Novo = NomeLivre(ANome, ANomesUsados);
        Log(u"AVISO"_s, u"ZIP"_s, u"Nome repetido no ZIP: %1 gravado como %2"_s.arg(Exibir, TNomeBruto::ParaExibir(Novo)));
        ANome = Novo;
    }
    const qint64 Antes = AZip.BytesOriginais();
    AZip.AdicionarArquivo(AArquivo, ANome);
    ANomesUsados.insert(ANome.toLower());
    ++FQtdArquivos;
    {
        // What was stored, also when the file changed while it was read.
        std::lock_guard<std::mutex> L(FMutexCampos);
        FTamanhoBytes += AZip.BytesOriginais() - Antes;
    }
    if (TNomeBruto::TemBytesBrutos(ANome))
        Log(u"AVISO"_s, u"ZIP"_s, u"Nome de arquivo não UTF-8 gravado com os bytes originais: %1"_s.arg(Exibir));
    if (AZip.AlteradaNaLeitura())
        Log(u"AVISO"_s, u"ZIP"_s, u"Arquivo alterado durante a leitura: %1"_s.arg(Exibir));
    return true;
}

int TSvcBackup::CompactarDocsFiscais(TZipWriter &AZip, QSet<QString> &ANomesUsados)
{
    int Contagem = 0;
    TRowSet Docs = DmBackup->LerDocsFiscais();
    if (FProgressoZip) {
        // One part per folder, one for the database copy that follows.
        int Partes = 1;
        for (Docs.First(); !Docs.Eof(); Docs.Next())
            Partes += Docs.AsFlag(u"ATIVO"_s) && !Docs.AsString(u"CAMINHO"_s).trimmed().isEmpty() ? 1 : 0;
        FProgressoZip->DefinirPartesRestantes(Partes);
    }
    const auto Percentual = [this] { return FProgressoZip ? FProgressoZip->Percentual() : 42; };
    for (Docs.First(); !Docs.Eof(); Docs.Next()) {
        if (!Docs.AsFlag(u"ATIVO"_s))
            continue;
        const QString Tipo = Docs.AsString(u"TIPO"_s);
        const QString Pasta = Docs.AsString(u"CAMINHO"_s).trimmed();
        if (Pasta.isEmpty())
            continue;
        if (!QFileInfo(Pasta).isDir()) {
            if (FProgressoZip)
                FProgressoZip->IniciarParte(0);
            Log(u"AVISO"_s, u"ZIP"_s,
                u"Pasta docs fiscais "_s + Tipo + u" nao encontrada: "_s + Pasta);
            continue;
        }
        Progresso(u"Compactando docs fiscais: "_s + Tipo + u"..."_s, Percentual());
        std::vector<TAvisoListagem> Avisos;
        const QStringList Arquivos = TListagemArquivos::Listar(Pasta, u"*.*"_s, true, &Avisos);
        for (const TAvisoListagem &A : Avisos) {
            if (A.Tipo == TAvisoListagem::TTipo::PastaIlegivel)
                ++FNaoLidos;
            Log(u"AVISO"_s, u"ZIP"_s, A.Mensagem(), A.Detalhe);
        }
        if (FProgressoZip)
            FProgressoZip->IniciarParte(int(Arquivos.size()));
        int PorTipo = 0;
        for (const QString &Arquivo : Arquivos) {
            VerificarInterrupcao();
            const QString Exibir = TNomeBruto::ParaExibir(Arquivo);
            const QString Nome = u"DOCS_FISCAIS/"_s + Tipo + QLatin1Char('/') + NomeRelativo(Pasta, Arquivo);
            try {
                if (AdicionarAoZip(AZip, Arquivo, Nome, ANomesUsados)) {
                    ++PorTipo;
                    ++Contagem;
                }
            } catch (const EErroArquivo &E) {
                if (AZip.Inutilizado())
                    throw;
                if (QFileInfo::exists(Arquivo))
                    ++FNaoLidos;
                Log(u"AVISO"_s, u"ZIP"_s, u"Erro ao adicionar doc fiscal: "_s + Exibir,
                    TNomeBruto::ParaExibir(E.Mensagem()));
            }
            int P = 0;
            if (FProgressoZip) {
                FProgressoZip->ItemConcluido();
                if (FProgressoZip->Avancou(P) && FOnProgresso)
                    FOnProgresso(u"Docs fiscais %1: %2 arquivo(s) compactados..."_s.arg(Tipo).arg(PorTipo), P);
            }
        }
        Log(u"INFO"_s, u"ZIP"_s, u"Docs fiscais %1: %2 arquivo(s)."_s.arg(Tipo).arg(PorTipo));
    }
    return Contagem;
}

bool TSvcBackup::ZiparArquivo(const QString &AArquivo, const QString &AZipDestino)
{
    try {
        TZipWriter Zip;
        Zip.DefinirSenha(SenhaDosArquivos(FConfig));
        Zip.DefinirInterrupcao(&FInterrompido);
        PrepararArquivoDeTrabalho(AZipDestino);
        Zip.Criar(AZipDestino);
        Zip.AdicionarArquivo(AArquivo, QFileInfo(AArquivo).fileName());
        Zip.Fechar();
        return true;
    } catch (const EZipInterrompido &) {
        throw EBackupInterrompido();
    } catch (const std::exception &E) {
        if (!EhBancoDoErp(AZipDestino))
            TSistemaArquivos::RemoverEntrada(AZipDestino);
        Log(u"ERRO"_s, u"ZIP"_s, u"Erro ao zipar arquivo: "_s + AArquivo, MensagemDaExcecao(E));
        return false;
    }
}

bool TSvcBackup::CompactarBanco(const QString &AArquivoGbak)
{
    const QString Zip = Juntar(QFileInfo(AArquivoGbak).path(), QFileInfo(AArquivoGbak).completeBaseName() + u".zip"_s);
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FArquivoGbakZip.clear();
    }
    if (!ZiparArquivo(AArquivoGbak, Zip))
        return false;
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FArquivoGbakZip = Zip;
    }
    Log(u"INFO"_s, u"ZIP"_s, u"Banco compactado: %1 (%2)"_s.arg(QFileInfo(Zip).fileName(),
                                                                TLumivoUtil::FormatarBytes(TamanhoArquivo(Zip))));
    return true;
}

bool TSvcBackup::VerificarZip(const QString &AArquivoZip, const QString &AZipDoBanco, bool &ABancoOk)
{
    ABancoOk = AZipDoBanco.isEmpty() || QFileInfo(AZipDoBanco).isFile();
    if (!QFileInfo(AArquivoZip).isFile())
        return false;
    if (!FConfig.AsFlag(u"VERIFICAR_ZIP"_s))
        return true;
    QStringList Arquivos{AArquivoZip};
    if (!AZipDoBanco.isEmpty() && ABancoOk)
        Arquivos.append(AZipDoBanco);
    for (qsizetype I = 0; I < Arquivos.size(); ++I)
        Progresso(u"Verificando integridade do ZIP..."_s, 75);
    // Every entry is decompressed and checked against its CRC-32; the two
    // archives share the cores, and their results are logged in order.
    std::vector<QString> Erros;
    try {
        Erros = TZipVerificador::VerificarCompletoVarios(Arquivos, &FInterrompido, SenhaDosArquivos(FConfig));
    } catch (const std::exception &E) {
        Erros.assign(size_t(Arquivos.size()), MensagemDaExcecao(E));
    }
    VerificarInterrupcao();
    for (const QString &Erro : Erros) {
        if (Erro.isEmpty())
            Log(u"INFO"_s, u"ZIP"_s, u"Verificação de integridade OK."_s);
        else
            Log(u"ERRO"_s, u"ZIP"_s, u"ZIP corrompido ou inválido!"_s, Erro);
    }
    if (Erros.size() > 1)
        ABancoOk = Erros[1].isEmpty();
    return Erros.front().isEmpty();
}

// Stage 4: delivery and retention -------------------------------------------

bool TSvcBackup::CopiarArquivo(const QString &AOrigem, const QString &ADestino)
{
    const QString Temporario = Juntar(QFileInfo(ADestino).path(),
                                      QLatin1Char('.') + QFileInfo(ADestino).fileName() + u".parcial"_s);
    try {
        if (!QFileInfo(AOrigem).isFile())
            return false;
        const QString Pasta = QFileInfo(ADestino).path();
        if (!QFileInfo(Pasta).isDir() && !QDir().mkpath(Pasta))
            throw EErroArquivo(u"Não foi possível criar a pasta %1"_s.arg(Pasta));
        if (TSistemaArquivos::MesmoArquivo(AOrigem, ADestino))
            throw EErroArquivo(u"%1: origem e destino são o mesmo arquivo."_s.arg(ADestino));
        // Never a partial archive under its final name: the copy goes to a
        // hidden temporary name (created new, owner-only) and is renamed
        // once complete and checked.
        if (!TSistemaArquivos::RemoverEntrada(Temporario))
            throw EErroArquivo(u"Não foi possível substituir %1"_s.arg(Temporario));
        CopiarConteudo(AOrigem, Temporario, &FInterrompido);
        const qint64 Esperado = TamanhoArquivo(AOrigem);
        if (TamanhoArquivo(Temporario) != Esperado)
            throw EErroArquivo(u"Tamanho da cópia (%1) difere do original (%2)."_s
                                   .arg(TamanhoArquivo(Temporario))
                                   .arg(Esperado));
        TSistemaArquivos::Renomear(Temporario, ADestino);
        {
            std::lock_guard<std::mutex> L(FMutexCampos);
            FEntregues << ADestino;
        }
        return QFileInfo(ADestino).isFile();
    } catch (const EBackupInterrompido &) {
        TSistemaArquivos::RemoverEntrada(Temporario);
        throw;
    } catch (const std::exception &E) {
        TSistemaArquivos::RemoverEntrada(Temporario);
        Log(u"ERRO"_s, u"DESTINO"_s, u"Falha ao copiar %1 para %2"_s.arg(AOrigem, ADestino),
            MensagemDaExcecao(E));
        return false;
    }
}

bool TSvcBackup::EnviarRclone(const QString &AArquivo, const QString &ARclonePath, const QString &ARemoto)
{
    if (!QFileInfo(AArquivo).isFile())
        return false;
    if (ARclonePath.isEmpty()) {
        Log(u"AVISO"_s, u"NUVEM"_s, u"rclone.exe não configurado - pulando envio para nuvem."_s);
        return true;
    }
    if (!QFileInfo(ARclonePath).isFile()) {
        Log(u"ERRO"_s, u"NUVEM"_s, u"rclone.exe não encontrado: "_s + ARclonePath);
        return false;
    }
    if (ARemoto.isEmpty()) {
        Log(u"ERRO"_s, u"NUVEM"_s, u"Caminho remoto rclone não configurado."_s);
        return false;
    }
    Log(u"INFO"_s, u"NUVEM"_s, u"Enviando para nuvem: "_s + ARemoto, QFileInfo(AArquivo).fileName());
    VerificarInterrupcao();
    const TResultadoProcesso R = TEnvioRclone::Enviar(ARclonePath, AArquivo, ARemoto, KLimiteRcloneMs,
                                                      [this](const QString &N, const QString &C, const QString &M,
                                                             const QString &D) { Log(N, C, M, D); });
    if (!ProcessoConcluido(R, u"NUVEM"_s, u"Falha ao iniciar rclone.exe"_s,
                           u"Timeout: rclone demorou mais de 10 minutos."_s,
                           u"rclone encerrou com erro: %1"_s))
        return false;
    Log(u"INFO"_s, u"NUVEM"_s, u"Envio para nuvem concluído: "_s + QFileInfo(AArquivo).fileName());
    return true;
}

bool TSvcBackup::CopiarParaDestinos(const QString &AArquivoZip, const QString &AArquivoGbak)
{
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FDestinosOk.clear();
        FDestinosFalha.clear();
    }
    Progresso(u"Copiando backup para os destinos configurados..."_s, 80);
    TRowSet Destinos = DmBackup->LerDestinos();
    int Ok = 0, Falhas = 0, Numero = 0;
    const QString PastaTemp = ObterPastaTemp();
    QList<std::pair<int, QString>> PastasAtendidas;
    const bool TemZip = !AArquivoZip.isEmpty() && QFileInfo(AArquivoZip).isFile();
    auto TemGbak = [&] { return !AArquivoGbak.isEmpty() && QFileInfo(AArquivoGbak).isFile(); };
    // The database archive was written once before the destinations; when
    // packing failed, folder destinations get the dump itself.
    QString ZipDoBanco;
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        ZipDoBanco = FArquivoGbakZip;
    }
    const bool TemZipBanco = !ZipDoBanco.isEmpty() && QFileInfo(ZipDoBanco).isFile();

    for (Destinos.First(); !Destinos.Eof(); Destinos.Next()) {
        ++Numero;
        if (!Destinos.AsFlag(u"ATIVO"_s))
            continue;
        VerificarInterrupcao();
        const QString Tipo = Destinos.AsString(u"TIPO"_s);
        const QString Caminho = Destinos.AsString(u"CAMINHO"_s).trimmed();
        const bool Nuvem = Tipo == u"RCLONE"_s;
        if (Caminho.isEmpty() && !Nuvem) {
            Log(u"AVISO"_s, u"DESTINO"_s, u"Destino %1 ativo mas sem caminho configurado."_s.arg(Numero));
            continue;
        }
        // A folder that is the working folder would receive the archive onto
        // itself and lose it in the cleanup; a folder already served by an
        // earlier destination would only be written twice.
        bool PastaDeTrabalho = false;
        if (!Nuvem) {
            if (TSistemaArquivos::MesmoArquivo(Caminho, PastaTemp)) {
                PastaDeTrabalho = true;
            } else {
                int Repetido = 0;
                for (const auto &[N, Anterior] : std::as_const(PastasAtendidas))
                    if (Repetido == 0 && TSistemaArquivos::MesmoArquivo(Caminho, Anterior))
                        Repetido = N;
                if (Repetido > 0) {
                    Log(u"AVISO"_s, u"DESTINO"_s,
                        u"Destino %1 é a mesma pasta do destino %2 (ignorado): %3"_s.arg(Numero).arg(Repetido).arg(Caminho));
                    continue;
                }
                PastasAtendidas.append({Numero, Caminho});
            }
        }
        if (Nuvem)
            Progresso(u"Enviando para nuvem (destino %1)..."_s.arg(Numero), 82);
        else
            Progresso(u"Copiando para destino %1: %2"_s.arg(Numero).arg(Caminho), 82);

        bool Resultado = true;
        if (PastaDeTrabalho) {
            Log(u"ERRO"_s, u"DESTINO"_s, u"Destino %1 é a pasta temporária: %2"_s.arg(Numero).arg(Caminho));
            Resultado = false;
        } else if (!Nuvem) {
            if (TemZip)
                Resultado = CopiarArquivo(AArquivoZip, Juntar(Caminho, QFileInfo(AArquivoZip).fileName()));
            if (TemGbak()) {
                const bool Segundo = TemZipBanco
                                         ? CopiarArquivo(ZipDoBanco, Juntar(Caminho, QFileInfo(ZipDoBanco).fileName()))
                                         : CopiarArquivo(AArquivoGbak, Juntar(Caminho, QFileInfo(AArquivoGbak).fileName()));
                Resultado = Resultado && Segundo;
            }
        } else {
            const QString Rclone = FConfig.AsString(u"RCLONE_PATH"_s).trimmed();
            const QString Cliente = FConfig.AsString(u"RCLONE_NOME_CLIENTE"_s).trimmed();
            const QString Remoto = FConfig.AsString(u"RCLONE_REMOTE"_s).trimmed();
            if (Cliente.isEmpty() || Remoto.isEmpty()) {
                Log(u"AVISO"_s, u"NUVEM"_s,
                    u"Nome do cliente ou Remote base nao configurados. Pulando RCLONE."_s);
                Resultado = false;
            } else {
                const QString Dia = NomeDiaSemana(TRelogio::Agora().date());
                const QString Base = Remoto + QLatin1Char('/') + Cliente + QLatin1Char('/') + Dia;
                if (TemZip)
                    Resultado = EnviarRclone(AArquivoZip, Rclone, Base + u".zip"_s);
                if (TemGbak() && TemZipBanco) {
                    const bool Envio = EnviarRclone(ZipDoBanco, Rclone, Base + u"_DB.zip"_s);
                    Resultado = Resultado && Envio;
                }
            }
        }

        if (Resultado) {
            {
                std::lock_guard<std::mutex> L(FMutexCampos);
                AnexarNumero(FDestinosOk, Numero);
            }
            Log(u"INFO"_s, u"DESTINO"_s, u"Destino %1: cópia/envio concluído."_s.arg(Numero));
            ++Ok;
            if (!Nuvem)
                AplicarRetencao(Caminho, QFileInfo(AArquivoZip).fileName());
        } else {
            {
                std::lock_guard<std::mutex> L(FMutexCampos);
                AnexarNumero(FDestinosFalha, Numero);
            }
            Log(u"ERRO"_s, u"DESTINO"_s, u"Destino %1: falha na cópia/envio."_s.arg(Numero));
            ++Falhas;
        }
    }
    // The database archive goes after the last destination (on the other
    // paths the cleanup of the working files takes it).
    if (TemZipBanco) {
        if (!QFile::remove(ZipDoBanco) && QFileInfo::exists(ZipDoBanco))
            throw EErroArquivo(u"Não foi possível apagar o arquivo temporário %1"_s.arg(ZipDoBanco));
        std::lock_guard<std::mutex> L(FMutexCampos);
        FArquivoGbakZip.clear();
    }
    if (Falhas == 0)
        Log(u"INFO"_s, u"DESTINO"_s, u"Todos os %1 destino(s) receberam o backup."_s.arg(Ok));
    else
        Log(u"AVISO"_s, u"DESTINO"_s, u"%1 destino(s) OK, %2 com falha."_s.arg(Ok).arg(Falhas));
    return Ok > 0;
}

void TSvcBackup::AplicarRetencao(const QString &APasta, const QString &AArquivoAtual)
{
    const int Manter = FConfig.AsInteger(u"MANTER_BACKUPS_QTD"_s);
    if (Manter <= 0)
        return;
    // Only the program's own run archives, recognised by their whole name
    // and a real time stamp, are counted and pruned, oldest time stamp
    // first; this run's archive always stays and counts as one kept.
    static const QRegularExpression KNome(u"^LumivoBackup_(\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2})\\.zip$"_s,
                                          QRegularExpression::CaseInsensitiveOption);
    try {
        const QStringList Arquivos = TListagemArquivos::Listar(APasta, u"LumivoBackup*.zip"_s, false);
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
            Log(u"INFO"_s, u"RETENCAO"_s, u"Backup antigo removido: "_s + QFileInfo(Arquivo).fileName());
        }
    } catch (const std::exception &E) {
        Log(u"AVISO"_s, u"RETENCAO"_s, u"Erro na política de retenção: "_s + MensagemDaExcecao(E));
    }
}
