// Pings to an outside monitor: the addresses a run calls, the pings of real
// runs against a local HTTP server (success, failure, POST with the
// summary), a server that never answers, an HTTPS server whose certificate
// is not trusted (refused and logged, trusted once its CA is added) and the
// "no good backup" alarm.
#include "engine/execucao/SvcBackup.h"
#include "notify/SvcMonitoramento.h"
#include "scheduler/AlarmeBackup.h"
#include "support/AmbienteMotor.h"
#include "support/ArquivosTeste.h"
#include "support/CaTeste.h"
#include "support/ServidorHttps.h"
#include "util/ConfiguracaoInstalacao.h"
#include "util/ProtecaoSenha.h"
#include "util/Relogio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// "METHOD path" of each request, in order.
QStringList Pedidos(const TServidorHttps &AServidor)
{
    QStringList L;
    for (const TServidorHttps::TRequisicao &R : AServidor.Requisicoes())
        L << R.Metodo + u' ' + R.Caminho;
    return L;
}

} // namespace

class TTstMonitoramento : public QObject, private TAmbienteMotor
{
    Q_OBJECT

    // A folder group with one file; with ADestino the run succeeds,
    // without it it fails ("Todos os destinos falharam.").
    void PrepararRun(const QString &AUrl, bool ADestino = true)
    {
        QVERIFY(Preparar(u"erp/ERP.FDB"_s));
        // Stored as the settings window stores it: protected.
        Config(u"PASTA_TEMP = '%1', VERIFICAR_ZIP = 'S', URL_MONITORAMENTO = '%2'"_s.arg(
            Dir(u"trabalho"_s), TProtecaoSenha::Proteger(AUrl)));
        Escrever(Dir(u"sistema/a.txt"_s), "conteudo");
        Pasta(1, Dir(u"sistema"_s), true);
        Destino(1, u"LOCAL"_s, Dir(u"destino"_s), ADestino);
    }

    QStringList AvisosMonitoramento() { return Log(u"CATEGORIA = 'MONITORAMENTO'"_s); }

private slots:
    void initTestCase() { PrepararProcesso(); }
    void init() { TSvcMonitoramento::DefinirLimite(0); }
    void cleanup()
    {
        TSvcMonitoramento::DefinirLimite(0);
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(QDir::temp().filePath(u"nao-existe-lumivo.ini"_s));
        QVERIFY(Encerrar());
    }

    void enderecos_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("urls");   // start, success, fail; empty = refused
        QTest::addColumn<bool>("post");
        QTest::newRow("simples") << u"https://mon.exemplo.com/api/push/abc"_s
                                 << QStringList{u"https://mon.exemplo.com/api/push/abc/start"_s,
                                                u"https://mon.exemplo.com/api/push/abc"_s,
                                                u"https://mon.exemplo.com/api/push/abc/fail"_s}
                                 << false;
        QTest::newRow("barra final e espaços") << u"  http://10.0.0.5:8080/ping/x/  "_s
                                               << QStringList{u"http://10.0.0.5:8080/ping/x/start"_s,
                                                              u"http://10.0.0.5:8080/ping/x"_s,
                                                              u"http://10.0.0.5:8080/ping/x/fail"_s}
                                               << false;
        QTest::newRow("consulta fica depois do sufixo")
            << u"https://mon.exemplo.com/p/abc?status=up&msg=OK"_s
            << QStringList{u"https://mon.exemplo.com/p/abc/start?status=up&msg=OK"_s,
                           u"https://mon.exemplo.com/p/abc?status=up&msg=OK"_s,
                           u"https://mon.exemplo.com/p/abc/fail?status=up&msg=OK"_s}
            << false;
        QTest::newRow("#post pede POST") << u"https://hc.exemplo.com/abc#post"_s
                                         << QStringList{u"https://hc.exemplo.com/abc/start"_s,
                                                        u"https://hc.exemplo.com/abc"_s,
                                                        u"https://hc.exemplo.com/abc/fail"_s}
                                         << true;
        QTest::newRow("outro esquema recusado") << u"ftp://mon.exemplo.com/x"_s << QStringList() << false;
        QTest::newRow("arquivo local recusado") << u"file:///etc/passwd"_s << QStringList() << false;
        QTest::newRow("sem host recusado") << u"https:///x"_s << QStringList() << false;
        QTest::newRow("usuário na url recusado") << u"https://eu:senha@mon.exemplo.com/x"_s << QStringList() << false;
    }

    void enderecos()
    {
        QFETCH(QString, base);
        QFETCH(QStringList, urls);
        QFETCH(bool, post);
        using E = TSvcMonitoramento::TEvento;
        QStringList Obtidas;
        for (E Ev : {E::Inicio, E::Sucesso, E::Falha}) {
            const TSvcMonitoramento::TPedido P = TSvcMonitoramento::MontarPedido(base, Ev);
            if (urls.isEmpty()) {
                QVERIFY(P.Url.isEmpty());
                QVERIFY(!P.Erro.isEmpty());
                continue;
            }
            QCOMPARE(P.Post, post);
            Obtidas << P.Url;
        }
        if (!urls.isEmpty())
            QCOMPARE(Obtidas, urls);
    }

    void pingsDeUmaExecucao_data()
    {
        QTest::addColumn<bool>("destino");
        QTest::addColumn<bool>("post");
        QTest::addColumn<QStringList>("pedidos");
        QTest::newRow("início e sucesso") << true << false << QStringList{u"GET /m/abc/start"_s, u"GET /m/abc"_s};
        QTest::newRow("início e falha") << false << false << QStringList{u"GET /m/abc/start"_s, u"GET /m/abc/fail"_s};
        QTest::newRow("POST com o resumo") << true << true << QStringList{u"POST /m/abc/start"_s, u"POST /m/abc"_s};
    }

    void pingsDeUmaExecucao()
    {
        QFETCH(bool, destino);
        QFETCH(bool, post);
        QFETCH(QStringList, pedidos);
        TServidorHttps Srv({QString(), QString(), TServidorHttps::TModo::Responder200});
        QVERIFY2(Srv.Ok(), qPrintable(Srv.Erro()));
        PrepararRun(Srv.Url() + u"/m/abc"_s + (post ? u"#post"_s : QString()), destino);
        TSvcBackup Motor;
        QCOMPARE(Motor.ExecutarBackup(u"MANUAL"_s), destino);
        QCOMPARE(Pedidos(Srv), pedidos);
        QVERIFY(AvisosMonitoramento().isEmpty());
        const QList<TServidorHttps::TRequisicao> R = Srv.Requisicoes();
        if (post) {
            QCOMPARE(R[0].Corpo, QByteArray("Backup iniciado."));
            const QString Resumo = QString::fromUtf8(R[1].Corpo);
            QVERIFY2(Resumo.startsWith(u"SUCESSO | 1 arquivo(s) | "_s), qPrintable(Resumo));
            QVERIFY(!Resumo.contains(u'\n'));
        } else {
            for (const TServidorHttps::TRequisicao &Q : R)
                QVERIFY(Q.Corpo.isEmpty());
        }
    }

    // A monitor that takes the request and never answers: each ping gives
    // up at the limit, the run ends as it would have, one warning for both.
    void monitorQueNaoResponde()
    {
        TServidorHttps Srv({QString(), QString(), TServidorHttps::TModo::Travar});
        QVERIFY2(Srv.Ok(), qPrintable(Srv.Erro()));
        PrepararRun(Srv.Url() + u"/m/abc"_s);
        TSvcMonitoramento::DefinirLimite(1000);
        TSvcBackup Motor;
        QElapsedTimer T;
        T.start();
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        // Two pings of one second each, far from a run held by the monitor.
        QVERIFY2(T.elapsed() < 60000, qPrintable(QString::number(T.elapsed())));
        QCOMPARE(Historico(u"STATUS"_s), u"SUCESSO"_s);
        QCOMPARE(Pedidos(Srv), (QStringList{u"GET /m/abc/start"_s, u"GET /m/abc"_s}));
        const QStringList Avisos = AvisosMonitoramento();
        QCOMPARE(Avisos.size(), 1);
        QVERIFY2(Avisos[0].startsWith(u"AVISO|MONITORAMENTO|Falha ao avisar o monitoramento (%1): "_s.arg(Srv.Url())),
                 qPrintable(Avisos[0]));
    }

    // HTTPS is checked: a certificate of an unknown CA is refused (logged,
    // the address's secret path left out), and accepted once that CA is
    // the installation's extra bundle.
    void httpsVerificado()
    {
        TCaTeste Ca;
        QVERIFY2(Ca.Ok(), qPrintable(Ca.Erro()));
        const TCaTeste::TCertificado C = Ca.EmitirServidor(u"mon"_s, {u"127.0.0.1"_s});
        QVERIFY(C.Ok);
        TServidorHttps Srv({C.Certificado, C.Chave, TServidorHttps::TModo::Responder200});
        QVERIFY2(Srv.Ok(), qPrintable(Srv.Erro()));
        PrepararRun(Srv.Url() + u"/segredo-do-monitor"_s);

        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QVERIFY(Srv.Requisicoes().isEmpty());
        const QStringList Avisos = AvisosMonitoramento();
        QCOMPARE(Avisos.size(), 1);
        QVERIFY(Avisos[0].contains(Srv.Url()));
        QVERIFY(!Avisos[0].contains(u"segredo-do-monitor"_s));

        const QString Ini = Dir(u"LumivoBackup.ini"_s);
        QVERIFY(Ca.GravarCaExtraNoIni(Ini));
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(Ini);
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Pedidos(Srv), (QStringList{u"GET /segredo-do-monitor/start"_s, u"GET /segredo-do-monitor"_s}));
        QCOMPARE(AvisosMonitoramento().size(), 1);
    }

    // The alarm of "no good backup for N days" reports a failure to the
    // monitor too, once a day.
    void alarmeSemBackupAvisaFalha()
    {
        TServidorHttps Srv({QString(), QString(), TServidorHttps::TModo::Responder200});
        QVERIFY2(Srv.Ok(), qPrintable(Srv.Erro()));
        QVERIFY(Preparar(u"erp/ERP.FDB"_s));
        Config(u"ALERTA_DIAS_SEM_BACKUP = 3, DT_CADASTRO = '2026-01-01 08:00:00', EMAIL_ATIVO = 'N', "
               "URL_MONITORAMENTO = '%1'"_s.arg(Srv.Url() + u"/m/xyz#post"_s));
        QDateTime Agora(QDate(2026, 1, 10), QTime(11, 0));
        TRelogio::DefinirFonte([&Agora] { return Agora; });
        struct TRestaurar {
            ~TRestaurar() { TRelogio::DefinirFonte({}); }
        } Restaurar;
        TAlarmeBackup Alarme;
        Alarme.Verificar();
        QVERIFY(Alarme.AguardarEnvios(60000));
        Agora = Agora.addSecs(3600);   // same day: no second ping
        Alarme.Verificar();
        QVERIFY(Alarme.AguardarEnvios(60000));
        const QList<TServidorHttps::TRequisicao> R = Srv.Requisicoes();
        QCOMPARE(R.size(), 1);
        QCOMPARE(R[0].Metodo + u' ' + R[0].Caminho, u"POST /m/xyz/fail"_s);
        QCOMPARE(QString::fromUtf8(R[0].Corpo), TAlarmeBackup::TextoAlerta(3));
    }
};

QTEST_GUILESS_MAIN(TTstMonitoramento)
#include "tst_monitoramento.moc"
