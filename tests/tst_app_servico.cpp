// The program without a desktop: the service mode started by its schedule and
// ended by SIGTERM mid-run, the refusal of a second process on the same
// database, the configuration commands (check, export, import) and the data
// folder of an installed copy.
#include "support/ProgramaTeste.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString KInterrompido = u"Backup interrompido: o programa foi encerrado durante a execução."_s;

// Another start of the program of P; exit code (-1 when it hung), standard
// output and error.
struct TSaida {
    int Codigo = -1;
    QString Saida;
    QString Erros;
};
TSaida Rodar(const QString &APasta, const QStringList &AArgumentos, const QByteArray &AEntrada = {},
             const QStringList &AAmbienteExtra = {})
{
    QProcess Proc;
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    Amb.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    for (const QString &Par : AAmbienteExtra)
        Amb.insert(Par.section(u'=', 0, 0), Par.section(u'=', 1));
    Proc.setProcessEnvironment(Amb);
    Proc.start(APasta + u"/LumivoBackup"_s, AArgumentos);
    Proc.write(AEntrada);
    Proc.closeWriteChannel();
    TSaida R;
    if (!Proc.waitForFinished(90000)) {
        Proc.kill();
        Proc.waitForFinished(10000);
    } else if (Proc.exitStatus() == QProcess::NormalExit) {
        R.Codigo = Proc.exitCode();
    }
    R.Saida = QString::fromUtf8(Proc.readAllStandardOutput());
    R.Erros = QString::fromUtf8(Proc.readAllStandardError());
    return R;
}

QString Aspas(const QString &ATexto)
{
    return u"'"_s + QString(ATexto).replace(u"'"_s, u"''"_s) + u"'"_s;
}

// The program of P is up and holds its database.
bool AguardarDono(TProgramaTeste &P)
{
    return QTest::qWaitFor([&] { return QFile::exists(P.Banco() + u".dono"_s) ||
                                        P.Processo().state() == QProcess::NotRunning; },
                           30000) &&
           P.Processo().state() == QProcess::Running;
}

// A dump that tells it started and then never ends on its own.
QString GbakPendurado(const TProgramaTeste &P, const QString &AMarca)
{
    const QString Gbak = P.Pasta() + u"/gbak lento"_s;
    QFile F(Gbak);
    if (!F.open(QIODevice::WriteOnly))
        return QString();
    F.write("#!/bin/sh\ntouch \"" + QFile::encodeName(AMarca) + "\"\nexec sleep 300\n");
    F.close();
    QFile::setPermissions(Gbak, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return Gbak;
}

mode_t Modo(const QString &ACaminho)
{
    struct stat S{};
    return ::stat(QFile::encodeName(ACaminho).constData(), &S) == 0 ? (S.st_mode & 07777) : 0;
}

} // namespace

class TTstAppServico : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (TProgramaTeste::Executavel().isEmpty())
            QSKIP("program not built in this configuration");
    }

    // A slot one minute ahead starts a run at once; SIGTERM in the middle of
    // its dump interrupts it through the engine, the row closes as "FALHA"
    // with the interruption text, and the service ends with 0. Every log
    // entry also went to standard error, one line each.
    void agendamentoInterrompidoPorSigterm()
    {
        const QDateTime Horario = QDateTime::currentDateTime().addSecs(60);
        if (Horario.date() != QDate::currentDate())
            QSKIP("too close to midnight for a slot of today");
        TProgramaTeste P;
        QVERIFY(P.Ok());
        const QString Marca = P.Pasta() + u"/gbak-chamado"_s;
        const QString Gbak = GbakPendurado(P, Marca);
        QVERIFY(!Gbak.isEmpty());
        const QString Erp = P.Pasta() + u"/erp.fdb"_s;
        QVERIFY(QFile::copy(P.Banco(), Erp));
        P.Executar(u"UPDATE TB_CONFIG SET GBAK_PATH = %1, GBAK_BANCO_PATH = %2, PASTA_TEMP = %3, MISSED_BACKUP = 'N' "
                   "WHERE ID = 1"_s.arg(Aspas(Gbak), Aspas(Erp), Aspas(P.Pasta() + u"/trabalho"_s)));
        P.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (%1, %2, %3, 'S')"_s
                       .arg(Horario.date().dayOfWeek() % 7)
                       .arg(Horario.time().hour())
                       .arg(Horario.time().minute()));

        // No display at all: the service needs none.
        P.Iniciar({u"/servico"_s}, {}, true);
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(Marca) || P.Processo().state() == QProcess::NotRunning; },
                                 90000) &&
                     QFile::exists(Marca),
                 "the scheduled run did not reach its dump");
        QCOMPARE(P.Encerrar(), 0);

        const QStringList Historico = P.Linhas(u"SELECT DISPARADO_POR, STATUS, MENSAGEM_ERRO FROM TB_HISTORICO"_s);
        QCOMPARE(Historico, QStringList{u"AGENDAMENTO|FALHA|"_s + KInterrompido});
        const QStringList Log = P.Linhas(u"SELECT NIVEL || ' ' || CATEGORIA || ': ' || MENSAGEM FROM TB_LOGS "
                                         "WHERE ID_HISTORICO IS NULL AND DETALHE IS NULL ORDER BY ID"_s);
        QVERIFY2(Log.contains(u"INFO SISTEMA: Lumivo Backup iniciado. Versão 1.0.0"_s), qPrintable(Log.join(u"\n"_s)));
        QCOMPARE(Log.last(), u"INFO SISTEMA: Lumivo Backup encerrado."_s);
        // No tray in this mode, so no complaint about it.
        QVERIFY(!Log.join(u"\n"_s).contains(u"Não foi possível adicionar o ícone"_s));
        // The journal on standard error: every entry of the event log, in order.
        const QStringList Linhas = P.Erros().split(u'\n', Qt::SkipEmptyParts);
        for (const QString &L : Log)
            QVERIFY2(Linhas.contains(L), qPrintable(L + u"\n--- stderr:\n"_s + P.Erros()));
        QVERIFY2(P.Erros().contains(u"[backup "_s), qPrintable(P.Erros()));
        QVERIFY(Linhas.indexOf(Log.first()) < Linhas.indexOf(Log.last()));
    }

    // The desktop program and the service never share one database: the
    // second refuses and names the first; a configuration command too.
    void segundoProcessoRecusaNomeandoOPrimeiro_data()
    {
        QTest::addColumn<QStringList>("Primeiro");
        QTest::addColumn<QStringList>("Segundo");
        QTest::addColumn<QString>("Dono");
        QTest::newRow("janela depois do serviço") << QStringList{u"/servico"_s} << QStringList{}
                                                  << u"pelo serviço do Lumivo Backup"_s;
        QTest::newRow("serviço depois da janela") << QStringList{} << QStringList{u"/servico"_s}
                                                  << u"pelo Lumivo Backup aberto na área de trabalho"_s;
        QTest::newRow("exportação com o serviço") << QStringList{u"/servico"_s}
                                                  << QStringList{u"/exportar-config"_s, u"x.json"_s}
                                                  << u"pelo serviço do Lumivo Backup"_s;
    }

    void segundoProcessoRecusaNomeandoOPrimeiro()
    {
        QFETCH(QStringList, Primeiro);
        QFETCH(QStringList, Segundo);
        QFETCH(QString, Dono);
        TProgramaTeste P;
        QVERIFY(P.Ok());
        P.Iniciar(Primeiro);
        QVERIFY(AguardarDono(P));
        const TSaida S = Rodar(P.Pasta(), Segundo);
        QCOMPARE(S.Codigo, 1);
        const QString Esperado = u"O banco de dados %1 já está em uso %2 (PID %3, usuário "_s.arg(P.Banco(), Dono)
                                     .arg(P.Processo().processId());
        QVERIFY2(S.Erros.contains(Esperado), qPrintable(S.Erros));
        QCOMPARE(P.Processo().state(), QProcess::Running);
        QCOMPARE(P.Encerrar(), 0);
        // Once the first ended, the database is free again.
        QCOMPARE(Rodar(P.Pasta(), {u"/verificar-config"_s}).Codigo, 1);
    }

    // What the settings window would say, one problem a line; 0 once fixed.
    void verificarConfig()
    {
        TProgramaTeste P;
        QVERIFY(P.Ok());
        TSaida S = Rodar(P.Pasta(), {u"/verificar-config"_s});
        QCOMPARE(S.Codigo, 1);
        QCOMPARE(S.Saida.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{u"Informe o nome da empresa."_s, u"Informe a pasta temporária de backup."_s,
                              u"Configure ao menos um destino de backup ativo."_s,
                              u"Selecione ao menos um dia da semana para o backup."_s,
                              u"Adicione ao menos um horário de backup."_s}));

        QTemporaryDir Dir;
        P.Executar(u"UPDATE TB_CONFIG SET NOME_EMPRESA = 'Padaria', PASTA_TEMP = %1 WHERE ID = 1"_s.arg(
            Aspas(Dir.filePath(u"destino"_s))));
        P.Executar(u"UPDATE TB_DESTINOS SET ATIVO = 'S', CAMINHO = %1 WHERE ORDEM = 1"_s.arg(
            Aspas(Dir.filePath(u"destino"_s))));
        P.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (1, 22, 0, 'S')"_s);
        P.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                   "SELECT MIN(ID), '/srv/erp', 'S', '*.txt; [abc', 'S' FROM TB_GRUPOS_PASTA"_s);
        S = Rodar(P.Pasta(), {u"/VERIFICAR-CONFIG"_s});
        QCOMPARE(S.Codigo, 1);
        QCOMPARE(S.Saida.split(u'\n', Qt::SkipEmptyParts),
                 (QStringList{u"A pasta temporária não pode ser a mesma de um destino de backup."_s,
                              u"Filtro inválido na pasta /srv/erp: [abc"_s}));

        P.Executar(u"UPDATE TB_CONFIG SET PASTA_TEMP = %1 WHERE ID = 1"_s.arg(Aspas(Dir.filePath(u"temp"_s))));
        P.Executar(u"UPDATE TB_PASTAS SET FILTRO_EXTENSAO = '*.txt' WHERE CAMINHO = '/srv/erp'"_s);
        S = Rodar(P.Pasta(), {u"/verificar-config"_s});
        QCOMPARE(S.Codigo, 0);
        QCOMPARE(S.Saida.trimmed(), u"Configuração sem problemas."_s);
    }

    // Export with passwords (the file's password typed on standard input),
    // import into another installation: the settings and the password arrive,
    // the import is logged; the file never holds the password in the clear.
    void exportarEImportarPelaLinhaDeComando()
    {
        TProgramaTeste Origem;
        TProgramaTeste Destino;
        QVERIFY(Origem.Ok() && Destino.Ok());
        Origem.Executar(u"UPDATE TB_CONFIG SET NOME_EMPRESA = 'Mercado Sol', EMAIL_SENHA = 'segredo-smtp-77' "
                        "WHERE ID = 1"_s);
        const QString Arquivo = Origem.Pasta() + u"/config exportada.json"_s;

        TSaida S = Rodar(Origem.Pasta(), {u"/exportar-config"_s, Arquivo, u"--com-senhas"_s}, "curta\n");
        QCOMPARE(S.Codigo, 1);
        QVERIFY2(S.Erros.contains(u"ao menos 8 caracteres"_s), qPrintable(S.Erros));
        S = Rodar(Origem.Pasta(), {u"/exportar-config"_s, Arquivo, u"--com-senhas"_s}, "senha do arquivo\n");
        QVERIFY2(S.Codigo == 0, qPrintable(S.Erros));
        QFile F(Arquivo);
        QVERIFY(F.open(QIODevice::ReadOnly));
        const QByteArray Conteudo = F.readAll();
        QVERIFY(Conteudo.contains("Mercado Sol"));
        QVERIFY(!Conteudo.contains("segredo-smtp-77"));
        QCOMPARE(Modo(Arquivo), mode_t(0600));

        S = Rodar(Destino.Pasta(), {u"/importar-config"_s, Arquivo}, "outra senha\n");
        QCOMPARE(S.Codigo, 1);
        QVERIFY2(S.Erros.contains(u"Senha do arquivo incorreta."_s), qPrintable(S.Erros));
        QCOMPARE(Destino.Valor(u"SELECT NOME_EMPRESA FROM TB_CONFIG"_s).toString(), QString());

        S = Rodar(Destino.Pasta(), {u"/importar-config"_s, Arquivo}, "senha do arquivo\n");
        QVERIFY2(S.Codigo == 0, qPrintable(S.Erros));
        QCOMPARE(S.Saida.trimmed(), u"Configurações importadas de %1."_s.arg(Arquivo));
        QCOMPARE(Destino.Valor(u"SELECT NOME_EMPRESA FROM TB_CONFIG"_s).toString(), u"Mercado Sol"_s);
        const QString Protegida = Destino.Valor(u"SELECT EMAIL_SENHA FROM TB_CONFIG"_s).toString();
        QVERIFY(!Protegida.isEmpty() && !Protegida.contains(u"segredo-smtp-77"_s));
        QCOMPARE(Destino.Linhas(u"SELECT NIVEL, CATEGORIA FROM TB_LOGS WHERE MENSAGEM = %1"_s.arg(
                     Aspas(u"Configurações importadas de %1."_s.arg(Arquivo)))),
                 QStringList{u"INFO|SISTEMA"_s});
        // The program of the destination reads the imported password (the
        // check opens the settings, an unreadable password would be logged).
        QCOMPARE(Rodar(Destino.Pasta(), {u"/verificar-config"_s}).Codigo, 1);
        QCOMPARE(Destino.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE NIVEL = 'ERRO'"_s).toInt(), 0);
    }

    // A copy in a folder that carries the package's mark keeps its data in
    // the user's data folder: made 0700 with a database from the script on
    // first start. A writable folder without the mark keeps its own.
    void pastaDeDadosDoPacote_data()
    {
        QTest::addColumn<bool>("Marca");
        QTest::newRow("pasta do pacote") << true;
        QTest::newRow("pasta gravável") << false;
    }

    void pastaDeDadosDoPacote()
    {
        QFETCH(bool, Marca);
        TProgramaTeste P(false);
        QVERIFY(P.Ok());
        if (Marca) {
            QFile M(P.Pasta() + u"/LumivoBackup.instalado"_s);
            QVERIFY(M.open(QIODevice::WriteOnly));
            M.close();
            QVERIFY(QFile::copy(u"" LUMIVO_SOURCE_DIR "/db/LumivoBackup_CreateDB.sql"_s,
                                P.Pasta() + u"/LumivoBackup_CreateDB.sql"_s));
        }
        QTemporaryDir Casa;
        const QString Dados = Casa.filePath(u"xdg dados/LumivoBackup"_s);
        const TSaida S = Rodar(P.Pasta(), {u"/verificar-config"_s}, {},
                               {u"XDG_DATA_HOME="_s + Casa.filePath(u"xdg dados"_s)});
        if (!Marca) {
            // The rule of a program in its own folder: no database, no folder made.
            QCOMPARE(S.Codigo, 1);
            QVERIFY2(S.Erros.contains(u"Banco de dados não encontrado:\n"_s + P.Banco()), qPrintable(S.Erros));
            QVERIFY(!QFileInfo::exists(Dados));
            return;
        }
        QVERIFY2(S.Codigo == 1 && S.Saida.contains(u"Informe o nome da empresa."_s), qPrintable(S.Erros));
        QCOMPARE(Modo(Dados), mode_t(0700));
        QVERIFY(QFileInfo(Dados + u"/LumivoBackup.fdb"_s).isFile());
        QVERIFY(!QFileInfo::exists(P.Banco()));
        QCOMPARE(QDir(Dados).entryList({u"*.criando"_s, u"*.sql"_s}, QDir::Files | QDir::Hidden), QStringList());
        // The next start finds it and changes nothing of it.
        const QDateTime Criado = QFileInfo(Dados + u"/LumivoBackup.fdb"_s).birthTime();
        QCOMPARE(Rodar(P.Pasta(), {u"/verificar-config"_s}, {}, {u"XDG_DATA_HOME="_s + Casa.filePath(u"xdg dados"_s)})
                     .Codigo,
                 1);
        QCOMPARE(QFileInfo(Dados + u"/LumivoBackup.fdb"_s).birthTime(), Criado);
    }
};

QTEST_GUILESS_MAIN(TTstAppServico)
#include "tst_app_servico.moc"
