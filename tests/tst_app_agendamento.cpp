// The program itself, headless, started by its schedule: a scheduled run that
// fails and sends the failure alert to a real SMTP server (STARTTLS + login,
// test CA), and a run caught up at start-up after a missed slot, which
// succeeds and is announced on the tray.
#include "engine/reuso/IndiceReuso.h"
#include "notify/SvcEmail.h"
#include "support/CaTeste.h"
#include "support/ProgramaTeste.h"
#include "support/ServidorSmtp.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString Usuario = u"backup@lumivo.test"_s;
const QString Senha = u"Ag7-segredo-SMTP"_s;
const QString Remetente = u"alertas@lumivo.test"_s;
const QString Empresa = u"Padaria Três Irmãos"_s;
const QString MensagemFalha = u"Backup falhou. Verifique o histórico e os logs."_s;
const QString SqlLog = u"SELECT NIVEL, CATEGORIA, MENSAGEM, COALESCE(ID_HISTORICO, 0) FROM TB_LOGS ORDER BY ID"_s;

QString Aspas(const QString &ATexto)
{
    return u"'"_s + QString(ATexto).replace(u"'"_s, u"''"_s) + u"'"_s;
}

int DiaSemana(const QDate &AData)
{
    return AData.dayOfWeek() % 7;   // 0 = Sunday .. 6 = Saturday
}

QStringList Lista(const QJsonValue &AValor)
{
    QStringList R;
    const QJsonArray A = AValor.toArray();
    for (const QJsonValue &V : A)
        R << V.toString();
    return R;
}

bool Gravar(const QString &ACaminho, const QByteArray &AConteudo)
{
    QFile F(ACaminho);
    return F.open(QIODevice::WriteOnly) && F.write(AConteudo) == AConteudo.size();
}

// The moment the e-mail body was composed ("Data/hora:" row, present only
// when the alert names a history row).
QDateTime MomentoDoCorpo(const QString &ACorpo)
{
    static const QRegularExpression Re(
        u"Data/hora:</span><span class=\"info-value\">(\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d)<"_s);
    const QRegularExpressionMatch M = Re.match(ACorpo);
    return M.hasMatch() ? QDateTime::fromString(M.captured(1), u"dd/MM/yyyy hh:mm:ss"_s) : QDateTime();
}

// The folders of one run: files to archive, the working folder and the
// destination, outside the program's folder.
struct TPastasRun {
    QTemporaryDir Dir;
    QString Origem = Dir.filePath(u"origem"_s);
    QString Trabalho = Dir.filePath(u"trabalho"_s);
    QString Destino = Dir.filePath(u"destino"_s);

    bool Criar(int AQtdArquivos)
    {
        if (!Dir.isValid() || !QDir().mkpath(Origem + u"/sub"_s) || !QDir().mkpath(Trabalho)
            || !QDir().mkpath(Destino))
            return false;
        for (int I = 0; I < AQtdArquivos; ++I) {
            const QString Nome = I % 2 ? u"/sub/arquivo%1.txt"_s : u"/arquivo%1.dat"_s;
            if (!Gravar(Origem + Nome.arg(I), QByteArray(1000 + I * 100, char('a' + I))))
                return false;
        }
        return true;
    }

    QStringList ZipsNoDestino() const
    {
        return QDir(Destino).entryList({u"LumivoBackup_*.zip"_s}, QDir::Files);
    }
    bool TrabalhoVazio() const
    {
        // The reuse index an approved run keeps there is not a leftover.
        QStringList L = QDir(Trabalho).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        L.removeAll(TIndiceReuso::KNomeArquivo);
        L.removeAll(TIndiceReuso::KNomeArquivoDump);
        return L.isEmpty();
    }
};

} // namespace

class TTstAppAgendamento : public QObject
{
    Q_OBJECT

    // Archive of the "Sistema" group (ID 1): APastas.Origem with subfolders;
    // the working folder of the run: APastas.Trabalho; the dump is skipped.
    static void ConfigurarRun(const TProgramaTeste &P, const TPastasRun &APastas)
    {
        P.Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                   "VALUES (1, %1, 'S', '', 'S')"_s.arg(Aspas(APastas.Origem)));
        P.Executar(u"UPDATE TB_CONFIG SET PASTA_TEMP = %1, GBAK_PATH = '', GBAK_BANCO_PATH = '' WHERE ID = 1"_s.arg(
            Aspas(APastas.Trabalho)));
    }

    static void Agendar(const TProgramaTeste &P, const QDate &AData, const QTime &AHora)
    {
        P.Executar(u"INSERT INTO TB_AGENDAMENTOS (DIA_SEMANA, HORA, MINUTO, ATIVO) VALUES (%1, %2, %3, 'S')"_s
                       .arg(DiaSemana(AData))
                       .arg(AHora.hour())
                       .arg(AHora.minute()));
    }

    // Log and error output of the program, for failure messages.
    static QString Diagnostico(TProgramaTeste &P)
    {
        if (P.Processo().state() != QProcess::NotRunning)
            P.Encerrar();
        return P.Linhas(SqlLog).join(u"\n"_s) + u"\n--- stderr:\n"_s + P.Erros();
    }

    // The start and end entries of the program surround everything else.
    static void ConferirInicioEFim(const QStringList &ALog)
    {
        const QString Agendador = u"INFO|AGENDADOR|Agendador iniciado. Verificação a cada 30 segundos.|0"_s;
        const QString Iniciado = u"INFO|SISTEMA|Lumivo Backup iniciado. Versão " LUMIVO_VERSAO "|0"_s;
        const QString Parado = u"INFO|AGENDADOR|Agendador parado.|0"_s;
        const QString Encerrado = u"INFO|SISTEMA|Lumivo Backup encerrado.|0"_s;
        // Headless: no tray host, so the icon's failure comes first.
        const QString SemBandeja = u"ERRO|SISTEMA|Não foi possível adicionar o ícone na bandeja do sistema.|0"_s;
        QVERIFY2(ALog.size() >= 5, qPrintable(ALog.join(u"\n"_s)));
        QCOMPARE(ALog.first(), SemBandeja);
        QCOMPARE(ALog.count(SemBandeja), 1);
        QCOMPARE(ALog.at(1), Agendador);
        QVERIFY2(ALog.indexOf(Iniciado) > 0, qPrintable(ALog.join(u"\n"_s)));
        QCOMPARE(ALog.count(Iniciado), 1);
        QCOMPARE(ALog.last(), Encerrado);
        QCOMPARE(ALog.count(Parado), 1);
        QCOMPARE(ALog.count(Encerrado), 1);
        QVERIFY(ALog.indexOf(Parado) > ALog.indexOf(Iniciado));
    }

private slots:
    void init()
    {
        if (TProgramaTeste::Executavel().isEmpty())
            QSKIP("program not built in this configuration");
    }

    // A row of today at the next minute is due at once: the run fails (no
    // active destination) and the failure alert reaches the SMTP server.
    void agendamentoQueFalhaEnviaAlerta()
    {
        const QDateTime Agora = QDateTime::currentDateTime();
        const QDateTime Horario = Agora.addSecs(60);
        if (Horario.date() != Agora.date())
            QSKIP("too close to midnight for a slot of today");

        TCaTeste Ca;
        QVERIFY2(Ca.Ok(), qPrintable(Ca.Erro()));
        const TCaTeste::TCertificado Cert = Ca.EmitirServidor(u"smtp"_s, {u"localhost"_s, u"127.0.0.1"_s});
        QVERIFY2(Cert.Ok, qPrintable(Ca.Erro()));
        TServidorSmtp Srv(TServidorSmtp::TOpcoes{Cert.Certificado, Cert.Chave, Usuario, Senha});
        QVERIFY2(Srv.Ok(), qPrintable(Srv.Erro()));

        TProgramaTeste P;
        QVERIFY(P.Ok());
        QVERIFY(Ca.GravarCaExtraNoIni(P.Pasta() + u"/LumivoBackup.ini"_s));
        TPastasRun Pastas;
        QVERIFY(Pastas.Criar(2));
        ConfigurarRun(P, Pastas);
        // Every destination stays inactive, as in a fresh database.
        QCOMPARE(P.Valor(u"SELECT COUNT(*) FROM TB_DESTINOS WHERE ATIVO = 'S'"_s).toInt(), 0);
        P.Executar(u"UPDATE TB_CONFIG SET MISSED_BACKUP = 'N', EMAIL_ATIVO = 'S', EMAIL_SMTP = '127.0.0.1', "
                   "EMAIL_PORTA = %1, EMAIL_SSL = 'S', EMAIL_USUARIO = %2, EMAIL_SENHA = %3, "
                   "EMAIL_REMETENTE = %4, EMAIL_DESTINATARIO = 'a@x.com; b@x.com', NOME_EMPRESA = %5 "
                   "WHERE ID = 1"_s.arg(Srv.Porta())
                       .arg(Aspas(Usuario), Aspas(Senha), Aspas(Remetente), Aspas(Empresa)));
        Agendar(P, Horario.date(), Horario.time());

        const QDateTime Antes = QDateTime::currentDateTime().addSecs(-1);
        P.Iniciar({}, {}, false);
        const bool Recebeu = QTest::qWaitFor([&] { return !Srv.Mensagens().isEmpty(); }, 90000);
        if (!Recebeu)
            QFAIL(qPrintable(u"no e-mail received\n"_s + Diagnostico(P)));
        const QDateTime Depois = QDateTime::currentDateTime().addSecs(1);
        const int Codigo = P.Encerrar();
        QVERIFY2(Codigo == 0, qPrintable(u"exit code %1\n"_s.arg(Codigo) + P.Erros()));

        // One scheduled run, closed as a failure.
        const QStringList Historico = P.Linhas(
            u"SELECT ID, DISPARADO_POR, STATUS, MENSAGEM_ERRO FROM TB_HISTORICO ORDER BY ID"_s);
        QCOMPARE(Historico.size(), 1);
        const int IdHistorico = Historico[0].section(QLatin1Char('|'), 0, 0).toInt();
        QVERIFY(IdHistorico > 0);
        QCOMPARE(Historico[0].section(QLatin1Char('|'), 1),
                 u"AGENDAMENTO|FALHA|Todos os destinos falharam."_s);

        // The alert: one message to both recipients, over TLS, logged in.
        const QList<QJsonObject> Msgs = Srv.Mensagens();
        QCOMPARE(Msgs.size(), 1);
        const QJsonObject &M = Msgs[0];
        QCOMPARE(M[u"de"_s].toString(), Remetente);
        QCOMPARE(Lista(M[u"para"_s]), (QStringList{u"a@x.com"_s, u"b@x.com"_s}));
        QVERIFY(M[u"tls"_s].toBool());
        QCOMPARE(M[u"login"_s].toString(), Usuario);
        QVERIFY(!M[u"bruto"_s].toString().contains(Senha));

        const QString Assunto = M[u"assunto"_s].toString();
        QVERIFY2(Assunto.startsWith(u"[LUMIVO BACKUP] ✗ FALHA no backup — "_s), qPrintable(Assunto));
        const QString Corpo = M[u"corpo"_s].toString();
        QVERIFY2(Corpo.contains(MensagemFalha), qPrintable(Corpo));
        // The "Data/hora:" row is there only for an alert naming its run.
        const QDateTime Momento = MomentoDoCorpo(Corpo);
        QVERIFY2(Momento.isValid(), qPrintable(Corpo));
        QVERIFY(Momento.toSecsSinceEpoch() >= Antes.toSecsSinceEpoch() && Momento <= Depois);
        QCOMPARE(Assunto, TSvcEmail::MontarAssunto(u"FALHA"_s, Momento));
        QCOMPARE(Corpo, TSvcEmail::MontarCorpoHtml(u"FALHA"_s, MensagemFalha, IdHistorico, Empresa, Momento));

        // The log: the alert entry belongs to the run; start and end in order.
        const QStringList Log = P.Linhas(SqlLog);
        const QString Alerta = u"INFO|EMAIL|Alerta de falha enviado com sucesso.|%1"_s.arg(IdHistorico);
        QVERIFY2(Log.count(Alerta) == 1, qPrintable(Log.join(u"\n"_s)));
        QVERIFY2(Log.count(u"INFO|BACKUP|Backup iniciado por: AGENDAMENTO|%1"_s.arg(IdHistorico)) == 1,
                 qPrintable(Log.join(u"\n"_s)));
        ConferirInicioEFim(Log);
        for (const QString &L : Log)
            QVERIFY2(!L.contains(Senha), "the SMTP password reached the log");
    }

    // The slot of today passed while the program was closed and the last run
    // is from yesterday: the program catches it up at start-up, once.
    void backupPerdidoRecuperadoNoInicio()
    {
        const QDateTime Agora = QDateTime::currentDateTime();
        if (Agora.time() < QTime(0, 2))
            QSKIP("too close to midnight: no earlier slot of today");
        if (Agora.time() > QTime(23, 59, 30))
            QSKIP("too close to midnight: the day would change during the test");
        const QDate Hoje = Agora.date();
        const QDate Ontem = Hoje.addDays(-1);
        // One to two minutes ago: today's slot has passed.
        const QTime Horario = QTime(Agora.time().hour(), Agora.time().minute()).addSecs(-60);

        TProgramaTeste P;
        QVERIFY(P.Ok());
        TPastasRun Pastas;
        const int QtdArquivos = 3;
        QVERIFY(Pastas.Criar(QtdArquivos));
        ConfigurarRun(P, Pastas);
        P.Executar(u"UPDATE TB_DESTINOS SET TIPO = 'LOCAL', CAMINHO = %1, ATIVO = 'S' WHERE ORDEM = 1"_s.arg(
            Aspas(Pastas.Destino)));
        P.Executar(u"UPDATE TB_CONFIG SET MISSED_BACKUP = 'S', EMAIL_ATIVO = 'N' WHERE ID = 1"_s);
        P.Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS, QTD_ARQUIVOS, DISPARADO_POR) "
                   "VALUES (TIMESTAMP '%1 08:00:00', TIMESTAMP '%1 08:05:00', 'COMPLETO', 'SUCESSO', 1, 'MANUAL')"_s
                       .arg(Ontem.toString(u"yyyy-MM-dd"_s)));
        const int IdAnterior = P.Valor(u"SELECT MAX(ID) FROM TB_HISTORICO"_s).toInt();
        Agendar(P, Hoje, Horario);

        P.Iniciar({}, {}, false);
        // The run has ended when its archive is in the destination and its
        // working files are gone.
        const bool Terminou = QTest::qWaitFor(
            [&] { return !Pastas.ZipsNoDestino().isEmpty() && Pastas.TrabalhoVazio(); }, 90000);
        if (!Terminou)
            QFAIL(qPrintable(u"the caught-up run did not end\n"_s + Diagnostico(P)));
        QTest::qWait(2000);
        const int Codigo = P.Encerrar();
        QVERIFY2(Codigo == 0, qPrintable(u"exit code %1\n"_s.arg(Codigo) + P.Erros()));

        // Exactly one new run, caught up and successful.
        const QStringList Novos = P.Linhas(
            u"SELECT ID, DISPARADO_POR, STATUS, QTD_ARQUIVOS, ARQUIVO_BACKUP FROM TB_HISTORICO WHERE ID <> %1 "
            "ORDER BY ID"_s.arg(IdAnterior));
        QVERIFY2(Novos.size() == 1, qPrintable(Novos.join(u"\n"_s)));
        const QStringList Run = Novos[0].split(QLatin1Char('|'));
        QCOMPARE(Run.size(), 5);
        const int IdRun = Run[0].toInt();
        QCOMPARE(Run[1], u"MISSED"_s);
        QCOMPARE(Run[2], u"SUCESSO"_s);
        const int Qtd = Run[3].toInt();
        QCOMPARE(Qtd, QtdArquivos);
        QCOMPARE(Pastas.ZipsNoDestino(), QStringList{Run[4]});

        const QStringList Log = P.Linhas(SqlLog);
        const QString Perdido = u"AVISO|AGENDADOR|Missed backup detectado! Agendado: %1 | Último backup: %2 08:00|0"_s
                                    .arg(Horario.toString(u"hh:mm"_s), Ontem.toString(u"dd/MM/yyyy"_s));
        QVERIFY2(Log.count(Perdido) == 1, qPrintable(Log.join(u"\n"_s)));
        const QString Tray =
            u"INFO|SISTEMA|Notificação tray: Backup concluído com sucesso! (%1 arquivos)|0"_s.arg(Qtd);
        QVERIFY2(Log.count(Tray) == 1, qPrintable(Log.join(u"\n"_s)));
        QCOMPARE(Log.count(u"INFO|BACKUP|Backup iniciado por: MISSED|%1"_s.arg(IdRun)), 1);
        QVERIFY(Log.indexOf(Perdido) < Log.indexOf(u"INFO|BACKUP|Backup iniciado por: MISSED|%1"_s.arg(IdRun)));
        // No run of any other trigger, no alert with the e-mail switched off.
        for (const QString &L : Log) {
            QVERIFY2(!L.startsWith(u"INFO|BACKUP|Backup iniciado por: "_s) || L.contains(u": MISSED|"_s),
                     qPrintable(L));
            QVERIFY2(!L.contains(u"|EMAIL|"_s), qPrintable(L));
        }
        ConferirInicioEFim(Log);
    }
};

QTEST_GUILESS_MAIN(TTstAppAgendamento)
#include "tst_app_agendamento.moc"
