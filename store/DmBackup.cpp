#include "store/DmBackup.h"

#include "util/ConfiguracaoInstalacao.h"
#include "util/ErroLumivo.h"
#include "util/ProtecaoSenha.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

TDmBackup *DmBackup = nullptr;

namespace {

const QString KDriver = QStringLiteral("QIBASE");

QAtomicInteger<int> GInstancias;

// One connection per thread. The holder lives in thread-local storage and
// closes the connection when its thread ends.
struct TConexaoDaThread
{
    QString Nome;
    int Geracao = -1;
    const TDmBackup *Dono = nullptr;

    void Liberar()
    {
        if (Nome.isEmpty())
            return;
        {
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

QString TextoErro(const QSqlError &AErro)
{
    QString T = AErro.databaseText().trimmed();
    if (T.isEmpty())
        T = AErro.text().trimmed();
    const QString Driver = AErro.driverText().trimmed();
    if (!Driver.isEmpty() && !T.contains(Driver))
        T = Driver + QStringLiteral(" - ") + T;
    return T;
}

[[noreturn]] void Falhar(const QSqlQuery &AQuery)
{
    throw EErroBanco(TextoErro(AQuery.lastError()));
}

void Preparar(QSqlQuery &AQuery, const QString &ASql)
{
    if (!AQuery.prepare(ASql))
        Falhar(AQuery);
}

void Executar(QSqlQuery &AQuery)
{
    if (!AQuery.exec())
        Falhar(AQuery);
}

const QStringList KSenhasConfig = {QStringLiteral("GBAK_SENHA"), QStringLiteral("EMAIL_SENHA")};
const QStringList KSenhasDestinos = {QStringLiteral("FTP_SENHA")};

const QString KSqlConfig = QStringLiteral(
    "SELECT ID, NOME_EMPRESA, GBAK_PATH, GBAK_HOST, GBAK_PORTA, GBAK_BANCO_PATH, GBAK_USUARIO, "
    "GBAK_SENHA, PASTA_TEMP, MANTER_BACKUPS_QTD, VERIFICAR_ZIP, EMAIL_ATIVO, EMAIL_SMTP, "
    "EMAIL_PORTA, EMAIL_SSL, EMAIL_USUARIO, EMAIL_SENHA, EMAIL_REMETENTE, EMAIL_DESTINATARIO, "
    "MISSED_BACKUP, RCLONE_PATH, RCLONE_NOME_CLIENTE, RCLONE_REMOTE, CNPJ_EMPRESA, "
    "DT_CADASTRO, DT_ATUALIZACAO FROM TB_CONFIG WHERE ID = 1");
const QString KSqlDestinos = QStringLiteral(
    "SELECT ID, ORDEM, DESCRICAO, TIPO, CAMINHO, FTP_HOST, FTP_PORTA, FTP_USUARIO, FTP_SENHA, "
    "FTP_PASTA, FTP_SFTP, ATIVO FROM TB_DESTINOS ORDER BY ORDEM");
const QString KSqlAgendamentos = QStringLiteral(
    "SELECT ID, DIA_SEMANA, HORA, MINUTO, ATIVO FROM TB_AGENDAMENTOS "
    "ORDER BY DIA_SEMANA, HORA, MINUTO");
const QString KSqlGrupos = QStringLiteral(
    "SELECT ID, NOME, DESCRICAO, ATIVO FROM TB_GRUPOS_PASTA ORDER BY NOME");
const QString KSqlPastas = QStringLiteral(
    "SELECT ID, ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO FROM TB_PASTAS "
    "WHERE ID_GRUPO = :ID_GRUPO ORDER BY CAMINHO");
const QString KSqlDocs = QStringLiteral(
    "SELECT ID, TIPO, CAMINHO, ATIVO FROM TB_PASTAS_DOCS ORDER BY ID");
const QString KSqlHistorico = QStringLiteral(
    "SELECT ID, DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS,   TAMANHO_BYTES, TAMANHO_ZIP_BYTES, "
    "QTD_ARQUIVOS,   DESTINOS_OK, DESTINOS_FALHA, MENSAGEM_ERRO, EMAIL_ENVIADO,   ARQUIVO_BACKUP, "
    "ARQUIVO_GBAK, DURACAO_SEGUNDOS, DISPARADO_POR FROM TB_HISTORICO "
    "WHERE DT_INICIO >= DATEADD(DAY, :DIAS, CURRENT_TIMESTAMP) ORDER BY DT_INICIO DESC");
const QString KSqlDashboard = QStringLiteral(
    "SELECT CAST(DT_INICIO AS DATE) AS DATA_BACKUP,   COUNT(*) AS TOTAL,   "
    "SUM(CASE WHEN STATUS = 'SUCESSO' THEN 1 ELSE 0 END) AS SUCESSOS,   "
    "SUM(CASE WHEN STATUS = 'FALHA'   THEN 1 ELSE 0 END) AS FALHAS,   "
    "MAX(TAMANHO_ZIP_BYTES) AS MAIOR_ZIP FROM TB_HISTORICO "
    "WHERE DT_INICIO >= DATEADD(DAY, -30, CURRENT_TIMESTAMP) "
    "GROUP BY CAST(DT_INICIO AS DATE) ORDER BY 1 DESC");
// An empty level means every level. A bound '' is cut to a zero-length
// buffer by the driver and "(:NIVEL = '' ...)" would then match every row
// even for a real level, so the parameter is cast before the comparison.
const QString KSqlLogs = QStringLiteral(
    "SELECT ID, ID_HISTORICO, DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS "
    "WHERE (:ID_HISTORICO = 0 OR ID_HISTORICO = :ID_HISTORICO)   "
    "AND (CAST(:NIVEL AS VARCHAR(10)) = '' OR NIVEL = :NIVEL)   "
    "AND DT_EVENTO >= DATEADD(DAY, :DIAS, CURRENT_TIMESTAMP) ORDER BY DT_EVENTO DESC ROWS 500");
// The same selection for one given level. With the level fixed, ordering by
// (NIVEL, DT_EVENTO) descending is the date order, and it lets the engine
// walk the (NIVEL, DT_EVENTO) index instead of reading every entry of the
// window to find a rare level.
const QString KSqlLogsNivel = QStringLiteral(
    "SELECT ID, ID_HISTORICO, DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS "
    "WHERE (:ID_HISTORICO = 0 OR ID_HISTORICO = :ID_HISTORICO)   "
    "AND NIVEL = :NIVEL   "
    "AND DT_EVENTO >= DATEADD(DAY, :DIAS, CURRENT_TIMESTAMP) ORDER BY NIVEL DESC, DT_EVENTO DESC ROWS 500");

// Windows-1252 characters between 0x80 and 0x9F.
bool EhWin1252(char32_t C)
{
    if (C < 0x80 || (C >= 0xA0 && C <= 0xFF))
        return true;
    switch (C) {
    case 0x20AC: case 0x201A: case 0x0192: case 0x201E: case 0x2026: case 0x2020: case 0x2021:
    case 0x02C6: case 0x2030: case 0x0160: case 0x2039: case 0x0152: case 0x017D: case 0x2018:
    case 0x2019: case 0x201C: case 0x201D: case 0x2022: case 0x2013: case 0x2014: case 0x02DC:
    case 0x2122: case 0x0161: case 0x203A: case 0x0153: case 0x017E: case 0x0178:
        return true;
    default:
        return false;
    }
}

} // namespace

TDmBackup::TDmBackup()
{
    FNomeBase = QStringLiteral("lumivo_%1").arg(GInstancias.fetchAndAddOrdered(1));
    FBancoCaminho.clear();
    FIdGrupoPastasAtual = 0;
}

TDmBackup::~TDmBackup()
{
    DesconectarBanco();
    if (DmBackup == this)
        DmBackup = nullptr;
}

QString TDmBackup::TextoWin1252(const QString &ATexto)
{
    bool Precisa = false;
    for (const QChar C : ATexto) {
        if (C.unicode() >= 0x80 && (C.isSurrogate() || !EhWin1252(C.unicode()))) {
            Precisa = true;
            break;
        }
    }
    if (!Precisa)
        return ATexto;
    QString R;
    R.reserve(ATexto.size());
    const QList<uint> Codigos = ATexto.toUcs4();
    for (const uint C : Codigos)
        R += EhWin1252(C) ? QString::fromUcs4(reinterpret_cast<const char32_t *>(&C), 1) : QStringLiteral("?");
    return R;
}

void TDmBackup::DefinirFalhaNoComando(int ANumero)
{
    QMutexLocker L(&FMutex);
    FFalharNoComando = ANumero;
    FComandos = 0;
}

void TDmBackup::ContarComando()
{
    if (FFalharNoComando <= 0)
        return;
    if (++FComandos >= FFalharNoComando) {
        FFalharNoComando = 0;
        throw EErroBanco(QStringLiteral("Falha simulada no comando %1.").arg(FComandos));
    }
}

void TDmBackup::Exigir() const
{
    if (!FConectado)
        throw EErroBanco(QStringLiteral("Banco de dados não conectado."));
}

QSqlDatabase TDmBackup::Conexao()
{
    Exigir();
    const int Geracao = FGeracao.load();
    if (GConexao.Dono != this || GConexao.Geracao != Geracao || GConexao.Nome.isEmpty()) {
        GConexao.Liberar();
        const QString Nome = QStringLiteral("%1_g%2_t%3")
                                 .arg(FNomeBase)
                                 .arg(Geracao)
                                 .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
        {
            QSqlDatabase Db = QSqlDatabase::addDatabase(KDriver, Nome);
            Db.setDatabaseName(FBancoCaminho);
            Db.setUserName(QStringLiteral("SYSDBA"));
            Db.setPassword(TConfiguracaoInstalacao::SenhaBanco());
            if (!Db.open()) {
                const QString Erro = TextoErro(Db.lastError());
                Db = QSqlDatabase();
                QSqlDatabase::removeDatabase(Nome);
                throw EErroBanco(Erro);
            }
        }
        GConexao.Nome = Nome;
        GConexao.Geracao = Geracao;
        GConexao.Dono = this;
    }
    return QSqlDatabase::database(GConexao.Nome, false);
}

bool TDmBackup::ConectarBanco(const QString &ACaminho)
{
    QMutexLocker L(&FMutex);
    if (FConectado)
        DesconectarBanco();
    FBancoCaminho = ACaminho;
    try {
        if (!QSqlDatabase::isDriverAvailable(KDriver))
            throw EErroBanco(QStringLiteral("Driver do Firebird (QIBASE) não disponível."));
        // The embedded engine would happily create lock files for a path
        // that does not exist; report the missing file the way the engine does.
        if (!QFileInfo(ACaminho).isFile())
            throw EErroBanco(QStringLiteral("I/O error during \"open\" operation for file \"%1\" - "
                                            "Error while trying to open file - No such file or directory")
                                 .arg(ACaminho));
        FGeracao.fetch_add(1);
        FConectado = true;
        QSqlDatabase Db = Conexao();
        // The one schema migration: fails harmlessly once the column exists.
        {
            QSqlQuery Q(Db);
            Q.exec(QStringLiteral("ALTER TABLE TB_CONFIG ADD CNPJ_EMPRESA VARCHAR(18)"));
        }
        // Every query behind the row sets must prepare against this schema.
        const QStringList Consultas = {KSqlConfig, KSqlDestinos, KSqlAgendamentos, KSqlGrupos,
                                       KSqlPastas, KSqlDocs, KSqlHistorico, KSqlDashboard, KSqlLogs,
                                       KSqlLogsNivel};
        for (const QString &Sql : Consultas) {
            QSqlQuery Q(Db);
            Preparar(Q, Sql);
        }
    } catch (const std::exception &E) {
        FConectado = false;
        GConexao.Liberar();
        const QString Caminho = ACaminho;
        FBancoCaminho.clear();
        throw EErroBanco(QStringLiteral("Erro ao conectar ao banco de dados.\r\nCaminho: %1\r\nDetalhe: %2")
                             .arg(Caminho, MensagemDaExcecao(E)));
    }
    return true;
}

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
            if (GConexao.Dono == this)
                GConexao.Liberar();
        }
    } catch (...) {
    }
}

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

TRowSet TDmBackup::Consultar(const QString &ANome, const QString &ASql,
                             const QList<QPair<QString, QVariant>> &AParams)
{
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    Q.setForwardOnly(true);
    Preparar(Q, ASql);
    for (const auto &P : AParams)
        Q.bindValue(QLatin1Char(':') + P.first, P.second);
    Executar(Q);
    TRowSet R(ANome);
    R.CarregarDe(Q);
    return R;
}

void TDmBackup::AbrirSenhas(TRowSet &ASet, const QStringList &AColunas)
{
    for (ASet.First(); !ASet.Eof(); ASet.Next()) {
        for (const QString &C : AColunas) {
            const QString Valor = ASet.AsString(C);
            if (!TProtecaoSenha::EhProtegido(Valor))
                continue;
            bool Ok = false;
            const QString Claro = TProtecaoSenha::Abrir(Valor, &Ok);
            ASet.SetValor(C, Claro);
            if (!Ok) {
                try {
                    GravarLog(QStringLiteral("ERRO"), QStringLiteral("SISTEMA"),
                              QStringLiteral("Não foi possível abrir a senha protegida da coluna %1; "
                                             "informe-a novamente nas configurações.").arg(C),
                              QString(), 0);
                } catch (...) {
                }
            }
        }
        ASet.Post();
    }
    ASet.AceitarAlteracoes();
    ASet.First();
}

// Settings -------------------------------------------------------------------

TRowSet TDmBackup::LerConfig()
{
    QMutexLocker L(&FMutex);
    TRowSet R = Consultar(QStringLiteral("cdsConfig"), KSqlConfig);
    AbrirSenhas(R, KSenhasConfig);
    return R;
}

TRowSet TDmBackup::LerDestinos()
{
    QMutexLocker L(&FMutex);
    TRowSet R = Consultar(QStringLiteral("cdsDestinos"), KSqlDestinos);
    AbrirSenhas(R, KSenhasDestinos);
    return R;
}

TRowSet TDmBackup::LerAgendamentos()
{
    return Consultar(QStringLiteral("cdsAgendamentos"), KSqlAgendamentos);
}

TRowSet TDmBackup::LerGruposPasta()
{
    return Consultar(QStringLiteral("cdsGruposPasta"), KSqlGrupos);
}

TRowSet TDmBackup::LerPastasPorGrupo(int AIdGrupo)
{
    return Consultar(QStringLiteral("cdsPastas"), KSqlPastas, {{QStringLiteral("ID_GRUPO"), AIdGrupo}});
}

TRowSet TDmBackup::LerDocsFiscais()
{
    return Consultar(QStringLiteral("cdsDocsFiscais"), KSqlDocs);
}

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
    FIdGrupoPastasAtual = AIdGrupo;
    cdsPastas = LerPastasPorGrupo(AIdGrupo);
}

void TDmBackup::CarregarDocsFiscais()
{
    cdsDocsFiscais.Fechar();
    cdsDocsFiscais = LerDocsFiscais();
}

void TDmBackup::EscreverAlteracoes(TRowSet &ASet, const QString &ATabela, const QStringList &AColunasSenha)
{
    QMutexLocker L(&FMutex);
    ASet.Post();
    const QList<int> Linhas = ASet.LinhasAlteradas();
    if (Linhas.isEmpty() && ASet.LinhasExcluidas().isEmpty())
        return;
    QSqlDatabase Db = Conexao();
    if (!Db.transaction())
        throw EErroBanco(TextoErro(Db.lastError()));
    try {
        for (const int Linha : Linhas) {
            if (ASet.EstadoLinha(Linha) == TRowSet::TEstadoLinha::Inserida)
                throw EErroBanco(QStringLiteral("Inclusão de linhas não é suportada em %1.").arg(ATabela));
            QStringList Colunas = ASet.ColunasAlteradas(Linha);
            Colunas.removeAll(QStringLiteral("ID"));
            if (Colunas.isEmpty())
                continue;
            QStringList Sets;
            for (const QString &C : std::as_const(Colunas))
                Sets << QStringLiteral("%1 = :%1").arg(C);
            ContarComando();
            QSqlQuery Q(Db);
            Preparar(Q, QStringLiteral("UPDATE %1 SET %2 WHERE ID = :ID").arg(ATabela, Sets.join(QStringLiteral(", "))));
            for (const QString &C : std::as_const(Colunas)) {
                QVariant V = ASet.ValorLinha(Linha, C);
                if (AColunasSenha.contains(C) && !V.isNull())
                    V = TProtecaoSenha::Proteger(V.toString());
                Q.bindValue(QLatin1Char(':') + C, V);
            }
            Q.bindValue(QStringLiteral(":ID"), ASet.ValorLinha(Linha, QStringLiteral("ID")));
            Executar(Q);
            if (Q.numRowsAffected() == 0)
                throw EErroBanco(QStringLiteral("Registro %1 de %2 não existe mais no banco de dados.")
                                     .arg(ASet.ValorLinha(Linha, QStringLiteral("ID")).toString(), ATabela));
        }
        if (!ASet.LinhasExcluidas().isEmpty())
            throw EErroBanco(QStringLiteral("Exclusão de linhas não é suportada em %1.").arg(ATabela));
        if (!Db.commit())
            throw EErroBanco(TextoErro(Db.lastError()));
    } catch (...) {
        Db.rollback();
        throw;
    }
    ASet.AceitarAlteracoes();
}

void TDmBackup::SalvarConfig()
{
    EscreverAlteracoes(cdsConfig, QStringLiteral("TB_CONFIG"), KSenhasConfig);
}

void TDmBackup::SalvarDestinos()
{
    EscreverAlteracoes(cdsDestinos, QStringLiteral("TB_DESTINOS"), KSenhasDestinos);
}

void TDmBackup::SalvarDocsFiscais()
{
    EscreverAlteracoes(cdsDocsFiscais, QStringLiteral("TB_PASTAS_DOCS"), {});
}

void TDmBackup::SalvarAgendamentos()
{
    QMutexLocker L(&FMutex);
    cdsAgendamentos.Post();
    QSqlDatabase Db = Conexao();
    if (!Db.transaction())
        throw EErroBanco(TextoErro(Db.lastError()));
    try {
        ContarComando();
        QSqlQuery Del(Db);
        Preparar(Del, QStringLiteral("DELETE FROM TB_AGENDAMENTOS"));
        Executar(Del);
        for (int I = 0; I < cdsAgendamentos.RecordCount(); ++I) {
            ContarComando();
            QSqlQuery Q(Db);
            Preparar(Q, QStringLiteral("INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) "
                                       "VALUES (:DIA_SEMANA, :HORA, :MINUTO, :ATIVO)"));
            for (const QString &C : {QStringLiteral("DIA_SEMANA"), QStringLiteral("HORA"), QStringLiteral("MINUTO")})
                Q.bindValue(QLatin1Char(':') + C, cdsAgendamentos.ValorLinha(I, C).toInt());
            Q.bindValue(QStringLiteral(":ATIVO"), cdsAgendamentos.ValorLinha(I, QStringLiteral("ATIVO")).toString());
            Executar(Q);
        }
        if (!Db.commit())
            throw EErroBanco(TextoErro(Db.lastError()));
    } catch (...) {
        Db.rollback();
        throw;
    }
    CarregarAgendamentos();
}

void TDmBackup::SalvarPastas()
{
    QMutexLocker L(&FMutex);
    cdsPastas.Post();
    const int Grupo = FIdGrupoPastasAtual;
    QSqlDatabase Db = Conexao();
    if (!Db.transaction())
        throw EErroBanco(TextoErro(Db.lastError()));
    try {
        ContarComando();
        QSqlQuery Del(Db);
        Preparar(Del, QStringLiteral("DELETE FROM TB_PASTAS WHERE ID_GRUPO = :ID_GRUPO"));
        Del.bindValue(QStringLiteral(":ID_GRUPO"), Grupo);
        Executar(Del);
        for (int I = 0; I < cdsPastas.RecordCount(); ++I) {
            ContarComando();
            QSqlQuery Q(Db);
            Preparar(Q, QStringLiteral("INSERT INTO TB_PASTAS   (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, "
                                       "FILTRO_EXTENSAO, ATIVO) VALUES   (:ID_GRUPO, :CAMINHO, "
                                       ":INCLUIR_SUBPASTAS, :FILTRO_EXTENSAO, :ATIVO)"));
            Q.bindValue(QStringLiteral(":ID_GRUPO"), Grupo);
            for (const QString &C : {QStringLiteral("CAMINHO"), QStringLiteral("INCLUIR_SUBPASTAS"),
                                     QStringLiteral("FILTRO_EXTENSAO"), QStringLiteral("ATIVO")}) {
                const QVariant V = cdsPastas.ValorLinha(I, C);
                Q.bindValue(QLatin1Char(':') + C, V.isNull() ? QVariant(QString()) : QVariant(V.toString()));
            }
            Executar(Q);
        }
        if (!Db.commit())
            throw EErroBanco(TextoErro(Db.lastError()));
    } catch (...) {
        Db.rollback();
        throw;
    }
    CarregarPastasPorGrupo(Grupo);
}

// Event log ------------------------------------------------------------------

void TDmBackup::GravarLog(const QString &ANivel, const QString &ACategoria, const QString &AMensagem,
                          const QString &ADetalhe, int AIdHistorico)
{
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    Preparar(Q, QStringLiteral("INSERT INTO TB_LOGS   (DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM, DETALHE, "
                               "ID_HISTORICO) VALUES   (CURRENT_TIMESTAMP, :NIVEL, :CATEGORIA, :MENSAGEM, "
                               ":DETALHE, :ID_HISTORICO)"));
    // The log is the program's only record of what happened: a character
    // the column's character set cannot hold must not cost the entry.
    Q.bindValue(QStringLiteral(":NIVEL"), TextoWin1252(ANivel));
    Q.bindValue(QStringLiteral(":CATEGORIA"), TextoWin1252(ACategoria));
    Q.bindValue(QStringLiteral(":MENSAGEM"), TextoWin1252(AMensagem));
    Q.bindValue(QStringLiteral(":DETALHE"),
                ADetalhe.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(TextoWin1252(ADetalhe)));
    Q.bindValue(QStringLiteral(":ID_HISTORICO"),
                AIdHistorico > 0 ? QVariant(AIdHistorico) : QVariant(QMetaType(QMetaType::Int)));
    Executar(Q);
}

TRowSet TDmBackup::LerLogs(int AIdHistorico, const QString &ANivel, int ADias)
{
    return Consultar(QStringLiteral("cdsLogs"), ANivel.isEmpty() ? KSqlLogs : KSqlLogsNivel,
                     {{QStringLiteral("ID_HISTORICO"), AIdHistorico},
                      {QStringLiteral("NIVEL"), ANivel.isNull() ? QString(QLatin1String("")) : ANivel},
                      {QStringLiteral("DIAS"), -ADias}});
}

void TDmBackup::CarregarLogs(int AIdHistorico, const QString &ANivel, int ADias)
{
    cdsLogs.Fechar();
    cdsLogs = LerLogs(AIdHistorico, ANivel, ADias);
}

// History ----------------------------------------------------------------------

int TDmBackup::IniciarBackup(const QString &ATipo, const QString &ADisparadoPor)
{
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    Preparar(Q, QStringLiteral("INSERT INTO TB_HISTORICO   (DT_INICIO, TIPO_BACKUP, STATUS, DISPARADO_POR) "
                               "VALUES   (CURRENT_TIMESTAMP, :TIPO, 'EXECUTANDO', :DISPARADO_POR) RETURNING ID"));
    Q.bindValue(QStringLiteral(":TIPO"), ATipo);
    Q.bindValue(QStringLiteral(":DISPARADO_POR"), ADisparadoPor);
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
    QMutexLocker L(&FMutex);
    ContarComando();
    QSqlQuery Q(Conexao());
    Preparar(Q, QStringLiteral("UPDATE TB_HISTORICO SET DT_FIM = CURRENT_TIMESTAMP, STATUS = :STATUS, "
                               "MENSAGEM_ERRO = :MENSAGEM_ERRO, ARQUIVO_BACKUP = :ARQUIVO_BACKUP, "
                               "ARQUIVO_GBAK = :ARQUIVO_GBAK, TAMANHO_BYTES = :TAMANHO_BYTES, "
                               "TAMANHO_ZIP_BYTES = :TAMANHO_ZIP_BYTES, QTD_ARQUIVOS = :QTD_ARQUIVOS, "
                               "DESTINOS_OK = :DESTINOS_OK, DESTINOS_FALHA = :DESTINOS_FALHA WHERE ID = :ID"));
    // A run must always be closed: the error summary is cut to its column
    // and characters the column cannot hold become "?".
    const QString Msg = TextoWin1252(AMensagemErro).left(2000);
    auto Texto = [](const QString &S) { return S.isNull() ? QString(QLatin1String("")) : S; };
    Q.bindValue(QStringLiteral(":STATUS"), Texto(AStatus));
    Q.bindValue(QStringLiteral(":MENSAGEM_ERRO"), Texto(Msg));
    Q.bindValue(QStringLiteral(":ARQUIVO_BACKUP"), Texto(TextoWin1252(AArquivoBackup)));
    Q.bindValue(QStringLiteral(":ARQUIVO_GBAK"), Texto(TextoWin1252(AArquivoGbak)));
    Q.bindValue(QStringLiteral(":TAMANHO_BYTES"), ATamanhoBytes);
    Q.bindValue(QStringLiteral(":TAMANHO_ZIP_BYTES"), ATamanhoZipBytes);
    Q.bindValue(QStringLiteral(":QTD_ARQUIVOS"), AQtdArquivos);
    Q.bindValue(QStringLiteral(":DESTINOS_OK"), Texto(ADestinosOk));
    Q.bindValue(QStringLiteral(":DESTINOS_FALHA"), Texto(ADestinosFalha));
    Q.bindValue(QStringLiteral(":ID"), AId);
    Executar(Q);
}

TRowSet TDmBackup::LerHistorico(int ADias)
{
    return Consultar(QStringLiteral("cdsHistorico"), KSqlHistorico, {{QStringLiteral("DIAS"), -ADias}});
}

TRowSet TDmBackup::LerDashboard()
{
    return Consultar(QStringLiteral("cdsDashboard"), KSqlDashboard);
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

QDateTime TDmBackup::UltimoBackup()
{
    const TRowSet R = Consultar(QStringLiteral("ultimo"),
                                QStringLiteral("SELECT FIRST 1 DT_INICIO FROM TB_HISTORICO ORDER BY DT_INICIO DESC"));
    return R.IsEmpty() ? QDateTime() : R.AsDateTime(QStringLiteral("DT_INICIO"));
}

QString TDmBackup::UltimoStatus()
{
    const TRowSet R = Consultar(QStringLiteral("ultimo"),
                                QStringLiteral("SELECT FIRST 1 STATUS FROM TB_HISTORICO ORDER BY DT_INICIO DESC"));
    return R.IsEmpty() ? QString() : R.AsString(QStringLiteral("STATUS"));
}

int TDmBackup::TotalBackupsMes()
{
    const TRowSet R = Consultar(QStringLiteral("total"),
                                QStringLiteral("SELECT COUNT(*) FROM TB_HISTORICO WHERE DT_INICIO >= "
                                               "DATEADD(DAY, -30, CURRENT_TIMESTAMP)   AND STATUS = 'SUCESSO'"));
    return R.IsEmpty() ? 0 : R.Valor(R.Colunas().value(0)).toInt();
}

int TDmBackup::TotalFalhasMes()
{
    const TRowSet R = Consultar(QStringLiteral("total"),
                                QStringLiteral("SELECT COUNT(*) FROM TB_HISTORICO WHERE DT_INICIO >= "
                                               "DATEADD(DAY, -30, CURRENT_TIMESTAMP)   AND STATUS = 'FALHA'"));
    return R.IsEmpty() ? 0 : R.Valor(R.Colunas().value(0)).toInt();
}
