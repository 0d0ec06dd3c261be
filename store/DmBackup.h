#pragma once

#include "store/Configuracao.h"
#include "store/FigurasExecucao.h"
#include "store/RowSet.h"

#include <QDateTime>
#include <QHash>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

using namespace Qt::StringLiterals;

class QSqlDatabase;

// The data module: owns the connection to the program's embedded Firebird
// database, every query and the in-memory row sets.
//
// Threads: QtSql lets a connection be used only by the thread that created
// it, so every thread that calls the store gets its own named connection to
// the same file, opened on first use and closed when the thread ends. A
// recursive lock around every operation keeps two operations from ever
// overlapping, and each operation commits before the lock is released.
//
// The shared row sets (cds*) belong to the main thread (windows, tray,
// scheduler). Worker threads (a run, the e-mail alert, the CRM post) read
// settings and history through the Ler* operations, which return their own
// copies and never touch a set that a window may be editing.
class TDmBackup
{
public:
    TDmBackup();
    ~TDmBackup();
    TDmBackup(const TDmBackup &) = delete;
    TDmBackup &operator=(const TDmBackup &) = delete;

    // Connection
    bool ConectarBanco(const QString &ACaminho);
    void DesconectarBanco();
    bool EstaConectado() const;
    QString BancoCaminho() const;

    // Releases the calling thread's own connection (a worker at its end).
    static void LiberarConexaoDaThread();

    // Settings (loads fill the shared sets; saves write them back). The
    // rewrite saves (schedule, a group's folders) refuse a closed set.
    void CarregarConfig();
    void SalvarConfig();
    void CarregarDestinos();
    void SalvarDestinos();
    void CarregarAgendamentos();
    void SalvarAgendamentos();
    void CarregarGruposPasta();
    // Writes the changed columns of the groups (their "Ativo" state).
    void SalvarGruposPasta();
    void CarregarPastasPorGrupo(int AIdGrupo);
    void SalvarPastas();
    void CarregarDocsFiscais();
    void SalvarDocsFiscais();
    int IdGrupoPastasAtual() const { return FIdGrupoPastasAtual; }
    // Runs AGravacao, which calls any of the saves above, as ONE transaction
    // of the calling thread's connection: every statement is written, or
    // none, and then the shared sets are back as they were before the call
    // (so a second try writes the same). The failure reaches the caller.
    void GravarTudo(const std::function<void()> &AGravacao);
    // Character columns of ATabela with their sizes (in characters), read
    // from the database itself: the settings window limits its fields to them.
    QHash<QString, int> TamanhosColunas(const QString &ATabela);

    // Private copies for worker threads, straight from the database.
    // The whole settings snapshot of a run (DmBackupConfiguracao.cpp): the
    // settings row, the destinations, the groups with their folders and the
    // fiscal-document folders, passwords opened.
    TConfiguracao LerConfiguracao();
    // The settings row and the destinations alone.
    TConfiguracao LerConfiguracaoGeral();
    TRowSet LerConfig();
    // The settings flag MISSED_BACKUP alone (no password is opened).
    bool MissedBackupAtivo();
    // True when the last load of the column's set found a protected
    // password there that could not be opened (it reads as empty).
    bool SenhaIlegivel(const QString &AColuna) const;
    TRowSet LerDestinos();
    TRowSet LerAgendamentos();
    TRowSet LerGruposPasta();
    TRowSet LerPastasPorGrupo(int AIdGrupo);
    TRowSet LerDocsFiscais();
    TRowSet LerHistorico(int ADias);
    TRowSet LerDashboard();
    TRowSet LerLogs(int AIdHistorico, const QString &ANivel, int ADias);

    // Event log
    void GravarLog(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                   const QString &ADetalhe, int AIdHistorico);
    void CarregarLogs(int AIdHistorico, const QString &ANivel, int ADias);
    // Every entry written through GravarLog is also handed to this function
    // (the service mode copies them to standard error for the system's
    // journal). Called after the entry was written, with the store's lock held.
    using TEspelhoLog = std::function<void(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                                           const QString &ADetalhe, int AIdHistorico)>;
    void DefinirEspelhoLog(TEspelhoLog AEspelho);

    // Event log clean-up (logs window; DmBackupLogs.cpp): removes every entry
    // stamped more than ADias × 24 hours ago, of every level and run, and then
    // writes one INFO/SISTEMA entry with the number removed, both in one
    // transaction. Returns the number removed; a failure changes nothing.
    int LimparLogs(int ADias);

    // History and summaries
    int IniciarBackup(const QString &ATipo, const QString &ADisparadoPor);
    void FinalizarBackup(int AId, const QString &AStatus, const QString &AMensagemErro,
                         const QString &AArquivoBackup, const QString &AArquivoGbak,
                         qint64 ATamanhoBytes, qint64 ATamanhoZipBytes, int AQtdArquivos,
                         const QString &ADestinosOk, const QString &ADestinosFalha);
    void CarregarHistorico(int ADias);
    void CarregarDashboard();
    QDateTime UltimoBackup();
    QString UltimoStatus();
    // Size of the newest archive in the history (0 when there is none).
    qint64 TamanhoUltimoBackup();
    int TotalBackupsMes();
    int TotalFalhasMes();

    // History marks written after a run has closed (DmBackupHistorico.cpp).
    // Records that the failure alert of run AIdHistorico reached the mail
    // server: EMAIL_ENVIADO becomes "S". An ID that matches no row changes
    // nothing; database failures are raised to the caller.
    void MarcarEmailEnviado(int AIdHistorico);
    // Result of the test restore of run AIdHistorico's dump:
    // "S" restored and opened, "F" failed, "N" not tested. Same rules.
    void MarcarRestauracaoTestada(int AIdHistorico, const QString &AResultado);
    // Run AIdHistorico's archives are encrypted (CRIPTOGRAFADO = "S").
    void MarcarCriptografado(int AIdHistorico);

    // What the "no good backup" alarm needs, read in one go: the alarm's
    // days (ALERTA_DIAS_SEM_BACKUP, 0 = off), the start of the newest
    // "SUCESSO" run (invalid when none), when the settings row was created
    // (TB_CONFIG.DT_CADASTRO) and the company name.
    struct TSituacaoBackups {
        int DiasAlerta = 0;
        QDateTime UltimoSucesso;
        QDateTime PrimeiraConfiguracao;
        QString Empresa;
    };
    TSituacaoBackups LerSituacaoBackups();

    // Size check of the runs (DmBackupAnomalias.cpp). The figures of run
    // AIdHistorico replace any it had; the base is made of the newest good
    // runs other than AIdAtual ("SUCESSO" or confirmed) that have figures,
    // newest first, at most AMaximo.
    void GravarFigurasExecucao(int AIdHistorico, const QList<TFiguraExecucao> &AFiguras);
    QList<TFigurasExecucao> LerBaseAnomalias(int AIdAtual, int AMaximo);
    void GravarAnomalias(int AIdHistorico, const QStringList &AMensagens);
    struct TAnomaliasExecucao {
        QStringList Mensagens;
        bool Confirmada = false;
    };
    TAnomaliasExecucao LerAnomalias(int AIdHistorico);
    // The user's answer: the run's figures become the base of the next runs.
    // False when the run had no unconfirmed finding.
    bool ConfirmarMudancaEsperada(int AIdHistorico);
    // The dashboard charts, one query: every closed run of the last ADias
    // × 24 hours, oldest first (ID, DT_INICIO, STATUS, TAMANHO_ZIP_BYTES,
    // TAMANHO_BYTES, QTD_ARQUIVOS, DURACAO_SEGUNDOS, ANOMALIAS).
    TRowSet LerGraficoExecucoes(int ADias);

    // Upkeep at start-up (DmBackupManutencao.cpp). Closes every history row
    // still "EXECUTANDO" (a run cut short by a crash, power loss or kill) as
    // "FALHA" with "Execução interrompida: o programa foi encerrado antes do
    // fim do backup." and writes one AVISO/BACKUP entry naming them; returns
    // how many rows were closed. Call it only while no run is in progress in
    // this process (at start-up, before the scheduler starts).
    int FecharExecucoesInterrompidas();

    // Every setting as plain tables, for the export and import of the
    // configuration (DmBackupTransferencia.cpp).
    struct TTabelaConfig {
        QString Tabela;
        QStringList Colunas;          // as the database names them
        QList<QMetaType> Tipos;       // of each column
        QList<QVariantList> Linhas;   // values as stored (passwords in their protected form)
    };
    // The settings tables, in the order of the export.
    static QStringList TabelasConfiguracao();
    // Columns and types of a settings table (no rows).
    TTabelaConfig EstruturaTabela(const QString &ATabela);
    QList<TTabelaConfig> LerTabelasConfiguracao();
    // Replaces the content of every settings table by ATabelas in one
    // transaction, which also writes the INFO/SISTEMA entry AMensagemLog; a
    // failure changes nothing. Only known tables and columns are accepted. IDs
    // are given anew by the database (the settings row stays 1); an ID_GRUPO
    // of TB_PASTAS refers to the ID column of the TB_GRUPOS_PASTA rows given.
    void SubstituirConfiguracao(const QList<TTabelaConfig> &ATabelas, const QString &AMensagemLog);

    // Shared row sets
    TRowSet cdsConfig{u"cdsConfig"_s};
    TRowSet cdsDestinos{u"cdsDestinos"_s};
    TRowSet cdsAgendamentos{u"cdsAgendamentos"_s};
    TRowSet cdsGruposPasta{u"cdsGruposPasta"_s};
    TRowSet cdsPastas{u"cdsPastas"_s};
    TRowSet cdsDocsFiscais{u"cdsDocsFiscais"_s};
    TRowSet cdsHistorico{u"cdsHistorico"_s};
    TRowSet cdsLogs{u"cdsLogs"_s};
    TRowSet cdsDashboard{u"cdsDashboard"_s};

    // The text as the store can hold it: unchanged, except half of a
    // surrogate pair (a broken string), which becomes "?".
    static QString TextoArmazenavel(const QString &ATexto);
    // Sizes of TB_LOGS.MENSAGEM (and TB_HISTORICO.MENSAGEM_ERRO) and of
    // TB_LOGS.DETALHE, in characters.
    static constexpr int KTamMensagemLog = 2000;
    static constexpr int KTamDetalheLog = 4000;

    // Test seam: counts statements; when it reaches the given number the
    // next statement fails as if the database had refused it (0 = off).
    void DefinirFalhaNoComando(int ANumero);
    // Statements counted since DefinirFalhaNoComando (while it is armed).
    int ComandosContados() const { return FComandos; }

private:
    QSqlDatabase Conexao();
    void Exigir() const;
    TRowSet Consultar(const QString &ANome, const QString &ASql,
                      const QList<QPair<QString, QVariant>> &AParams = {});
    void AbrirSenhas(TRowSet &ASet, const QStringList &AColunas);
    void EscreverAlteracoes(TRowSet &ASet, const QString &ATabela, const QStringList &AColunasSenha);
    void ContarComando();
    void AtualizarDuracao(QSqlDatabase &ADb);
    // Transaction of a save: nothing to begin or end inside GravarTudo.
    void AbrirTransacao(QSqlDatabase &ADb);
    void ConfirmarTransacao(QSqlDatabase &ADb);
    void DesfazerTransacao(QSqlDatabase &ADb);
    // A write of its own: committed when ATrabalho returns, undone when it throws.
    static void EmTransacao(QSqlDatabase &ADb, const std::function<void()> &ATrabalho);
    static void MigrarTabelasAnomalias(QSqlDatabase &ADb);
    // Default character set and text columns to UTF8 (DmBackupUtf8.cpp).
    static void MigrarParaUtf8(QSqlDatabase &ADb);

    mutable QRecursiveMutex FMutex;
    QString FBancoCaminho;
    QString FNomeBase;
    std::atomic<int> FGeracao{0};
    bool FConectado = false;
    int FIdGrupoPastasAtual = 0;
    int FFalharNoComando = 0;
    int FComandos = 0;
    bool FTransacaoUnica = false; // inside GravarTudo
    QSet<QString> FSenhasIlegiveis;
    QSet<QString> FSenhasAvisadas;   // logged once per column
    TEspelhoLog FEspelhoLog;
};

// The one data module of the process (created by the main block).
extern TDmBackup *DmBackup;
