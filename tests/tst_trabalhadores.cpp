// Tracked worker threads: waiting with a limit, the count of running tasks,
// failures handed to the process hook, and the end-of-thread hook that runs
// before a task counts as finished (the store gives back the thread's
// connection there).
#include "support/BancoTeste.h"
#include "util/ErroLumivo.h"
#include "util/Trabalhadores.h"

#include <QSqlDatabase>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// A gate the tasks wait at until the test opens it.
class TPortao
{
public:
    void Abrir()
    {
        {
            std::lock_guard<std::mutex> L(FMutex);
            FAberto = true;
        }
        FCv.notify_all();
    }
    void Esperar()
    {
        std::unique_lock<std::mutex> L(FMutex);
        FCv.wait(L, [this] { return FAberto; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FCv;
    bool FAberto = false;
};

struct TFalhaRegistrada {
    QString Grupo;
    QString Erro;
};

} // namespace

class TTstTrabalhadores : public QObject
{
    Q_OBJECT

private:
    std::mutex FMutexFalhas;
    QList<TFalhaRegistrada> FFalhas;

private slots:
    void init()
    {
        std::lock_guard<std::mutex> L(FMutexFalhas);
        FFalhas.clear();
        TTrabalhadores::DefinirRegistroFalhas([this](const QString &AGrupo, const QString &AErro) {
            std::lock_guard<std::mutex> G(FMutexFalhas);
            FFalhas.append({AGrupo, AErro});
        });
    }

    void cleanupTestCase() { TTrabalhadores::DefinirRegistroFalhas({}); }

    // First, while the store's own hook is the one installed.
    void conexaoDoStoreLiberadaAntesDoFim()
    {
        TBancoTeste B;
        QVERIFY2(B.Ok(), qPrintable(B.Erro()));
        const QStringList Antes = QSqlDatabase::connectionNames();
        TTrabalhadores G(u"teste"_s);
        for (int I = 0; I < 3; ++I)
            G.Iniciar([] { DmBackup->GravarLog(u"INFO"_s, u"SISTEMA"_s, u"do trabalhador"_s, QString(), 0); });
        QVERIFY(G.Aguardar(30000));
        // Each worker had a connection of its own; none is left once the
        // wait is over (the threads themselves may still be exiting).
        QCOMPARE(QSqlDatabase::connectionNames(), Antes);
        QCOMPARE(B.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM = 'do trabalhador'"_s).toInt(), 3);
        QVERIFY(FFalhas.isEmpty());
    }

    void aguardarComLimiteEContagem()
    {
        TTrabalhadores G(u"teste"_s);
        QVERIFY(G.Aguardar(0));
        QCOMPARE(G.EmAndamento(), 0);
        auto Portao = std::make_shared<TPortao>();
        for (int I = 0; I < 3; ++I)
            G.Iniciar([Portao] { Portao->Esperar(); });
        QCOMPARE(G.EmAndamento(), 3);
        QVERIFY(!G.Aguardar(0));
        QVERIFY(!G.Aguardar(50));
        QCOMPARE(G.EmAndamento(), 3);
        // Another group does not see these tasks.
        TTrabalhadores Outro(u"outro"_s);
        QVERIFY(Outro.Aguardar(0));
        Portao->Abrir();
        QVERIFY(G.Aguardar(-1));
        QCOMPARE(G.EmAndamento(), 0);
    }

#ifdef Q_OS_LINUX
    // A group's threads carry its name as the system lists them: at most 15
    // bytes, never a character cut in half (a longer name would be refused
    // whole and the thread left unnamed).
    void threadLevaONomeDoGrupo_data()
    {
        QTest::addColumn<QString>("grupo");
        QTest::addColumn<QByteArray>("esperado");
        QTest::newRow("curto") << u"GBak"_s << QByteArray("GBak");
        QTest::newRow("15 bytes com acentos") << u"Verificação do ZIP"_s << QByteArray("Verificação d");
        QTest::newRow("corte no meio de um acento") << u"Pasta de relatórios"_s << QByteArray("Pasta de relat");
        QTest::newRow("vazio") << QString() << QByteArray();
    }

    void threadLevaONomeDoGrupo()
    {
        QFETCH(QString, grupo);
        QFETCH(QByteArray, esperado);
        auto Nome = std::make_shared<QByteArray>();
        {
            TTrabalhadores G(grupo);
            G.Iniciar([Nome] {
                char Buf[64] = {};
                pthread_getname_np(pthread_self(), Buf, sizeof Buf);
                *Nome = Buf;
            });
            QVERIFY(G.Aguardar(30000));
        }
        if (esperado.isEmpty())
            QVERIFY(!Nome->isEmpty()); // an unnamed group leaves the name the thread had
        else
            QCOMPARE(*Nome, esperado);
    }
#endif

    void grupoDestruidoComTarefaEmAndamento()
    {
        auto Portao = std::make_shared<TPortao>();
        auto Fim = std::make_shared<TPortao>();
        {
            TTrabalhadores G(u"teste"_s);
            G.Iniciar([Portao, Fim] {
                Portao->Esperar();
                Fim->Abrir();
            });
        }
        // The task outlives its group and still finishes.
        Portao->Abrir();
        Fim->Esperar();
    }

    void falhaVaiParaORegistro_data()
    {
        QTest::addColumn<int>("tipo");
        QTest::addColumn<QString>("erro");
        QTest::newRow("erro do programa") << 0 << u"Disco cheio ao gravar."_s;
        QTest::newRow("exceção padrão") << 1 << u"bad_alloc simulado"_s;
        QTest::newRow("exceção de outro tipo") << 2 << u"erro desconhecido"_s;
    }

    void falhaVaiParaORegistro()
    {
        QFETCH(int, tipo);
        QFETCH(QString, erro);
        TTrabalhadores G(u"Agendador"_s);
        G.Iniciar([tipo] {
            if (tipo == 0)
                throw EErroLumivo(u"Disco cheio ao gravar."_s);
            if (tipo == 1)
                throw std::runtime_error("bad_alloc simulado");
            throw 42;
        });
        QVERIFY(G.Aguardar(30000));
        // The hook ran before the task counted as finished.
        std::lock_guard<std::mutex> L(FMutexFalhas);
        QCOMPARE(FFalhas.size(), 1);
        QCOMPARE(FFalhas.first().Grupo, u"Agendador"_s);
        QCOMPARE(FFalhas.first().Erro, erro);
    }

    void fimDeThreadAntesDaContagem()
    {
        struct TVisto {
            std::mutex Mutex;
            int Chamadas = 0;
            int EmAndamento = -1;
            bool CapturaLiberada = false;
            bool NaThreadDoTrabalhador = false;
        };
        auto Visto = std::make_shared<TVisto>();
        TTrabalhadores G(u"teste"_s);
        auto Captura = std::make_shared<int>(7);
        std::weak_ptr<int> Fraca = Captura;
        QThread *Principal = QThread::currentThread();
        TTrabalhadores::DefinirFimDeThread([Visto, &G, Fraca, Principal] {
            std::lock_guard<std::mutex> L(Visto->Mutex);
            ++Visto->Chamadas;
            Visto->EmAndamento = G.EmAndamento();
            Visto->CapturaLiberada = Fraca.expired();
            Visto->NaThreadDoTrabalhador = QThread::currentThread() != Principal;
        });
        G.Iniciar([C = std::move(Captura)] { (void)*C; });
        const bool Terminou = G.Aguardar(30000);
        // Back to the store's own hook for the rest of the process.
        TTrabalhadores::DefinirFimDeThread(&TDmBackup::LiberarConexaoDaThread);
        QVERIFY(Terminou);
        std::lock_guard<std::mutex> L(Visto->Mutex);
        QCOMPARE(Visto->Chamadas, 1);
        QCOMPARE(Visto->EmAndamento, 1);   // still counted while the hook ran
        QVERIFY(Visto->CapturaLiberada);   // the task's captures were gone already
        QVERIFY(Visto->NaThreadDoTrabalhador);
    }
};

QTEST_GUILESS_MAIN(TTstTrabalhadores)
#include "tst_trabalhadores.moc"
