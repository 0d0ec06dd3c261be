#include "engine/SvcBackup.h"

#include "engine/CopiaArquivo.h"
#include "engine/ListagemArquivos.h"
#include "engine/ZipVerificador.h"
#include "engine/ZipWriter.h"
#include "notify/SvcCrm.h"
#include "store/DmBackup.h"
#include "util/ErroLumivo.h"
#include "util/LumivoUtil.h"
#include "util/ProcessoExterno.h"
#include "util/Relogio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <chrono>
#include <filesystem>
#include <thread>

TSvcBackup *SvcBackup = nullptr;

namespace {

// Raised at the engine's checkpoints once the program asked the run to stop.
class EBackupInterrompido : public EErroLumivo
{
public:
    EBackupInterrompido()
        : EErroLumivo(QStringLiteral("Backup interrompido: o programa foi encerrado durante a execução."),
                      QStringLiteral("EBackupInterrompido")) {}
};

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
    if (!TCopiaArquivo::Copiar(AOrigem, ADestino, AInterromper))
        throw EBackupInterrompido();
}

// Entry name under a prefix for a file below a configured folder: the path
// relative to that folder, so files of subfolders keep their place.
QString NomeRelativo(const QString &APasta, const QString &AArquivo)
{
    QString Rel = QDir(APasta).relativeFilePath(AArquivo);
    Rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (Rel.startsWith(QStringLiteral("../")) || Rel.isEmpty())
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
        const QString Candidato = QStringLiteral("%1%2 (%3)%4").arg(Pasta, Base).arg(N).arg(Ext);
        if (!AUsados.contains(Candidato.toLower()))
            return Candidato;
    }
}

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
    try {
        if (DmBackup)
            DmBackup->GravarLog(ANivel, ACategoria, AMensagem, ADetalhe, FIdHistorico.load());
    } catch (...) {
        // Logging never interrupts a run.
    }
}

void TSvcBackup::Progresso(const QString &AMensagem, int AProgresso)
{
    if (FOnProgresso)
        FOnProgresso(AMensagem, AProgresso);
    Log(QStringLiteral("INFO"), QStringLiteral("BACKUP"), AMensagem);
}

QString TSvcBackup::GerarNomeArquivo(const QString &APrefixo, const QString &AExtensao) const
{
    return QStringLiteral("%1_%2%3").arg(APrefixo, TRelogio::Agora().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")),
                                         AExtensao);
}

QString TSvcBackup::ObterPastaTemp()
{
    QString Pasta = FConfig.AsString(QStringLiteral("PASTA_TEMP")).trimmed();
    if (Pasta.isEmpty())
        Pasta = Juntar(QDir::tempPath(), QStringLiteral("LumivoBackup"));
    if (!QFileInfo(Pasta).isDir() && !QDir().mkpath(Pasta))
        throw EErroArquivo(QStringLiteral("Não foi possível criar a pasta temporária: %1").arg(Pasta));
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
            Log(QStringLiteral("AVISO"), QStringLiteral("BACKUP"), QStringLiteral("Backup já está em execução."));
            return false;
        }
    } while (!FStatus.compare_exchange_weak(Atual, TStatusBackup::sbExecutando));

    {
        // Once the program is ending no run starts; the check and the reset
        // of the interruption flag are one step against Interromper.
        std::lock_guard<std::mutex> L(FMutexInterrupcao);
        if (FEncerrando.load()) {
            FStatus = Atual;
            return false;
        }
        FInterrompido = false;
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
    }
    FIdHistorico = 0;
    FQtdArquivos = 0;

    QString Erro;
    bool Dump = true, Arquivo = true, Verificacao = true, Entrega = true;
    bool Resultado = false;
    std::exception_ptr ErroDoFechamento;

    try {
        try {
            FConfig = DmBackup->LerConfig();
            FIdHistorico = DmBackup->IniciarBackup(QStringLiteral("COMPLETO"), ADisparadoPor);
            Progresso(QStringLiteral("Backup iniciado."), 5);
            Log(QStringLiteral("INFO"), QStringLiteral("BACKUP"), QStringLiteral("Backup iniciado por: %1").arg(ADisparadoPor));
            const QString PastaTemp = ObterPastaTemp();

            Progresso(QStringLiteral("Etapa 1/4 - Copiando banco + GBak Firebird..."), 10);
            CopiarBancoParaTemp();
            Dump = ExecutarGBak();
            if (!Dump)
                Erro += QStringLiteral("GBak falhou. ");
            VerificarInterrupcao();

            Progresso(QStringLiteral("Etapa 2/4 - Compactando pastas do ERP..."), 25);
            Arquivo = CompactarPastas(PastaTemp);
            if (!Arquivo)
                Erro += QStringLiteral("ZIP das pastas falhou. ");
            VerificarInterrupcao();

            if (Arquivo && !ArquivoZipFinal().isEmpty()) {
                Progresso(QStringLiteral("Etapa 3/4 - Verificando integridade do arquivo..."), 70);
                Verificacao = VerificarZip(ArquivoZipFinal());
                if (!Verificacao)
                    Erro += QStringLiteral("ZIP inválido após verificação. ");
            }
            VerificarInterrupcao();

            if (Arquivo && Verificacao) {
                Progresso(QStringLiteral("Etapa 4/4 - Copiando para destinos..."), 78);
                QString Gbak;
                {
                    std::lock_guard<std::mutex> L(FMutexCampos);
                    Gbak = FArquivoGbak;
                }
                Entrega = CopiarParaDestinos(ArquivoZipFinal(), Gbak);
                if (!Entrega)
                    Erro += QStringLiteral("Todos os destinos falharam. ");
            }
            VerificarInterrupcao();

            QString StatusFinal;
            QString DestOk, DestFalha, Zip, Gbak;
            qint64 Tam = 0, TamZip = 0;
            QDateTime Inicio;
            {
                std::lock_guard<std::mutex> L(FMutexCampos);
                DestOk = FDestinosOk;
                DestFalha = FDestinosFalha;
                Zip = FArquivoZipFinal;
                Gbak = FArquivoGbak;
                Tam = FTamanhoBytes;
                TamZip = FTamanhoZipBytes;
                Inicio = FDtInicio;
            }
            if (Dump && Arquivo && Verificacao && Entrega)
                StatusFinal = QStringLiteral("SUCESSO");
            else if (!DestOk.isEmpty())
                StatusFinal = QStringLiteral("PARCIAL");
            else
                StatusFinal = QStringLiteral("FALHA");

            const QString ErroAparado = Erro.trimmed();
            DmBackup->FinalizarBackup(FIdHistorico, StatusFinal, ErroAparado, NomeDoArquivo(Zip), NomeDoArquivo(Gbak),
                                      Tam, TamZip, FQtdArquivos, DestOk, DestFalha);

            TRegistroCrm Registro;
            Registro.IdHist = FIdHistorico;
            Registro.StFinal = StatusFinal;
            Registro.MsgErro = ErroAparado;
            Registro.TamZip = TamZip;
            Registro.QtdArq = FQtdArquivos;
            Registro.DestOkStr = DestOk;
            Registro.DestFalStr = DestFalha;
            Registro.DuracaoSeg = Inicio.isValid() ? Inicio.msecsTo(TRelogio::Agora()) / 1000 : 0;
            TSvcCrm::IniciarRegistroAsync(Registro);

            if (StatusFinal == QStringLiteral("SUCESSO")) {
                FStatus = TStatusBackup::sbSucesso;
                Progresso(QStringLiteral("Backup concluído com sucesso!"), 100);
                Resultado = true;
            } else {
                FStatus = TStatusBackup::sbFalha;
                Progresso(QStringLiteral("Backup concluído com erros: ") + Erro, 100);
                Resultado = false;
            }
        } catch (const std::exception &E) {
            FStatus = TStatusBackup::sbFalha;
            Resultado = false;
            const bool Interrupcao = dynamic_cast<const EBackupInterrompido *>(&E) != nullptr;
            if (Interrupcao)
                Log(QStringLiteral("ERRO"), QStringLiteral("BACKUP"), MensagemDaExcecao(E));
            else
                Log(QStringLiteral("ERRO"), QStringLiteral("BACKUP"),
                    QStringLiteral("Exceção não tratada: ") + MensagemDaExcecao(E), ClasseDaExcecao(E));
            if (FIdHistorico > 0) {
                QString DestOk, DestFalha;
                qint64 Tam = 0, TamZip = 0;
                {
                    std::lock_guard<std::mutex> L(FMutexCampos);
                    DestOk = FDestinosOk;
                    DestFalha = FDestinosFalha;
                    Tam = FTamanhoBytes;
                    TamZip = FTamanhoZipBytes;
                }
                try {
                    DmBackup->FinalizarBackup(FIdHistorico, QStringLiteral("FALHA"), MensagemDaExcecao(E), QString(),
                                              QString(), Tam, TamZip, FQtdArquivos, DestOk, DestFalha);
                } catch (...) {
                    // Reported to the caller after the working files are gone.
                    ErroDoFechamento = std::current_exception();
                }
            }
        }
    } catch (...) {
        FStatus = TStatusBackup::sbFalha;
        ErroDoFechamento = std::current_exception();
    }

    // The working files go on every path: a copy of the company's database
    // must never stay behind in a temporary folder.
    ApagarArquivosDeTrabalho();
    FAtivo = false;
    if (ErroDoFechamento)
        std::rethrow_exception(ErroDoFechamento);
    return Resultado;
}

void TSvcBackup::VerificarInterrupcao() const
{
    if (FInterrompido.load())
        throw EBackupInterrompido();
}

void TSvcBackup::ApagarArquivosDeTrabalho()
{
    QStringList Arquivos;
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        Arquivos = {FArquivoZipFinal, FArquivoGbak, FFdbCopia, FArquivoGbakZip};
    }
    // Each one on its own: a failed deletion does not keep the others.
    for (const QString &A : std::as_const(Arquivos)) {
        if (!A.isEmpty() && QFileInfo::exists(A))
            QFile::remove(A);
    }
}

void TSvcBackup::CancelarBackup()
{
    if (FStatus.load() != TStatusBackup::sbExecutando)
        return;
    FStatus = TStatusBackup::sbFalha;
    Log(QStringLiteral("AVISO"), QStringLiteral("BACKUP"), QStringLiteral("Backup cancelado pelo usuário."));
    if (FIdHistorico > 0) {
        QString DestOk, DestFalha;
        qint64 Tam = 0, TamZip = 0;
        {
            std::lock_guard<std::mutex> L(FMutexCampos);
            DestOk = FDestinosOk;
            DestFalha = FDestinosFalha;
            Tam = FTamanhoBytes;
            TamZip = FTamanhoZipBytes;
        }
        try {
            DmBackup->FinalizarBackup(FIdHistorico, QStringLiteral("FALHA"), QStringLiteral("Cancelado pelo usuário."),
                                      QString(), QString(), Tam, TamZip, FQtdArquivos, DestOk, DestFalha);
        } catch (...) {
        }
    }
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
    const auto Limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMaxMs);
    while (FAtivo.load()) {
        if (std::chrono::steady_clock::now() >= Limite)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool TSvcBackup::ProcessoConcluido(const TResultadoProcesso &AResultado, const QString &ACategoria,
                                   const QString &AFalhaInicio, const QString &ATempoEsgotado,
                                   const QString &AFormatoCodigo)
{
    if (!AResultado.Iniciou) {
        Log(QStringLiteral("ERRO"), ACategoria, AFalhaInicio, QStringLiteral("Código: ") + QString::number(AResultado.CodigoErroSistema));
        return false;
    }
    VerificarInterrupcao();
    if (AResultado.TempoEsgotado) {
        Log(QStringLiteral("ERRO"), ACategoria, ATempoEsgotado);
        return false;
    }
    if (AResultado.CodigoSaida != 0) {
        Log(QStringLiteral("ERRO"), ACategoria, AFormatoCodigo.arg(AResultado.CodigoSaida));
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
    const QString Origem = FConfig.AsString(QStringLiteral("GBAK_BANCO_PATH")).trimmed();
    if (Origem.isEmpty())
        return true;
    if (!QFileInfo(Origem).isFile()) {
        Log(QStringLiteral("AVISO"), QStringLiteral("BACKUP"), QStringLiteral("Banco nao encontrado para copia: ") + Origem);
        return true;
    }
    const QString Alvo = Juntar(ObterPastaTemp(), QFileInfo(Origem).fileName());
    Progresso(QStringLiteral("Copiando arquivo do banco para pasta temp..."), 12);
    try {
        {
            // Registered before copying so that a copy cut short is deleted too.
            std::lock_guard<std::mutex> L(FMutexCampos);
            FFdbCopia = Alvo;
        }
        CopiarConteudo(Origem, Alvo, &FInterrompido);
        Log(QStringLiteral("INFO"), QStringLiteral("BACKUP"), QStringLiteral("Banco copiado para temp: ") + QFileInfo(Origem).fileName());
    } catch (const EBackupInterrompido &) {
        throw;
    } catch (const std::exception &E) {
        QFile::remove(Alvo);
        {
            std::lock_guard<std::mutex> L(FMutexCampos);
            FFdbCopia.clear();
        }
        Log(QStringLiteral("AVISO"), QStringLiteral("BACKUP"), QStringLiteral("Nao foi possivel copiar o banco: ") + MensagemDaExcecao(E));
    }
    return true;
}

bool TSvcBackup::ExecutarGBak()
{
    const QString Gbak = FConfig.AsString(QStringLiteral("GBAK_PATH")).trimmed();
    const QString Banco = FConfig.AsString(QStringLiteral("GBAK_BANCO_PATH")).trimmed();
    const QString Host = FConfig.AsString(QStringLiteral("GBAK_HOST")).trimmed();
    const QString Usuario = FConfig.AsString(QStringLiteral("GBAK_USUARIO")).trimmed();
    const QString Senha = FConfig.AsString(QStringLiteral("GBAK_SENHA")).trimmed();
    const int Porta = FConfig.AsInteger(QStringLiteral("GBAK_PORTA"));

    if (Gbak.isEmpty()) {
        Log(QStringLiteral("AVISO"), QStringLiteral("GBAK"), QStringLiteral("GBak não configurado - pulando backup do banco."));
        return true;
    }
    if (!QFileInfo(Gbak).isFile()) {
        Log(QStringLiteral("ERRO"), QStringLiteral("GBAK"), QStringLiteral("gbak.exe não encontrado: ") + Gbak);
        return false;
    }
    if (Banco.isEmpty() || !QFileInfo(Banco).isFile()) {
        Log(QStringLiteral("ERRO"), QStringLiteral("GBAK"), QStringLiteral("Banco de dados não encontrado: ") + Banco);
        return false;
    }
    const QString Saida = Juntar(ObterPastaTemp(), GerarNomeArquivo(QStringLiteral("LumivoGBak"), QStringLiteral(".fbk")));
    QString Copia;
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FArquivoGbak = Saida;
        Copia = FFdbCopia;
    }
    Progresso(QStringLiteral("Iniciando GBak - backup do banco Firebird..."), 20);

    QString Base;
    if (!Host.isEmpty())
        Base = QStringLiteral("%1/%2:%3").arg(Host).arg(Porta).arg(Banco);
    else
        Base = !Copia.isEmpty() && QFileInfo::exists(Copia) ? Copia : Banco;

    // The password travels in gbak's own environment, not on its command
    // line, where every user of the machine could read it.
    const QStringList Argumentos = {QStringLiteral("-b"), QStringLiteral("-v"), QStringLiteral("-t"),
                                    QStringLiteral("-user"), Usuario, Base, Saida};
    const QString Parametros = QStringLiteral("-b -v -t -user %1 -password %2 \"%3\" \"%4\"")
                                   .arg(Usuario, Senha.isEmpty() ? QString() : QStringLiteral("****"), Base, Saida);
    Log(QStringLiteral("INFO"), QStringLiteral("GBAK"), QStringLiteral("Executando: ") + Gbak,
        QStringLiteral("Parâmetros: ") + Parametros);

    VerificarInterrupcao();
    QStringList Ambiente = {QStringLiteral("ISC_USER=") + Usuario};
    Ambiente << QStringLiteral("ISC_PASSWORD=") + Senha;
    const TResultadoProcesso R = TProcessoExterno::Executar(Gbak, Argumentos, Ambiente, KLimiteGbakMs);
    if (!ProcessoConcluido(R, QStringLiteral("GBAK"), QStringLiteral("Falha ao iniciar gbak.exe"),
                           QStringLiteral("Timeout: GBak demorou mais de 30 minutos."),
                           QStringLiteral("GBak encerrou com código de erro: %1")))
        return false;
    if (QFileInfo(Saida).isFile()) {
        Log(QStringLiteral("INFO"), QStringLiteral("GBAK"),
            QStringLiteral("GBak concluído. Arquivo: %1 (%2)").arg(QFileInfo(Saida).fileName(),
                                                                  TLumivoUtil::FormatarBytes(TamanhoArquivo(Saida))));
        return true;
    }
    Log(QStringLiteral("ERRO"), QStringLiteral("GBAK"), QStringLiteral("Arquivo .fbk não foi gerado pelo GBak."));
    return false;
}

// Stage 2 and 3: archive and verification -----------------------------------

bool TSvcBackup::ListarArquivosGrupo(int AIdGrupo, QStringList &AArquivos, QStringList &ANomes)
{
    AArquivos.clear();
    ANomes.clear();
    QSet<QString> Vistos;
    TRowSet Pastas = DmBackup->LerPastasPorGrupo(AIdGrupo);
    for (Pastas.First(); !Pastas.Eof(); Pastas.Next()) {
        if (!Pastas.AsFlag(QStringLiteral("ATIVO")))
            continue;
        const QString Pasta = Pastas.AsString(QStringLiteral("CAMINHO"));
        const QString Filtro = Pastas.AsString(QStringLiteral("FILTRO_EXTENSAO")).trimmed();
        const bool Subpastas = Pastas.AsFlag(QStringLiteral("INCLUIR_SUBPASTAS"));
        if (Pasta.isEmpty() || !QFileInfo(Pasta).isDir()) {
            Log(QStringLiteral("AVISO"), QStringLiteral("BACKUP"), QStringLiteral("Pasta não encontrada: ") + Pasta);
            continue;
        }
        QStringList Padroes;
        if (Filtro.isEmpty()) {
            Padroes << QStringLiteral("*.*");
        } else {
            // An empty piece (a trailing ";" or ";;") selects nothing and is
            // skipped; a really invalid pattern still fails the stage.
            const QStringList Pedacos = Filtro.split(QLatin1Char(';'));
            for (const QString &P : Pedacos)
                if (!P.trimmed().isEmpty())
                    Padroes << P.trimmed();
        }
        for (const QString &Padrao : std::as_const(Padroes)) {
            const QStringList Lista = TListagemArquivos::Listar(Pasta, Padrao, Subpastas);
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

bool TSvcBackup::CompactarPastas(const QString &APastaTemp)
{
    const QString Caminho = Juntar(APastaTemp, GerarNomeArquivo(QStringLiteral("LumivoBackup"), QStringLiteral(".zip")));
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FArquivoZipFinal = Caminho;
    }
    Progresso(QStringLiteral("Iniciando compactação das pastas do ERP..."), 30);
    int Total = 0;
    QSet<QString> NomesUsados; // lower-case: no two entries may differ only by case
    try {
        TZipWriter Zip;
        Zip.Criar(Caminho);
        auto Adicionar = [&](const QString &AArquivo, const QString &ANome) {
            QString Nome = ANome;
            if (NomesUsados.contains(Nome.toLower())) {
                const QString Novo = NomeLivre(Nome, NomesUsados);
                Log(QStringLiteral("AVISO"), QStringLiteral("ZIP"),
                    QStringLiteral("Nome repetido no ZIP: %1 gravado como %2").arg(AArquivo, Novo));
                Nome = Novo;
            }
            Zip.AdicionarArquivo(AArquivo, Nome);
            NomesUsados.insert(Nome.toLower());
            ++Total;
            ++FQtdArquivos;
            std::lock_guard<std::mutex> L(FMutexCampos);
            FTamanhoBytes += TamanhoArquivo(AArquivo);
        };

        TRowSet Grupos = DmBackup->LerGruposPasta();
        for (Grupos.First(); !Grupos.Eof(); Grupos.Next()) {
            if (!Grupos.AsFlag(QStringLiteral("ATIVO")))
                continue;
            const int Id = Grupos.AsInteger(QStringLiteral("ID"));
            const QString Nome = Grupos.AsString(QStringLiteral("NOME"));
            Progresso(QStringLiteral("Compactando grupo: %1").arg(Nome), 35);
            QStringList Arquivos, Nomes;
            if (!ListarArquivosGrupo(Id, Arquivos, Nomes)) {
                Log(QStringLiteral("AVISO"), QStringLiteral("ZIP"), QStringLiteral("Nenhum arquivo encontrado no grupo: %1").arg(Nome));
                continue;
            }
            int ContGrupo = 0;
            for (int I = 0; I < Arquivos.size(); ++I) {
                VerificarInterrupcao();
                try {
                    Adicionar(Arquivos[I], Nome + QLatin1Char('/') + Nomes[I]);
                    ++ContGrupo;
                    if (ContGrupo % 50 == 0)
                        Progresso(QStringLiteral("%1: %2 arquivos compactados...").arg(Nome).arg(ContGrupo), 40);
                } catch (const EErroArquivo &E) {
                    if (Zip.Inutilizado())
                        throw;
                    Log(QStringLiteral("AVISO"), QStringLiteral("ZIP"),
                        QStringLiteral("Erro ao adicionar arquivo: %1").arg(Arquivos[I]), E.Mensagem());
                }
            }
            Log(QStringLiteral("INFO"), QStringLiteral("ZIP"), QStringLiteral("Grupo %1: %2 arquivos adicionados.").arg(Nome).arg(ContGrupo));
        }

        Total += CompactarDocsFiscais(Zip, NomesUsados);

        QString Copia;
        {
            std::lock_guard<std::mutex> L(FMutexCampos);
            Copia = FFdbCopia;
        }
        if (!Copia.isEmpty()) {
            try {
                VerificarInterrupcao();
                Adicionar(Copia, QStringLiteral("BANCO/") + QFileInfo(Copia).fileName());
                Log(QStringLiteral("INFO"), QStringLiteral("ZIP"), QStringLiteral("Banco incluido no ZIP: ") + QFileInfo(Copia).fileName());
            } catch (const EErroArquivo &E) {
                if (Zip.Inutilizado())
                    throw;
                Log(QStringLiteral("AVISO"), QStringLiteral("ZIP"), QStringLiteral("Erro ao incluir banco no ZIP: ") + E.Mensagem());
            }
        }
        Zip.Fechar();
    } catch (const EBackupInterrompido &) {
        throw;
    } catch (const std::exception &E) {
        Log(QStringLiteral("ERRO"), QStringLiteral("ZIP"), QStringLiteral("Falha ao gerar ZIP: ") + MensagemDaExcecao(E));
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
        Log(QStringLiteral("INFO"), QStringLiteral("ZIP"),
            QStringLiteral("ZIP gerado com sucesso. Arquivos: %1 | Original: %2 | Compactado: %3")
                .arg(Total)
                .arg(TLumivoUtil::FormatarBytes(Tam), TLumivoUtil::FormatarBytes(TamZip)));
        return true;
    }
    Log(QStringLiteral("AVISO"), QStringLiteral("ZIP"), QStringLiteral("Nenhum arquivo foi adicionado ao ZIP."));
    QFile::remove(Caminho);
    return true;
}

int TSvcBackup::CompactarDocsFiscais(TZipWriter &AZip, QSet<QString> &ANomesUsados)
{
    int Contagem = 0;
    TRowSet Docs = DmBackup->LerDocsFiscais();
    for (Docs.First(); !Docs.Eof(); Docs.Next()) {
        if (!Docs.AsFlag(QStringLiteral("ATIVO")))
            continue;
        const QString Tipo = Docs.AsString(QStringLiteral("TIPO"));
        const QString Pasta = Docs.AsString(QStringLiteral("CAMINHO")).trimmed();
        if (Pasta.isEmpty())
            continue;
        if (!QFileInfo(Pasta).isDir()) {
            Log(QStringLiteral("AVISO"), QStringLiteral("ZIP"),
                QStringLiteral("Pasta docs fiscais ") + Tipo + QStringLiteral(" nao encontrada: ") + Pasta);
            continue;
        }
        Progresso(QStringLiteral("Compactando docs fiscais: ") + Tipo + QStringLiteral("..."), 42);
        const QStringList Arquivos = TListagemArquivos::Listar(Pasta, QStringLiteral("*.*"), true);
        int PorTipo = 0;
        for (const QString &Arquivo : Arquivos) {
            VerificarInterrupcao();
            QString Nome = QStringLiteral("DOCS_FISCAIS/") + Tipo + QLatin1Char('/') + NomeRelativo(Pasta, Arquivo);
            try {
                if (ANomesUsados.contains(Nome.toLower())) {
                    const QString Novo = NomeLivre(Nome, ANomesUsados);
                    Log(QStringLiteral("AVISO"), QStringLiteral("ZIP"),
                        QStringLiteral("Nome repetido no ZIP: %1 gravado como %2").arg(Arquivo, Novo));
                    Nome = Novo;
                }
                AZip.AdicionarArquivo(Arquivo, Nome);
                ANomesUsados.insert(Nome.toLower());
                ++FQtdArquivos;
                ++PorTipo;
                ++Contagem;
                std::lock_guard<std::mutex> L(FMutexCampos);
                FTamanhoBytes += TamanhoArquivo(Arquivo);
            } catch (const EErroArquivo &E) {
                if (AZip.Inutilizado())
                    throw;
                Log(QStringLiteral("AVISO"), QStringLiteral("ZIP"), QStringLiteral("Erro ao adicionar doc fiscal: ") + Arquivo,
                    E.Mensagem());
            }
        }
        Log(QStringLiteral("INFO"), QStringLiteral("ZIP"), QStringLiteral("Docs fiscais %1: %2 arquivo(s).").arg(Tipo).arg(PorTipo));
    }
    return Contagem;
}

bool TSvcBackup::ZiparArquivo(const QString &AArquivo, const QString &AZipDestino)
{
    try {
        TZipWriter Zip;
        Zip.Criar(AZipDestino);
        Zip.AdicionarArquivo(AArquivo, QFileInfo(AArquivo).fileName());
        Zip.Fechar();
        return true;
    } catch (const std::exception &E) {
        QFile::remove(AZipDestino);
        Log(QStringLiteral("ERRO"), QStringLiteral("ZIP"), QStringLiteral("Erro ao zipar arquivo: ") + AArquivo, MensagemDaExcecao(E));
        return false;
    }
}

bool TSvcBackup::VerificarZip(const QString &AArquivoZip)
{
    if (!QFileInfo(AArquivoZip).isFile())
        return false;
    if (!FConfig.AsFlag(QStringLiteral("VERIFICAR_ZIP")))
        return true;
    Progresso(QStringLiteral("Verificando integridade do ZIP..."), 75);
    try {
        TZipVerificador::Verificar(AArquivoZip);
    } catch (const std::exception &E) {
        Log(QStringLiteral("ERRO"), QStringLiteral("ZIP"), QStringLiteral("ZIP corrompido ou inválido!"), MensagemDaExcecao(E));
        return false;
    }
    Log(QStringLiteral("INFO"), QStringLiteral("ZIP"), QStringLiteral("Verificação de integridade OK."));
    return true;
}

// Stage 4: delivery and retention -------------------------------------------

bool TSvcBackup::CopiarArquivo(const QString &AOrigem, const QString &ADestino)
{
    const QString Temporario = Juntar(QFileInfo(ADestino).path(),
                                      QLatin1Char('.') + QFileInfo(ADestino).fileName() + QStringLiteral(".parcial"));
    try {
        if (!QFileInfo(AOrigem).isFile())
            return false;
        const QString Pasta = QFileInfo(ADestino).path();
        if (!QFileInfo(Pasta).isDir() && !QDir().mkpath(Pasta))
            throw EErroArquivo(QStringLiteral("Não foi possível criar a pasta %1").arg(Pasta));
        // Never a partial archive under its final name: the copy goes to a
        // hidden temporary name and is renamed once complete and checked.
        CopiarConteudo(AOrigem, Temporario, &FInterrompido);
        const qint64 Esperado = TamanhoArquivo(AOrigem);
        if (TamanhoArquivo(Temporario) != Esperado)
            throw EErroArquivo(QStringLiteral("Tamanho da cópia (%1) difere do original (%2).")
                                   .arg(TamanhoArquivo(Temporario))
                                   .arg(Esperado));
        std::error_code Ec;
        std::filesystem::rename(std::filesystem::path(Temporario.toStdString()),
                                std::filesystem::path(ADestino.toStdString()), Ec);
        if (Ec)
            throw EErroArquivo(QString::fromLocal8Bit(Ec.message()));
        return QFileInfo(ADestino).isFile();
    } catch (const EBackupInterrompido &) {
        QFile::remove(Temporario);
        throw;
    } catch (const std::exception &E) {
        QFile::remove(Temporario);
        Log(QStringLiteral("ERRO"), QStringLiteral("DESTINO"), QStringLiteral("Falha ao copiar %1 para %2").arg(AOrigem, ADestino),
            MensagemDaExcecao(E));
        return false;
    }
}

bool TSvcBackup::EnviarRclone(const QString &AArquivo, const QString &ARclonePath, const QString &ARemoto)
{
    if (!QFileInfo(AArquivo).isFile())
        return false;
    if (ARclonePath.isEmpty()) {
        Log(QStringLiteral("AVISO"), QStringLiteral("NUVEM"), QStringLiteral("rclone.exe não configurado - pulando envio para nuvem."));
        return true;
    }
    if (!QFileInfo(ARclonePath).isFile()) {
        Log(QStringLiteral("ERRO"), QStringLiteral("NUVEM"), QStringLiteral("rclone.exe não encontrado: ") + ARclonePath);
        return false;
    }
    if (ARemoto.isEmpty()) {
        Log(QStringLiteral("ERRO"), QStringLiteral("NUVEM"), QStringLiteral("Caminho remoto rclone não configurado."));
        return false;
    }
    Log(QStringLiteral("INFO"), QStringLiteral("NUVEM"), QStringLiteral("Enviando para nuvem: ") + ARemoto, QFileInfo(AArquivo).fileName());
    VerificarInterrupcao();
    const TResultadoProcesso R = TProcessoExterno::Executar(
        ARclonePath, {QStringLiteral("copyto"), AArquivo, ARemoto, QStringLiteral("--quiet")}, {}, KLimiteRcloneMs);
    if (!ProcessoConcluido(R, QStringLiteral("NUVEM"), QStringLiteral("Falha ao iniciar rclone.exe"),
                           QStringLiteral("Timeout: rclone demorou mais de 10 minutos."),
                           QStringLiteral("rclone encerrou com erro: %1")))
        return false;
    Log(QStringLiteral("INFO"), QStringLiteral("NUVEM"), QStringLiteral("Envio para nuvem concluído: ") + QFileInfo(AArquivo).fileName());
    return true;
}

bool TSvcBackup::CopiarParaDestinos(const QString &AArquivoZip, const QString &AArquivoGbak)
{
    {
        std::lock_guard<std::mutex> L(FMutexCampos);
        FDestinosOk.clear();
        FDestinosFalha.clear();
    }
    Progresso(QStringLiteral("Copiando backup para os destinos configurados..."), 80);
    TRowSet Destinos = DmBackup->LerDestinos();
    int Ok = 0, Falhas = 0, Numero = 0;
    const bool TemZip = !AArquivoZip.isEmpty() && QFileInfo(AArquivoZip).isFile();
    auto TemGbak = [&] { return !AArquivoGbak.isEmpty() && QFileInfo(AArquivoGbak).isFile(); };
    const QString ZipDoBanco = AArquivoGbak.isEmpty()
                                   ? QString()
                                   : Juntar(QFileInfo(AArquivoGbak).path(), QFileInfo(AArquivoGbak).completeBaseName() + QStringLiteral(".zip"));

    for (Destinos.First(); !Destinos.Eof(); Destinos.Next()) {
        ++Numero;
        if (!Destinos.AsFlag(QStringLiteral("ATIVO")))
            continue;
        VerificarInterrupcao();
        const QString Tipo = Destinos.AsString(QStringLiteral("TIPO"));
        const QString Caminho = Destinos.AsString(QStringLiteral("CAMINHO")).trimmed();
        const bool Nuvem = Tipo == QStringLiteral("RCLONE");
        if (Caminho.isEmpty() && !Nuvem) {
            Log(QStringLiteral("AVISO"), QStringLiteral("DESTINO"), QStringLiteral("Destino %1 ativo mas sem caminho configurado.").arg(Numero));
            continue;
        }
        if (Nuvem)
            Progresso(QStringLiteral("Enviando para nuvem (destino %1)...").arg(Numero), 82);
        else
            Progresso(QStringLiteral("Copiando para destino %1: %2").arg(Numero).arg(Caminho), 82);

        bool Resultado = true;
        if (!Nuvem) {
            if (TemZip)
                Resultado = CopiarArquivo(AArquivoZip, Juntar(Caminho, QFileInfo(AArquivoZip).fileName()));
            if (TemGbak()) {
                bool Segundo = false;
                {
                    std::lock_guard<std::mutex> L(FMutexCampos);
                    FArquivoGbakZip = ZipDoBanco;
                }
                if (ZiparArquivo(AArquivoGbak, ZipDoBanco)) {
                    Segundo = CopiarArquivo(ZipDoBanco, Juntar(Caminho, QFileInfo(ZipDoBanco).fileName()));
                    if (!QFile::remove(ZipDoBanco) && QFileInfo::exists(ZipDoBanco))
                        throw EErroArquivo(QStringLiteral("Não foi possível apagar o arquivo temporário %1").arg(ZipDoBanco));
                } else {
                    Segundo = CopiarArquivo(AArquivoGbak, Juntar(Caminho, QFileInfo(AArquivoGbak).fileName()));
                }
                Resultado = Resultado && Segundo;
            }
        } else {
            const QString Rclone = FConfig.AsString(QStringLiteral("RCLONE_PATH")).trimmed();
            const QString Cliente = FConfig.AsString(QStringLiteral("RCLONE_NOME_CLIENTE")).trimmed();
            const QString Remoto = FConfig.AsString(QStringLiteral("RCLONE_REMOTE")).trimmed();
            if (Cliente.isEmpty() || Remoto.isEmpty()) {
                Log(QStringLiteral("AVISO"), QStringLiteral("NUVEM"),
                    QStringLiteral("Nome do cliente ou Remote base nao configurados. Pulando RCLONE."));
                Resultado = false;
            } else {
                const QString Dia = NomeDiaSemana(TRelogio::Agora().date());
                const QString Base = Remoto + QLatin1Char('/') + Cliente + QLatin1Char('/') + Dia;
                if (TemZip)
                    Resultado = EnviarRclone(AArquivoZip, Rclone, Base + QStringLiteral(".zip"));
                if (TemGbak()) {
                    {
                        std::lock_guard<std::mutex> L(FMutexCampos);
                        FArquivoGbakZip = ZipDoBanco;
                    }
                    if (ZiparArquivo(AArquivoGbak, ZipDoBanco)) {
                        const bool Envio = EnviarRclone(ZipDoBanco, Rclone, Base + QStringLiteral("_DB.zip"));
                        if (!QFile::remove(ZipDoBanco) && QFileInfo::exists(ZipDoBanco))
                            throw EErroArquivo(QStringLiteral("Não foi possível apagar o arquivo temporário %1").arg(ZipDoBanco));
                        Resultado = Resultado && Envio;
                    }
                }
            }
        }

        if (Resultado) {
            {
                std::lock_guard<std::mutex> L(FMutexCampos);
                AnexarNumero(FDestinosOk, Numero);
            }
            Log(QStringLiteral("INFO"), QStringLiteral("DESTINO"), QStringLiteral("Destino %1: cópia/envio concluído.").arg(Numero));
            ++Ok;
            if (!Nuvem)
                AplicarRetencao(Caminho);
        } else {
            {
                std::lock_guard<std::mutex> L(FMutexCampos);
                AnexarNumero(FDestinosFalha, Numero);
            }
            Log(QStringLiteral("ERRO"), QStringLiteral("DESTINO"), QStringLiteral("Destino %1: falha na cópia/envio.").arg(Numero));
            ++Falhas;
        }
    }
    if (Falhas == 0)
        Log(QStringLiteral("INFO"), QStringLiteral("DESTINO"), QStringLiteral("Todos os %1 destino(s) receberam o backup.").arg(Ok));
    else
        Log(QStringLiteral("AVISO"), QStringLiteral("DESTINO"), QStringLiteral("%1 destino(s) OK, %2 com falha.").arg(Ok).arg(Falhas));
    return Ok > 0;
}

void TSvcBackup::AplicarRetencao(const QString &APasta)
{
    const int Manter = FConfig.AsInteger(QStringLiteral("MANTER_BACKUPS_QTD"));
    if (Manter <= 0)
        return;
    try {
        QStringList Arquivos = TListagemArquivos::Listar(APasta, QStringLiteral("LumivoBackup*.zip"), false);
        if (Arquivos.size() <= Manter)
            return;
        std::sort(Arquivos.begin(), Arquivos.end(), [](const QString &A, const QString &B) {
            return A.compare(B, Qt::CaseInsensitive) < 0;
        });
        const int Apagar = static_cast<int>(Arquivos.size()) - Manter;
        for (int I = 0; I < Apagar; ++I) {
            QFile F(Arquivos[I]);
            if (!F.remove())
                throw EErroArquivo(QStringLiteral("%1: %2").arg(Arquivos[I], F.errorString()));
            Log(QStringLiteral("INFO"), QStringLiteral("RETENCAO"), QStringLiteral("Backup antigo removido: ") + QFileInfo(Arquivos[I]).fileName());
        }
    } catch (const std::exception &E) {
        Log(QStringLiteral("AVISO"), QStringLiteral("RETENCAO"), QStringLiteral("Erro na política de retenção: ") + MensagemDaExcecao(E));
    }
}
