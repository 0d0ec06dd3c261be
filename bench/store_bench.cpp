// Benchmark driver for the event log and dashboard queries of the data module
// (not a test; see bench/README.md, bench/store_bench.sh runs it).
//
//   lumivo_store_bench --encher <banco.fdb> [logs] [historico]
//       fills a fresh database (db/create-db.sh) with a log and a history
//       shaped like a busy installation, all in one transaction;
//   lumivo_store_bench --medir <banco.fdb> [repeticoes] [--alternativa]
//       opens it with TDmBackup and times each load and summary call,
//       printing a Markdown table (median, p95, min, max) on stdout;
//       --alternativa adds a table for the level filter written as
//       "NIVEL = :NIVEL ... ORDER BY NIVEL DESC, DT_EVENTO DESC".
//
// Every date is relative to the moment of the fill, because the queries
// count back from CURRENT_TIMESTAMP: measure right after filling.
#include "store/DmBackup.h"
#include "util/ConfiguracaoInstalacao.h"
#include "util/ErroLumivo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr double KMetaMs = 10.0;
constexpr qint64 KSegundosDia = 24 * 3600;

void Escrever(const QString &ATexto)
{
    std::fflush(stdout);
    std::fputs(ATexto.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

void Saida(const QString &ATexto)
{
    std::fputs(ATexto.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

[[noreturn]] void Falhar(const QString &AOnde, const QSqlError &AErro)
{
    throw EErroBanco(AOnde + u": "_s + AErro.text());
}

// A connection of the benchmark's own, outside the data module.
QSqlDatabase AbrirConexao(const QString &ANome, const QString &ABanco)
{
    QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, ANome);
    Db.setDatabaseName(ABanco);
    Db.setUserName(u"SYSDBA"_s);
    Db.setPassword(TConfiguracaoInstalacao::SenhaBanco());
    if (!Db.open())
        Falhar(u"abrir"_s, Db.lastError());
    return Db;
}

// ---------------------------------------------------------------- fill

struct TExecucao
{
    int Id = 0;
    qint64 Inicio = 0; // seconds before the fill moment
};

int Encher(const QString &ABanco, int AQtdLogs, int AQtdHistorico)
{
    if (!QFileInfo(ABanco).isFile())
        throw EErroArquivo(u"Banco não encontrado: %1 (crie com db/create-db.sh)"_s.arg(ABanco));

    QRandomGenerator Rnd(20240611);
    const QDateTime Agora = QDateTime::currentDateTime();
    QElapsedTimer Relogio;
    Relogio.start();

    // History: a quarter of the runs in the last 30 days (dozens a day, as
    // when someone tests the settings or the scheduler runs hourly), the
    // rest spread over the two years before.
    const int Recentes = AQtdHistorico / 4;
    std::vector<qint64> Inicios;
    Inicios.reserve(static_cast<size_t>(AQtdHistorico));
    for (int I = 0; I < AQtdHistorico; ++I) {
        if (I < Recentes)
            Inicios.push_back(Rnd.bounded(static_cast<qint64>(60), 30 * KSegundosDia));
        else
            Inicios.push_back(Rnd.bounded(30 * KSegundosDia, 730 * KSegundosDia));
    }
    std::sort(Inicios.begin(), Inicios.end(), std::greater<>()); // oldest first
    std::vector<TExecucao> Execucoes;
    Execucoes.reserve(Inicios.size());

    const QString Conexao = u"bench_encher"_s;
    {
        QSqlDatabase Db = AbrirConexao(Conexao, ABanco);
        if (!Db.transaction())
            Falhar(u"transação"_s, Db.lastError());

        QSqlQuery H(Db);
        if (!H.prepare(u"INSERT INTO TB_HISTORICO (ID, DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, "
                       "TAMANHO_BYTES, TAMANHO_ZIP_BYTES, QTD_ARQUIVOS, DESTINOS_OK, DESTINOS_FALHA, "
                       "MENSAGEM_ERRO, EMAIL_ENVIADO, ARQUIVO_BACKUP, ARQUIVO_GBAK, DISPARADO_POR) "
                       "VALUES (?, ?, ?, 'COMPLETO', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s))
            Falhar(u"preparar TB_HISTORICO"_s, H.lastError());
        int Id = 0;
        for (const qint64 Inicio : Inicios) {
            ++Id;
            const QDateTime Dt = Agora.addSecs(-Inicio);
            const int Sorteio = static_cast<int>(Rnd.bounded(100));
            const QString Status = Sorteio < 85 ? u"SUCESSO"_s : (Sorteio < 94 ? u"FALHA"_s : u"PARCIAL"_s);
            const qint64 Bytes = 800'000'000 + static_cast<qint64>(Rnd.bounded(400'000'000));
            const QString Arquivo = u"/backup/LumivoBackup_%1.zip"_s.arg(Dt.toString(u"yyyyMMdd_HHmmss"_s));
            H.bindValue(0, Id);
            H.bindValue(1, Dt);
            H.bindValue(2, Dt.addSecs(120 + Rnd.bounded(900)));
            H.bindValue(3, Status);
            H.bindValue(4, Bytes);
            H.bindValue(5, Bytes / 9);
            H.bindValue(6, 2000 + static_cast<int>(Rnd.bounded(3000)));
            H.bindValue(7, Status == u"FALHA"_s ? u"0/2"_s : (Status == u"PARCIAL"_s ? u"1/2"_s : u"2/2"_s));
            H.bindValue(8, Status == u"SUCESSO"_s ? u"0/2"_s : u"1/2"_s);
            H.bindValue(9, Status == u"FALHA"_s ? u"Falha ao gerar o backup do banco de dados."_s : QString());
            H.bindValue(10, Status == u"SUCESSO"_s ? u"N"_s : u"S"_s);
            H.bindValue(11, Arquivo);
            H.bindValue(12, u"/tmp/lumivo/EMPRESA.fbk"_s);
            H.bindValue(13, Rnd.bounded(5) == 0 ? u"MANUAL"_s : u"AGENDADO"_s);
            if (!H.exec())
                Falhar(u"inserir TB_HISTORICO"_s, H.lastError());
            Execucoes.push_back({Id, Inicio});
        }

        // Log: even over the last 60 days, oldest first like the program
        // writes it. Entries within 30 minutes after a run start belong to
        // that run; the others are the program's own (scheduler, e-mail...).
        std::vector<qint64> Momentos;
        Momentos.reserve(static_cast<size_t>(AQtdLogs));
        for (int I = 0; I < AQtdLogs; ++I)
            Momentos.push_back(Rnd.bounded(static_cast<qint64>(1), 60 * KSegundosDia));
        std::sort(Momentos.begin(), Momentos.end(), std::greater<>());

        static const QStringList KDaExecucao = {u"BACKUP"_s, u"GBAK"_s, u"ZIP"_s, u"ZIP"_s, u"ZIP"_s,
                                                u"DESTINO"_s, u"NUVEM"_s, u"RETENCAO"_s};
        static const QStringList KDoPrograma = {u"SISTEMA"_s, u"AGENDADOR"_s, u"EMAIL"_s, u"CRM"_s};

        QSqlQuery L(Db);
        if (!L.prepare(u"INSERT INTO TB_LOGS (ID_HISTORICO, DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM, DETALHE) "
                       "VALUES (?, ?, ?, ?, ?, ?)"_s))
            Falhar(u"preparar TB_LOGS"_s, L.lastError());
        size_t Proxima = 0; // first run that starts after the current entry
        int Erros = 0, Avisos = 0, ComExecucao = 0;
        for (const qint64 Momento : Momentos) {
            while (Proxima < Execucoes.size() && Execucoes[Proxima].Inicio >= Momento)
                ++Proxima;
            int IdExecucao = 0;
            if (Proxima > 0 && Execucoes[Proxima - 1].Inicio - Momento <= 1800)
                IdExecucao = Execucoes[Proxima - 1].Id;
            const int Sorteio = static_cast<int>(Rnd.bounded(1000));
            const QString Nivel = Sorteio < 20 ? u"ERRO"_s : (Sorteio < 120 ? u"AVISO"_s : u"INFO"_s);
            const QStringList &Categorias = IdExecucao > 0 ? KDaExecucao : KDoPrograma;
            const QString Categoria = Categorias.at(static_cast<int>(Rnd.bounded(static_cast<int>(Categorias.size()))));
            QString Mensagem;
            QVariant Detalhe(QMetaType(QMetaType::QString));
            if (Nivel == u"ERRO"_s) {
                ++Erros;
                Mensagem = u"Falha na etapa %1: não foi possível concluir a operação (código %2)."_s
                               .arg(Categoria)
                               .arg(Rnd.bounded(1000));
                Detalhe = Categoria == u"GBAK"_s ? u"EErroBanco"_s : u"EErroArquivo"_s;
            } else if (Nivel == u"AVISO"_s) {
                ++Avisos;
                Mensagem = u"Arquivo ignorado (em uso por outro processo): /dados/NFE/2024-%1/%2-nfe.xml"_s
                               .arg(1 + Rnd.bounded(12), 2, 10, QLatin1Char('0'))
                               .arg(Rnd.bounded(Q_INT64_C(99999999999999)), 14, 10, QLatin1Char('0'));
            } else {
                Mensagem = u"Arquivo adicionado ao backup: /dados/NFE/2024-%1/%2-nfe.xml (%3 bytes)"_s
                               .arg(1 + Rnd.bounded(12), 2, 10, QLatin1Char('0'))
                               .arg(Rnd.bounded(Q_INT64_C(99999999999999)), 14, 10, QLatin1Char('0'))
                               .arg(5000 + Rnd.bounded(26000));
            }
            if (IdExecucao > 0)
                ++ComExecucao;
            L.bindValue(0, IdExecucao > 0 ? QVariant(IdExecucao) : QVariant(QMetaType(QMetaType::Int)));
            L.bindValue(1, Agora.addSecs(-Momento));
            L.bindValue(2, Nivel);
            L.bindValue(3, Categoria);
            L.bindValue(4, Mensagem);
            L.bindValue(5, Detalhe);
            if (!L.exec())
                Falhar(u"inserir TB_LOGS"_s, L.lastError());
        }
        H.clear();
        L.clear();
        if (!Db.commit())
            Falhar(u"commit"_s, Db.lastError());
        {
            QSqlQuery R(Db);
            if (!R.exec(u"ALTER TABLE TB_HISTORICO ALTER COLUMN ID RESTART WITH %1"_s.arg(Id)))
                Falhar(u"RESTART"_s, R.lastError());
        }
        Db.close();
        Escrever(u"TB_HISTORICO: %1 linhas (%2 nos últimos 30 dias); TB_LOGS: %3 linhas em 60 dias "
                 "(ERRO %4, AVISO %5, com ID_HISTORICO %6); %7 s"_s
                     .arg(AQtdHistorico)
                     .arg(Recentes)
                     .arg(AQtdLogs)
                     .arg(Erros)
                     .arg(Avisos)
                     .arg(ComExecucao)
                     .arg(Relogio.elapsed() / 1000.0, 0, 'f', 1));
    }
    QSqlDatabase::removeDatabase(Conexao);
    return 0;
}

// ---------------------------------------------------------------- timing

struct TCaso
{
    QString Nome;
    std::function<int()> Chamar; // returns the number of rows (or the value) for the table
    bool Informativo = false;    // outside the goal
};

// CPU time of the whole process (the embedded engine runs the query in the
// calling thread): unlike the wall clock it does not grow when the machine
// is busy with other work. (With glibc, clock() is the process CPU time in
// microseconds.)
double CpuMs()
{
    return static_cast<double>(std::clock()) * 1e3 / CLOCKS_PER_SEC;
}

double Percentil(const std::vector<double> &AOrdenados, double AFracao)
{
    // Nearest rank.
    const size_t N = AOrdenados.size();
    size_t Pos = static_cast<size_t>(AFracao * static_cast<double>(N) + 0.999999);
    Pos = std::clamp<size_t>(Pos, 1, N);
    return AOrdenados[Pos - 1];
}

QString Ms(double AValor)
{
    return QString::number(AValor, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

// Times every case (5 warm-up calls, then ARepeticoes measured ones) and
// prints one Markdown table; returns how many goal cases missed 10 ms at p95.
int Tabela(const std::vector<TCaso> &ACasos, int ARepeticoes)
{
    Saida(u"| chamada | linhas/valor | mediana (ms) | p95 (ms) | mín (ms) | máx (ms) | CPU mediana (ms) | < 10 ms |"_s);
    Saida(u"| --- | ---: | ---: | ---: | ---: | ---: | ---: | :---: |"_s);
    int Acima = 0;
    for (const TCaso &C : ACasos) {
        for (int I = 0; I < 5; ++I)
            C.Chamar();
        std::vector<double> Tempos, Cpu;
        Tempos.reserve(static_cast<size_t>(ARepeticoes));
        Cpu.reserve(static_cast<size_t>(ARepeticoes));
        int Linhas = 0;
        for (int I = 0; I < ARepeticoes; ++I) {
            const double Cpu0 = CpuMs();
            QElapsedTimer T;
            T.start();
            Linhas = C.Chamar();
            Tempos.push_back(static_cast<double>(T.nsecsElapsed()) / 1e6);
            Cpu.push_back(CpuMs() - Cpu0);
        }
        std::sort(Tempos.begin(), Tempos.end());
        std::sort(Cpu.begin(), Cpu.end());
        const double Mediana = Percentil(Tempos, 0.5);
        const double P95 = Percentil(Tempos, 0.95);
        const bool Ok = P95 < KMetaMs;
        if (!Ok && !C.Informativo)
            ++Acima;
        Saida(u"| `%1`%2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 |"_s.arg(C.Nome, C.Informativo ? u" *"_s : QString())
                  .arg(Linhas)
                  .arg(Ms(Mediana), Ms(P95), Ms(Tempos.front()), Ms(Tempos.back()),
                       Ms(Percentil(Cpu, 0.5)), Ok ? u"sim"_s : u"**não**"_s));
    }
    return Acima;
}

// The log query with a level given, written so that the (NIVEL, DT_EVENTO)
// descending index both filters and orders: only the rows shown are read.
const QString KSqlLogsNivel = u"SELECT ID, ID_HISTORICO, DT_EVENTO, NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS "
                              "WHERE (:ID_HISTORICO = 0 OR ID_HISTORICO = :ID_HISTORICO)   AND NIVEL = :NIVEL   "
                              "AND DT_EVENTO >= DATEADD(DAY, :DIAS, CURRENT_TIMESTAMP) "
                              "ORDER BY NIVEL DESC, DT_EVENTO DESC ROWS 500"_s;

int Medir(const QString &ABanco, int ARepeticoes, bool AAlternativa)
{
    TDmBackup Dm;
    DmBackup = &Dm;
    QElapsedTimer Relogio;
    Relogio.start();
    Dm.ConectarBanco(ABanco);
    Escrever(u"ConectarBanco: %1 ms"_s.arg(Ms(static_cast<double>(Relogio.nsecsElapsed()) / 1e6)));

    // The id of the newest run, for the log of one run (the history window).
    Dm.CarregarHistorico(30);
    const int IdRecente = Dm.cdsHistorico.IsEmpty() ? 0 : Dm.cdsHistorico.AsInteger(u"ID"_s);

    const QList<QString> Niveis = {QString(), u"ERRO"_s, u"AVISO"_s};
    const QList<int> Janelas = {1, 7, 30};
    std::vector<TCaso> Casos;
    for (const QString &Nivel : Niveis) {
        for (const int Dias : Janelas) {
            const QString Rotulo = u"\"%1\""_s.arg(Nivel);
            Casos.push_back({u"CarregarLogs(0, %1, %2)"_s.arg(Rotulo).arg(Dias), [&Dm, Nivel, Dias] {
                                 Dm.CarregarLogs(0, Nivel.isEmpty() ? u""_s : Nivel, Dias);
                                 return Dm.cdsLogs.RecordCount();
                             }});
        }
    }
    Casos.push_back({u"CarregarDashboard()"_s, [&Dm] {
                         Dm.CarregarDashboard();
                         return Dm.cdsDashboard.RecordCount();
                     }});
    Casos.push_back({u"UltimoBackup()"_s, [&Dm] { return Dm.UltimoBackup().isValid() ? 1 : 0; }});
    Casos.push_back({u"UltimoStatus()"_s, [&Dm] { return Dm.UltimoStatus().isEmpty() ? 0 : 1; }});
    Casos.push_back({u"TotalBackupsMes()"_s, [&Dm] { return Dm.TotalBackupsMes(); }});
    Casos.push_back({u"TotalFalhasMes()"_s, [&Dm] { return Dm.TotalFalhasMes(); }});
    Casos.push_back({u"CarregarHistorico(7)"_s, [&Dm] {
                         Dm.CarregarHistorico(7);
                         return Dm.cdsHistorico.RecordCount();
                     }});
    // The log of one run, as the history window shows it.
    Casos.push_back({u"CarregarLogs(%1, \"\", 30)"_s.arg(IdRecente),
                     [&Dm, IdRecente] {
                         Dm.CarregarLogs(IdRecente, u""_s, 30);
                         return Dm.cdsLogs.RecordCount();
                     },
                     true});

    const int Acima = Tabela(Casos, ARepeticoes);
    Escrever(u"%1 repetições por chamada (mais 5 de aquecimento); p95 por posição; "
             "* = fora da meta, só informativo; acima da meta: %2"_s.arg(ARepeticoes).arg(Acima));

    if (AAlternativa) {
        // Same path as the data module (prepare, bind, execute, load the
        // rows into a TRowSet) on a connection of our own, with the text above.
        const QString Conexao = u"bench_alternativa"_s;
        {
            QSqlDatabase Db = AbrirConexao(Conexao, ABanco);
            auto Ler = [&Db](int AId, const QString &ANivel, int ADias) {
                QSqlQuery Q(Db);
                Q.setForwardOnly(true);
                if (!Q.prepare(KSqlLogsNivel))
                    Falhar(u"preparar"_s, Q.lastError());
                Q.bindValue(u":ID_HISTORICO"_s, AId);
                Q.bindValue(u":NIVEL"_s, ANivel);
                Q.bindValue(u":DIAS"_s, -ADias);
                if (!Q.exec())
                    Falhar(u"executar"_s, Q.lastError());
                TRowSet R(u"cdsLogs"_s);
                R.CarregarDe(Q);
                return R.RecordCount();
            };
            std::vector<TCaso> Alternativas;
            for (const QString &Nivel : Niveis.mid(1)) {
                for (const int Dias : Janelas) {
                    Alternativas.push_back({u"nível \"%1\", %2 dia(s)"_s.arg(Nivel).arg(Dias),
                                            [Ler, Nivel, Dias] { return Ler(0, Nivel, Dias); }});
                }
            }
            Saida(QString());
            Tabela(Alternativas, ARepeticoes);
            Db.close();
        }
        QSqlDatabase::removeDatabase(Conexao);
    }

    Dm.DesconectarBanco();
    DmBackup = nullptr;
    return 0;
}

int Uso()
{
    Escrever(u"uso: lumivo_store_bench --encher <banco.fdb> [logs=150000] [historico=4000]\n"
             "     lumivo_store_bench --medir <banco.fdb> [repeticoes=50] [--alternativa]"_s);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList Args = App.arguments().mid(1);
    if (Args.size() < 2)
        return Uso();
    auto Numero = [&Args](int AIndice, int APadrao) {
        bool Ok = false;
        const int V = Args.value(AIndice).toInt(&Ok);
        return Ok && V > 0 ? V : APadrao;
    };
    try {
        if (Args[0] == u"--encher"_s)
            return Encher(Args[1], Numero(2, 150000), Numero(3, 4000));
        if (Args[0] == u"--medir"_s)
            return Medir(Args[1], Numero(2, 50), Args.contains(u"--alternativa"_s));
    } catch (const std::exception &E) {
        Escrever(MensagemDaExcecao(E));
        return 1;
    }
    return Uso();
}
