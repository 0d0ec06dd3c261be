/*
 * Gives the program its Firebird store: settings, destinations, schedule, folder groups, run
 * history and event log. ConectarBanco opens the file, brings the schema up to date and checks
 * that the queries prepare; after that a read goes through Consultar into a TRowSet, and a save
 * writes a shared cds set back in a transaction. Each thread works on its own connection, handed
 * out by Conexao and tied to a generation number, so a disconnect makes the old ones stale. FMutex
 * guards the shared state and is locked again by nested calls, so it has to be recursive.
 * GravarTudo joins several saves into one transaction by setting FTransacaoUnica. Failures reach
 * the caller as exceptions, except while disconnecting.
 */
#include "store/DmBackup.h"

#include "store/ErroBanco.h"
#include "util/ConfiguracaoInstalacao.h"
#include "util/ErroLumivo.h"
#include "util/ProtecaoSenha.h"
#include "util/Trabalhadores.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

// Not owned through this pointer: the destructor only resets it when it still points to the object
// being destroyed.
TDmBackup *DmBackup = nullptr;

namespace {

const QString KDriver = u"QIBASE"_s;

// Counts the TDmBackup objects ever created, not those alive, so a connection name base is not
// handed out twice.
QAtomicInteger<int> GInstancias;

// One connection per thread. The holder lives in thread-local storage and
// closes the connection when its thread ends.
struct TConexaoDaThread
{
    // Name under which Qt registers the connection; empty means that this thread holds none.
    QString Nome;
    // Value of FGeracao when the connection was opened. Conexao compares it with the current one
    // to notice a disconnect or reconnect made by another thread.
    int Geracao = -1;
    // The object the connection was opened for, used only for comparison, so that a thread working
    // with two stores does not mix up their connections.
    const TDmBackup *Dono = nullptr;

    // Closes and unregisters the calling thread's connection. Calling it with none held does
    // nothing, so the destructor can follow an earlier explicit release.
    void Liberar()
    {
        if (Nome.isEmpty())
            return;
        {
            // The handle lives in its own block because Qt wants no QSqlDatabase copy left when
            // removeDatabase runs. The false argument keeps the lookup from opening a closed
            // connection.
            QSqlDatabase Db = QSqlDatabase::database(Nome, false);
            if (Db.isOpen())
                Db.close();
        }
        QSqlDatabase::removeDatabase(Nome);
        Nome.clear();
        Geracao = -1;
        Dono = nullptr;
    }

    ~TConexaoDaThread() { Liberar(); }
};

thread_local TConexaoDaThread GConexao;

// Failures go to FalharConsulta with the query, which still carries the driver's error, so callers
// need no check of their own.
void Preparar(QSqlQuery &AQuery, const QString &ASql)
{
    if (!AQuery.prepare(ASql))
        FalharConsulta(AQuery);
}

void Executar(QSqlQuery &AQuery)
{
    if (!AQuery.exec())
        FalharConsulta(AQuery);
}

// The monitor's address carries the monitor's token in its path: kept
// protected like the passwords.
const QStringList KSenhasConfig = {u"GBAK_SENHA"_s, u"EMAIL_SENHA"_s, u"URL_MONITORAMENTO"_s,
                                   u"SENHA_BACKUP"_s};
// Both password lists work in two directions: AbrirSenhas opens these columns after a read and
// EscreverAlteracoes protects them before an update. A new password column has to be added to its
// list, or it would be written as plain text.
const QStringList KSenhasDestinos = {u"FTP_SENHA"_s, u"FTP_SENHA_CHAVE"_s};

// Whole elapsed seconds, truncated: counting second boundaries would make
// 10:00:00.900 -> 10:00:01.100 one second.
const QString KDuracaoSegundos = u"CAST(TRUNC(DATEDIFF(MILLISECOND FROM DT_INICIO TO DT_FIM) / 1000) AS INTEGER)"_s;

// The column names must match those that TLeituraConfiguracao::LerGeral asks for: a column left
// out of this list is read there as null and silently becomes empty, 0 or a default.
const QString KSqlConfig = u"SELECT ID, NOME_EMPRESA, GBAK_PATH, GBAK_HOST, GBAK_PORTA, GBAK_BANCO_PATH, GBAK_USUARIO, "
    "GBAK_SENHA, PASTA_TEMP, MANTER_BACKUPS_QTD, VERIFICAR_ZIP, EMAIL_ATIVO, EMAIL_SMTP, "
    "EMAIL_PORTA, EMAIL_SSL, EMAIL_USUARIO, EMAIL_SENHA, EMAIL_REMETENTE, EMAIL_DESTINATARIO, "
    "MISSED_BACKUP, RCLONE_PATH, RCLONE_NOME_CLIENTE, RCLONE_REMOTE, CNPJ_EMPRESA, "
    "TESTAR_RESTAURACAO, ALERTA_DIAS_SEM_BACKUP, COPIA_CONSISTENTE, "
    "URL_MONITORAMENTO, ANOMALIA_ATIVA, ANOMALIA_PCT_GRUPO, ANOMALIA_PCT_TOTAL, CRIPTOGRAFAR_BACKUP, SENHA_BACKUP, DT_CADASTRO, DT_ATUALIZACAO FROM TB_CONFIG WHERE ID = 1"_s;
// ORDEM decides the row order, and with it the 1-based Numero that LerDestinos gives to each
// destination.
const QString KSqlDestinos = u"SELECT ID, ORDEM, DESCRICAO, TIPO, CAMINHO, FTP_HOST, FTP_PORTA, FTP_USUARIO, FTP_SENHA, "
    "FTP_PASTA, FTP_SFTP, ATIVO, FTP_INSEGURO, FTP_CHAVE_HOST, FTP_ARQUIVO_CHAVE, FTP_SENHA_CHAVE "
    "FROM TB_DESTINOS ORDER BY ORDEM"_s;
const QString KSqlAgendamentos = u"SELECT ID, DIA_SEMANA, HORA, MINUTO, ATIVO FROM TB_AGENDAMENTOS "
    "ORDER BY DIA_SEMANA, HORA, MINUTO"_s;
const QString KSqlGrupos = u"SELECT ID, NOME, DESCRICAO, ATIVO FROM TB_GRUPOS_PASTA ORDER BY NOME"_s;
const QString KSqlPastas = u"SELECT ID, ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO FROM TB_PASTAS "
    "WHERE ID_GRUPO = :ID_GRUPO ORDER BY CAMINHO"_s;
const QString KSqlDocs = u"SELECT ID, TIPO, CAMINHO, ATIVO FROM TB_PASTAS_DOCS ORDER BY ID"_s;
// DIAS is bound as a negative number: a request for 7 days binds -7, and DATEADD then gives the
// moment seven days ago.
const QString KSqlHistorico = u"SELECT ID, DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS,   TAMANHO_BYTES, TAMANHO_ZIP_BYTES, "
    "QTD_ARQUIVOS,   DESTINOS_OK, DESTINOS_FALHA, MENSAGEM_ERRO, EMAIL_ENVIADO,   ARQUIVO_BACKUP, "
    "ARQUIVO_GBAK, DURACAO_SEGUNDOS, DISPARADO_POR, RESTAURACAO_TESTADA, CRIPTOGRAFADO FROM TB_HISTORICO "
    "WHERE DT_INICIO >= DATEADD(DAY, :DIAS, CURRENT_TIMESTAMP) ORDER BY DT_INICIO DESC"_s;
// One row per day with runs; days without any are absent. A run that is still EXECUTANDO counts in
// TOTAL only, so a day with one success, one failure and one run in progress gives 3, 1 and 1.
const QString KSqlDashboard = u"SELECT CAST(DT_INICIO AS DATE) AS DATA_BACKUP,   COUNT(*) AS TOTAL,   "
    "SUM(CASE WHEN STATUS = 'SUCESSO' THEN 1 ELSE 0 END) AS SUCESSOS,   "
    "SUM(CASE WHEN STATUS = 'FALHA'   THEN 1 ELSE 0 END) AS FALHAS,   "
    "MAX(TAMANHO_ZIP_BYTES) AS MAIOR_ZIP FROM TB_HISTORICO "
    "WHERE DT_INICIO >= DATEADD(DAY, -30, CURRENT_TIMESTAMP) "
    "GROUP BY CAST(DT_INICIO AS DATE) ORDER BY 1 DESC"_s;
// An empty level means every level. A bound '' is cut to a zero-length
// buffer by the driver and "(:NIVEL = '' ...)" would then match every row
// even for a real level, so the parameter is cast before the comparison.
const QString KSqlLogs = u"SELECT ID, ID_HISTORICO, DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS "
    "WHERE (:ID_HISTORICO = 0 OR ID_HISTORICO = :ID_HISTORICO)   "
    "AND (CAST(:NIVEL AS VARCHAR(10)) = '' OR NIVEL = :NIVEL)   "
    "AND DT_EVENTO >= DATEADD(DAY, :DIAS, CURRENT_TIMESTAMP) ORDER BY DT_EVENTO DESC ROWS 500"_s;
// The same selection for one given level. With the level fixed, ordering by
// (NIVEL, DT_EVENTO) descending is the date order, and it lets the engine
// walk the (NIVEL, DT_EVENTO) index instead of reading every entry of the
// window to find a rare level.
const QString KSqlLogsNivel = u"SELECT ID, ID_HISTORICO, DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS "
    "WHERE (:ID_HISTORICO = 0 OR ID_HISTORICO = :ID_HISTORICO)   "
    "AND NIVEL = :NIVEL   "
    "AND DT_EVENTO >= DATEADD(DAY, :DIAS, CURRENT_TIMESTAMP) ORDER BY NIVEL DESC, DT_EVENTO DESC ROWS 500"_s;

// Columns that came after the first release: each one is added when the
// catalogue does not have it yet, and rows older than the column get its
// default. Running it again changes nothing.
void MigrarColunasNovas(QSqlDatabase &ADb)
{
    // Tipo goes as it stands into ALTER TABLE. Padrao is an SQL literal, quotes included, for the
    // rows that already exist; with nullptr those rows keep NULL in the new column.
    struct TColuna { const char *Tabela; const char *Coluna; const char *Tipo; const char *Padrao; };
    static constexpr TColuna KColunas[] = {
        {"TB_CONFIG", "TESTAR_RESTAURACAO", "VARCHAR(1) DEFAULT 'N'", "'N'"},
        {"TB_CONFIG", "ALERTA_DIAS_SEM_BACKUP", "INTEGER DEFAULT 3", "3"},
        {"TB_CONFIG", "COPIA_CONSISTENTE", "VARCHAR(1) DEFAULT 'S'", "'S'"},
        {"TB_HISTORICO", "RESTAURACAO_TESTADA", "VARCHAR(1) DEFAULT 'N'", nullptr},
        {"TB_CONFIG", "URL_MONITORAMENTO", "VARCHAR(500) DEFAULT ''", "''"},
        {"TB_CONFIG", "ANOMALIA_ATIVA", "VARCHAR(1) DEFAULT 'S'", "'S'"},
        {"TB_CONFIG", "ANOMALIA_PCT_GRUPO", "INTEGER DEFAULT 50", "50"},
        {"TB_CONFIG", "ANOMALIA_PCT_TOTAL", "INTEGER DEFAULT 70", "70"},
        {"TB_DESTINOS", "FTP_INSEGURO", "VARCHAR(1) DEFAULT 'N'", "'N'"},
        {"TB_DESTINOS", "FTP_CHAVE_HOST", "VARCHAR(100)", nullptr},
        {"TB_DESTINOS", "FTP_ARQUIVO_CHAVE", "VARCHAR(500)", nullptr},
        // Kept protected at rest like FTP_SENHA, hence the width of that column.
        {"TB_DESTINOS", "FTP_SENHA_CHAVE", "VARCHAR(1000)", nullptr},
        {"TB_CONFIG", "CRIPTOGRAFAR_BACKUP", "VARCHAR(1) DEFAULT 'N'", "'N'"},
        {"TB_CONFIG", "SENHA_BACKUP", "VARCHAR(1000)", nullptr},
        {"TB_HISTORICO", "CRIPTOGRAFADO", "VARCHAR(1) DEFAULT 'N'", "'N'"},
    };
    // Each column is checked, added and filled on its own, so a database that has only some of
    // them gets just the missing ones. Each query sits in its own block and is released before the
    // next statement.
    for (const TColuna &C : KColunas) {
        const QString Tabela = QString::fromLatin1(C.Tabela);
        const QString Coluna = QString::fromLatin1(C.Coluna);
        bool Existe = false;
        {
            QSqlQuery Q(ADb);
            Preparar(Q, u"SELECT COUNT(*) FROM RDB$RELATION_FIELDS "
                         "WHERE RDB$RELATION_NAME = :TABELA AND RDB$FIELD_NAME = :COLUNA"_s);
            // The catalogue keeps unquoted names in upper case and this comparison is exact, so
            // the names in the table above must be written in upper case.
            Q.bindValue(u":TABELA"_s, Tabela);
            Q.bindValue(u":COLUNA"_s, Coluna);
            Executar(Q);
            Existe = Q.next() && Q.value(0).toInt() > 0;
        }
        // An existing column is left alone altogether: a NULL stored in it later is not replaced
        // at the next start.
        if (Existe)
            continue;
        {
            QSqlQuery Q(ADb);
            // Table, column and type cannot be bound as parameters, so they are put into the text;
            // they come only from the constant table above.
            Preparar(Q, u"ALTER TABLE %1 ADD %2 %3"_s.arg(Tabela, Coluna, QString::fromLatin1(C.Tipo)));
            Executar(Q);
        }
        // Adding a nullable column leaves NULL in the older rows even when it declares a default,
        // which serves later inserts only. This update gives the older rows the same value.
        if (C.Padrao) {
            QSqlQuery Q(ADb);
            Preparar(Q, u"UPDATE %1 SET %2 = %3 WHERE %2 IS NULL"_s.arg(Tabela, Coluna, QString::fromLatin1(C.Padrao)));
            Executar(Q);
        }
    }
}

} // namespace

TDmBackup::TDmBackup()
{
    // A tracked worker gives its connection back before it counts as
    // finished, so whoever waited for it knows the thread holds nothing.
    static std::once_flag GGancho;
    // The hook is global to TTrabalhadores and LiberarConexaoDaThread is static, so one
    // registration serves every instance, however many are created.
    std::call_once(GGancho, [] { TTrabalhadores::DefinirFimDeThread(&TDmBackup::LiberarConexaoDaThread); });
    // fetchAndAddOrdered returns the value before the addition, so the first object gets
    // "lumivo_0" and the second "lumivo_1".
    FNomeBase = u"lumivo_%1"_s.arg(GInstancias.fetchAndAddOrdered(1));
    FBancoCaminho.clear();
    FIdGrupoPastasAtual = 0;
}

// Only the connection of the destroying thread is closed here. Another thread's stays in its own
// thread-local holder until that thread releases it, ends, or asks a store for a connection again.
TDmBackup::~TDmBackup()
{
    DesconectarBanco();
    if (DmBackup == this)
        DmBackup = nullptr;
}

// Returns the text with each unpaired surrogate replaced by "?". The first pass only looks for
// one, so a sound text comes back without being rebuilt; "A", a lone high half and "B" become
// "A?B", while a complete pair is kept.
QString TDmBackup::TextoArmazenavel(const QString &ATexto)
{
    // Every character has a UTF-8 form; only half of a surrogate pair
    // (a broken string) has none.
    bool Quebrado = false;
    for (qsizetype I = 0; I < ATexto.size() && !Quebrado; ++I) {
        const QChar C = ATexto.at(I);
        // A proper pair is stepped over as a whole, otherwise its low half would be taken for a
        // lone one at the next index.
        if (C.isHighSurrogate() && I + 1 < ATexto.size() && ATexto.at(I + 1).isLowSurrogate())
            ++I;
        else if (C.isSurrogate())
            Quebrado = true;
    }
    if (!Quebrado)
        return ATexto;
    QString R;
    R.reserve(ATexto.size());
    for (qsizetype I = 0; I < ATexto.size(); ++I) {
        const QChar C = ATexto.at(I);
        if (C.isHighSurrogate() && I + 1 < ATexto.size() && ATexto.at(I + 1).isLowSurrogate()) {
            R += C;
            R += ATexto.at(++I);
        } else {
            R += C.isSurrogate() ? QChar(u'?') : C;
        }
    }
    return R;
}

// Acts on the calling thread alone, whichever object opened the connection, because the holder is
// thread-local.
void TDmBackup::LiberarConexaoDaThread()
{
    GConexao.Liberar();
}

// Arms a simulated failure: with 3, two counted commands pass and the third raises. Zero or a
// negative number switches it off. The counter restarts at each call, so the number is relative to
// this moment.
void TDmBackup::DefinirFalhaNoComando(int ANumero)
{
    QMutexLocker L(&FMutex);
    FFalharNoComando = ANumero;
    FComandos = 0;
}

// Called with FMutex held, just before a counted command is prepared, so the simulated error
// strikes before that command touches the database.
void TDmBackup::ContarComando()
{
    if (FFalharNoComando <= 0)
        return;
    if (++FComandos >= FFalharNoComando) {
        // Disarmed before raising, so the failure happens once and the commands after it, such as
        // a log entry about the error, work normally.
        FFalharNoComando = 0;
        throw EErroBanco(u"Falha simulada no comando %1."_s.arg(FComandos));
    }
}

// Raises when there is no connection. It reads FConectado without locking, so callers hold FMutex.
void TDmBackup::Exigir() const
{
    if (!FConectado)
        throw EErroBanco(u"Banco de dados não conectado."_s);
}

// Returns the calling thread's connection and opens it on first use. Callers hold FMutex, which
// keeps the path and the generation stable meanwhile. A connection of another object or of an
// earlier generation is dropped first, by the thread that owns it, as Qt requires a connection to
// be used only in its own thread.
QSqlDatabase TDmBackup::Conexao()
{
    Exigir();
    const int Geracao = FGeracao.load();
    if (GConexao.Dono != this || GConexao.Geracao != Geracao || GConexao.Nome.isEmpty()) {
        GConexao.Liberar();
        // Object, generation and thread together make the name unique, for example "lumivo_0_g2_t"
        // followed by the thread id, so addDatabase does not replace a connection still in use
        // elsewhere.
        const QString Nome = u"%1_g%2_t%3"_s
                                 .arg(FNomeBase)
                                 .arg(Geracao)
                                 .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
        {
            QSqlDatabase Db = QSqlDatabase::addDatabase(KDriver, Nome);
            Db.setDatabaseName(FBancoCaminho);
            Db.setUserName(u"SYSDBA"_s);
            Db.setPassword(TConfiguracaoInstalacao::SenhaBanco());
            if (!Db.open()) {
                // The error text is taken first, since the next line empties the handle. The
                // handle must be emptied before removeDatabase, which expects no copy of the
                // connection to be left.
                const QString Erro = TextoErroBanco(Db.lastError());
                Db = QSqlDatabase();
                QSqlDatabase::removeDatabase(Nome);
                throw EErroBanco(Erro);
            }
        }
        // The holder is filled only after a successful open. A failed attempt leaves it empty, and
        // the next call tries again from the start.
        GConexao.Nome = Nome;
        GConexao.Geracao = Geracao;
        GConexao.Dono = this;
    }
    return QSqlDatabase::database(GConexao.Nome, false);
}

// Returns true or raises; it never returns false. An open database is closed first, and when any
// step fails the object ends up disconnected with an empty path.
bool TDmBackup::ConectarBanco(const QString &ACaminho)
{
    QMutexLocker L(&FMutex);
    if (FConectado)
        DesconectarBanco();
    FBancoCaminho = ACaminho;
    try {
        if (!QSqlDatabase::isDriverAvailable(KDriver))
            throw EErroBanco(u"Driver do Firebird (QIBASE) não disponível."_s);
        // The embedded engine would happily create lock files for a path
        // that does not exist: the missing file is reported before.
        if (!QFileInfo(ACaminho).isFile())
            throw EErroBanco(u"Arquivo do banco de dados não encontrado: %1"_s.arg(ACaminho));
        // Both lines must come before Conexao: it refuses to work while FConectado is false, and
        // the new generation stops it from reusing a connection to the previous file.
        FGeracao.fetch_add(1);
        FConectado = true;
        QSqlDatabase Db = Conexao();
        // The one schema migration: fails harmlessly once the column exists.
        {
            QSqlQuery Q(Db);
            Q.exec(u"ALTER TABLE TB_CONFIG ADD CNPJ_EMPRESA VARCHAR(18)"_s);
        }
        // The schema steps run on this thread's connection while FMutex is held, so no other
        // thread can use this object before the schema is complete.
        AtualizarDuracao(Db);
        // Before new columns are added: they take the default set.
        MigrarParaUtf8(Db);
        MigrarColunasNovas(Db);
        MigrarTabelasAnomalias(Db);
        // Every query behind the row sets must prepare against this schema.
        const QStringList Consultas = {KSqlConfig, KSqlDestinos, KSqlAgendamentos, KSqlGrupos,
                                       KSqlPastas, KSqlDocs, KSqlHistorico, KSqlDashboard, KSqlLogs,
                                       KSqlLogsNivel};
        // The queries are only prepared, not run: a missing table or column shows up now, as a
        // connection error, instead of later in the middle of a backup.
        for (const QString &Sql : Consultas) {
            QSqlQuery Q(Db);
            Preparar(Q, Sql);
        }
    } catch (const std::exception &E) {
        FConectado = false;
        GConexao.Liberar();
        // Copied before FBancoCaminho is cleared, so the message keeps the path even if ACaminho
        // refers to that very member.
        const QString Caminho = ACaminho;
        FBancoCaminho.clear();
        throw EErroBanco(u"Erro ao conectar ao banco de dados.\r\nCaminho: %1\r\nDetalhe: %2"_s
                             .arg(Caminho, MensagemDaExcecao(E)));
    }
    return true;
}

// Databases made by older scripts compute the duration by second
// boundaries; the column is redefined once, when its expression differs.
void TDmBackup::AtualizarDuracao(QSqlDatabase &ADb)
{
    // Source text of the computed column as the catalogue stores it, read in its own block so that
    // the query is released before the ALTER TABLE.
    QString Atual;
    {
        QSqlQuery Q(ADb);
        Q.setForwardOnly(true);
        Preparar(Q, u"SELECT F.RDB$COMPUTED_SOURCE FROM RDB$RELATION_FIELDS RF "
                    "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                    "WHERE RF.RDB$RELATION_NAME = 'TB_HISTORICO' AND RF.RDB$FIELD_NAME = 'DURACAO_SEGUNDOS'"_s);
        Executar(Q);
        // No such column in the catalogue: there is nothing to redefine.
        if (!Q.next())
            return;
        const QVariant V = Q.value(0);
        // The source is a text blob, which can arrive as raw bytes or as a string.
        Atual = V.typeId() == QMetaType::QByteArray ? QString::fromUtf8(V.toByteArray()) : V.toString();
    }
    // Removes what does not change the meaning: spaces, letter case and enclosing parentheses.
    // "(cast(x as integer))" becomes "CAST(XASINTEGER)", so an expression differing only in layout
    // is not redefined at every connection.
    auto Normalizar = [](QString S) {
        S.remove(QLatin1Char(' '));
        S = S.toUpper();
        while (S.startsWith(QLatin1Char('(')) && S.endsWith(QLatin1Char(')')))
            S = S.mid(1, S.size() - 2);
        return S;
    };
    if (Normalizar(Atual) == Normalizar(KDuracaoSegundos))
        return;
    QSqlQuery Q(ADb);
    Preparar(Q, u"ALTER TABLE TB_HISTORICO ALTER DURACAO_SEGUNDOS COMPUTED BY (%1)"_s.arg(KDuracaoSegundos));
    Executar(Q);
}

// Closes the shared sets and makes the open connections stale. Calling it while disconnected is
// harmless: the sets are closed again and the generation stays as it is. The path is not cleared,
// so BancoCaminho still names the last file.
void TDmBackup::DesconectarBanco()
{
    QMutexLocker L(&FMutex);
    try {
        for (TRowSet *S : {&cdsConfig, &cdsDestinos, &cdsAgendamentos, &cdsGruposPasta, &cdsPastas,
                           &cdsDocsFiscais, &cdsHistorico, &cdsLogs, &cdsDashboard})
            S->Fechar();
        if (FConectado) {
            FConectado = false;
            // Connections of other threads notice the new generation and are
            // dropped by their own thread; this thread's goes now.
            FGeracao.fetch_add(1);
            // The thread may be holding a connection of another TDmBackup, which must stay open.
            if (GConexao.Dono == this)
                GConexao.Liberar();
        }
    } catch (const std::exception &E) {
        // Closing never fails for the caller; the database is gone anyway.
        std::fprintf(stderr, "DmBackup: erro ao desconectar: %s\n", E.what());
    }
}

// A snapshot: another thread may disconnect right after the lock is released, so a true answer
// does not guarantee that the next call succeeds.
bool TDmBackup::EstaConectado() const
{
    QMutexLocker L(&FMutex);
    return FConectado;
}

QString TDmBackup::BancoCaminho() const
{
    QMutexLocker L(&FMutex);
    return FBancoCaminho;
}

// The common way for reads: runs the SQL on this thread's connection and loads the rows into a set
// of its own. Parameter names come without the colon, which is added here. Raises when
// disconnected or when the query fails.
TRowSet TDmBackup::Consultar(const QString &ANome, const QString &ASql,
                             const QList<QPair<QString, QVariant>> &AParams)
{
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    // The rows are read once from first to last, so the driver need not keep them for going back.
    Q.setForwardOnly(true);
    Preparar(Q, ASql);
    for (const auto &P : AParams)
        Q.bindValue(QLatin1Char(':') + P.first, P.second);
    Executar(Q);
    TRowSet R(ANome);
    R.CarregarDe(Q);
    return R;
}

// Replaces the protected passwords in the set by their opened text, row by row, and notes the
// columns that could not be opened. Callers hold FMutex, since the two column lists are shared.
void TDmBackup::AbrirSenhas(TRowSet &ASet, const QStringList &AColunas)
{
    // The marks start afresh at each read, so a column stops counting as unreadable once the
    // password has been entered again.
    for (const QString &C : AColunas)
        FSenhasIlegiveis.remove(C);
    for (ASet.First(); !ASet.Eof(); ASet.Next()) {
        for (const QString &C : AColunas) {
            const QString Valor = ASet.AsString(C);
            // A value stored without protection is used as it is. EscreverAlteracoes protects it
            // the next time that column is changed and saved.
            if (!TProtecaoSenha::EhProtegido(Valor))
                continue;
            bool Ok = false;
            const QString Claro = TProtecaoSenha::Abrir(Valor, &Ok);
            ASet.SetValor(C, Claro);
            if (Ok)
                continue;
            FSenhasIlegiveis.insert(C);
            // Settings are read often (every run, every window): the entry
            // is written once per column while the program runs.
            if (FSenhasAvisadas.contains(C))
                continue;
            // Marked before the entry is written, so a failing log is not tried again at each
            // read. The failure itself goes no further than stderr: an unreadable password must
            // not keep the other settings from loading.
            FSenhasAvisadas.insert(C);
            try {
                GravarLog(u"ERRO"_s, u"SISTEMA"_s,
                          u"Não foi possível abrir a senha protegida da coluna %1; "
                          "informe-a novamente nas configurações."_s.arg(C),
                          QString(), 0);
            } catch (const std::exception &E) {
                std::fprintf(stderr, "DmBackup: senha ilegível em %s; log indisponível: %s\n",
                             qPrintable(C), E.what());
            }
        }
        ASet.Post();
    }
    // The opened passwords become the set's unchanged state. Otherwise the next save would see
    // them as edits and rewrite columns that nobody touched.
    ASet.AceitarAlteracoes();
    ASet.First();
}

// Tells about the last read of that column, so it means something only after LerConfig or
// LerDestinos has run.
bool TDmBackup::SenhaIlegivel(const QString &AColuna) const
{
    QMutexLocker L(&FMutex);
    return FSenhasIlegiveis.contains(AColuna);
}

// Settings -------------------------------------------------------------------

TRowSet TDmBackup::LerConfig()
{
    // Held over both steps so that another thread's read cannot change the unreadable marks
    // between the query and the opening; Consultar locks the same mutex again.
    QMutexLocker L(&FMutex);
    TRowSet R = Consultar(u"cdsConfig"_s, KSqlConfig);
    AbrirSenhas(R, KSenhasConfig);
    return R;
}

// Asks for this one column instead of calling LerConfig, so no password is opened just to learn a
// flag. Without a settings row the answer is false.
bool TDmBackup::MissedBackupAtivo()
{
    const TRowSet R = Consultar(u"missed"_s, u"SELECT MISSED_BACKUP FROM TB_CONFIG WHERE ID = 1"_s);
    return !R.IsEmpty() && R.AsFlag(u"MISSED_BACKUP"_s);
}

TRowSet TDmBackup::LerDestinos()
{
    QMutexLocker L(&FMutex);
    TRowSet R = Consultar(u"cdsDestinos"_s, KSqlDestinos);
    AbrirSenhas(R, KSenhasDestinos);
    return R;
}

TRowSet TDmBackup::LerAgendamentos()
{
    return Consultar(u"cdsAgendamentos"_s, KSqlAgendamentos);
}

TRowSet TDmBackup::LerGruposPasta()
{
    return Consultar(u"cdsGruposPasta"_s, KSqlGrupos);
}

// An unknown group is no error; it gives an empty set.
TRowSet TDmBackup::LerPastasPorGrupo(int AIdGrupo)
{
    return Consultar(u"cdsPastas"_s, KSqlPastas, {{u"ID_GRUPO"_s, AIdGrupo}});
}

TRowSet TDmBackup::LerDocsFiscais()
{
    return Consultar(u"cdsDocsFiscais"_s, KSqlDocs);
}

// The set is closed before the read, so a read that raises leaves it closed instead of showing old
// values. The other loading methods follow the same pattern.
void TDmBackup::CarregarConfig()
{
    cdsConfig.Fechar();
    cdsConfig = LerConfig();
}

void TDmBackup::CarregarDestinos()
{
    cdsDestinos.Fechar();
    cdsDestinos = LerDestinos();
}

void TDmBackup::CarregarAgendamentos()
{
    cdsAgendamentos.Fechar();
    cdsAgendamentos = LerAgendamentos();
}

void TDmBackup::CarregarGruposPasta()
{
    cdsGruposPasta.Fechar();
    cdsGruposPasta = LerGruposPasta();
}

void TDmBackup::CarregarPastasPorGrupo(int AIdGrupo)
{
    cdsPastas.Fechar();
    // SalvarPastas deletes and rewrites the folders of this group, so the number must change
    // together with the set. If the read below raises, the set is closed and SalvarPastas refuses
    // to write.
    FIdGrupoPastasAtual = AIdGrupo;
    cdsPastas = LerPastasPorGrupo(AIdGrupo);
}

void TDmBackup::CarregarDocsFiscais()
{
    cdsDocsFiscais.Fechar();
    cdsDocsFiscais = LerDocsFiscais();
}

// Writes the edited rows of a set back, one UPDATE per row with only its changed columns, all of
// them or none. Inserted or deleted rows are refused: these tables are only edited in place,
// unlike the schedule and the folders, which are rewritten whole.
void TDmBackup::EscreverAlteracoes(TRowSet &ASet, const QString &ATabela, const QStringList &AColunasSenha)
{
    QMutexLocker L(&FMutex);
    // Ends a pending edit first, so that it is among the changed rows.
    ASet.Post();
    const QList<int> Linhas = ASet.LinhasAlteradas();
    if (Linhas.isEmpty() && ASet.LinhasExcluidas().isEmpty())
        return;
    QSqlDatabase Db = Conexao();
    AbrirTransacao(Db);
    try {
        for (const int Linha : Linhas) {
            if (ASet.EstadoLinha(Linha) == TRowSet::TEstadoLinha::Inserida)
                throw EErroBanco(u"Inclusão de linhas não é suportada em %1."_s.arg(ATabela));
            QStringList Colunas = ASet.ColunasAlteradas(Linha);
            // ID is the key of the WHERE clause and is never written. A row in which nothing else
            // changed needs no update.
            Colunas.removeAll(u"ID"_s);
            if (Colunas.isEmpty())
                continue;
            // An edited host and port give "GBAK_HOST = :GBAK_HOST, GBAK_PORTA = :GBAK_PORTA", so
            // each value can be bound under its column name.
            QStringList Sets;
            for (const QString &C : std::as_const(Colunas))
                Sets << u"%1 = :%1"_s.arg(C);
            ContarComando();
            QSqlQuery Q(Db);
            Preparar(Q, u"UPDATE %1 SET %2 WHERE ID = :ID"_s.arg(ATabela, Sets.join(u", "_s)));
            for (const QString &C : std::as_const(Colunas)) {
                QVariant V = ASet.ValorLinha(Linha, C);
                // The set holds the opened password, and this is where it is protected again. A
                // null is stored as null, not as a protected empty text.
                if (AColunasSenha.contains(C) && !V.isNull())
                    V = TProtecaoSenha::Proteger(V.toString());
                Q.bindValue(QLatin1Char(':') + C, V);
            }
            Q.bindValue(u":ID"_s, ASet.ValorLinha(Linha, u"ID"_s));
            Executar(Q);
            // An UPDATE that finds no row is not an SQL error. Without this check an edit to a
            // record deleted in the meantime would be lost while the save looked successful.
            if (Q.numRowsAffected() == 0)
                throw EErroBanco(u"Registro %1 de %2 não existe mais no banco de dados."_s
                                     .arg(ASet.ValorLinha(Linha, u"ID"_s).toString(), ATabela));
        }
        if (!ASet.LinhasExcluidas().isEmpty())
            throw EErroBanco(u"Exclusão de linhas não é suportada em %1."_s.arg(ATabela));
        ConfirmarTransacao(Db);
    } catch (...) {
        DesfazerTransacao(Db);
        throw;
    }
    // Only after the commit, so a failed save keeps the edits marked for another try. Inside
    // GravarTudo the real commit comes later, and its saved copies bring the marks back if that
    // fails.
    ASet.AceitarAlteracoes();
}

// Starts a transaction unless GravarTudo has already opened one on this connection.
// AbrirTransacao, ConfirmarTransacao and DesfazerTransacao all test the same flag, so a save
// method works alone or as part of a larger save without knowing which.
void TDmBackup::AbrirTransacao(QSqlDatabase &ADb)
{
    if (FTransacaoUnica)
        return;
    if (!ADb.transaction())
        throw EErroBanco(TextoErroBanco(ADb.lastError()));
}

void TDmBackup::ConfirmarTransacao(QSqlDatabase &ADb)
{
    if (FTransacaoUnica)
        return;
    if (!ADb.commit())
        throw EErroBanco(TextoErroBanco(ADb.lastError()));
}

void TDmBackup::DesfazerTransacao(QSqlDatabase &ADb)
{
    // Inside GravarTudo the whole transaction is undone there.
    if (!FTransacaoUnica)
        ADb.rollback();
}

// Runs the work in a transaction of its own, without looking at FTransacaoUnica. An exception from
// the work or a failed commit undoes everything and is passed on.
void TDmBackup::EmTransacao(QSqlDatabase &ADb, const std::function<void()> &ATrabalho)
{
    if (!ADb.transaction())
        throw EErroBanco(TextoErroBanco(ADb.lastError()));
    try {
        ATrabalho();
        if (!ADb.commit())
            throw EErroBanco(TextoErroBanco(ADb.lastError()));
    } catch (...) {
        ADb.rollback();
        throw;
    }
}

// Runs several saves as one transaction: either all are committed, or the database and the shared
// sets return to their earlier state. The mutex is held throughout, so no other thread meets
// FTransacaoUnica while it is set. The work must save from the calling thread, whose connection
// carries the transaction.
void TDmBackup::GravarTudo(const std::function<void()> &AGravacao)
{
    QMutexLocker L(&FMutex);
    // A nested call simply joins the outer transaction, which alone commits or undoes.
    if (FTransacaoUnica) {
        AGravacao();
        return;
    }
    QSqlDatabase Db = Conexao();
    // The shared sets as they were: a failed save leaves them (and so the
    // next try) exactly as before.
    const TRowSet Config = cdsConfig, Destinos = cdsDestinos, Agendamentos = cdsAgendamentos,
                  Grupos = cdsGruposPasta, Pastas = cdsPastas, Docs = cdsDocsFiscais;
    const int Grupo = FIdGrupoPastasAtual;
    if (!Db.transaction())
        throw EErroBanco(TextoErroBanco(Db.lastError()));
    FTransacaoUnica = true;
    try {
        AGravacao();
        // Cleared before the commit, and in the handler as well, because a flag left on would make
        // later saves skip their own transaction.
        FTransacaoUnica = false;
        if (!Db.commit())
            throw EErroBanco(TextoErroBanco(Db.lastError()));
    } catch (...) {
        FTransacaoUnica = false;
        Db.rollback();
        cdsConfig = Config;
        cdsDestinos = Destinos;
        cdsAgendamentos = Agendamentos;
        cdsGruposPasta = Grupos;
        cdsPastas = Pastas;
        cdsDocsFiscais = Docs;
        // Restored together with cdsPastas, so that the folders and their group number still
        // belong together.
        FIdGrupoPastasAtual = Grupo;
        throw;
    }
}

// Column name to maximum length, counted in characters and not in bytes. Columns that are not text
// have no length and are left out, so value() gives 0 for them.
QHash<QString, int> TDmBackup::TamanhosColunas(const QString &ATabela)
{
    QMutexLocker L(&FMutex);
    QSqlQuery Q(Conexao());
    Q.setForwardOnly(true);
    // TRIM is needed because the catalogue pads its names with blanks, and a padded key would not
    // be found in the hash.
    Preparar(Q, u"SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS RF "
                "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                "WHERE RF.RDB$RELATION_NAME = :TABELA AND F.RDB$CHARACTER_LENGTH IS NOT NULL"_s);
    Q.bindValue(u":TABELA"_s, ATabela);
    Executar(Q);
    QHash<QString, int> R;
    while (Q.next())
        R.insert(Q.value(0).toString(), Q.value(1).toInt());
    return R;
}

void TDmBackup::SalvarConfig()
{
    EscreverAlteracoes(cdsConfig, u"TB_CONFIG"_s, KSenhasConfig);
}

void TDmBackup::SalvarDestinos()
{
    EscreverAlteracoes(cdsDestinos, u"TB_DESTINOS"_s, KSenhasDestinos);
}

void TDmBackup::SalvarGruposPasta()
{
    EscreverAlteracoes(cdsGruposPasta, u"TB_GRUPOS_PASTA"_s, {});
}

void TDmBackup::SalvarDocsFiscais()
{
    EscreverAlteracoes(cdsDocsFiscais, u"TB_PASTAS_DOCS"_s, {});
}

// Replaces the whole schedule: deletes the rows and inserts those of the set in one transaction,
// so a failure halfway leaves the old schedule in place.
void TDmBackup::SalvarAgendamentos()
{
    QMutexLocker L(&FMutex);
    // The save rewrites the table from the set: a set that was never loaded
    // (or whose load failed) would delete every row.
    if (!cdsAgendamentos.Ativo())
        throw EErroBanco(u"Agendamentos não carregados: nada foi gravado."_s);
    cdsAgendamentos.Post();
    QSqlDatabase Db = Conexao();
    AbrirTransacao(Db);
    try {
        ContarComando();
        QSqlQuery Del(Db);
        Preparar(Del, u"DELETE FROM TB_AGENDAMENTOS"_s);
        Executar(Del);
        for (int I = 0; I < cdsAgendamentos.RecordCount(); ++I) {
            ContarComando();
            QSqlQuery Q(Db);
            Preparar(Q, u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) "
                                       "VALUES (:DIA_SEMANA, :HORA, :MINUTO, :ATIVO)"_s);
            // Read through toInt, so a null day, hour or minute is stored as 0.
            for (const QString &C : {u"DIA_SEMANA"_s, u"HORA"_s, u"MINUTO"_s})
                Q.bindValue(QLatin1Char(':') + C, cdsAgendamentos.ValorLinha(I, C).toInt());
            Q.bindValue(u":ATIVO"_s, cdsAgendamentos.ValorLinha(I, u"ATIVO"_s).toString());
            Executar(Q);
        }
        ConfirmarTransacao(Db);
    } catch (...) {
        DesfazerTransacao(Db);
        throw;
    }
    // The inserts carry no ID, so the set still holds those of the deleted rows; reading again
    // brings the new ones and the query's order.
    CarregarAgendamentos();
}

// Rewrites the folders of the loaded group only; other groups are untouched. An empty but loaded
// set is valid and removes all folders of the group, which is why a set that is not loaded has to
// be refused.
void TDmBackup::SalvarPastas()
{
    QMutexLocker L(&FMutex);
    if (!cdsPastas.Ativo())
        throw EErroBanco(u"Pastas do grupo não carregadas: nada foi gravado."_s);
    cdsPastas.Post();
    // One copy serves the delete, the inserts and the reload, so all three concern the same group.
    const int Grupo = FIdGrupoPastasAtual;
    QSqlDatabase Db = Conexao();
    AbrirTransacao(Db);
    try {
        ContarComando();
        QSqlQuery Del(Db);
        Preparar(Del, u"DELETE FROM TB_PASTAS WHERE ID_GRUPO = :ID_GRUPO"_s);
        Del.bindValue(u":ID_GRUPO"_s, Grupo);
        Executar(Del);
        for (int I = 0; I < cdsPastas.RecordCount(); ++I) {
            ContarComando();
            QSqlQuery Q(Db);
            Preparar(Q, u"INSERT INTO TB_PASTAS   (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, "
                                       "FILTRO_EXTENSAO, ATIVO) VALUES   (:ID_GRUPO, :CAMINHO, "
                                       ":INCLUIR_SUBPASTAS, :FILTRO_EXTENSAO, :ATIVO)"_s);
            Q.bindValue(u":ID_GRUPO"_s, Grupo);
            for (const QString &C : {u"CAMINHO"_s, u"INCLUIR_SUBPASTAS"_s,
                                     u"FILTRO_EXTENSAO"_s, u"ATIVO"_s}) {
                const QVariant V = cdsPastas.ValorLinha(I, C);
                Q.bindValue(QLatin1Char(':') + C, V.isNull() ? QVariant(QString()) : QVariant(V.toString()));
            }
            Executar(Q);
        }
        ConfirmarTransacao(Db);
    } catch (...) {
        DesfazerTransacao(Db);
        throw;
    }
    CarregarPastasPorGrupo(Grupo);
}

// Event log ------------------------------------------------------------------

void TDmBackup::GravarLog(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                          const QString &ADetalhe, int AIdHistorico)
{
    // Held until the mirror has been called, so entries reach the table and the mirror in the same
    // order.
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    Preparar(Q, u"INSERT INTO TB_LOGS   (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM, DETALHE, "
                               "ID_HISTORICO) VALUES   (CURRENT_TIMESTAMP, :NIVEL, :CATEGORIA, :MENSAGEM, "
                               ":DETALHE, :ID_HISTORICO)"_s);
    // The log is the program's only record of what happened: a character
    // the column's character set cannot hold must not cost the entry, and
    // neither may its length. A message longer than its column is cut with
    // "…" and its rest goes first into the detail, which is cut likewise.
    QString Mensagem = TextoArmazenavel(AMensagem);
    QString Detalhe = TextoArmazenavel(ADetalhe);
    // With a limit of 10, a message of 12 characters keeps its first 9 plus "…", and the detail
    // starts with "…" and the last 3. Nothing is lost unless the detail is too long as well.
    if (Mensagem.size() > KTamMensagemLog) {
        const QString Resto = u"…"_s + Mensagem.mid(KTamMensagemLog - 1);
        Mensagem = Mensagem.left(KTamMensagemLog - 1) + u"…"_s;
        Detalhe = Detalhe.isEmpty() ? Resto : Resto + u"\r\n"_s + Detalhe;
    }
    if (Detalhe.size() > KTamDetalheLog)
        Detalhe = Detalhe.left(KTamDetalheLog - 1) + u"…"_s;
    Q.bindValue(u":NIVEL"_s, TextoArmazenavel(ANivel));
    Q.bindValue(u":CATEGORIA"_s, TextoArmazenavel(ACategoria));
    Q.bindValue(u":MENSAGEM"_s, Mensagem);
    // An empty detail is stored as a typed NULL, and so is the run number below when it is 0 or
    // negative, which marks an entry that belongs to no run.
    Q.bindValue(u":DETALHE"_s, Detalhe.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(Detalhe));
    Q.bindValue(u":ID_HISTORICO"_s,
                AIdHistorico > 0 ? QVariant(AIdHistorico) : QVariant(QMetaType(QMetaType::Int)));
    Executar(Q);
    // Called only after the entry was stored, and with the texts as given, neither cut nor
    // cleaned. FMutex is still held, so the mirror must not wait for another thread that needs
    // this object.
    if (FEspelhoLog)
        FEspelhoLog(ANivel, ACategoria, AMensagem, ADetalhe, AIdHistorico);
}

void TDmBackup::DefinirEspelhoLog(TEspelhoLog AEspelho)
{
    QMutexLocker L(&FMutex);
    FEspelhoLog = std::move(AEspelho);
}

// AIdHistorico 0 means every run and ADias counts back from now, 7 being bound as -7. A given
// level takes the query that can use the level index; both queries return at most the 500 newest
// entries.
TRowSet TDmBackup::LerLogs(int AIdHistorico, const QString &ANivel, int ADias)
{
    return Consultar(u"cdsLogs"_s, ANivel.isEmpty() ? KSqlLogs : KSqlLogsNivel,
                     {{u"ID_HISTORICO"_s, AIdHistorico},
                      {u"NIVEL"_s, ANivel.isNull() ? QString(QLatin1String("")) : ANivel},
                      {u"DIAS"_s, -ADias}});
}

void TDmBackup::CarregarLogs(int AIdHistorico, const QString &ANivel, int ADias)
{
    cdsLogs.Fechar();
    cdsLogs = LerLogs(AIdHistorico, ANivel, ADias);
}

// History ----------------------------------------------------------------------

int TDmBackup::IniciarBackup(const QString &ATipo, const QString &ADisparadoPor)
{
    // Opens the history row of a run as EXECUTANDO. The returned ID is what FinalizarBackup needs
    // to close it; 0 means that no ID came back.
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    Preparar(Q, u"INSERT INTO TB_HISTORICO   (DT_INICIO, TIPO_BACKUP, STATUS, DISPARADO_POR) "
                               "VALUES   (CURRENT_TIMESTAMP, :TIPO, 'EXECUTANDO', :DISPARADO_POR) RETURNING ID"_s);
    Q.bindValue(u":TIPO"_s, ATipo);
    Q.bindValue(u":DISPARADO_POR"_s, ADisparadoPor);
    Executar(Q);
    int Id = 0;
    if (Q.next())
        Id = Q.value(0).toInt();
    // The driver treats RETURNING like a select and commits only when the
    // statement is released: release it now so the row is visible to all.
    Q.clear();
    return Id;
}

void TDmBackup::FinalizarBackup(int AId, const QString &AStatus, const QString &AMensagemErro,
                                const QString &AArquivoBackup, const QString &AArquivoGbak,
                                qint64 ATamanhoBytes, qint64 ATamanhoZipBytes, int AQtdArquivos,
                                const QString &ADestinosOk, const QString &ADestinosFalha)
{
    // Closes the row opened by IniciarBackup. Setting DT_FIM here also gives DURACAO_SEGUNDOS its
    // value, since the database computes it from the two times.
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    Preparar(Q, u"UPDATE TB_HISTORICO SET DT_FIM = CURRENT_TIMESTAMP, STATUS = :STATUS, "
                               "MENSAGEM_ERRO = :MENSAGEM_ERRO, ARQUIVO_BACKUP = :ARQUIVO_BACKUP, "
                               "ARQUIVO_GBAK = :ARQUIVO_GBAK, TAMANHO_BYTES = :TAMANHO_BYTES, "
                               "TAMANHO_ZIP_BYTES = :TAMANHO_ZIP_BYTES, QTD_ARQUIVOS = :QTD_ARQUIVOS, "
                               "DESTINOS_OK = :DESTINOS_OK, DESTINOS_FALHA = :DESTINOS_FALHA WHERE ID = :ID"_s);
    // A run must always be closed: the error summary is cut to its column
    // and characters the column cannot hold become "?".
    QString Msg = TextoArmazenavel(AMensagemErro);
    // The limit includes the "…", hence the minus one. The rest of the text is dropped here, as
    // the history row has no detail column to take it.
    if (Msg.size() > KTamMensagemLog)
        Msg = Msg.left(KTamMensagemLog - 1) + u"…"_s;
    auto Texto = [](const QString &S) { return S.isNull() ? QString(QLatin1String("")) : S; };
    Q.bindValue(u":STATUS"_s, Texto(AStatus));
    Q.bindValue(u":MENSAGEM_ERRO"_s, Texto(Msg));
    Q.bindValue(u":ARQUIVO_BACKUP"_s, Texto(TextoArmazenavel(AArquivoBackup)));
    Q.bindValue(u":ARQUIVO_GBAK"_s, Texto(TextoArmazenavel(AArquivoGbak)));
    Q.bindValue(u":TAMANHO_BYTES"_s, ATamanhoBytes);
    Q.bindValue(u":TAMANHO_ZIP_BYTES"_s, ATamanhoZipBytes);
    Q.bindValue(u":QTD_ARQUIVOS"_s, AQtdArquivos);
    Q.bindValue(u":DESTINOS_OK"_s, Texto(ADestinosOk));
    Q.bindValue(u":DESTINOS_FALHA"_s, Texto(ADestinosFalha));
    Q.bindValue(u":ID"_s, AId);
    Executar(Q);
}

TRowSet TDmBackup::LerHistorico(int ADias)
{
    return Consultar(u"cdsHistorico"_s, KSqlHistorico, {{u"DIAS"_s, -ADias}});
}

TRowSet TDmBackup::LerDashboard()
{
    return Consultar(u"cdsDashboard"_s, KSqlDashboard);
}

void TDmBackup::CarregarHistorico(int ADias)
{
    cdsHistorico.Fechar();
    cdsHistorico = LerHistorico(ADias);
}

void TDmBackup::CarregarDashboard()
{
    cdsDashboard.Fechar();
    cdsDashboard = LerDashboard();
}

// Start time of the newest run whatever its status, so a failed run or one still in progress
// counts too. Without history the result is an invalid QDateTime.
QDateTime TDmBackup::UltimoBackup()
{
    const TRowSet R = Consultar(u"ultimo"_s,
                                u"SELECT FIRST 1 DT_INICIO FROM TB_HISTORICO ORDER BY DT_INICIO DESC"_s);
    return R.IsEmpty() ? QDateTime() : R.AsDateTime(u"DT_INICIO"_s);
}

// Gives "EXECUTANDO" while the newest run has not been closed, and an empty text without history.
QString TDmBackup::UltimoStatus()
{
    const TRowSet R = Consultar(u"ultimo"_s,
                                u"SELECT FIRST 1 STATUS FROM TB_HISTORICO ORDER BY DT_INICIO DESC"_s);
    return R.IsEmpty() ? QString() : R.AsString(u"STATUS"_s);
}

// Size of the newest archive, not of the newest run: runs with no size recorded, such as one in
// progress, are passed over. 0 means that there is none.
qint64 TDmBackup::TamanhoUltimoBackup()
{
    const TRowSet R = Consultar(u"tamanho"_s, u"SELECT FIRST 1 TAMANHO_ZIP_BYTES FROM TB_HISTORICO "
                                              "WHERE TAMANHO_ZIP_BYTES > 0 ORDER BY DT_INICIO DESC"_s);
    // The single column is taken by position, as in the two counts below, whose COUNT(*) has no
    // alias to ask for.
    return R.IsEmpty() ? 0 : R.Valor(R.Colunas().value(0)).toLongLong();
}

// The month is the last 30 days up to now, not the calendar month.
int TDmBackup::TotalBackupsMes()
{
    const TRowSet R = Consultar(u"total"_s,
                                u"SELECT COUNT(*) FROM TB_HISTORICO WHERE DT_INICIO >= "
                                               "DATEADD(DAY, -30, CURRENT_TIMESTAMP)   AND STATUS = 'SUCESSO'"_s);
    return R.IsEmpty() ? 0 : R.Valor(R.Colunas().value(0)).toInt();
}

// Same 30-day window as TotalBackupsMes. A run still EXECUTANDO is in neither count, so the two
// need not add up to the number of runs.
int TDmBackup::TotalFalhasMes()
{
    const TRowSet R = Consultar(u"total"_s,
                                u"SELECT COUNT(*) FROM TB_HISTORICO WHERE DT_INICIO >= "
                                               "DATEADD(DAY, -30, CURRENT_TIMESTAMP)   AND STATUS = 'FALHA'"_s);
    return R.IsEmpty() ? 0 : R.Valor(R.Colunas().value(0)).toInt();
}
