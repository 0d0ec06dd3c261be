#include "engine/execucao/SvcBackup.h"

#include "engine/banco/CopiaCongelada.h"
#include "engine/destinos/DestinoRclone.h"
#include "engine/execucao/BancoAoLado.h"
#include "engine/execucao/ContextoExecucao.h"
#include "engine/execucao/EntregaAntecipada.h"
#include "engine/execucao/EtapaAnomalias.h"
#include "engine/execucao/EtapaArquivamento.h"
#include "engine/execucao/EtapaBanco.h"
#include "engine/execucao/EtapaEntrega.h"
#include "engine/execucao/EtapaPreparacao.h"
#include "engine/execucao/EtapaVerificacao.h"
#include "engine/zip/CriptografiaBackup.h"
#include "notify/SvcCrm.h"
#include "store/DmBackup.h"
#include "util/LumivoUtil.h"
#include "util/ProcessoExterno.h"
#include "util/Relogio.h"

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

TSvcBackup *SvcBackup = nullptr;

namespace {

QString NomeSeExiste(const QString &ACaminho)
{
    return !ACaminho.isEmpty() && QFileInfo(ACaminho).isFile() ? QFileInfo(ACaminho).fileName() : QString();
}

// Closes the run's history row with what the context holds.
void FecharHistorico(const TContextoExecucao &C, const QString &AStatus, const QString &AMensagem,
                     const QString &AArquivoBackup, const QString &AArquivoGbak)
{
    DmBackup->FinalizarBackup(C.IdHistorico, AStatus, AMensagem, AArquivoBackup, AArquivoGbak, C.TamanhoBytes,
                              C.TamanhoZipBytes, C.QtdArquivos, ListaDestinos(C.Resultados.DestinosOk),
                              ListaDestinos(C.Resultados.DestinosFalha));
}

// An entry outside a run's context (a refused start, a cancellation asked
// for); a failing log never stops the caller.
void LogServico(const QString &ANivel, const QString &AMensagem, int AIdHistorico)
{
    try {
        if (DmBackup)
            DmBackup->GravarLog(ANivel, u"BACKUP"_s, AMensagem, QString(), AIdHistorico);
    } catch (const std::exception &E) {
        std::fprintf(stderr, "Backup: entrada do log perdida: %s\n", E.what());
    }
}

// The run's one-line summary for the outside monitor.
QString ResumoMonitoramento(const TContextoExecucao &C, const QString &AStatus, const QString &AErro)
{
    const qint64 Segundos = C.DtInicio.isValid() ? C.DtInicio.msecsTo(TRelogio::Agora()) / 1000 : 0;
    QString Resumo = u"%1 | %2 arquivo(s) | %3 | %4"_s.arg(AStatus)
                         .arg(C.QtdArquivos)
                         .arg(TLumivoUtil::FormatarBytes(C.TamanhoZipBytes),
                              TLumivoUtil::FormatarSegundos(static_cast<qint32>(Segundos)));
    if (!AErro.isEmpty())
        Resumo += u" | "_s + AErro;
    Resumo.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Resumo;
}

} // namespace

TSvcBackup::TSvcBackup() = default;

TSvcBackup::~TSvcBackup() = default;

QString TSvcBackup::ArquivoZipFinal() const
{
    std::lock_guard<std::mutex> L(FMutexZip);
    return FArquivoZipFinal;
}

QString TSvcBackup::NomeDiaSemana(const QDate &AData)
{
    return TDestinoRclone::NomeDiaSemana(AData);
}

// The run -----------------------------------------------------------------

bool TSvcBackup::ExecutarBackup(const QString &ADisparadoPor)
{
    if (!Iniciar())
        return false;
    FIdHistorico = 0;
    FQtdArquivos = 0;
    TContextoExecucao Contexto(ADisparadoPor, FInterrompido, FOnProgresso);
    bool Resultado = false;
    std::exception_ptr ErroDoFechamento;
    try {
        try {
            Contexto.Config = DmBackup->LerConfiguracao();
            Contexto.Pings.Definir(Contexto.Config.UrlMonitoramento,
                                   [&Contexto](const QString &AMensagem, const QString &ADetalhe) {
                                       Contexto.Log(u"AVISO"_s, u"MONITORAMENTO"_s, AMensagem, ADetalhe);
                                   });
            Contexto.IdHistorico = DmBackup->IniciarBackup(u"COMPLETO"_s, ADisparadoPor);
            FIdHistorico = Contexto.IdHistorico;
            ExecutarEtapas(Contexto);
            Resultado = Concluir(Contexto);
        } catch (const std::exception &E) {
            Resultado = false;
            Falhar(Contexto, E);
        }
    } catch (...) {
        // The history row could not be closed: reported to the caller after
        // the working files are gone.
        Resultado = false;
        ErroDoFechamento = std::current_exception();
    }
    Encerrar(Contexto, Resultado);
    if (ErroDoFechamento)
        std::rethrow_exception(ErroDoFechamento);
    return Resultado;
}

void TSvcBackup::ExecutarEtapas(TContextoExecucao &C)
{
    TResultadosEtapas &R = C.Resultados;
    C.Progresso(u"Backup iniciado."_s, 5);
    C.Log(u"INFO"_s, u"BACKUP"_s, u"Backup iniciado por: %1"_s.arg(C.DisparadoPor));
    C.Pings.Inicio();
    TEtapaPreparacao::Executar(C);
    C.VerificarInterrupcao();

    C.Progresso(u"Etapa 1/4 - Copiando banco + GBak Firebird..."_s, 10);
    TEtapaBanco::TCopiaBanco Copia;
    TEtapaBanco::PlanejarCopia(C, Copia);
    TEtapaBanco::TChamadaGbak Chamada;
    R.Dump = TEtapaBanco::PrepararDump(C, Chamada);
    C.VerificarInterrupcao();

    // The database copy (under the backup lock) and then gbak run on a
    // worker while the folders are archived, gbak's output compressed into
    // the database archive as it comes; the stages' log entries may
    // interleave. The database copy goes into the run's archive (last entry)
    // once the copy is made, while gbak dumps it when it could be frozen.
    std::optional<TBancoAoLado> Banco;
    const bool ComGbak = R.Dump && !Chamada.Programa.isEmpty();
    if (!Copia.Origem.isEmpty() || ComGbak) {
        const bool Congelar = !Copia.Nbackup.isEmpty() && QFileInfo(Copia.Nbackup).isFile();
        Banco.emplace(Copia, Chamada, ComGbak, Congelar, C.Ambiente());
    }
    const auto AguardarDump = [&] {
        if (Banco) {
            const qint64 Tamanho = Banco->Aguardar();
            if (ComGbak) {
                R.Dump = Tamanho >= 0;
                C.TamanhoDump = std::max<qint64>(Tamanho, 0);
            }
            const TEtapaBanco::TFimCopia Fim = Banco->FimCopia();
            if (Fim != TEtapaBanco::TFimCopia::Copiada)
                C.FdbCopia.clear();
            if (Fim == TEtapaBanco::TFimCopia::OutroProcesso)
                R.CopiaBanco = false;
            Banco.reset();
            C.VerificarInterrupcao();
        }
        if (!R.Dump || Chamada.Programa.isEmpty())
            TEtapaBanco::DescartarDump(C);
    };
    // How the archive reads the copy, asked right before its entry.
    const auto CopiaParaArquivo = [&]() -> TEtapaArquivamento::TCopiaParaArquivo {
        TEtapaArquivamento::TCopiaParaArquivo P;
        const TBancoAoLado::TLeitura Leitura = Banco ? Banco->AguardarCopia() : TBancoAoLado::TLeitura::SemCopia;
        if (Leitura == TBancoAoLado::TLeitura::Livre) {
            P.Caminho = C.FdbCopia;
        } else if (Leitura == TBancoAoLado::TLeitura::Congelada) {
            P.Caminho = C.FdbCopia;
            P.InicioAdiado = TCopiaCongelada::KInicioVariavel;
            P.AguardarInicio = [&Banco] { Banco->AguardarInicio(); };
        } else {
            // Read after the dump; a copy whose fix-up failed is left out.
            std::optional<QString> Erro;
            if (Banco) {
                Banco->Aguardar();
                Erro = Banco->ErroCopia();
            }
            AguardarDump();
            if (Erro && !C.FdbCopia.isEmpty())
                C.Log(u"AVISO"_s, u"ZIP"_s, u"Erro ao incluir banco no ZIP: "_s + *Erro);
            else
                P.Caminho = C.FdbCopia;
        }
        return P;
    };
    C.Progresso(u"Etapa 2/4 - Compactando pastas do ERP..."_s, 25);
    R.Arquivo = TEtapaArquivamento(C).Executar(CopiaParaArquivo);
    AguardarDump();
    C.VerificarInterrupcao();

    // A dump is trusted only once it was restored from its archive, when
    // asked for.
    if (R.Dump && C.Config.TestarRestauracao && !NomeSeExiste(C.ArquivoGbakZip).isEmpty()) {
        R.TesteRestauracao = TEtapaBanco::TestarRestauracao(C);
        C.VerificarInterrupcao();
    }

    // The folder destinations copy the archives under hidden names while
    // they are read back; only an approved archive gets its name.
    std::optional<TEntregaAntecipada> Antecipada;
    if (R.Arquivo && C.Config.VerificarZip && !C.ArquivoZip.isEmpty())
        Antecipada.emplace(C);
    TEtapaVerificacao::Executar(C);
    C.VerificarInterrupcao();
    if (R.Arquivo && R.Verificacao)
        TEtapaArquivamento::PublicarIndice(C);
    if (R.Arquivo && R.Verificacao) {
        C.Progresso(u"Etapa 4/4 - Copiando para destinos..."_s, 78);
        R.Entrega = TEtapaEntrega::Executar(C, Antecipada ? &*Antecipada : nullptr);
    }
    Antecipada.reset();
    // The size check judges an archive that read back whole.
    if (R.Arquivo && R.Verificacao)
        TEtapaAnomalias::Executar(C);
    EncerrarEtapas(C);
}

bool TSvcBackup::Iniciar()
{
    // Test and change of the status are one atomic step: two callers at the
    // same moment cannot both start a run.
    TStatusBackup Atual = FStatus.load();
    do {
        if (Atual == TStatusBackup::sbExecutando) {
            LogServico(u"AVISO"_s, u"Backup já está em execução."_s, FIdHistorico.load());
            return false;
        }
    } while (!FStatus.compare_exchange_weak(Atual, TStatusBackup::sbExecutando));

    // Once the program is ending no run starts; the check and the reset of
    // the interruption flags are one step against Interromper and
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
    return true;
}

void TSvcBackup::EncerrarEtapas(const TContextoExecucao &AContexto)
{
    {
        std::lock_guard<std::mutex> L(FMutexInterrupcao);
        FCancelavel = false;
    }
    AContexto.VerificarInterrupcao();
}

bool TSvcBackup::Concluir(TContextoExecucao &C)
{
    const TResultadosEtapas &R = C.Resultados;
    const QString Status = StatusFinal(R);
    const QString Erro = MensagemErro(R);
    // The row names only files that were really produced.
    const QString NomeZip = R.Arquivo ? NomeSeExiste(C.ArquivoZip) : QString();
    // The dump is named when its archive was made, restored when asked for
    // and read back whole (it may have been delivered and removed since).
    const QString NomeGbak = R.Dump && R.TesteRestauracao && R.VerificacaoBanco && C.TamanhoDump > 0
                                 ? QFileInfo(C.ArquivoGbak).fileName() : QString();
    FecharHistorico(C, Status, Erro.trimmed(), NomeZip, NomeGbak);

    TRegistroCrm Registro;
    Registro.IdHist = C.IdHistorico;
    Registro.StFinal = Status;
    Registro.MsgErro = Erro.trimmed();
    Registro.TamZip = C.TamanhoZipBytes;
    Registro.QtdArq = C.QtdArquivos;
    Registro.DestOkStr = ListaDestinos(R.DestinosOk);
    Registro.DestFalStr = ListaDestinos(R.DestinosFalha);
    Registro.DuracaoSeg = C.DtInicio.isValid() ? C.DtInicio.msecsTo(TRelogio::Agora()) / 1000 : 0;
    TSvcCrm::IniciarRegistroAsync(Registro);
    C.Pings.Fim(Status, ResumoMonitoramento(C, Status, Erro.trimmed()));

    if (Status == u"SUCESSO"_s) {
        C.Progresso(u"Backup concluído com sucesso!"_s, 100);
        return true;
    }
    C.Progresso(u"Backup concluído com erros: "_s + Erro, 100);
    return false;
}

void TSvcBackup::Falhar(TContextoExecucao &C, const std::exception &AErro)
{
    const bool Interrupcao = dynamic_cast<const EBackupInterrompido *>(&AErro) != nullptr;
    const bool Cancelado = Interrupcao && FCancelado.load();
    const QString Mensagem = Cancelado ? u"Cancelado pelo usuário."_s : MensagemDaExcecao(AErro);
    if (Interrupcao) {
        // A cancellation was already logged when it was asked for.
        if (!Cancelado)
            C.Log(u"ERRO"_s, u"BACKUP"_s, Mensagem);
    } else {
        C.Log(u"ERRO"_s, u"BACKUP"_s, u"Exceção não tratada: "_s + Mensagem, ClasseDaExcecao(AErro));
    }
    if (C.IdHistorico > 0)
        FecharHistorico(C, u"FALHA"_s, Mensagem, QString(), QString());
    C.Pings.Fim(u"FALHA"_s, u"FALHA: "_s + Mensagem);
}

void TSvcBackup::Encerrar(TContextoExecucao &C, bool AResultado)
{
    // The working files go on every path: a copy of the company's database
    // must never stay behind in a temporary folder. Only then is the end
    // published, so no new run can start inside this one's cleanup.
    C.IndiceReuso.reset(); // their pending files are working files
    C.IndiceReusoDump.reset();
    C.Diario.Apagar();
    FQtdArquivos = C.QtdArquivos;
    {
        std::lock_guard<std::mutex> L(FMutexZip);
        FArquivoZipFinal = C.ArquivoZip;
    }
    {
        std::lock_guard<std::mutex> L(FMutexInterrupcao);
        FCancelavel = false;
        FAtivo = false;
        FStatus = AResultado ? TStatusBackup::sbSucesso : TStatusBackup::sbFalha;
    }
    FFimCv.notify_all();
    if (FOnFim) {
        try {
            FOnFim(FIdHistorico.load(), AResultado);
        } catch (const std::exception &E) {
            C.Log(u"ERRO"_s, u"BACKUP"_s, u"Falha ao avisar o fim do backup: "_s + MensagemDaExcecao(E));
        }
    }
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
    LogServico(u"AVISO"_s, u"Backup cancelado pelo usuário."_s, FIdHistorico.load());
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
